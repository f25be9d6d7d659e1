// Resource ids of Quivex.rc.
#pragma once

#define IDM_ABOUTBOX        0x0010  // system-menu command of the About entry
#define IDD_ABOUTBOX        100
#define IDS_ABOUTBOX        101
#define IDD_QUIVEX_DIALOG   102
#define IDR_MAINFRAME       128
#define IDC_START_STOP      1000

#ifndef IDC_STATIC
#define IDC_STATIC          (-1)
#endif
