// The lines of a recording, which the script parser reads back, and how
// long each read of a recording may wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_rules.h"
#include "reports.h"
#include "script.h"

namespace
{
// --- recording lines, read back by the script parser ---------------------

struct RecordCase
{
    const char* pszName;
    std::vector<BYTE> buffer;  // the 16-byte read buffer after the read
    size_t nRead;
    const char* pszComment;
};

void PrintTo(const RecordCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

std::vector<BYTE> Buffer(BYTE byLt, BYTE byRt, BYTE by10, BYTE by11)
{
    std::vector<BYTE> buffer(kInputReportSize, 0);
    buffer[8] = byLt;
    buffer[9] = byRt;
    buffer[10] = by10;
    buffer[11] = by11;
    return buffer;
}

const RecordCase kRecordCases[] = {
    {"Triggers", Buffer(0xFF, 0x40, 0, 0), 16, "# motors 170 42, main off"},
    {"Button", Buffer(0, 0, 0x01, 0), 16, "# motors 0 0, main on"},
    {"StickButtonAndTrigger", Buffer(0, 3, 0, 0x02), 16, "# motors 0 2, main on"},
    {"Idle", Buffer(0, 0, 0xF0, 0xFC), 16, "# idle: nothing written"},
    // A short report: the rest of the buffer is what the last one left.
    {"ShortOverAnEarlierButton", Buffer(0x10, 0, 0x01, 0), 9, "# motors 10 0, main on"},
    {"OneByte", Buffer(0, 0, 0, 0), 1, "# idle: nothing written"},
};

class CheckRecordLineTest : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(CheckRecordLineTest, ReadsBackAsTheSameReportAtTheSameTime)
{
    const RecordCase& tc = GetParam();
    const HidEntry controller = {0x045E, 0x02FF, 0x0001, 0x0005, L"Controller", ""};
    const std::string strScript = RecordingHeader(controller, L"2026-01-02 03:04") +
                                  RecordedReportLine(1.234, tc.buffer.data(), tc.nRead) + RecordingEndLine(2.5, 1);
    vcontrol::Script script;
    std::string strError;
    ASSERT_TRUE(vcontrol::ParseScript(strScript, "recording", &script, &strError)) << strError << "\n" << strScript;
    ASSERT_EQ(script.events.size(), 4u) << strScript;
    EXPECT_EQ(script.events[0].kind, vcontrol::EventKind::Plug);
    EXPECT_EQ(script.events[1].kind, vcontrol::EventKind::AwaitOpen);
    const vcontrol::Event& report = script.events[2];
    ASSERT_EQ(report.kind, vcontrol::EventKind::Report);
    EXPECT_EQ(report.report, std::vector<uint8_t>(tc.buffer.begin(), tc.buffer.begin() + tc.nRead));
    EXPECT_DOUBLE_EQ(report.dAtMs, 1234);
    EXPECT_EQ(script.events[3].kind, vcontrol::EventKind::End);
    EXPECT_DOUBLE_EQ(script.dEndMs, 2500);
    EXPECT_NE(strScript.find(tc.pszComment), std::string::npos) << strScript;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRecordLineTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.pszName; });

TEST(CheckRecordLostTest, ALostControllerReadsBackAsAnUnplug)
{
    vcontrol::Script script;
    std::string strError;
    ASSERT_TRUE(
        vcontrol::ParseScript(RecordingLostLine(3.5) + RecordingEndLine(3.5, 0), "recording", &script, &strError))
        << strError;
    ASSERT_EQ(script.events.size(), 2u);
    EXPECT_EQ(script.events[0].kind, vcontrol::EventKind::Unplug);
    EXPECT_DOUBLE_EQ(script.events[0].dAtMs, 3500);
}
// --- how long a recording lasts ---------------------------------------------

struct LengthCase
{
    const char* pszName;
    double dRecordSeconds;  // 0: until Ctrl+C
    DWORD dwLengthMs;
};

void PrintTo(const LengthCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// Where the rounding matters, times are binary fractions, which a double
// holds exactly.
const LengthCase kLengthCases[] = {
    {"UntilCtrlC", 0, INFINITE},
    {"WholeSeconds", 4, 4000},
    {"AnHour", 3600, 3600000},
    // Rounded up: a recording must not end before the time asked.
    {"AFractionOfAMillisecondOver", 0.00146484375, 2},
    {"LessThanAMillisecond", 0.00048828125, 1},
};

class CheckRecordingLengthTest : public ::testing::TestWithParam<LengthCase>
{
};

TEST_P(CheckRecordingLengthTest, TheTimeAskedRoundedUpOrNoEnd)
{
    const LengthCase& tc = GetParam();
    EXPECT_EQ(RecordingLengthMs(tc.dRecordSeconds), tc.dwLengthMs);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRecordingLengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.pszName; });
}  // namespace
