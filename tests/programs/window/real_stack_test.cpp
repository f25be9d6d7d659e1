// The release's program on the real HID stack with no controller plugged in:
// the shipped hidapi.dll lists the devices Wine's HID stack has (its mouse and
// keyboard, and the virtual bus's pad, none of them the controller), opens
// none, and the program falls back to the XInput pad.
#include "window_harness.h"

#include <string>

namespace
{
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

using RealStackTest = QuivexWindowTest;

TEST_F(RealStackTest, ListsTheRealHidDevicesOpensNoneAndDrivesThePadThroughStopStartAndExit)
{
    UseScript(HeldPadScript().c_str());
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_hMain = WaitForWindow(kDialogClass, kMainCaption);
    ASSERT_NE(m_hMain, nullptr) << "no main window";
    ASSERT_TRUE(WaitForLog(IsDriven)) << "the pad was never driven";

    // The list was taken through the real stack: hidapi started, asked the
    // system folder's cfgmgr32.dll for the devices and found no controller.
    const std::vector<LogEntry> driven = ReadLog();
    const auto Has = [&](const char* pszEvent, const char* pszKey, const char* pszValue) {
        for (const LogEntry& e : driven)
            if (e.Is(pszEvent, pszKey, pszValue))
                return true;
        return false;
    };
    EXPECT_TRUE(Has("load", "module", "hidapi.dll"));
    EXPECT_TRUE(Has("load", "module", "cfgmgr32.dll")) << "hidapi could not start on this HID stack";
    EXPECT_TRUE(Has("hid_open", "result", "fail"));
    EXPECT_FALSE(Has("hid_open", "result", "ok"));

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
