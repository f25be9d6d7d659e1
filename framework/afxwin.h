// The application framework's core header: a small stand-in, written over
// plain Win32, for the part of the framework this program uses.
#pragma once

#include <windows.h>
#include <tchar.h>

// A message box with one OK button (unless nType asks for others), the
// warning icon, and the application's name as its title. Called from a
// thread with no window of its own, the box is owned by no window.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
