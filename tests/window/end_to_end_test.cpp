// The main job, end to end: the real program with the virtual controller
// playing a session, judged by the controller's log of what the program did.
#include "window_harness.h"

#include <algorithm>

namespace
{
using EndToEndTest = QuivexWindowTest;

// The 17 bytes of a vibration report whose bytes 2 to 5 are pszLevels.
std::string VibrationReport(const char* pszLevels)
{
    return std::string("00 03 ") + pszLevels + " 0a 00 00 00 00 00 00 00 00 00 00";
}

std::vector<LogEntry> Select(const std::vector<LogEntry>& log, const char* pszEvent)
{
    std::vector<LogEntry> selected;
    std::copy_if(log.begin(), log.end(), std::back_inserter(selected),
                 [&](const LogEntry& e) { return e.strEvent == pszEvent; });
    return selected;
}

std::vector<std::string> Writes(const std::vector<LogEntry>& log)
{
    std::vector<std::string> writes;
    for (const LogEntry& e : Select(log, "hid_write"))
        writes.push_back(e.Field("report"));
    return writes;
}

// The first line at or after dFromMs that satisfies pred, or null.
template <class Pred>
const LogEntry* FindAfter(const std::vector<LogEntry>& log, double dFromMs, Pred pred)
{
    for (const LogEntry& e : log)
        if (e.dMs >= dFromMs && pred(e))
            return &e;
    return nullptr;
}

bool IsEnd(const LogEntry& e)
{
    return e.Is("play", "event", "end");
}

void ExpectNoIoOnClosed(const std::vector<LogEntry>& log)
{
    for (const LogEntry& e : log)
        EXPECT_FALSE(e.Is("io_on_closed")) << e;
}

// A session of reports, and the vibration reports it must bring, in order
// (bytes 2 to 5: the two trigger levels and the main level twice). Reports
// come 200 ms apart, so each one not idle gets a write of its own.
struct ReportCase
{
    const char* pszName;
    const char* pszReports;
    std::vector<const char*> writes;
};

void PrintTo(const ReportCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class ReportTest : public QuivexWindowTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(ReportTest, ReachesTheControllerAsTheseVibrationReports)
{
    const ReportCase& tc = GetParam();
    const std::string strScript = std::string("0 plug\n0 await-open\n") + tc.pszReports + "+0.5 end\n";
    UseScript(strScript.c_str());
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog(IsEnd)) << "the session did not end";

    const std::vector<LogEntry> log = ReadLog();
    std::vector<std::string> expected;
    for (const char* pszLevels : tc.writes)
        expected.push_back(VibrationReport(pszLevels));
    EXPECT_EQ(Writes(log), expected);
    for (const LogEntry& e : Select(log, "hid_write"))
        EXPECT_EQ(e.Field("result"), "17") << e;
    ExpectNoIoOnClosed(log);
}

const ReportCase kReportCases[] = {
    {"TriggersAtTwoThirds", "+0.2 report lt=255 rt=64\n", {"aa 2a 00 00"}},
    {"EachReportItsOwnWrite",
     "+0.2 report lt=255 rt=255 buttons=A\n"
     "+0.2 report lt=1 rt=2\n"
     "+0.2 report lt=128 rt=3\n",
     {"aa aa ff ff", "00 01 00 00", "55 02 00 00"}},
    {"EachOfTheSixButtonsSwitchesTheMainMotorOn",
     "+0.2 report buttons=A\n+0.2 report buttons=B\n+0.2 report buttons=X\n"
     "+0.2 report buttons=Y\n+0.2 report buttons=LS\n+0.2 report buttons=RS\n",
     {"00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff"}},
    {"HeldButtonThenReleaseWritesNothingMore",
     "+0.2 report buttons=A lt=30\n+0.2 report buttons=A lt=30\n+0.2 report\n+0.2 report\n",
     {"14 00 ff ff", "14 00 ff ff"}},
    {"IdleReportsWriteNothing",
     "+0.2 report\n"
     "+0.2 report raw 00 00 00 00 00 00 00 00 00 00 f0 fc 00 00 00 00\n"
     "+0.2 report raw ff ff ff ff ff ff ff ff 00 00 f0 fc ff ff ff ff\n",
     {}},
    {"ShortReportKeepsTheRestOfThePreviousOne",
     "+0.2 report lt=90 rt=30\n+0.2 report raw 00 00 00 00 00 00 00 00 c0\n", {"3c 14 00 00", "80 14 00 00"}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, ReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.pszName; });

TEST_F(EndToEndTest, UnplugWhileReportsStreamIsFollowedByAReconnectAboutASecondLater)
{
    UseScript(
        "0 plug\n"
        "0 await-open\n"
        "0.2 sweep lt=0..255 rt=40 every 20ms for 3s\n"
        "1.2 unplug\n"
        "1.5 plug\n"
        "3.5 end\n");
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog(IsEnd)) << "the session did not end";

    const std::vector<LogEntry> log = ReadLog();
    const LogEntry* pUnplug = FindAfter(log, 0, [](const LogEntry& e) { return e.Is("play", "event", "unplug"); });
    ASSERT_NE(pUnplug, nullptr);
    EXPECT_NE(FindAfter(log, 0, [&](const LogEntry& e) { return e.Is("hid_write") && e.dMs < pUnplug->dMs; }),
              nullptr)
        << "no vibration before the unplug";

    const LogEntry* pFailed =
        FindAfter(log, pUnplug->dMs, [](const LogEntry& e) { return e.Is("hid_read", "result", "-1"); });
    ASSERT_NE(pFailed, nullptr) << "the read did not fail";
    const LogEntry* pClose = FindAfter(log, pFailed->dMs, [](const LogEntry& e) { return e.Is("hid_close"); });
    ASSERT_NE(pClose, nullptr);
    EXPECT_NE(FindAfter(log, pClose->dMs, [](const LogEntry& e) { return e.Is("hid_exit"); }), nullptr);

    const LogEntry* pReopen =
        FindAfter(log, pFailed->dMs, [](const LogEntry& e) { return e.Is("hid_open", "result", "ok"); });
    ASSERT_NE(pReopen, nullptr) << "no reconnect";
    EXPECT_EQ(pReopen->Field("dev"), "2");
    // The one-second pause, with Wine's slack on top.
    EXPECT_GE(pReopen->dMs - pFailed->dMs, 950.0);
    EXPECT_LE(pReopen->dMs - pFailed->dMs, 3000.0);
    const LogEntry* pResumed = FindAfter(log, pReopen->dMs, [](const LogEntry& e) { return e.Is("hid_write"); });
    ASSERT_NE(pResumed, nullptr) << "no vibration after the reconnect";
    EXPECT_EQ(pResumed->Field("dev"), "2");
    ExpectNoIoOnClosed(log);
}

// What the fallback must set for the state the pad last reported.
bool ShouldVibrate(const LogEntry& state)
{
    const unsigned long nButtons = strtoul(state.Field("buttons").c_str(), nullptr, 16);
    return atoi(state.Field("lt").c_str()) != 0 || atoi(state.Field("rt").c_str()) != 0 || (nButtons & 0xF0C0) != 0;
}

TEST_F(EndToEndTest, WithoutAHidDeviceTheFirstPadIsDrivenAllOrNothingEvery100Ms)
{
    // No "plug": the HID device never opens. Pad 0 is not a gamepad.
    UseScript(
        "0 pad 0 connect subtype=2\n"
        "0 pad 1 connect\n"
        "0 pad 2 connect\n"
        // Late enough that the program polls through every state even when
        // Wine is slow to start it.
        "3.0 pad 1 lt=10\n"
        "3.8 pad 1 buttons=LB+UP+START+BACK\n"
        "4.6 pad 1 buttons=Y\n"
        "5.4 pad 1 leave\n"
        "5.4 pad 2 rt=1\n"
        "8.0 end\n");
    ASSERT_NO_FATAL_FAILURE(Launch());
    ASSERT_NE(WaitForWindow(kDialogClass, kMainCaption), nullptr) << "no main window";
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("XInputSetState", "pad", "2") && e.Field("left") == "65535"; }))
        << "pad 2 was never driven after pad 1 left";
    ASSERT_TRUE(WaitForLog(IsEnd));

    const std::vector<LogEntry> log = ReadLog();
    EXPECT_NE(FindAfter(log, 0, [](const LogEntry& e) { return e.Is("hid_open", "result", "fail"); }), nullptr)
        << "HID was not tried first";
    EXPECT_TRUE(Writes(log).empty());

    // Every setting answers the state read just before it, on both motors.
    std::map<std::string, const LogEntry*> lastState;
    std::map<std::string, std::vector<double>> setTimes;
    bool bSawOn = false, bSawOff = false;
    for (const LogEntry& e : log)
    {
        if (e.Is("XInputGetState", "result", "ok"))
            lastState[e.Field("pad")] = &e;
        if (!e.Is("XInputSetState"))
            continue;
        const std::string strPad = e.Field("pad");
        EXPECT_NE(strPad, "0") << "pad 0 is not a gamepad";
        ASSERT_NE(lastState[strPad], nullptr) << e;
        const std::string strLevel = ShouldVibrate(*lastState[strPad]) ? "65535" : "0";
        EXPECT_EQ(e.Field("left"), strLevel) << e << " after " << *lastState[strPad];
        EXPECT_EQ(e.Field("right"), strLevel) << e;
        (strLevel == "0" ? bSawOff : bSawOn) = true;
        setTimes[strPad].push_back(e.dMs);
    }
    EXPECT_TRUE(bSawOn && bSawOff);

    // Pad 1 was polled steadily; the median step is the 100 ms pause.
    std::vector<double> steps;
    for (size_t i = 1; i < setTimes["1"].size(); ++i)
        steps.push_back(setTimes["1"][i] - setTimes["1"][i - 1]);
    ASSERT_GE(steps.size(), 10u);
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    EXPECT_GE(steps[steps.size() / 2], 95.0);
    EXPECT_LE(steps[steps.size() / 2], 250.0);

    // Pad 1 lost, then looked for again: pad 2 is found and driven.
    const LogEntry* pLost =
        FindAfter(log, 0, [](const LogEntry& e) { return e.Is("XInputGetState", "pad", "1") && e.Field("result") != "ok"; });
    ASSERT_NE(pLost, nullptr);
    const LogEntry* pNext = FindAfter(log, pLost->dMs, [](const LogEntry& e) { return e.Is("XInputSetState"); });
    ASSERT_NE(pNext, nullptr);
    EXPECT_EQ(pNext->Field("pad"), "2");
    EXPECT_GE(pNext->dMs - pLost->dMs, 950.0) << "the next pass comes after the one-second pause";
}

// Stop and EXIT while the only pad's trigger is held. A pad keeps the last
// speeds it was given, so the program's last setting must turn it off.
struct LeaveCase
{
    const char* pszName;
    bool bExit;
};

void PrintTo(const LeaveCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class LeavePadTest : public QuivexWindowTest, public ::testing::WithParamInterface<LeaveCase>
{
};

TEST_P(LeavePadTest, LeavesAHeldPadWithBothMotorsOff)
{
    UseScript("0 pad 0 connect\n0 pad 0 lt=200\n");
    ASSERT_NO_FATAL_FAILURE(Launch());
    m_hMain = WaitForWindow(kDialogClass, kMainCaption);
    ASSERT_NE(m_hMain, nullptr) << "no main window";
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("XInputSetState", "left", "65535"); }))
        << "the pad was never driven";

    if (GetParam().bExit)
    {
        ASSERT_TRUE(PostClick(m_hMain, IDOK));
        DWORD dwExitCode = 0;
        ASSERT_TRUE(WaitForExit(&dwExitCode)) << "still running";
    }
    else
    {
        ASSERT_TRUE(Click(kIdStartStop));
        EXPECT_EQ(ControlText(kIdStartStop), L"Start");
    }

    // After the last full-on setting: one setting, both motors off.
    const std::vector<LogEntry> settings = Select(ReadLog(), "XInputSetState");
    const auto itLastOn = std::find_if(settings.rbegin(), settings.rend(),
                                       [](const LogEntry& e) { return e.Field("left") == "65535"; });
    ASSERT_NE(itLastOn, settings.rend());
    const std::vector<LogEntry> after(itLastOn.base(), settings.end());
    ASSERT_EQ(after.size(), 1u) << "settings after the last full-on one";
    EXPECT_TRUE(after[0].Is("XInputSetState", "pad", "0") && after[0].Field("left") == "0" &&
                after[0].Field("right") == "0")
        << after[0];
}

const LeaveCase kLeaveCases[] = {
    {"Stop", false},
    {"Exit", true},
};

INSTANTIATE_TEST_SUITE_P(Ways, LeavePadTest, ::testing::ValuesIn(kLeaveCases),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.pszName; });

TEST_F(EndToEndTest, StopClosesTheDeviceAndShutsTheLibraryDownAndStartOpensItAgain)
{
    UseScript(
        "0 plug\n"
        "0 await-open\n"
        "0 sweep lt=0..255 every 20ms for 30s\n");
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("hid_write"); })) << "no vibration";

    ASSERT_TRUE(Click(kIdStartStop));
    EXPECT_EQ(ControlText(kIdStartStop), L"Start");
    const std::vector<LogEntry> stopped = ReadLog();
    ASSERT_FALSE(stopped.empty());
    const double dStoppedMs = stopped.back().dMs;
    const LogEntry* pClose = FindAfter(stopped, 0, [](const LogEntry& e) { return e.Is("hid_close", "dev", "1"); });
    ASSERT_NE(pClose, nullptr) << "the device is still open after Stop";
    EXPECT_NE(FindAfter(stopped, pClose->dMs, [](const LogEntry& e) { return e.Is("hid_exit"); }), nullptr);
    EXPECT_EQ(FindAfter(stopped, pClose->dMs, [](const LogEntry& e) { return e.Is("hid_write"); }), nullptr)
        << "a write after the close";

    // Stopped: reports still come, and none is read or answered.
    ASSERT_TRUE(WaitForLog([&](const LogEntry& e) {
        return e.dMs > dStoppedMs + 200 && e.Is("play", "dropped", "1");
    })) << "no report came while stopped";
    const std::vector<LogEntry> idle = ReadLog();
    EXPECT_EQ(FindAfter(idle, dStoppedMs, [](const LogEntry& e) { return e.Is("hid_read") || e.Is("hid_write") || e.Is("hid_open"); }),
              nullptr);

    ASSERT_TRUE(Click(kIdStartStop));
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    EXPECT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("hid_write", "dev", "2"); })) << "no vibration after Start";
    ExpectNoIoOnClosed(ReadLog());
}
}  // namespace
