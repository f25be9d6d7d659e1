// The real program driven through its windows: the run control, the About
// box from the system menu, Esc, the ways to end the program, and a wake
// event whose name another program holds.
#include "window_harness.h"

namespace
{
using MainWindowTest = QuivexWindowTest;

// Every open closed and followed by the library's shutdown (each caller
// has seen the open). That nothing is left reading and no call meets a
// handle after its close is the engine's tests' to judge, over the fakes
// (EngineTest's teardown, ReaderTest).
void ExpectControllerReleased(const DeviceUse& u)
{
    EXPECT_EQ(u.nCloses, u.nOpens) << u;
    EXPECT_EQ(u.nExits, u.nCloses) << u;
}

// Still the one controller open since the start.
bool StillReading(const DeviceUse& u)
{
    return u.nOpens == 1 && u.nCloses == 0;
}

TEST_F(MainWindowTest, OpensReadingStopWithTheControllerOpen)
{
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    // Nothing takes the controller away here: any close is the program's own.
    EXPECT_EQ(View().nCloses, 0) << View();
}

TEST_F(MainWindowTest, StopClosesTheControllerBeforeTheClickReturnsAndStartOpensItAgain)
{
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    ASSERT_TRUE(Click(kIdStartStop));
    // No waiting: the stop is over when the click has been handled.
    const DeviceUse stopped = View();
    EXPECT_EQ(ControlText(kIdStartStop), L"Start");
    EXPECT_EQ(stopped.nOpens, 1) << stopped;
    ExpectControllerReleased(stopped);

    ASSERT_TRUE(Click(kIdStartStop));
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    EXPECT_TRUE(WaitForView([](const DeviceUse& u) { return u.nOpens == 2; })) << View();
    EXPECT_EQ(View().nCloses, 1) << View();
}

// How the About box is closed, where it opens.
enum class AboutClose
{
    NotOpened,
    OkButton,
    CancelCommand,
    EscKey,
    CloseBox,
};

struct SysCommandCase
{
    UINT nCommand;
    AboutClose close;
    const char* pszName;
};

void PrintTo(const SysCommandCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class SystemCommandTest : public QuivexWindowTest, public ::testing::WithParamInterface<SysCommandCase>
{
};

void CloseAboutBox(HWND hAbout, AboutClose close)
{
    switch (close)
    {
    case AboutClose::OkButton:
        ASSERT_TRUE(PostClick(hAbout, IDOK));
        break;
    case AboutClose::CancelCommand:
        ASSERT_TRUE(PostMessageW(hAbout, WM_COMMAND, IDCANCEL, 0));
        break;
    case AboutClose::EscKey:
        // To its focused control, OK, so that the box's modal loop translates it.
        ASSERT_TRUE(PostMessageW(GetDlgItem(hAbout, IDOK), WM_KEYDOWN, VK_ESCAPE, 0x00010001));
        break;
    case AboutClose::CloseBox:
        ASSERT_TRUE(PostMessageW(hAbout, WM_SYSCOMMAND, SC_CLOSE, 0));
        break;
    case AboutClose::NotOpened:
        break;
    }
}

TEST_P(SystemCommandTest, OpensTheAboutBoxOnlyForTheAboutEntrysCommands)
{
    const SysCommandCase& tc = GetParam();
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    ASSERT_NO_FATAL_FAILURE(SendFromThread(m_hMain, WM_SYSCOMMAND, tc.nCommand, 0));
    // The command either opens the box, and is not handled until the box
    // closes, or is handled at once: then no box can come later.
    HWND hAbout = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        hAbout = FindWindowOfProgram(kDialogClass, kAboutCaption);
        return hAbout != nullptr || WasSendFromThreadHandled();
    }, kWaitMs)) << "neither handled nor an About box";

    if (tc.close == AboutClose::NotOpened)
    {
        EXPECT_EQ(hAbout, nullptr) << "an About box opened";
    }
    else
    {
        ASSERT_NE(hAbout, nullptr) << "handled without an About box";
        EXPECT_EQ(GetWindow(hAbout, GW_OWNER), m_hMain);
        EXPECT_FALSE(IsWindowEnabled(m_hMain)) << "the About box is not modal";

        ASSERT_NO_FATAL_FAILURE(CloseAboutBox(hAbout, tc.close));
        EXPECT_TRUE(WaitUntil([&] { return WasSendFromThreadHandled(); }, kWaitMs)) << "the About box did not close";
        EXPECT_FALSE(IsWindow(hAbout));
        EXPECT_TRUE(IsWindowEnabled(m_hMain));
    }

    EXPECT_TRUE(IsRunning());
    EXPECT_TRUE(IsWindowVisible(m_hMain));
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    EXPECT_TRUE(WaitForView(StillReading)) << View();
}

// The platform keeps the low four bits of a system command for itself.
const SysCommandCase kSysCommandCases[] = {
    {0x0010, AboutClose::OkButton, "About_0x0010_ClosedByOk"},
    {0x0015, AboutClose::EscKey, "About_0x0015_ClosedByEsc"},
    {0x001A, AboutClose::CancelCommand, "About_0x001A_ClosedByCancelCommand"},
    {0x001F, AboutClose::CloseBox, "About_0x001F_ClosedByCloseBox"},
    {0x000F, AboutClose::NotOpened, "None_0x000F"},
    {0x0020, AboutClose::NotOpened, "None_0x0020"},
    {0x0100, AboutClose::NotOpened, "None_0x0100"},
    {SC_RESTORE, AboutClose::NotOpened, "None_SC_RESTORE"},
};

INSTANTIATE_TEST_SUITE_P(Commands, SystemCommandTest, ::testing::ValuesIn(kSysCommandCases),
                         [](const ::testing::TestParamInfo<SysCommandCase>& info) { return info.param.pszName; });

TEST_F(MainWindowTest, EscLeavesTheWindowOpenAndTheEngineRunning)
{
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    // To the focused control, so that the dialog's modal loop translates it.
    ASSERT_TRUE(PostMessageW(GetDlgItem(m_hMain, kIdStartStop), WM_KEYDOWN, VK_ESCAPE, 0x00010001));
    // Queued behind the key: once its box is up, the key has been handled.
    ASSERT_TRUE(PostMessageW(m_hMain, WM_SYSCOMMAND, kIdAboutCommand, 0));
    const HWND hAbout = WaitForWindow(kDialogClass, kAboutCaption);
    ASSERT_NE(hAbout, nullptr) << (IsRunning() ? "no About box" : "the program ended");
    ASSERT_NO_FATAL_FAILURE(CloseAboutBox(hAbout, AboutClose::OkButton));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(hAbout); }, kWaitMs));

    EXPECT_TRUE(IsRunning());
    EXPECT_TRUE(IsWindowVisible(m_hMain));
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    EXPECT_TRUE(WaitForView(StillReading)) << View();
}

struct EndCase
{
    const char* pszName;
    BOOL (*pfnEnd)(HWND hMain);
};

void PrintTo(const EndCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class EndTest : public QuivexWindowTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(EndTest, EndsTheProcessWithTheControllerReleased)
{
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    ASSERT_TRUE(GetParam().pfnEnd(m_hMain));
    DWORD dwExitCode = 0;
    ASSERT_TRUE(WaitForExit(&dwExitCode)) << "still running";
    EXPECT_TRUE(dwExitCode == 0 || dwExitCode == 1) << "exit code 0x" << std::hex << dwExitCode;
    const DeviceUse u = View();
    EXPECT_EQ(u.nOpens, 1) << u;
    ExpectControllerReleased(u);
}

const EndCase kEndCases[] = {
    {"Exit", [](HWND hMain) { return PostClick(hMain, IDOK); }},
    {"CloseBox", [](HWND hMain) { return PostMessageW(hMain, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    // The context bit (29) says Alt is down.
    {"AltF4", [](HWND hMain) { return PostMessageW(hMain, WM_SYSKEYDOWN, VK_F4, (1 << 29) | (0x3E << 16) | 1); }},
};

INSTANTIATE_TEST_SUITE_P(Ways, EndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.pszName; });

using TakenEventNameTest = QuivexWindowTest;

TEST_F(TakenEventNameTest, SaysCreateEventFailedNeverOpensTheControllerAndStillExitsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(TakeEventName());
    ASSERT_NO_FATAL_FAILURE(Launch());

    const HWND hBox = WaitForWindow(kDialogClass, L"Quivex");
    ASSERT_NE(hBox, nullptr) << "no message box";
    EXPECT_EQ(WindowText(GetDlgItem(hBox, 0xFFFF)), L"Create Event Failed!");
    int nButtons = 0;
    for (HWND hChild = GetWindow(hBox, GW_CHILD); hChild != nullptr; hChild = GetWindow(hChild, GW_HWNDNEXT))
    {
        WCHAR szClass[32] = {};
        GetClassNameW(hChild, szClass, 32);
        if (lstrcmpiW(szClass, L"Button") == 0 && IsWindowVisible(hChild))
            ++nButtons;
    }
    EXPECT_EQ(nButtons, 1);
    EXPECT_EQ(WindowText(GetDlgItem(hBox, IDOK)), L"OK");
    ASSERT_TRUE(PostClick(hBox, IDOK));

    m_hMain = WaitForWindow(kDialogClass, kMainCaption);
    ASSERT_NE(m_hMain, nullptr) << "no main window after the message box";
    EXPECT_EQ(ControlText(kIdStartStop), L"Start");
    ASSERT_TRUE(Click(kIdStartStop));
    EXPECT_EQ(ControlText(kIdStartStop), L"Start");
    EXPECT_TRUE(IsRunning());

    ASSERT_TRUE(Click(IDOK));
    DWORD dwExitCode = 0;
    ASSERT_TRUE(WaitForExit(&dwExitCode)) << "still running";
    EXPECT_TRUE(dwExitCode == 0 || dwExitCode == 1) << "exit code 0x" << std::hex << dwExitCode;
    // The controller was plugged in before the program started.
    EXPECT_EQ(View().nOpenAttempts, 0) << View();
}
}  // namespace
