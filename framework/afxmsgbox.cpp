#include <afxwin.h>

#include "afxpriv.h"

HWND AfxGetMessageBoxOwner()
{
    CWinApp* pApp = AfxGetApp();
    HWND hMain = pApp != nullptr && pApp->m_pMainWnd != nullptr ? pApp->m_pMainWnd->m_hWnd : nullptr;
    if (hMain == nullptr || ::GetWindowThreadProcessId(hMain, nullptr) != ::GetCurrentThreadId())
        return nullptr;
    // Not the active window: when another program is in front, the calling
    // thread has none, and an unowned box would leave the main window
    // enabled, open to commands while its handler is still inside the box.
    return ::GetLastActivePopup(hMain);
}

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/)
{
    CWinApp* pApp = AfxGetApp();
    LPCTSTR pszTitle = pApp != nullptr ? pApp->m_pszAppName : nullptr;
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONEXCLAMATION;
    return ::MessageBox(AfxGetMessageBoxOwner(), lpszText, pszTitle, nType);
}
