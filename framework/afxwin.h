// The application framework's core header: a small stand-in, written over
// plain Win32, for the part of the framework this program uses. Names and
// signatures are the framework's own, so that application code reads as
// ordinary code of that framework.
#pragma once

#include <windows.h>
#include <tchar.h>

// Marks message handlers in class declarations.
#define afx_msg

// ---------------------------------------------------------------------------
// Message boxes

// A message box with one OK button (unless nType asks for others), the
// warning icon, and the application's name as its title. Shown from the main
// window's thread, it is owned by the main window (or the modal window that
// one shows), which stays disabled meanwhile; from any other thread it is
// owned by no window.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// ---------------------------------------------------------------------------
// Simple value types

class CRect : public RECT
{
public:
    CRect() { left = top = right = bottom = 0; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
};

// Just enough of the framework's string to load a menu text: a fixed buffer,
// since no string of this program is long.
class CString
{
public:
    CString() { m_sz[0] = _T('\0'); }
    // Loads string nID from the application's resources, cut at 255
    // characters; FALSE when absent.
    BOOL LoadString(UINT nID);
    BOOL IsEmpty() const { return m_sz[0] == _T('\0'); }
    operator LPCTSTR() const { return m_sz; }

private:
    TCHAR m_sz[256];
};

// ---------------------------------------------------------------------------
// Command targets and message maps

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

// How a message-map entry's handler is called.
enum AfxSig : UINT
{
    AfxSig_end = 0,
    AfxSig_vv,    // void ()                     commands, WM_PAINT, WM_CLOSE
    AfxSig_vwl,   // void (UINT, LPARAM)         WM_SYSCOMMAND
    AfxSig_hv,    // HCURSOR ()                  WM_QUERYDRAGICON
};

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage;
    UINT nCode;    // control notification code, for WM_COMMAND
    UINT nID;      // control or command id, for WM_COMMAND
    UINT nLastID;
    UINT_PTR nSig;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP*(PASCAL* pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                   \
protected:                                                      \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();        \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                    \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap()                        \
    {                                                                             \
        typedef theClass ThisClass;                                               \
        typedef baseClass TheBaseClass;                                           \
        (void)sizeof(ThisClass);                                                  \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                          \
            {0, 0, 0, 0, AfxSig_end, nullptr}                                      \
        };                                                                         \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,    \
                                              &_messageEntries[0]};                \
        return &messageMap;                                                        \
    }

#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, (UINT)(id), (UINT)(id), AfxSig_vv, static_cast<AFX_PMSG>(memberFxn)},
#define ON_BN_CLICKED(id, memberFxn) \
    {WM_COMMAND, BN_CLICKED, (UINT)(id), (UINT)(id), AfxSig_vv, static_cast<AFX_PMSG>(memberFxn)},
#define ON_WM_PAINT() \
    {WM_PAINT, 0, 0, 0, AfxSig_vv, static_cast<AFX_PMSG>(static_cast<void (CWnd::*)()>(&ThisClass::OnPaint))},
#define ON_WM_CLOSE() \
    {WM_CLOSE, 0, 0, 0, AfxSig_vv, static_cast<AFX_PMSG>(static_cast<void (CWnd::*)()>(&ThisClass::OnClose))},
#define ON_WM_SYSCOMMAND()                       \
    {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vwl,         \
     reinterpret_cast<AFX_PMSG>(static_cast<void (CWnd::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand))},
#define ON_WM_QUERYDRAGICON()                    \
    {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hv,       \
     reinterpret_cast<AFX_PMSG>(static_cast<HCURSOR (CWnd::*)()>(&ThisClass::OnQueryDragIcon))},

class CCmdTarget
{
public:
    virtual ~CCmdTarget() = default;

    // Routes a command (WM_COMMAND's id and notification code) through this
    // object's message map; TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode);

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;

    // The first entry for nMessage (and, for commands, nCode and nID) in this
    // object's map or a base class's map; null when there is none.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT nMessage, UINT nCode, UINT nID) const;
};

// ---------------------------------------------------------------------------
// Windows

class CMenu
{
public:
    HMENU m_hMenu = nullptr;
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr)
    {
        return ::AppendMenu(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
};

class CWnd : public CCmdTarget
{
public:
    HWND m_hWnd = nullptr;

    // The window's system menu (valid until the next call), or null.
    CMenu* GetSystemMenu(BOOL bRevert);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessage(m_hWnd, message, wParam, lParam);
    }
    void SetDlgItemText(int nID, LPCTSTR lpszString) { ::SetDlgItemText(m_hWnd, nID, lpszString); }

    // Handlers that message maps name; each does the default processing.
    void OnPaint() { Default(); }
    void OnClose() { Default(); }
    void OnSysCommand(UINT nID, LPARAM lParam);
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

    // The help context for F1 on this window; 0 for none.
    virtual DWORD GetHelpContext() const { return 0; }

protected:
    // The window procedure behind every framework window: message map first,
    // then the window's original procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Passes the message being handled on to the original procedure.
    LRESULT Default();
    // Routes the window to this object from now on.
    void SubclassWindow(HWND hWnd);

    static LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    WNDPROC m_pfnSuper = nullptr;
    MSG m_currentMsg = {};
    CMenu m_sysMenu;
};

class CWinApp;
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// Where dialogs, strings and icons come from: a satellite resource library
// when one was found, else the executable.
HINSTANCE AfxGetResourceHandle();

class CPaintDC
{
public:
    explicit CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
    ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

    HDC m_hDC;

private:
    HWND m_hWnd;
    PAINTSTRUCT m_ps;
};

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // Runs the dialog modally; the value passed to EndDialog, or -1 when the
    // dialog could not be created.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog() { return TRUE; }
    void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }
    DWORD GetHelpContext() const override;

protected:
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Sees the modal loop's messages before the dialog manager does.
    static LRESULT CALLBACK AfxMsgFilterHook(int nCode, WPARAM wParam, LPARAM lParam);
    void CenterIfUnmoved(const RECT& rcBeforeInit);
};

// ---------------------------------------------------------------------------
// The application

#define ID_HELP 0xE146
#define HID_BASE_RESOURCE 0x00020000UL
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01

class CWinApp : public CCmdTarget
{
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance() { return 0; }

    // Icon nIDResource at the platform's standard icon size. The icon is
    // shared by the platform and needs no destroying.
    HICON LoadIcon(UINT nIDResource) const
    {
        return ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(nIDResource));
    }

    // Asks the platform's help engine for the application's help file at the
    // main window's help context; says so when it cannot.
    void OnHelp();
    void SetRegistryKey(LPCTSTR lpszRegistryKey);

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPCTSTR m_pszAppName = nullptr;     // the executable's name without extension
    LPCTSTR m_pszHelpFilePath = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

    // Called by the entry point: handles, names and the satellite resources.
    BOOL InitApplication(HINSTANCE hInstance);

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;

private:
    TCHAR m_szAppName[MAX_PATH] = {};
    TCHAR m_szHelpFilePath[MAX_PATH] = {};
    TCHAR m_szRegistryKey[MAX_PATH] = {};
    HMODULE m_hLangResourceDLL = nullptr;
};
