// The main job, end to end: the real program with the virtual controller
// playing a session, judged by the controller's log of what the program did.
// What every session must look like is the session judge's; each test adds
// only what its own scenario must show.
#include "window_harness.h"

#include <algorithm>

#include "session_judge.h"

namespace
{
using EndToEndTest = QuivexWindowTest;

// The 17 bytes of a vibration report whose bytes 2 to 5 are pszLevels.
std::string VibrationReport(const char* pszLevels)
{
    return std::string("00 03 ") + pszLevels + " 0a 00 00 00 00 00 00 00 00 00 00";
}

std::vector<std::string> Writes(const std::vector<LogEntry>& log)
{
    std::vector<std::string> writes;
    for (const LogEntry& e : SelectEvents(log, "hid_write"))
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

// The log so far judged as a session, stopped and started as facts says.
void ExpectCorrectSession(const std::vector<LogEntry>& log, const SessionFacts& facts = SessionFacts())
{
    ParsedLog session;
    session.entries = log;
    const SessionVerdict verdict = JudgeSession(session, facts);
    EXPECT_TRUE(verdict.faults.empty() && verdict.setupProblems.empty()) << DescribeFaults(verdict);
}

// A session of reports, and the vibration reports it must bring, in order
// (bytes 2 to 5: the two trigger levels and the main level twice). The
// controller sends a report after a report that is not idle only once the
// program has answered it (await-write), so each gets a write of its own
// however late the program or the player runs on a loaded machine.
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
protected:
    void ExpectTheseWrites(const ReportCase& tc)
    {
        // The first write goes through code the program has not run yet:
        // where an emulator runs it on a loaded machine, that took 440 ms.
        const std::string strScript = std::string("0 plug\n0 await-open\n") + tc.pszReports + "+1.5 end\n";
        UseScript(strScript.c_str());
        ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
        ASSERT_TRUE(WaitForLog(IsEnd)) << "the session did not end; its writes so far: "
                                       << ::testing::PrintToString(Writes(ReadLog()));

        const std::vector<LogEntry> log = ReadLog();
        std::vector<std::string> expected;
        for (const char* pszLevels : tc.writes)
            expected.push_back(VibrationReport(pszLevels));
        EXPECT_EQ(Writes(log), expected);
        ExpectCorrectSession(log);
    }
};

TEST_P(ReportTest, ReachesTheControllerAsTheseVibrationReports)
{
    ExpectTheseWrites(GetParam());
}

const ReportCase kReportCases[] = {
    {"TriggersAtTwoThirds", "+0.2 report lt=255 rt=64\n+0 await-write\n", {"aa 2a 00 00"}},
    {"EachReportItsOwnWrite",
     "+0.2 report lt=255 rt=255 buttons=A\n+0 await-write\n"
     "+0.2 report lt=1 rt=2\n+0 await-write\n"
     "+0.2 report lt=128 rt=3\n+0 await-write\n",
     {"aa aa ff ff", "00 01 00 00", "55 02 00 00"}},
    {"EachOfTheSixButtonsSwitchesTheMainMotorOn",
     "+0.2 report buttons=A\n+0 await-write\n+0.2 report buttons=B\n+0 await-write\n"
     "+0.2 report buttons=X\n+0 await-write\n+0.2 report buttons=Y\n+0 await-write\n"
     "+0.2 report buttons=LS\n+0 await-write\n+0.2 report buttons=RS\n+0 await-write\n",
     {"00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff", "00 00 ff ff"}},
    {"HeldButtonThenReleaseWritesNothingMore",
     "+0.2 report buttons=A lt=30\n+0 await-write\n+0.2 report buttons=A lt=30\n+0 await-write\n"
     "+0.2 report\n+0.2 report\n",
     {"14 00 ff ff", "14 00 ff ff"}},
    {"IdleReportsWriteNothing",
     "+0.2 report\n"
     "+0.2 report raw 00 00 00 00 00 00 00 00 00 00 f0 fc 00 00 00 00\n"
     "+0.2 report raw ff ff ff ff ff ff ff ff 00 00 f0 fc ff ff ff ff\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, ReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.pszName; });

// A report every 20 ms while the controller is pulled out and put back.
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
    // Beneath Wine's HID stack the reports reach the program in bunches, so
    // a report may land as the send worker takes the snapshot: its write is
    // followed by the written-back levels scaled once more, which the judge
    // allows mid-stream and, as burst_end.h promises, at the stream's end.
    ExpectCorrectSession(log);
    const LogEntry* pUnplug = FindAfter(log, 0, [](const LogEntry& e) { return e.Is("play", "event", "unplug"); });
    ASSERT_NE(pUnplug, nullptr);
    EXPECT_NE(FindAfter(log, 0, [&](const LogEntry& e) { return e.Is("hid_write") && e.dMs < pUnplug->dMs; }),
              nullptr)
        << "no vibration before the unplug";

    const LogEntry* pReopen =
        FindAfter(log, pUnplug->dMs, [](const LogEntry& e) { return e.Is("hid_open", "result", "ok"); });
    ASSERT_NE(pReopen, nullptr) << "no reconnect";
    EXPECT_EQ(pReopen->Field("dev"), "2");
    const LogEntry* pResumed = FindAfter(log, pReopen->dMs, [](const LogEntry& e) { return e.Is("hid_write"); });
    ASSERT_NE(pResumed, nullptr) << "no vibration after the reconnect";
    EXPECT_EQ(pResumed->Field("dev"), "2");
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
    ExpectCorrectSession(log);

    // The session drives pad 1 both ways, long enough to show its pace.
    std::vector<LogEntry> pad1;
    std::copy_if(log.begin(), log.end(), std::back_inserter(pad1),
                 [](const LogEntry& e) { return e.Is("XInputSetState", "pad", "1"); });
    EXPECT_GE(pad1.size(), 10u);
    EXPECT_TRUE(std::any_of(pad1.begin(), pad1.end(), [](const LogEntry& e) { return e.Field("left") == "65535"; }));
    EXPECT_TRUE(std::any_of(pad1.begin(), pad1.end(), [](const LogEntry& e) { return e.Field("left") == "0"; }));

    // Pad 1 lost, then looked for again: pad 2 is the next one driven.
    const LogEntry* pLost =
        FindAfter(log, 0, [](const LogEntry& e) { return e.Is("XInputGetState", "pad", "1") && e.Field("result") != "ok"; });
    ASSERT_NE(pLost, nullptr);
    const LogEntry* pNext = FindAfter(log, pLost->dMs, [](const LogEntry& e) { return e.Is("XInputSetState"); });
    ASSERT_NE(pNext, nullptr);
    EXPECT_EQ(pNext->Field("pad"), "2");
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

// The pad beneath Wine's HID stack, which the program finds through Wine's
// own XInput.
TEST_P(LeavePadTest, LeavesAHeldPadWithBothMotorsOff)
{
    UsePadsThroughWine();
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
    const std::vector<LogEntry> settings = SelectEvents(ReadLog(), "XInputSetState");
    const auto itLastOn = std::find_if(settings.rbegin(), settings.rend(),
                                       [](const LogEntry& e) { return e.Field("left") == "65535"; });
    ASSERT_NE(itLastOn, settings.rend());
    const std::vector<LogEntry> after(itLastOn.base(), settings.end());
    ASSERT_EQ(after.size(), 1u) << "settings after the last full-on one";
    EXPECT_TRUE(after[0].Is("XInputSetState", "pad", "0") && after[0].Field("left") == "0" &&
                after[0].Field("right") == "0")
        << after[0];
    // And through Wine's XInput the pad itself was last set to stop.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<LogEntry> atThePad = SelectEvents(ReadLog(), "pad_motors");
            return !atThePad.empty() && atThePad.back().Field("left") == "0" && atThePad.back().Field("right") == "0";
        },
        kWaitMs))
        << "the pad's motors were not left stopped";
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
    // The click has returned: whatever the log holds now came before the
    // engine was stopped, and nothing of it may come after.
    const std::vector<LogEntry> stopped = ReadLog();
    ASSERT_FALSE(stopped.empty());
    SessionFacts facts;
    facts.stopsMs.push_back(stopped.back().dMs);
    EXPECT_NE(FindAfter(stopped, 0, [](const LogEntry& e) { return e.Is("hid_close", "dev", "1"); }), nullptr)
        << "the device is still open after Stop";

    // Stopped: reports still come, and none is read or answered.
    ASSERT_TRUE(WaitForLog([&](const LogEntry& e) {
        return e.dMs > facts.stopsMs.back() + 200 && e.Is("play", "dropped", "1");
    })) << "no report came while stopped";
    const std::vector<LogEntry> idle = ReadLog();
    ExpectCorrectSession(idle, facts);

    facts.startsMs.push_back(idle.back().dMs);
    ASSERT_TRUE(Click(kIdStartStop));
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    EXPECT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("hid_write", "dev", "2"); })) << "no vibration after Start";
    ExpectCorrectSession(ReadLog(), facts);
}
}  // namespace
