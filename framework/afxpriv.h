// Helpers of the framework stand-in that its own code uses, declared here so
// that tests can reach them.
#pragma once

#include <afxwin.h>

// Writes pszStem followed by pszSuffix into pszBuf, which holds cchBuf
// characters with the terminating NUL. FALSE, with pszBuf empty, when the
// name does not fit whole: a cut name would name another file.
BOOL AfxComposeFileName(LPTSTR pszBuf, size_t cchBuf, LPCTSTR pszStem, LPCTSTR pszSuffix);

// The window that owns a message box shown from the calling thread. On the
// main window's thread that is the main window (or the modal window it shows
// at the moment), active or not, so that it stays disabled while the box is
// up; on any other thread, none.
HWND AfxGetMessageBoxOwner();
