#include <afxwin.h>

namespace
{
// The executable's file name without its extension.
void GetAppName(TCHAR* pszName, DWORD nSize)
{
    TCHAR szPath[MAX_PATH] = {};
    GetModuleFileName(nullptr, szPath, MAX_PATH);
    const TCHAR* pszBase = _tcsrchr(szPath, _T('\\'));
    pszBase = pszBase ? pszBase + 1 : szPath;
    lstrcpyn(pszName, pszBase, static_cast<int>(nSize));
    TCHAR* pszDot = _tcsrchr(pszName, _T('.'));
    if (pszDot != nullptr)
        *pszDot = _T('\0');
}
}  // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/)
{
    TCHAR szTitle[MAX_PATH] = {};
    GetAppName(szTitle, MAX_PATH);
    if ((nType & MB_ICONMASK) == 0)
        nType |= MB_ICONEXCLAMATION;

    // Only a window of this thread may own the box; a worker's box stands alone.
    HWND hOwner = GetActiveWindow();
    return MessageBox(hOwner, lpszText, szTitle, nType);
}
