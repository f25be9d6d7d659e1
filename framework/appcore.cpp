// The application object and the program's entry point.
#include <afxwin.h>

#include <cstdlib>
#include <cstring>

#include "afxpriv.h"

namespace
{
CWinApp* s_pApp = nullptr;
HINSTANCE s_hResource = nullptr;

// The executable's full path with its extension cut off: "C:\dir\Quivex".
// FALSE, with pszStem empty, when the path does not fit: the platform then
// hands back a cut path, which names another file.
BOOL GetModuleStem(TCHAR* pszStem, size_t nSize)
{
    const DWORD nLength = ::GetModuleFileName(nullptr, pszStem, static_cast<DWORD>(nSize));
    if (nLength == 0 || nLength >= nSize)
    {
        pszStem[0] = _T('\0');
        return FALSE;
    }
    TCHAR* pszDot = _tcsrchr(pszStem, _T('.'));
    TCHAR* pszSlash = _tcsrchr(pszStem, _T('\\'));
    if (pszDot != nullptr && (pszSlash == nullptr || pszDot > pszSlash))
        *pszDot = _T('\0');
    return TRUE;
}
}  // namespace

BOOL AfxComposeFileName(LPTSTR pszBuf, size_t cchBuf, LPCTSTR pszStem, LPCTSTR pszSuffix)
{
    if (cchBuf == 0)
        return FALSE;
    const size_t nStem = _tcslen(pszStem);
    const size_t nSuffix = _tcslen(pszSuffix);
    if (nStem >= cchBuf || nSuffix >= cchBuf - nStem)
    {
        pszBuf[0] = _T('\0');
        return FALSE;
    }
    memcpy(pszBuf, pszStem, nStem * sizeof(TCHAR));
    memcpy(pszBuf + nStem, pszSuffix, (nSuffix + 1) * sizeof(TCHAR));
    return TRUE;
}

CWinApp* AfxGetApp()
{
    return s_pApp;
}

HINSTANCE AfxGetInstanceHandle()
{
    return s_pApp != nullptr && s_pApp->m_hInstance != nullptr ? s_pApp->m_hInstance : ::GetModuleHandle(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return s_hResource != nullptr ? s_hResource : AfxGetInstanceHandle();
}

const AFX_MSGMAP* PASCAL CWinApp::GetThisMessageMap()
{
    return CCmdTarget::GetThisMessageMap();
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const
{
    return GetThisMessageMap();
}

CWinApp::CWinApp(LPCTSTR lpszAppName)
{
    if (lpszAppName != nullptr)
        lstrcpyn(m_szAppName, lpszAppName, MAX_PATH);
    s_pApp = this;
}

CWinApp::~CWinApp()
{
    if (m_hLangResourceDLL != nullptr)
    {
        s_hResource = nullptr;
        ::FreeLibrary(m_hLangResourceDLL);
    }
    if (s_pApp == this)
        s_pApp = nullptr;
}

BOOL CWinApp::InitApplication(HINSTANCE hInstance)
{
    m_hInstance = hInstance;

    TCHAR szStem[MAX_PATH] = {};
    const BOOL bStem = GetModuleStem(szStem, MAX_PATH);
    if (m_szAppName[0] == _T('\0'))
    {
        const TCHAR* pszSlash = _tcsrchr(szStem, _T('\\'));
        lstrcpyn(m_szAppName, pszSlash != nullptr ? pszSlash + 1 : szStem, MAX_PATH);
    }
    m_pszAppName = m_szAppName;

    // Without the whole name there is no help file to ask for.
    m_szHelpFilePath[0] = _T('\0');
    if (bStem)
        AfxComposeFileName(m_szHelpFilePath, MAX_PATH, szStem, _T(".HLP"));
    m_pszHelpFilePath = m_szHelpFilePath;
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    // Resources from a satellite library for the user's language when one
    // lies beside the executable ("QuivexENU.dll", say). Loaded as data only,
    // by full path: no code of it runs and no search path is consulted.
    TCHAR szStem[MAX_PATH] = {};
    const BOOL bStem = GetModuleStem(szStem, MAX_PATH);
    const LANGID languages[] = {::GetUserDefaultUILanguage(), ::GetSystemDefaultUILanguage()};
    for (LANGID nLangId : languages)
    {
        TCHAR szLang[16] = {};
        TCHAR szSuffix[32] = {};
        TCHAR szPath[MAX_PATH] = {};
        if (!bStem || !::GetLocaleInfo(MAKELCID(nLangId, SORT_DEFAULT), LOCALE_SABBREVLANGNAME, szLang, 16) ||
            !AfxComposeFileName(szSuffix, 32, szLang, _T(".dll")) ||
            !AfxComposeFileName(szPath, MAX_PATH, szStem, szSuffix) ||
            ::GetFileAttributes(szPath) == INVALID_FILE_ATTRIBUTES)
            continue;
        m_hLangResourceDLL = ::LoadLibraryEx(szPath, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        if (m_hLangResourceDLL != nullptr)
        {
            s_hResource = m_hLangResourceDLL;
            break;
        }
    }

    // Restart only: no command line to restore, no data to recover.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

void CWinApp::OnHelp()
{
    HWND hWnd = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
    const DWORD dwContext = m_pMainWnd != nullptr ? m_pMainWnd->GetHelpContext() : 0;
    if (!::WinHelp(hWnd, m_pszHelpFilePath, HELP_CONTEXT, dwContext))
        AfxMessageBox(_T("Failed to launch help."));
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey)
{
    lstrcpyn(m_szRegistryKey, lpszRegistryKey != nullptr ? lpszRegistryKey : _T(""), MAX_PATH);
    m_pszRegistryKey = m_szRegistryKey;
}

// A dialog application does its whole run inside InitInstance and returns
// FALSE, so there is no message loop here.
extern "C" int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPWSTR /*lpCmdLine*/, int /*nCmdShow*/)
{
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr || !pApp->InitApplication(hInstance))
        return -1;
    pApp->InitInstance();
    return pApp->ExitInstance();
}

#if defined(__GNUC__)
// Nothing here throws; should the runtime ever terminate, a plain abort will
// do. Without this the runtime's verbose handler links in its whole symbol
// demangler, a fifth of the program's size.
namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    abort();
}
}  // namespace __gnu_cxx
#endif
