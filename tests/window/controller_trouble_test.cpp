// Controllers with the ids Quivex opens whose HID interface is not the one
// it was written for, presented for real beneath Wine's HID stack, so that
// the system's own HID parser and hidclass decide what each can take. Quivex
// opens each one, holds up (no crash, Stop and EXIT as prompt as ever, the
// device closed), looks for it again about a second after a loss, and its
// vibration reports reach the controller only where the controller takes them.
#include "window_harness.h"

#include "qpc_clock.h"
#include "session_log_reader.h"
#include "timing_bounds.h"

namespace
{
// A Stop or EXIT that takes this long is hung, not slow: the engine's own
// bound is a read slice.
const double kPromptMs = 5000;

// The opens that succeeded (a failed open is logged too).
std::vector<LogEntry> Opens(const std::vector<LogEntry>& log)
{
    std::vector<LogEntry> opens;
    for (const LogEntry& e : log)
        if (e.Is("hid_open", "result", "ok"))
            opens.push_back(e);
    return opens;
}

// Bytes 2 to 5 of a logged write: the two trigger levels and the main level
// twice.
std::string WrittenLevels(const LogEntry& write)
{
    return write.Field("report").substr(6, 11);
}

struct ShapeCase
{
    const char* pszName;
    const char* pszShape;  // as the session script names it
    // What the controller receives of each write, with the report number:
    // Quivex's 17 bytes, padded with zeros by hidapi to a longer output
    // report, or cut to a shorter one by Wine's hidclass.
    int nWriteLength;
    // Bytes 2 to 5 of each, in order. Where writes reach the controller,
    // each report that is not idle is answered before the next is sent.
    std::vector<const char*> writes;
};

void PrintTo(const ShapeCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

std::string ShapeScript(const ShapeCase& tc)
{
    const std::string strPlug = std::string("plug shape=") + tc.pszShape + "\n";
    const std::string strAnswered = !tc.writes.empty() ? "+0 await-write\n" : "";
    return "0 " + strPlug + "0 await-open\n" + "+0.2 report lt=255 rt=64 buttons=A\n" + strAnswered +
           "+0.5 unplug\n" + "+0.5 " + strPlug + "+0 await-open\n" + "+0.2 report lt=30\n" + strAnswered +
           "+1 end\n";
}

const ShapeCase kShapeCases[] = {
    {"AsExpected", "expected", 17, {"aa 2a ff ff", "14 00 00 00"}},
    {"OutputReportLongerTakesQuivexsReportPadded", "output-32", 33, {"aa 2a ff ff", "14 00 00 00"}},
    {"InputReportLongerIsReadForItsFirst16Bytes", "input-64", 17, {"aa 2a ff ff", "14 00 00 00"}},
    // Wine's hidclass passes on what fits: report 0 and the first 8 bytes.
    {"OutputReportShorterGetsOnlyTheStartOfQuivexsReport", "output-8", 9, {"aa 2a ff ff", "14 00 00 00"}},
    // hidclass refuses Quivex's report before it reaches the controller.
    {"OutputReportWithAnIdRefusesQuivexsReport", "report-ids", 0, {}},
    {"NoOutputReportRefusesQuivexsReport", "no-output", 0, {}},
    // The triggers and buttons lie past its 8 bytes: every report is idle.
    {"InputReportShorterNeverMovesAMotor", "input-8", 0, {}},
};

// Stop and EXIT, each as prompt as with the expected controller, Quivex
// ending cleanly with every device it opened closed.
class ControllerTroubleFixture : public QuivexWindowTest
{
protected:
    void StopAndExitPromptly()
    {
        const LONGLONG llStop = QpcNow();
        ASSERT_TRUE(Click(kIdStartStop)) << "Stop was not handled";
        EXPECT_LT(QpcToMs(QpcNow() - llStop), kPromptMs);
        EXPECT_EQ(ControlText(kIdStartStop), L"Start");
        const LONGLONG llExit = QpcNow();
        ASSERT_TRUE(PostClick(m_hMain, IDOK));
        DWORD dwExitCode = 1;
        ASSERT_TRUE(WaitForExit(&dwExitCode)) << "EXIT did not end Quivex";
        EXPECT_LT(QpcToMs(QpcNow() - llExit), kPromptMs);
        EXPECT_EQ(dwExitCode, 0u);
        const std::vector<LogEntry> log = ReadLog();
        EXPECT_EQ(SelectEvents(log, "hid_close").size(), Opens(log).size())
            << "a controller was left open";
    }
};

class ControllerShapeTest : public ControllerTroubleFixture, public ::testing::WithParamInterface<ShapeCase>
{
};

TEST_P(ControllerShapeTest, QuivexHoldsUpAndWritesOnlyWhatTheControllerTakes)
{
    const ShapeCase& tc = GetParam();
    const std::string strScript = ShapeScript(tc);
    UseScript(strScript.c_str());
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("play", "event", "end"); }))
        << "the session did not end";

    const std::vector<LogEntry> log = ReadLog();
    std::vector<std::string> writes;
    for (const LogEntry& e : SelectEvents(log, "hid_write"))
    {
        EXPECT_EQ(e.Field("result"), std::to_string(tc.nWriteLength)) << e;
        writes.push_back(WrittenLevels(e));
    }
    EXPECT_EQ(writes, std::vector<std::string>(tc.writes.begin(), tc.writes.end()));

    // Opened, lost, and opened again about a second later.
    const std::vector<LogEntry> opens = Opens(log);
    const std::vector<LogEntry> closes = SelectEvents(log, "hid_close");
    ASSERT_EQ(opens.size(), 2u) << "the controller was not opened again after its loss";
    ASSERT_EQ(closes.size(), 1u);
    const double dPauseMs = opens[1].dMs - closes[0].dMs;
    EXPECT_GE(dPauseMs, kReconnectPauseMinMs);
    EXPECT_LE(dPauseMs, kReconnectPauseMaxMs + 1000) << "includes the new device's start beneath the stack";

    StopAndExitPromptly();
}

INSTANTIATE_TEST_SUITE_P(Shapes, ControllerShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.pszName; });

// The expected controller in trouble: Quivex holds up, opens it again once
// it is back, and answers its next report.
struct TroubleCase
{
    const char* pszName;
    const char* pszScript;
    const char* pszLastWrite;  // bytes 2 to 5 of the last write
};

void PrintTo(const TroubleCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const TroubleCase kTroubleCases[] = {
    // hidapi waits a second for a held write and leaves it pending; the
    // send worker holds the device's lock meanwhile, which the reader needs
    // to close the device after its read fails.
    {"PulledOutWhileAWriteIsHeldInTheDriver",
     "0 plug\n0 await-open\n0 hold-writes\n+0.2 report lt=255 rt=64\n+0 await-write\n+0.2 report lt=30\n"
     "+0.3 unplug\n+0.5 release-writes\n+0.5 plug\n+0 await-open\n+0.2 report lt=90\n+0 await-write\n+1 end\n",
     "3c 00 00 00"},
    // Beneath the stack a read fails only with the device gone: three drops
    // and returns in a row.
    {"ReadsFailThreeTimesInARow",
     "0 plug\n0 await-open\n+0.2 report lt=255\n+0 await-write\n+0.1 fail-read\n+0.1 fail-read\n+0.1 fail-read\n"
     "+0 await-open\n+0.2 report lt=90\n+0 await-write\n+1 end\n",
     "3c 00 00 00"},
};

class ControllerTroubleTest : public ControllerTroubleFixture, public ::testing::WithParamInterface<TroubleCase>
{
};

TEST_P(ControllerTroubleTest, QuivexHoldsUpAndAnswersTheControllerOnceItIsBack)
{
    const TroubleCase& tc = GetParam();
    UseScript(tc.pszScript);
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("play", "event", "end"); }))
        << "the session did not end";

    const std::vector<LogEntry> log = ReadLog();
    EXPECT_TRUE(SelectEvents(log, "bus").empty()) << "the virtual controller failed to play the session";
    const std::vector<LogEntry> opens = Opens(log);
    const std::vector<LogEntry> closes = SelectEvents(log, "hid_close");
    ASSERT_GE(opens.size(), 2u) << "the controller was not opened again";
    ASSERT_FALSE(closes.empty());
    EXPECT_GT(opens.back().dMs, closes.back().dMs) << "the last open is not after the last loss";
    const std::vector<LogEntry> writes = SelectEvents(log, "hid_write");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(WrittenLevels(writes.back()), tc.pszLastWrite);
    EXPECT_GT(writes.back().dMs, opens.back().dMs);

    StopAndExitPromptly();
}

INSTANTIATE_TEST_SUITE_P(Trouble, ControllerTroubleTest, ::testing::ValuesIn(kTroubleCases),
                         [](const ::testing::TestParamInfo<TroubleCase>& info) { return info.param.pszName; });

// Two controllers with the ids at once, both sending what the hands do:
// Quivex opens one, writes to it alone, and once the first controller is
// pulled out, drives the second (the one it had, or the one it opens about
// a second later).
TEST_F(ControllerTroubleFixture, OfTwoControllersQuivexDrivesOneAloneAndTheOtherOnceTheFirstGoes)
{
    UseScript(
        "0 plug\n"
        "0 plug controller=2\n"
        "0 await-open\n"
        "+0.2 report lt=255 rt=64\n"
        "+0 await-write\n"
        "+0.3 unplug\n"
        "+2.5 report lt=90\n"
        "+0 await-write\n"
        "+1 end\n");
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("play", "event", "end"); }))
        << "the session did not end";

    // Each write goes to the controller opened last before it.
    const std::vector<LogEntry> log = ReadLog();
    std::string strOpen;
    std::vector<std::string> written;
    for (const LogEntry& e : log)
    {
        const std::string strController = e.Field("controller").empty() ? "1" : e.Field("controller");
        if (e.Is("hid_open", "result", "ok"))
            strOpen = strController;
        else if (e.Is("hid_write"))
        {
            EXPECT_EQ(strController, strOpen) << "a write to a controller Quivex did not open: " << e;
            written.push_back(strController + ": " + WrittenLevels(e));
        }
    }
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "2: 3c 00 00 00") << "the second controller was not driven after the first went";

    StopAndExitPromptly();
}
}  // namespace
