// The About box: icon, name and version, rights line, OK.
#pragma once

#include <afxdialogex.h>

#include "resource.h"

class CAboutDlg : public CDialogEx
{
public:
    CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}

protected:
    DECLARE_MESSAGE_MAP()
};
