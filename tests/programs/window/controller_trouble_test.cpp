// Controllers with the ids Quivex opens whose HID interface is not the one
// it was written for, presented for real beneath Wine's HID stack, so that
// the system's own HID parser and hidclass decide what each can take. Quivex
// opens each one, holds up (no crash, Stop and EXIT as prompt as ever, the
// device closed), looks for it again about a second after a loss, and its
// vibration reports reach the controller only where the controller takes them.
#include "window_harness.h"

#include <algorithm>
#include <cstdio>

#include "burst_end.h"
#include "log_reader.h"
#include "log_writer.h"
#include "qpc_clock.h"
#include "session_judge.h"
#include "script.h"
#include "timing_bounds.h"

namespace
{
// A Stop or EXIT that takes this long is hung, not slow: the engine's own
// bound is a read slice.
const double kPromptMs = 5000;

// Long enough for a minute's flood played late on a loaded machine.
const DWORD kFloodWaitMs = 240000;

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

// The levels in bytes 2 to 5 of a write: false when they are not there or
// its two main level bytes differ.
bool WrittenAs(const LogEntry& write, Levels* pLevels)
{
    std::vector<uint8_t> bytes;
    return write.Bytes("report", &bytes) && bytes.size() >= 6 && ReadLevels(&bytes[2], pLevels);
}

struct ShapeCase
{
    const char* pszName;
    const char* pszShape;  // as the script names it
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

const int kShapeConnections = 3;

// A connection for each report, the controller pulled out and plugged back
// between them. The program is measured in every connection but the first,
// with the controller open and its report handled (written, or, where
// nothing reaches the controller, read a moment ago): the first warms up
// what Wine makes once a process and keeps (three semaphores, for the
// critical sections that two threads first meet at).
std::string ShapeScript(const ShapeCase& tc)
{
    static const char* const kReports[kShapeConnections] = {"lt=255 rt=64 buttons=A", "lt=30", "lt=90"};
    const std::string strPlug = std::string("plug shape=") + tc.pszShape + "\n";
    std::string strScript;
    for (int i = 0; i < kShapeConnections; ++i)
    {
        strScript += (i == 0 ? "0 " : "+0.5 unplug\n+0.5 ") + strPlug + "+0 await-open\n+0.2 report " + kReports[i] +
                     "\n";
        const bool bWrites = !tc.writes.empty();
        if (bWrites)
            strScript += "+0 await-write\n";
        if (i > 0)
            strScript += bWrites ? "+0 measure\n" : "+0.2 measure\n";
    }
    return strScript + "+1 end\n";
}

const ShapeCase kShapeCases[] = {
    {"AsExpected", "expected", 17, {"aa 2a ff ff", "14 00 00 00", "3c 00 00 00"}},
    {"OutputReportLongerTakesQuivexsReportPadded", "output-32", 33, {"aa 2a ff ff", "14 00 00 00", "3c 00 00 00"}},
    {"InputReportLongerIsReadForItsFirst16Bytes", "input-64", 17, {"aa 2a ff ff", "14 00 00 00", "3c 00 00 00"}},
    // Wine's hidclass passes on what fits: report 0 and the first 8 bytes.
    {"OutputReportShorterGetsOnlyTheStartOfQuivexsReport", "output-8", 9,
     {"aa 2a ff ff", "14 00 00 00", "3c 00 00 00"}},
    // hidclass refuses Quivex's report before it reaches the controller.
    {"OutputReportWithAnIdRefusesQuivexsReport", "report-ids", 0, {}},
    {"NoOutputReportRefusesQuivexsReport", "no-output", 0, {}},
    // The triggers and buttons lie past its 8 bytes: every report is idle.
    {"InputReportShorterNeverMovesAMotor", "input-8", 0, {}},
};

// A leak of a few bytes a connection does not show over a few connections:
// this catches a buffer, a thread's stack or a library's state kept per
// connection. The engine's thousand-cycle tests over the fakes count finer.
const long long kMemoryGrowthMaxKb = 256;

// Stop and EXIT, each as prompt as with the expected controller, Quivex
// ending cleanly with every device it opened closed.
class ControllerTroubleFixture : public QuivexWindowTest
{
protected:
    // The script measures the program at moments of the same state (the
    // controller open and its last report handled), after a first
    // connection and its loss and with more in between: each later measure
    // finds the handles the first found, and the private memory within
    // kMemoryGrowthMaxKb of it.
    static void ExpectNothingLeaked(const std::vector<LogEntry>& log)
    {
        const std::vector<LogEntry> measures = SelectEvents(log, "measure");
        ASSERT_GE(measures.size(), 2u) << "the session measured the program fewer than twice";
        const LogEntry& first = measures.front();
        ASSERT_GT(std::stol(first.Field("handles")), 0) << first;
        ASSERT_GE(std::stoll(first.Field("private_kb")), 0) << first;
        for (const LogEntry& later : measures)
        {
            EXPECT_EQ(later.Field("handles"), first.Field("handles")) << "handles left behind: " << later;
            EXPECT_LE(std::stoll(later.Field("private_kb")) - std::stoll(first.Field("private_kb")),
                      kMemoryGrowthMaxKb)
                << "memory left behind: " << later << " against " << first;
        }
    }

    // Each false when its click was not answered at all; how long it took
    // into *pdMs.
    bool StopPromptly(double* pdMs = nullptr)
    {
        const LONGLONG llStop = QpcNow();
        if (!Click(kIdStartStop))
            return false;
        const double dMs = QpcToMs(QpcNow() - llStop);
        EXPECT_LT(dMs, kPromptMs);
        EXPECT_EQ(ControlText(kIdStartStop), L"Start");
        if (pdMs != nullptr)
            *pdMs = dMs;
        return true;
    }

    bool ExitPromptly(double* pdMs = nullptr)
    {
        const LONGLONG llExit = QpcNow();
        DWORD dwExitCode = 1;
        if (!PostClick(m_hMain, IDOK) || !WaitForExit(&dwExitCode))
            return false;
        const double dMs = QpcToMs(QpcNow() - llExit);
        EXPECT_LT(dMs, kPromptMs);
        EXPECT_EQ(dwExitCode, 0u);
        if (pdMs != nullptr)
            *pdMs = dMs;
        return true;
    }

    void StopAndExitPromptly()
    {
        ASSERT_TRUE(StopPromptly()) << "Stop was not handled";
        ASSERT_TRUE(ExitPromptly()) << "EXIT did not end Quivex";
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

    // Opened, lost, and opened again about a second later, each time.
    const std::vector<LogEntry> opens = Opens(log);
    const std::vector<LogEntry> closes = SelectEvents(log, "hid_close");
    ASSERT_EQ(opens.size(), static_cast<size_t>(kShapeConnections))
        << "the controller was not opened again after each loss";
    ASSERT_EQ(closes.size(), opens.size() - 1);
    for (size_t i = 0; i < closes.size(); ++i)
    {
        const double dPauseMs = opens[i + 1].dMs - closes[i].dMs;
        EXPECT_GE(dPauseMs, kReconnectPauseMinMs) << "after loss " << i + 1;
        EXPECT_LE(dPauseMs, kReconnectPauseMaxMs + 1000)
            << "after loss " << i + 1 << "; includes the new device's start beneath the stack";
    }
    ExpectNothingLeaked(log);

    StopAndExitPromptly();
}

INSTANTIATE_TEST_SUITE_P(Shapes, ControllerShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.pszName; });

// A controller that refuses every write, reporting for a minute: all that
// time the reader's reads and the send worker's failing writes meet on one
// device, as they do on such a controller in a user's hands. Then Stop,
// Start and EXIT, each answered, and Quivex ends with every device it opened
// closed and nothing more held than before.
struct RefusingShapeCase
{
    const char* pszName;
    const char* pszShape;  // as the script names it
};

void PrintTo(const RefusingShapeCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const RefusingShapeCase kRefusingShapes[] = {
    {"OutputReportWithAnId", "report-ids"},
    {"NoOutputReport", "no-output"},
};

// The first connection warms up and the second is measured, as in
// ShapeScript; then the minute, after which the test clicks Stop and Start
// while the session waits. Once the device is open again, its report read,
// the program is measured once more. A report a little more than the write
// spacing apart wakes the send worker at once, so that each refused write
// begins just as the reader starts its next read: with the two sharing one
// error record, 6 runs in 6 ended in a corrupt heap, against 2 in 4 with a
// report every 5 ms.
std::string RefusedMinuteScript(const RefusingShapeCase& tc)
{
    const std::string strPlug = std::string("plug shape=") + tc.pszShape + "\n";
    return "0 " + strPlug + "0 await-open\n+0.2 report lt=255 rt=64 buttons=A\n+0.2 fail-read\n+0 await-open\n" +
           "+0.2 report lt=30\n+0.2 measure\n+0.2 sweep lt=0..255 rt=255..0 buttons=A every 11ms for 60s\n";
}

// The session waits longer than a Stop may take (kPromptMs): its next report
// must not be what releases a Stop that hangs in a read.
const char kAfterStopAndStart[] = "+6 await-open\n+0.2 report lt=90\n+0.2 measure\n+0.5 end\n";

class RefusingControllerTest : public ControllerTroubleFixture,
                               public ::testing::WithParamInterface<RefusingShapeCase>
{
};

TEST_P(RefusingControllerTest, AMinuteOfReportsThenStopStartAndExitEndWithEverythingClosed)
{
    const RefusingShapeCase& tc = GetParam();
    const std::string strMinute = RefusedMinuteScript(tc);
    vcontrol::Script minute;
    std::string strError;
    ASSERT_TRUE(vcontrol::ParseScript(strMinute, "minute", &minute, &strError)) << strError;
    const long nMinuteReports = static_cast<long>(std::count_if(
        minute.events.begin(), minute.events.end(),
        [](const vcontrol::Event& e) { return e.kind == vcontrol::EventKind::Report; }));
    const std::string strScript = strMinute + kAfterStopAndStart;
    UseScript(strScript.c_str());
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    // Every report reached the open device: none was dropped for a loss.
    // A session played to its end first went on without the test's clicks.
    ASSERT_TRUE(WaitUntil([&] { return View().nReportsDelivered >= nMinuteReports || WaitForSessionOver(0); },
                          kFloodWaitMs))
        << "the minute did not end";
    ASSERT_GE(View().nReportsDelivered, nMinuteReports)
        << "the minute's reports did not all reach an open device: " << View();

    // What the log cannot tell the judge: when the run was stopped and
    // started, each as its click went out, on the log's clock.
    SessionFacts facts;
    facts.stopsMs.push_back(vcontrol::MsSinceProgramStart());
    double dStopMs = 0;
    ASSERT_TRUE(StopPromptly(&dStopMs)) << "Stop was not handled within " << kWaitMs << " ms";
    const long nOpensBefore = View().nOpens;
    facts.startsMs.push_back(vcontrol::MsSinceProgramStart());
    ASSERT_TRUE(Click(kIdStartStop)) << "Start was not handled";
    EXPECT_EQ(ControlText(kIdStartStop), L"Stop");
    ASSERT_TRUE(WaitForView([&](const DeviceUse& u) { return u.nOpens > nOpensBefore; }))
        << "Start did not open the controller again";
    ASSERT_TRUE(WaitForSessionOver(kWaitMs)) << "the session did not end";
    facts.stopsMs.push_back(vcontrol::MsSinceProgramStart());
    double dExitMs = 0;
    ASSERT_TRUE(ExitPromptly(&dExitMs)) << "EXIT did not end Quivex within " << kWaitMs << " ms";

    const std::vector<LogEntry> log = ReadLog();
    EXPECT_TRUE(SelectEvents(log, "bus").empty()) << "the virtual controller failed to play the session";
    const std::vector<LogEntry> opens = Opens(log);
    const std::vector<LogEntry> measures = SelectEvents(log, "measure");
    ASSERT_FALSE(opens.empty());
    ASSERT_FALSE(measures.empty());
    ASSERT_GT(measures.back().dMs, opens.back().dMs)
        << "the last measure came before Start opened the controller again";
    ExpectNothingLeaked(log);
    // Opens and closes pair up, hid_exit follows each close, nothing after
    // Stop: the judge's rules. The controller takes no write, so no burst is
    // answered beneath the stack, which is all the judge may find.
    ParsedLog session;
    session.entries = log;
    SessionVerdict verdict = JudgeSession(session, facts);
    verdict.faults.erase(std::remove_if(verdict.faults.begin(), verdict.faults.end(),
                                        [](const SessionFaultFound& f) {
                                            return f.fault == SessionFault::BurstUnanswered;
                                        }),
                         verdict.faults.end());
    EXPECT_TRUE(verdict.faults.empty() && verdict.setupProblems.empty()) << DescribeFaults(verdict);
    EXPECT_EQ(SelectEvents(log, "hid_close").size(), opens.size()) << "a controller was left open";

    std::printf("%s: %ld reports to the open device, Stop %.0f ms, EXIT %.0f ms, handles %s then %s\n", tc.pszShape,
                nMinuteReports, dStopMs, dExitMs, measures.front().Field("handles").c_str(),
                measures.back().Field("handles").c_str());
}

INSTANTIATE_TEST_SUITE_P(Shapes, RefusingControllerTest, ::testing::ValuesIn(kRefusingShapes),
                         [](const ::testing::TestParamInfo<RefusingShapeCase>& info) { return info.param.pszName; });

// The expected controller's first connection, after await-open: a report
// answered, the controller dropping and coming straight back, and the
// program measured once its next report is answered. The first connection
// warms up what Wine makes once a process and keeps (three semaphores, for
// the critical sections that two threads first meet at).
const char kFirstConnectionThenMeasured[] =
    "+0.2 report lt=255 rt=64\n+0 await-write\n+0.1 fail-read\n"
    "+0.5 await-open\n+0.2 report lt=30\n+0 await-write\n+0 measure\n";

// The expected controller in trouble: Quivex holds up, opens it again once
// it is back, and answers its next report.
struct TroubleCase
{
    const char* pszName;
    const char* pszTrouble;    // after kFirstConnectionThenMeasured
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
     "+0 hold-writes\n+0.2 report lt=255 rt=64\n+0 await-write\n+0.2 report lt=30\n"
     "+0.3 unplug\n+0.5 release-writes\n+0.5 plug\n+0 await-open\n+0.2 report lt=90\n+0 await-write\n"
     "+0 measure\n+1 end\n",
     "3c 00 00 00"},
    // Beneath the stack a read fails only with the device gone: three drops
    // and returns in a row.
    {"ReadsFailThreeTimesInARow",
     "+0.1 fail-read\n+0.1 fail-read\n+0.1 fail-read\n"
     "+0 await-open\n+0.2 report lt=90\n+0 await-write\n+0 measure\n+1 end\n",
     "3c 00 00 00"},
};

class ControllerTroubleTest : public ControllerTroubleFixture, public ::testing::WithParamInterface<TroubleCase>
{
};

TEST_P(ControllerTroubleTest, QuivexHoldsUpAndAnswersTheControllerOnceItIsBack)
{
    const TroubleCase& tc = GetParam();
    const std::string strScript = std::string("0 plug\n0 await-open\n") + kFirstConnectionThenMeasured + tc.pszTrouble;
    UseScript(strScript.c_str());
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
    ExpectNothingLeaked(log);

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
    // After the drop Quivex opens one of the two again.
    const std::string strScript = std::string("0 plug\n0 plug controller=2\n0 await-open\n") +
                                  kFirstConnectionThenMeasured +
                                  "+0.3 unplug\n"
                                  "+2.5 report lt=90\n"
                                  "+0 await-write\n"
                                  "+0 measure\n"
                                  "+1 end\n";
    UseScript(strScript.c_str());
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
    ExpectNothingLeaked(log);

    StopAndExitPromptly();
}

// A controller that reports every millisecond for a minute, ten times as
// often as it takes rumble. The writes keep the controller's pace, the last
// ends the flood as promised (burst_end.h), and Quivex holds no more at the end than
// before. Its CPU time per report is printed for docs/performance.md, not
// judged.
TEST_F(ControllerTroubleFixture, AReportEveryMillisecondForAMinuteIsWrittenAtMostAHundredTimesASecond)
{
    const std::string strScript = std::string("0 plug\n0 await-open\n") + kFirstConnectionThenMeasured +
                                  "+0.2 sweep lt=0..255 rt=255..0 buttons=A every 1ms for 60s\n"
                                  "+0 await-write\n"
                                  "+0.5 measure\n"
                                  "+0.5 end\n";
    UseScript(strScript.c_str());
    ASSERT_NO_FATAL_FAILURE(LaunchAndWaitForEngine());
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("measure"); })) << "the flood did not begin";
    long long llCpuBefore = 0;
    const bool bCpu = ReadProgramCpuNs(&llCpuBefore);
    ASSERT_TRUE(WaitForSessionOver(kFloodWaitMs)) << "the flood did not end";
    long long llCpuAfter = 0;
    const bool bCpuAfter = bCpu && ReadProgramCpuNs(&llCpuAfter);

    const std::vector<LogEntry> log = ReadLog();
    EXPECT_TRUE(SelectEvents(log, "bus").empty()) << "the virtual controller failed to play the flood";
    const std::vector<LogEntry> measures = SelectEvents(log, "measure");
    ASSERT_FALSE(measures.empty());
    std::vector<LogEntry> reports;
    for (const LogEntry& e : log)
        if (e.Is("play", "event", "report") && e.dMs > measures.front().dMs)
            reports.push_back(e);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().Field("report"), "00 00 00 00 00 00 00 00 ff 00 01 00 00 00 00 00");

    std::vector<double> receivedMs;
    const std::vector<LogEntry> writes = SelectEvents(log, "hid_write");
    const LogEntry* pLastWrite = nullptr;
    for (const LogEntry& e : writes)
        if (e.dMs > reports.front().dMs)
        {
            receivedMs.push_back(std::stod(e.Field("received")));
            pLastWrite = &e;
        }
    ASSERT_FALSE(receivedMs.empty()) << "nothing was written during the flood";
    const size_t nMost = MostWithinASecond(receivedMs);
    EXPECT_LE(nMost, kMostWritesInASecond);
    const Levels asked = {0xAA, 0x00, 0xFF};  // the last report's lt=255 and A
    Levels written;
    EXPECT_TRUE(WrittenAs(*pLastWrite, &written) && IsBurstEndAsPromised(asked, written))
        << "the flood's last write carries " << WrittenLevels(*pLastWrite) << ", the last report asked for "
        << asked.Text();
    ExpectNothingLeaked(log);

    const double dSeconds = (reports.back().dMs - reports.front().dMs) / 1000.0;
    const double dCpuUsPerReport =
        bCpuAfter ? static_cast<double>(llCpuAfter - llCpuBefore) / 1000.0 / static_cast<double>(reports.size()) : -1;
    std::printf("flood: %zu reports in %.1f s (%.0f a second), %zu writes, at most %zu in any second, "
                "Quivex's CPU %.0f us a report\n",
                reports.size(), dSeconds, static_cast<double>(reports.size()) / dSeconds, receivedMs.size(), nMost,
                dCpuUsPerReport);
    RecordProperty("most_writes_in_a_second", static_cast<int>(nMost));
    RecordProperty("cpu_us_per_report", static_cast<int>(dCpuUsPerReport));

    StopAndExitPromptly();
}
}  // namespace
