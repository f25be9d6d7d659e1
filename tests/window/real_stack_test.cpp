// The real program on the real HID stack: the stock hidapi.dll beside it lists
// Wine's built-in HID devices (a mouse and a keyboard, neither of them the
// controller), opens none, and the program falls back to the XInput pad. Over
// Wine's own cfgmgr32 where it can list devices, else over the test stand-in,
// put where the program looks for system libraries.
#include "window_harness.h"

#include <tlhelp32.h>

#include <string>

#include "hid_stack.h"

namespace
{
const wchar_t kProgram[] = L"Quivex.exe";

// The pad held with a trigger in: the fallback keeps the motors on. A pad
// event every 100 ms for a minute also marks the time in the log.
std::string HeldPadScript()
{
    std::string strScript = "0 pad 0 connect\n0 pad 0 lt=200 buttons=A\n";
    for (int i = 0; i < 600; ++i)
        strScript += std::string("+0.1 pad 0 lt=") + (i % 2 == 0 ? "100" : "200") + " buttons=A\n";
    return strScript;
}

bool IsDriven(const LogEntry& e)
{
    return e.Is("XInputSetState", "pad", "0") && e.Field("left") == "65535" && e.Field("right") == "65535";
}

class RealStackTest : public QuivexWindowTest
{
protected:
    void TearDown() override
    {
        QuivexWindowTest::TearDown();
        ClearCfgmgr32LoadOrder(kProgram);
        // Wine's own file back in the system folder.
        if (!m_strSavedSystemCopy.empty())
            MoveFileExW(m_strSavedSystemCopy.c_str(), SystemCfgmgr32().c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    static std::wstring SystemCfgmgr32()
    {
        WCHAR szSystem[MAX_PATH] = {};
        GetSystemDirectoryW(szSystem, MAX_PATH);
        return std::wstring(szSystem) + L"\\cfgmgr32.dll";
    }

    // The program looks for system libraries in the system folder alone, so
    // the stand-in goes there, in place of Wine's file, for this test only.
    void UseRealHidStack()
    {
        std::string strReport;
        const Cfgmgr32 choice = ChooseCfgmgr32(&strReport);
        std::cout << strReport;
        if (choice == Cfgmgr32::StandIn)
        {
            const std::wstring strSystem = SystemCfgmgr32();
            m_strSavedSystemCopy = strSystem + L".wine";
            // A copy left by a run that ended midway is Wine's own already.
            if (GetFileAttributesW(m_strSavedSystemCopy.c_str()) == INVALID_FILE_ATTRIBUTES)
            {
                ASSERT_TRUE(CopyFileW(strSystem.c_str(), m_strSavedSystemCopy.c_str(), TRUE));
            }
            ASSERT_TRUE(CopyFileW(StandInCfgmgr32Path().c_str(), strSystem.c_str(), FALSE));
        }
        ASSERT_TRUE(SetCfgmgr32LoadOrder(kProgram, choice));
        UseRealHidapi();
    }

    // The libraries loaded in the program, by file name.
    bool HasModule(const wchar_t* pszName) const
    {
        HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, m_pi.dwProcessId);
        if (hSnapshot == INVALID_HANDLE_VALUE)
            return false;
        MODULEENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        bool bFound = false;
        for (BOOL bMore = Module32FirstW(hSnapshot, &entry); bMore && !bFound; bMore = Module32NextW(hSnapshot, &entry))
            bFound = _wcsicmp(entry.szModule, pszName) == 0;
        CloseHandle(hSnapshot);
        return bFound;
    }

    std::wstring m_strSavedSystemCopy;
};

TEST_F(RealStackTest, ListsTheRealHidDevicesOpensNoneAndDrivesThePadThroughStopStartAndExit)
{
    ASSERT_NO_FATAL_FAILURE(UseRealHidStack());
    UseScript(HeldPadScript().c_str());
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_hMain = WaitForWindow(kDialogClass, kMainCaption);
    ASSERT_NE(m_hMain, nullptr) << "no main window";
    ASSERT_TRUE(WaitForLog(IsDriven)) << "the pad was never driven";

    // Past hid_init, hidapi keeps its libraries until hid_exit, which comes
    // only after a device was open: both loaded means the list was taken
    // through the real stack, and the pad being driven means no device opened.
    EXPECT_TRUE(HasModule(L"hidapi.dll"));
    EXPECT_TRUE(HasModule(L"cfgmgr32.dll")) << "hidapi could not start on this HID stack";
    EXPECT_TRUE(HasModule(L"hid.dll"));

    ASSERT_TRUE(Click(kIdStartStop));
    ASSERT_EQ(ControlText(kIdStartStop), L"Start");
    const std::vector<LogEntry> stopped = ReadLog();
    ASSERT_FALSE(stopped.empty());
    const double dStoppedMs = stopped.back().dMs;
    // Stopped: the pad goes on changing, and nobody asks for it.
    ASSERT_TRUE(WaitForLog([&](const LogEntry& e) { return e.Is("play") && e.dMs > dStoppedMs + 500; }));
    for (const LogEntry& e : ReadLog())
        EXPECT_FALSE(e.dMs > dStoppedMs && e.strEvent.rfind("XInput", 0) == 0) << "after Stop: " << e;

    ASSERT_TRUE(Click(kIdStartStop));
    ASSERT_EQ(ControlText(kIdStartStop), L"Stop");
    ASSERT_TRUE(WaitForLog([&](const LogEntry& e) { return IsDriven(e) && e.dMs > dStoppedMs + 500; }))
        << "the pad was not driven again after Start";

    ASSERT_TRUE(PostClick(m_hMain, IDOK));
    DWORD dwExitCode = 0;
    ASSERT_TRUE(WaitForExit(&dwExitCode)) << "still running after EXIT";
    EXPECT_EQ(dwExitCode, 0u);
}
}  // namespace
