// The framework stand-in under Wine: file names built at the path limit, and
// which window owns a message box.
#include <afxwin.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxpriv.h"

namespace
{

// ---------------------------------------------------------------------------
// File names at MAX_PATH

// A stem of nLength characters that looks like a program's path.
std::basic_string<TCHAR> MakeStem(size_t nLength)
{
    // The head takes 3 characters and the tail 7, so a stem of 253 gets 243 filler characters.
    // nLength must be at least 10, or the unsigned subtraction wraps round to a huge count.
    const std::basic_string<TCHAR> strHead = _T("C:\\"), strTail = _T("\\Quivex");
    return strHead + std::basic_string<TCHAR>(nLength - strHead.size() - strTail.size(), _T('d')) + strTail;
}

// bFits is true when stem and suffix come to at most MAX_PATH - 1 = 259 characters, which leaves
// one for the NUL: 252 + 7 fits, 253 + 7 does not.
struct ComposeCase
{
    const char* pszName;
    size_t nStem;
    LPCTSTR pszSuffix;
    bool bFits;
};

// A program at a 257-character path has a 253-character stem; with "ENU.dll"
// its satellite's name is 260 characters, all of MAX_PATH and no room for
// the NUL.
const ComposeCase kComposeCases[] = {
    {"satellite name of 258 characters", 251, _T("ENU.dll"), true},
    {"satellite name of 259 characters, the longest that fits", 252, _T("ENU.dll"), true},
    {"satellite name of 260 characters (a 257-character program path)", 253, _T("ENU.dll"), false},
    {"satellite name of 261 characters", 254, _T("ENU.dll"), false},
    {"help file name of 259 characters", 255, _T(".HLP"), true},
    {"help file name of 260 characters", 256, _T(".HLP"), false},
    {"stem alone as long as the buffer", MAX_PATH, _T(""), false},
};

TEST(ComposeFileName, FitsWholeWithItsNulOrFailsEmpty)
{
    const size_t nGuard = 8;
    for (const ComposeCase& c : kComposeCases)
    {
        SCOPED_TRACE(c.pszName);
        const std::basic_string<TCHAR> strStem = MakeStem(c.nStem);
        // The buffer is longer than the size the function is told, and the last 8 characters show
        // any write past that size. Filling with '#' also means that a failing call which left the
        // buffer alone would be caught, since buf[0] must then be NUL.
        std::vector<TCHAR> buf(MAX_PATH + nGuard, _T('#'));

        const BOOL bResult = AfxComposeFileName(buf.data(), MAX_PATH, strStem.c_str(), c.pszSuffix);

        // A BOOL may be any non-zero value for success, so it is compared with FALSE rather than
        // with TRUE.
        EXPECT_EQ(c.bFits, bResult != FALSE);
        if (c.bFits)
            EXPECT_TRUE(std::basic_string<TCHAR>(buf.data()) == strStem + c.pszSuffix);
        else
            EXPECT_EQ(_T('\0'), buf[0]) << "a cut name would name another file";
        EXPECT_EQ(std::basic_string<TCHAR>(nGuard, _T('#')), std::basic_string<TCHAR>(buf.data() + MAX_PATH, nGuard))
            << "written past the buffer";
    }
}

// ---------------------------------------------------------------------------
// Message box owners

const DWORD kWaitMs = 10000;

LRESULT CALLBACK PlainWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProc(hWnd, message, wParam, lParam);
}

// The window belongs to the calling thread, which must handle its messages and destroy it. With
// WS_OVERLAPPEDWINDOW, hOwner makes an owned top-level window and not a child.
HWND CreateTopWindow(LPCTSTR pszTitle, HWND hOwner, int nShow)
{
    // Registered once per process, since a second RegisterClass with the same name fails. Both the
    // test's thread and the front window's thread come through here, and the initialisation of a
    // local static is run by one of them while the other waits.
    static const ATOM s_atom = [] {
        WNDCLASS wc = {};
        wc.lpfnWndProc = PlainWndProc;
        wc.hInstance = ::GetModuleHandle(nullptr);
        wc.lpszClassName = _T("QuivexFrameworkTestWindow");
        return ::RegisterClass(&wc);
    }();
    HWND hWnd = ::CreateWindowEx(0, MAKEINTATOM(s_atom), pszTitle, WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, hOwner,
                                 nullptr, ::GetModuleHandle(nullptr), nullptr);
    ::ShowWindow(hWnd, nShow);
    return hWnd;
}

// Handles this thread's messages until hObject is signalled; false when the
// time runs out first.
bool WaitPumping(HANDLE hObject, DWORD dwTimeoutMs)
{
    // Windows of this thread may be sent messages by other threads, which block until they are
    // handled; a plain wait here could hold up the very thread being waited for.
    const ULONGLONG tEnd = ::GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        const ULONGLONG tNow = ::GetTickCount64();
        // Also keeps the unsigned tEnd - tNow below from wrapping round to a very long wait.
        if (tNow >= tEnd)
            return false;
        const DWORD dwResult =
            ::MsgWaitForMultipleObjects(1, &hObject, FALSE, static_cast<DWORD>(tEnd - tNow), QS_ALLINPUT);
        if (dwResult == WAIT_OBJECT_0)
            return true;
        // WAIT_OBJECT_0 + 1 means that messages have arrived; what is left is a time-out or a
        // failed wait.
        if (dwResult != WAIT_OBJECT_0 + 1)
            return false;
        MSG msg;
        // The queue has to be emptied before waiting again, because MsgWaitForMultipleObjects does
        // not return for messages that were already there and looked at.
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
}

// Another program's window in front: a window of a thread of its own, so
// that the thread under test has no active window.
class CForegroundWindow
{
public:
    // Returns after the new thread has reported ready, so that m_hWnd can be read at once. The
    // wait pumps because bringing the other window to the front can send activation messages to
    // this thread's windows.
    CForegroundWindow()
    {
        m_hReady = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
        m_hThread = ::CreateThread(nullptr, 0, &CForegroundWindow::ThreadProc, this, 0, &m_dwThreadId);
        WaitPumping(m_hReady, kWaitMs);
    }
    // WM_QUIT ends the thread's message loop, and the thread then destroys the window itself, as
    // only the thread that created a window may do. The handles are closed after that wait.
    ~CForegroundWindow()
    {
        ::PostThreadMessage(m_dwThreadId, WM_QUIT, 0, 0);
        WaitPumping(m_hThread, kWaitMs);
        ::CloseHandle(m_hThread);
        ::CloseHandle(m_hReady);
    }
    // The thread holds a pointer to this object, and the destructor closes the handles, so a copy
    // would close them twice.
    CForegroundWindow(const CForegroundWindow&) = delete;
    CForegroundWindow& operator=(const CForegroundWindow&) = delete;

    HWND m_hWnd = nullptr;

private:
    static DWORD WINAPI ThreadProc(LPVOID pParam)
    {
        CForegroundWindow* pThis = static_cast<CForegroundWindow*>(pParam);
        // Stored before the event is set: the constructor's wait is what makes this write visible
        // to the test's thread.
        pThis->m_hWnd = CreateTopWindow(_T("In front"), nullptr, SW_SHOW);
        ::SetForegroundWindow(pThis->m_hWnd);
        ::SetEvent(pThis->m_hReady);
        MSG msg;
        // Ends on 0, which is WM_QUIT, and on -1, which is an error.
        while (::GetMessage(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessage(&msg);
        ::DestroyWindow(pThis->m_hWnd);
        return 0;
    }

    HANDLE m_hReady;
    HANDLE m_hThread;
    DWORD m_dwThreadId = 0;
};

// What a message box looked like while it was up, seen from another thread,
// which then clicks its OK button.
struct BoxSight
{
    // This and the two windows below are filled in before the watcher starts; the rest is written
    // by the watcher and read by the test after waiting for it.
    DWORD dwBoxThreadId = 0;
    HWND hMain = nullptr;
    HWND hPopup = nullptr;
    bool bSeen = false;
    HWND hOwner = nullptr;
    BOOL bMainEnabled = FALSE;
    BOOL bPopupEnabled = FALSE;
};

// Stops the enumeration at the first match by returning FALSE. Without a match the caller's HWND
// stays null.
BOOL CALLBACK FindBox(HWND hWnd, LPARAM lParam)
{
    TCHAR szClass[16] = {};
    ::GetClassName(hWnd, szClass, 16);
    // "#32770" is the system's dialog class, which message boxes use. A box not yet visible is
    // passed over, as it may still be in the making, and the next poll finds it.
    if (lstrcmp(szClass, _T("#32770")) != 0 || !::IsWindowVisible(hWnd))
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

// Gives up after kWaitMs, with bSeen still false.
DWORD WINAPI WatchBoxProc(LPVOID pParam)
{
    BoxSight* pSight = static_cast<BoxSight*>(pParam);
    const ULONGLONG tEnd = ::GetTickCount64() + kWaitMs;
    while (::GetTickCount64() < tEnd)
    {
        HWND hBox = nullptr;
        ::EnumThreadWindows(pSight->dwBoxThreadId, FindBox, reinterpret_cast<LPARAM>(&hBox));
        if (hBox != nullptr)
        {
            // Everything is noted before OK is posted, because closing the box enables its owner
            // again.
            pSight->bSeen = true;
            pSight->hOwner = ::GetWindow(hBox, GW_OWNER);
            pSight->bMainEnabled = ::IsWindowEnabled(pSight->hMain);
            pSight->bPopupEnabled = pSight->hPopup != nullptr && ::IsWindowEnabled(pSight->hPopup);
            ::PostMessage(hBox, WM_COMMAND, IDOK, 0);
            return 0;
        }
        ::Sleep(10);  // polling another thread's windows: there is nothing to wait on
    }
    return 0;
}

// Stands for a worker without windows; the call does not return until the watcher has closed the
// box.
DWORD WINAPI ShowBoxProc(LPVOID)
{
    AfxMessageBox(_T("Create Send Thread Error!"));
    return 0;
}

enum class Caller { kWindowThread, kWorkerThread };
enum class Owner { kNone, kMain, kPopup };

struct OwnerCase
{
    const char* pszName;
    Caller caller;
    bool bModalPopup;  // the main window shows a modal window of its own
    Owner expected;
};

const OwnerCase kOwnerCases[] = {
    {"window thread, another window in front", Caller::kWindowThread, false, Owner::kMain},
    {"window thread, the main window showing a modal window", Caller::kWindowThread, true, Owner::kPopup},
    {"worker thread", Caller::kWorkerThread, false, Owner::kNone},
};

// AfxMessageBox is given no owner, and app.m_pMainWnd is where the test names the main window.
// Each row builds its windows, lets the watcher look at the box and close it, and compares the
// notes afterwards.
TEST(MessageBoxOwner, OwnedByTheMainWindowOnItsThreadAndByNoneElsewhere)
{
    for (const OwnerCase& c : kOwnerCases)
    {
        SCOPED_TRACE(c.pszName);
        CWinApp app;
        CWnd wndMain;
        wndMain.m_hWnd = CreateTopWindow(_T("Main"), nullptr, SW_SHOWNOACTIVATE);
        app.m_pMainWnd = &wndMain;
        BoxSight sight;
        sight.hMain = wndMain.m_hWnd;
        if (c.bModalPopup)
        {
            // These steps build the state of a running modal dialog: an owned window that is
            // active while its owner is disabled.
            sight.hPopup = CreateTopWindow(_T("Modal"), wndMain.m_hWnd, SW_SHOW);
            ::SetActiveWindow(sight.hPopup);
            ::EnableWindow(wndMain.m_hWnd, FALSE);
        }
        {
            // The scope keeps the other window in front until the box has closed.
            CForegroundWindow front;
            // Both are preconditions of the case: with the main window active, a box owned by the
            // thread's active window would look right by chance.
            ASSERT_EQ(front.m_hWnd, ::GetForegroundWindow());
            ASSERT_NE(wndMain.m_hWnd, ::GetActiveWindow());

            HANDLE hWorker = nullptr;
            // The worker starts suspended, so its id is stored and the watcher created before any
            // box can show. On the window thread the same order is a must, since AfxMessageBox
            // blocks there until the watcher clicks.
            if (c.caller == Caller::kWorkerThread)
                hWorker = ::CreateThread(nullptr, 0, ShowBoxProc, nullptr, CREATE_SUSPENDED, &sight.dwBoxThreadId);
            else
                sight.dwBoxThreadId = ::GetCurrentThreadId();
            HANDLE hWatch = ::CreateThread(nullptr, 0, WatchBoxProc, &sight, 0, nullptr);
            if (hWorker != nullptr)
            {
                ::ResumeThread(hWorker);
                // Twice the watcher's own limit, so the watcher gives up first.
                EXPECT_TRUE(WaitPumping(hWorker, 2 * kWaitMs));
                ::CloseHandle(hWorker);
            }
            else
            {
                AfxMessageBox(_T("Create Thread Error!"));
            }
            EXPECT_TRUE(WaitPumping(hWatch, 2 * kWaitMs));
            ::CloseHandle(hWatch);
        }

        ASSERT_TRUE(sight.bSeen) << "no message box showed";
        switch (c.expected)
        {
        case Owner::kNone:
            EXPECT_EQ(nullptr, sight.hOwner);
            EXPECT_TRUE(sight.bMainEnabled) << "an unowned box leaves the main window alone";
            break;
        case Owner::kMain:
            // A message box disables its owner while it is up, so the flag confirms what GW_OWNER
            // says. The popup row does not check the main window's flag, which the test itself
            // cleared.
            EXPECT_EQ(wndMain.m_hWnd, sight.hOwner);
            EXPECT_FALSE(sight.bMainEnabled) << "the main window takes no commands while its box is up";
            break;
        case Owner::kPopup:
            EXPECT_EQ(sight.hPopup, sight.hOwner);
            EXPECT_FALSE(sight.bPopupEnabled) << "the modal window takes no commands while the box is up";
            break;
        }

        // The popup goes first: destroying the main window would take its owned windows with it
        // and leave hPopup stale.
        if (sight.hPopup != nullptr)
            ::DestroyWindow(sight.hPopup);
        ::DestroyWindow(wndMain.m_hWnd);
        wndMain.m_hWnd = nullptr;
    }
}

}  // namespace
