// What a user's machine adds: libraries planted beside the program, which
// runs as administrator, and a person clicking Start/Stop as fast as the
// window takes it while the controller streams reports.
#include "window_harness.h"

namespace
{
using FieldTest = QuivexWindowTest;

std::vector<std::string> LoadPaths(const std::vector<LogEntry>& log, const char* pszModule)
{
    std::vector<std::string> paths;
    for (const LogEntry& e : log)
        if (e.Is("load") && lstrcmpiA(e.Field("module").c_str(), pszModule) == 0)
            paths.push_back(e.Field("path"));
    return paths;
}

bool IsInSystemFolder(const std::string& strPath)
{
    char szSystem[MAX_PATH] = {};
    GetSystemDirectoryA(szSystem, MAX_PATH);
    const size_t nLen = strlen(szSystem);
    return strPath.size() > nLen && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, strPath.c_str(),
                                                   static_cast<int>(nLen), szSystem, static_cast<int>(nLen)) == CSTR_EQUAL &&
           strPath[nLen] == '\\';
}

bool IsPadQuery(const LogEntry& e)
{
    return e.Is("XInputGetState");
}

TEST_F(FieldTest, AnXInputPlantedBesideTheProgramIsNeverLoaded)
{
    // A working XInput beside the program, preferred by Wine if it is found.
    Plant(QUIVEX_PROGRAM_XINPUT_PATH, L"xinput9_1_0.dll");
    UseScript("0 pad 0 connect\n");
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NE(WaitForWindow(kDialogClass, kMainCaption), nullptr) << "no main window";
    ASSERT_TRUE(WaitForLog(IsPadQuery)) << "XInput was never asked for a pad";

    const std::vector<std::string> paths = LoadPaths(ReadLog(), "xinput9_1_0.dll");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(IsInSystemFolder(paths[0])) << paths[0];
}

TEST_F(FieldTest, AHidLibraryPlantedBesideTheRealHidapiIsNeverLoaded)
{
    Plant(QUIVEX_PROGRAM_PLANTED_DLL_PATH, L"hid.dll");
    UseDllLoadOrder(L"hid", L"native,builtin");
    // No controller: every pass asks the HID library, then XInput.
    UseScript("0 pad 0 connect\n");
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NE(WaitForWindow(kDialogClass, kMainCaption), nullptr) << "no main window";
    // A pass asks the HID library first, so a pad query means it has been
    // loaded and has looked for hid.dll; the second pass makes sure.
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return IsPadQuery(e) && e.dMs > 0; }));
    const std::vector<LogEntry> first = ReadLog();
    ASSERT_TRUE(WaitForLog([&](const LogEntry& e) { return IsPadQuery(e) && e.dMs > first.back().dMs + 900; }));

    EXPECT_EQ(LoadPaths(ReadLog(), "hid.dll"), std::vector<std::string>());
    EXPECT_TRUE(IsRunning());
}

TEST_F(FieldTest, AThousandClicksWhileReportsStreamThenExit)
{
    UseScript(
        "0 plug\n"
        "0 await-open\n"
        "0 sweep lt=0..255 rt=255..0 buttons=A every 4ms for 400s\n");
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());

    const int kClicks = 1000;
    for (int nClick = 1; nClick <= kClicks; ++nClick)
    {
        ASSERT_TRUE(Click(kIdStartStop)) << "click " << nClick << " was not handled";
        const bool bStopped = nClick % 2 == 1;
        ASSERT_EQ(ControlText(kIdStartStop), bStopped ? L"Start" : L"Stop") << "click " << nClick;
        if (bStopped)
        {
            // The stop is over when the click has been handled.
            const DeviceUse u = View();
            ASSERT_EQ(u.nCloses, u.nOpens) << "click " << nClick << ": " << u;
            ASSERT_EQ(u.nExits, u.nCloses) << "click " << nClick << ": " << u;
        }
    }

    // Running again after an even number of clicks, the controller open,
    // still streaming, and vibrating again (a run between two quick clicks
    // may end before its first write).
    const int nWritesBefore = View().nWrites;
    EXPECT_TRUE(WaitForView([&](const DeviceUse& u) { return u.nOpens > u.nCloses && u.nWrites > nWritesBefore; }))
        << View();
    ASSERT_TRUE(PostClick(m_hMain, IDOK));
    DWORD dwExitCode = 0;
    ASSERT_TRUE(WaitForExit(&dwExitCode)) << "still running";
    const DeviceUse u = View();
    EXPECT_EQ(u.nCloses, u.nOpens) << u;
    EXPECT_GT(u.nWrites, 0) << u;
}
}  // namespace
