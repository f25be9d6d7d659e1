#include <afxwin.h>

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/)
{
    CWinApp* pApp = AfxGetApp();
    LPCTSTR pszTitle = pApp != nullptr ? pApp->m_pszAppName : nullptr;
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONEXCLAMATION;

    // Owned by the active window of the calling thread: the dialog on the
    // window thread, none on a worker thread.
    return ::MessageBox(::GetActiveWindow(), lpszText, pszTitle, nType);
}
