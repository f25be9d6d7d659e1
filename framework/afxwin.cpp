// Command routing, windows and dialogs of the framework stand-in.
#include <afxwin.h>

// ---------------------------------------------------------------------------
// CString

BOOL CString::LoadString(UINT nID)
{
    // The size is given in characters, not bytes, hence the division; it includes the terminating
    // NUL.
    return ::LoadString(AfxGetResourceHandle(), nID, m_sz, static_cast<int>(sizeof(m_sz) / sizeof(m_sz[0]))) > 0;
}

// ---------------------------------------------------------------------------
// CCmdTarget

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap()
{
    // The root of every map chain: no entries but the end marker, and a null base getter that ends
    // the walk in FindEntry.
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {{0, 0, 0, 0, AfxSig_end, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, &_messageEntries[0]};
    return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT nMessage, UINT nCode, UINT nID) const
{
    // GetMessageMap is virtual, so the walk starts at the most derived class and its entry wins
    // over a base class's entry for the same message.
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr)
    {
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->lpEntries; pEntry->nSig != AfxSig_end; ++pEntry)
        {
            if (pEntry->nMessage != nMessage)
                continue;
            // Other messages match on their number alone. A command must also match the
            // notification code and lie in the id range, both ends included.
            if (nMessage != WM_COMMAND || (pEntry->nCode == nCode && nID >= pEntry->nID && nID <= pEntry->nLastID))
                return pEntry;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode)
{
    // The handler is called without a look at nSig, so a WM_COMMAND entry must hold a void ()
    // handler, as ON_COMMAND and ON_BN_CLICKED ensure.
    const AFX_MSGMAP_ENTRY* pEntry = FindEntry(WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (pEntry == nullptr)
        return FALSE;
    (this->*pEntry->pfn)();
    return TRUE;
}

// ---------------------------------------------------------------------------
// CWnd

CMenu* CWnd::GetSystemMenu(BOOL bRevert)
{
    // With bRevert TRUE the platform resets the menu and returns null, so the caller gets null as
    // well.
    m_sysMenu.m_hMenu = ::GetSystemMenu(m_hWnd, bRevert);
    return m_sysMenu.m_hMenu != nullptr ? &m_sysMenu : nullptr;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(
        ::SendMessage(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::OnSysCommand(UINT /*nID*/, LPARAM /*lParam*/)
{
    // The arguments are not used: Default passes on the message as WindowProc recorded it, so a
    // caller cannot alter it through them.
    Default();
}

LRESULT CWnd::Default()
{
    // Relies on m_currentMsg, which WindowProc fills, so this is meaningful only while a message
    // is being handled.
    return ::CallWindowProc(m_pfnSuper, m_hWnd, m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

void CWnd::SubclassWindow(HWND hWnd)
{
    // The handle and the object pointer are stored before the procedure is swapped, because
    // AfxWndProc finds the object through the window's user data.
    m_hWnd = hWnd;
    ::SetWindowLongPtr(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = reinterpret_cast<CWnd*>(::GetWindowLongPtr(hWnd, GWLP_USERDATA));
    if (pWnd == nullptr)
        return ::DefWindowProc(hWnd, message, wParam, lParam);

    if (message == WM_NCDESTROY)
    {
        // The last message: hand the window back before the object forgets it.
        const WNDPROC pfnSuper = pWnd->m_pfnSuper;
        ::SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pfnSuper));
        ::SetWindowLongPtr(hWnd, GWLP_USERDATA, 0);
        // From here on only the local copies are used. This message bypasses WindowProc, so a map
        // entry for WM_NCDESTROY would not be called.
        pWnd->m_hWnd = nullptr;
        return ::CallWindowProc(pfnSuper, hWnd, message, wParam, lParam);
    }
    return pWnd->WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handlers may send messages to their own window: keep the outer one.
    const MSG outerMsg = m_currentMsg;
    m_currentMsg.hwnd = m_hWnd;
    m_currentMsg.message = message;
    m_currentMsg.wParam = wParam;
    m_currentMsg.lParam = lParam;

    // Stays zero for handled commands and for the void handlers below.
    LRESULT lResult = 0;
    CWinApp* pApp = AfxGetApp();
    if (message == WM_COMMAND)
    {
        // The window first, then the application, as the framework routes commands.
        const UINT nID = LOWORD(wParam);
        const int nCode = HIWORD(wParam);
        if (!OnCmdMsg(nID, nCode) && (pApp == nullptr || !pApp->OnCmdMsg(nID, nCode)))
            lResult = Default();
    }
    else if (message == WM_HELP)
    {
        // F1: the Help command, which the application's map may route.
        if (!OnCmdMsg(ID_HELP, 0) && (pApp == nullptr || !pApp->OnCmdMsg(ID_HELP, 0)))
            lResult = Default();
        else
            lResult = TRUE;
    }
    else if (const AFX_MSGMAP_ENTRY* pEntry = FindEntry(message, 0, 0))
    {
        // Each case casts the pointer back to the type its macro started from; a call through
        // another type would be undefined. A new signature needs a case here, or its messages go
        // to Default.
        switch (pEntry->nSig)
        {
        case AfxSig_vv:
            (this->*pEntry->pfn)();
            break;
        case AfxSig_vwl:
            (this->*reinterpret_cast<void (CWnd::*)(UINT, LPARAM)>(pEntry->pfn))(static_cast<UINT>(wParam), lParam);
            break;
        case AfxSig_hv:
            lResult = reinterpret_cast<LRESULT>((this->*reinterpret_cast<HCURSOR (CWnd::*)()>(pEntry->pfn))());
            break;
        default:
            lResult = Default();
            break;
        }
    }
    else
    {
        lResult = Default();
    }

    m_currentMsg = outerMsg;
    return lResult;
}

// ---------------------------------------------------------------------------
// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

DWORD CDialog::GetHelpContext() const
{
    // Template 100 (0x64), for example, gives context 0x20064.
    return HID_BASE_RESOURCE + m_nIDTemplate;
}

INT_PTR CDialog::DoModal()
{
    // Owned by the given parent, else by the application's main window
    // (unless this is it), which the platform disables meanwhile.
    HWND hOwner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    CWinApp* pApp = AfxGetApp();
    if (hOwner == nullptr && pApp != nullptr && pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd != this)
        hOwner = pApp->m_pMainWnd->m_hWnd;

    // The platform's modal loop offers no place to translate keys but a
    // message filter; it lives exactly as long as the loop.
    HHOOK hFilter = ::SetWindowsHookEx(WH_MSGFILTER, &CDialog::AfxMsgFilterHook, nullptr, ::GetCurrentThreadId());
    // The object pointer travels as the init parameter to AfxDlgProc, which attaches the object to
    // the window. The call returns only when the dialog has ended or could not be created.
    const INT_PTR nResult = ::DialogBoxParam(AfxGetResourceHandle(), MAKEINTRESOURCE(m_nIDTemplate), hOwner,
                                             &CDialog::AfxDlgProc, reinterpret_cast<LPARAM>(this));
    // Null when the hook could not be set; the dialog has then run without the F1 translation.
    if (hFilter != nullptr)
        ::UnhookWindowsHookEx(hFilter);
    return nResult;
}

LRESULT CALLBACK CDialog::AfxMsgFilterHook(int nCode, WPARAM wParam, LPARAM lParam)
{
    // F1 anywhere in a framework dialog is the Help command, whichever
    // control has the focus.
    const MSG* pMsg = reinterpret_cast<const MSG*>(lParam);
    if (nCode == MSGF_DIALOGBOX && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F1)
    {
        // The key goes to the focused control, so the search climbs to the top-level window. The
        // procedure check leaves out windows that are not the framework's, such as message boxes
        // on this thread.
        HWND hRoot = ::GetAncestor(pMsg->hwnd, GA_ROOT);
        if (hRoot != nullptr &&
            ::GetWindowLongPtr(hRoot, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc))
        {
            ::SendMessage(hRoot, WM_COMMAND, ID_HELP, 0);
            return TRUE;
        }
    }
    return ::CallNextHookEx(nullptr, nCode, wParam, lParam);
}

INT_PTR CALLBACK CDialog::AfxDlgProc(HWND hWnd, UINT message, WPARAM /*wParam*/, LPARAM lParam)
{
    // Everything after WM_INITDIALOG reaches the dialog object through its
    // window procedure; the platform's dialog handling is the default.
    if (message != WM_INITDIALOG)
        return FALSE;

    CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
    // Taken before OnInitDialog runs, so that CenterIfUnmoved can tell whether it changed the
    // window.
    RECT rcBeforeInit;
    ::GetWindowRect(hWnd, &rcBeforeInit);
    // Must precede OnInitDialog, which needs m_hWnd, and whose own messages to the window should
    // already reach the message map.
    pDlg->SubclassWindow(hWnd);
    const BOOL bResult = pDlg->OnInitDialog();
    pDlg->CenterIfUnmoved(rcBeforeInit);
    // TRUE lets the platform set the initial focus; FALSE means that OnInitDialog has set it.
    return bResult;
}

void CDialog::CenterIfUnmoved(const RECT& rcBeforeInit)
{
    // AfxWndProc clears the handle if the window is destroyed during OnInitDialog.
    if (m_hWnd == nullptr)
        return;
    RECT rcWindow;
    ::GetWindowRect(m_hWnd, &rcWindow);
    // The whole rectangle is compared, so a change of size alone also prevents the centering.
    if (!::EqualRect(&rcWindow, &rcBeforeInit))
        return;  // OnInitDialog placed it

    // Over a visible owner, else in the middle of the work area.
    RECT rcWork = {};
    HMONITOR hMonitor = ::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi = {};
    mi.cbSize = sizeof(mi);
    if (::GetMonitorInfo(hMonitor, &mi))
        rcWork = mi.rcWork;
    else
        ::SystemParametersInfo(SPI_GETWORKAREA, 0, &rcWork, 0);

    RECT rcCenter = rcWork;
    HWND hOwner = ::GetWindow(m_hWnd, GW_OWNER);
    // A minimized owner's rectangle does not show where it normally stands, so the work area is
    // used instead.
    if (hOwner != nullptr && ::IsWindowVisible(hOwner) && !::IsIconic(hOwner))
        ::GetWindowRect(hOwner, &rcCenter);

    const int cx = rcWindow.right - rcWindow.left;
    const int cy = rcWindow.bottom - rcWindow.top;
    // An owner from 100 to 900 and a dialog 300 wide give 500 - 150 = 350.
    int x = (rcCenter.left + rcCenter.right) / 2 - cx / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - cy / 2;
    // Keep it on the work area.
    if (x + cx > rcWork.right)
        x = rcWork.right - cx;
    // Tested after the right edge, so that the left edge wins when the dialog is too wide: 1000 on
    // a work area from 0 to 800 gives -200, then 0. The top edge wins below in the same way.
    if (x < rcWork.left)
        x = rcWork.left;
    if (y + cy > rcWork.bottom)
        y = rcWork.bottom - cy;
    if (y < rcWork.top)
        y = rcWork.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
