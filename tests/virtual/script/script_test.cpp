// The virtual controller's scripts: what a line becomes, and the one
// line a mistake is reported with.
#include <gtest/gtest.h>

#include "script.h"

namespace
{
using vcontrol::Event;
using vcontrol::EventKind;
using vcontrol::Script;

// Parses text that is expected to be valid. A gtest ASSERT cannot be used in a function that
// returns a value, so a refusal is recorded with the parser's message and the script is returned
// anyway. Callers therefore assert the event count before they index into events.
Script Parse(const std::string& strText)
{
    Script script;
    std::string strError;
    EXPECT_TRUE(vcontrol::ParseScript(strText, "s.txt", &script, &strError)) << strError;
    return script;
}

// Renders as many bytes as the report holds, so comparing the text checks the length as well as
// the contents: a three-byte raw report gives "00 11 ab", with no padding.
std::string Hex(const Event& event)
{
    return vcontrol::HexBytes(event.report.data(), event.report.size());
}

struct LineCase
{
    // Becomes the last part of the gtest name, so it must be unique within the table and hold just
    // letters, digits or underscores.
    const char* pszName;
    const char* pszLine;
    EventKind kind;
    // Milliseconds, whereas the script line gives seconds: "2.25 unplug" is expected at 2250.
    double dAtMs;
    // Null skips the byte comparison, which the table uses for every kind other than Report.
    const char* pszReport;  // for reports
};

class ScriptLineTest : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(ScriptLineTest, BecomesOneEvent)
{
    const LineCase& tc = GetParam();
    const Script script = Parse(tc.pszLine);
    // Stops the test here on a wrong count, since events[0] below would be out of bounds for an
    // empty script.
    ASSERT_EQ(script.events.size(), 1u);
    const Event& event = script.events[0];
    EXPECT_EQ(event.kind, tc.kind);
    EXPECT_DOUBLE_EQ(event.dAtMs, tc.dAtMs);
    EXPECT_EQ(event.nLine, 1);
    if (tc.pszReport != nullptr)
    {
        EXPECT_EQ(Hex(event), tc.pszReport);
    }
}

// A named report is 16 bytes, with lt in byte 8, rt in byte 9 and the buttons in bytes 10 and 11.
// A, B, X and Y fill the low four bits of byte 10 (0f), and LS and RS the low two of byte 11 (03).
// Fields a line leaves out stay zero. Raw bytes are read as hex without a prefix in either case,
// while a trigger value is decimal unless it has 0x.
const LineCase kLineCases[] = {
    {"Plug", "0 plug", EventKind::Plug, 0, nullptr},
    {"UnplugAtFractionalSeconds", "2.25 unplug", EventKind::Unplug, 2250, nullptr},
    {"TriggersGoToBytes8And9", "1 report lt=255 rt=0x40", EventKind::Report, 1000,
     "00 00 00 00 00 00 00 00 ff 40 00 00 00 00 00 00"},
    {"FaceButtonsGoToByte10", "1 report buttons=A+B+X+Y", EventKind::Report, 1000,
     "00 00 00 00 00 00 00 00 00 00 0f 00 00 00 00 00"},
    {"StickButtonsGoToByte11", "1 report buttons=LS+RS", EventKind::Report, 1000,
     "00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00"},
    {"NoButtons", "1 report lt=1 buttons=none", EventKind::Report, 1000,
     "00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
    {"RawBytesAsGiven", "1 report raw 00 11 Ab", EventKind::Report, 1000, "00 11 ab"},
    {"FailRead", "3 fail-read", EventKind::FailRead, 3000, nullptr},
    {"AwaitWrite", "3 await-write", EventKind::AwaitWrite, 3000, nullptr},
    {"Measure", "3 measure", EventKind::Measure, 3000, nullptr},
    {"PadConnect", "4 pad 2 connect", EventKind::PadConnect, 4000, nullptr},
    {"PadLeave", "4 pad 3 leave", EventKind::PadLeave, 4000, nullptr},
    {"PadState", "4 pad 0 lt=1 buttons=A+LB", EventKind::PadState, 4000, nullptr},
    {"TrailingComment", "5 end  # the last moment", EventKind::End, 5000, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Lines, ScriptLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.pszName; });

TEST(ScriptTest, APlugNamesTheControllerAndItsShapeAndTheShapeItsName)
{
    // The first plug gives no arguments and so pins the defaults, shape 0 and controller 1. The
    // last one puts shape before controller, the reverse of the order in the error text for plug.
    const Script script = Parse("0 plug\n1 unplug\n2 plug shape=output-8 controller=2\n");
    ASSERT_EQ(script.events.size(), 3u);
    EXPECT_EQ(script.events[0].nShape, 0u);
    EXPECT_EQ(script.events[0].nController, 1);
    EXPECT_EQ(script.events[2].nController, 2);
    EXPECT_STREQ(vcontrol::ShapeName(script.events[0].nShape), "expected");
    EXPECT_STREQ(vcontrol::ShapeName(script.events[2].nShape), "output-8");
    // An index beyond the known shapes yields null, so a caller has to check before using the name
    // as a string.
    EXPECT_EQ(vcontrol::ShapeName(999), nullptr);
}

TEST(ScriptTest, PadStateCarriesXInputsOwnMasks)
{
    const Script script = Parse("0 pad 1 lt=7 rt=9 buttons=A+B+X+Y+LS+RS+LB+RB+UP+DOWN+LEFT+RIGHT+START+BACK");
    ASSERT_EQ(script.events.size(), 1u);
    EXPECT_EQ(script.events[0].nPad, 1);
    EXPECT_EQ(script.events[0].byLeftTrigger, 7);
    EXPECT_EQ(script.events[0].byRightTrigger, 9);
    // XInput puts the d-pad, START, BACK and the stick buttons in the low byte (FF), LB and RB in
    // 0x0300, and A, B, X and Y in 0xF000. Together that is 0xF3FF; 0x0400 and 0x0800 stay clear
    // because no named button uses them. This layout differs from the report's bytes 10 and 11,
    // where A is 0x01.
    EXPECT_EQ(script.events[0].wButtons, 0xF3FF);
}

TEST(ScriptTest, RelativeTimesCountFromThePreviousLineAndASweepsEnd)
{
    // The sweep starts at 1500 + 500 = 2000 and sends 40 / 10 = 4 reports, at 2000, 2010, 2020 and
    // 2030. The next relative time counts from the sweep's end at 2040, not from its last report,
    // so the unplug lands at 3040.
    const Script script = Parse(
        "# a comment line\n"
        "\n"
        "1 plug\n"
        "+0.5 report lt=1\n"
        "+0.5 sweep lt=0..30 every 10ms for 40ms\n"
        "+1 unplug\n");
    ASSERT_EQ(script.events.size(), 7u);
    EXPECT_DOUBLE_EQ(script.events[1].dAtMs, 1500);
    EXPECT_EQ(script.events[1].nLine, 4);
    EXPECT_DOUBLE_EQ(script.events[2].dAtMs, 2000);
    EXPECT_DOUBLE_EQ(script.events[5].dAtMs, 2030);
    EXPECT_DOUBLE_EQ(script.events[6].dAtMs, 3040);
    EXPECT_DOUBLE_EQ(script.dEndMs, 4040) << "a second after the last event, without an end line";
}

TEST(ScriptTest, SweepMovesEachTriggerEvenlyFromFirstToLastValue)
{
    const Script script = Parse("0 sweep lt=0..255 rt=200..100 buttons=A every 20ms for 100ms");
    ASSERT_EQ(script.events.size(), 5u);
    // Five reports make four intervals, so the last value is reached on the last report at 80 ms,
    // not at 100 ms. lt moves by 63.75 each time: 63.75, 127.5 and 191.25 round to the nearest
    // whole number, giving 64, 128 and 191. rt falls by exactly 25.
    const int kLt[] = {0, 64, 128, 191, 255};
    const int kRt[] = {200, 175, 150, 125, 100};
    for (size_t i = 0; i < 5; ++i)
    {
        const Event& event = script.events[i];
        EXPECT_DOUBLE_EQ(event.dAtMs, 20.0 * i);
        EXPECT_EQ(event.report[8], kLt[i]) << i;
        EXPECT_EQ(event.report[9], kRt[i]) << i;
        EXPECT_EQ(event.report[10], 0x01) << i;
    }
}

TEST(ScriptTest, LinesOverlappingASweepPlayInTimeOrder)
{
    // An absolute time may fall inside the sweep before it, because 0.15 is not earlier than the
    // sweep's own start. The sweep's reports are at 0, 100 and 200 ms, so the fail-read at 150 has
    // to be sorted in at index 2. A single value, lt=10, is accepted in place of a range.
    const Script script = Parse(
        "0 sweep lt=10 every 100ms for 300ms\n"
        "0.15 fail-read\n"
        "1 end\n");
    // Three reports, the fail-read and the end line, which is an event too.
    ASSERT_EQ(script.events.size(), 5u);
    EXPECT_EQ(script.events[2].kind, EventKind::FailRead);
    // With an end line the script stops at that line's time, without the extra second added when
    // there is none.
    EXPECT_DOUBLE_EQ(script.dEndMs, 1000);
}

struct ErrorCase
{
    const char* pszName;
    const char* pszText;
    // The complete message, compared exactly, so any rewording in the parser has to be repeated
    // here.
    const char* pszError;
};

class ScriptErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(ScriptErrorTest, IsRefusedWithFileLineAndFault)
{
    const ErrorCase& tc = GetParam();
    Script script;
    std::string strError;
    // The name passed here becomes the prefix of the message, so it must match the "session.txt:"
    // that starts each expected text.
    EXPECT_FALSE(vcontrol::ParseScript(tc.pszText, "session.txt", &script, &strError));
    EXPECT_EQ(strError, tc.pszError);
}

const ErrorCase kErrorCases[] = {
    {"UnknownButton", "0 plug\n\n# x\n1 report buttons=A\n2 report buttons=A+Q\n",
     "session.txt:5: unknown button \"Q\""},
    {"UnknownEvent", "0 plugg\n", "session.txt:1: unknown event \"plugg\""},
    {"BadTime", "soon plug\n", "session.txt:1: bad time \"soon\""},
    {"NegativeTime", "-1 plug\n", "session.txt:1: bad time \"-1\""},
    {"TimeGoesBack", "2 plug\n1 unplug\n", "session.txt:2: time 1 is before the previous line's"},
    {"NoEvent", "2\n", "session.txt:1: an event must follow the time"},
    {"TriggerOutOfRange", "0 report lt=256\n", "session.txt:1: lt value 256 is out of range 0 to 255"},
    {"TriggerNotANumber", "0 report rt=lots\n", "session.txt:1: bad rt value \"lots\""},
    {"UnknownArgument", "0 report speed=3\n", "session.txt:1: unknown argument \"speed=3\""},
    {"ArgumentsOnPlug", "0 plug now\n", "session.txt:1: \"plug\" takes only shape=NAME and controller=N"},
    {"ShapeOnUnplug", "0 unplug shape=no-output\n", "session.txt:1: \"unplug\" takes only controller=N"},
    {"ArgumentsOnFailRead", "0 fail-read controller=2\n", "session.txt:1: \"fail-read\" takes no arguments"},
    {"ThirdController", "0 plug controller=3\n", "session.txt:1: controller \"3\" is not 1 or 2"},
    {"UnknownShape", "0 plug shape=round\n",
     "session.txt:1: unknown shape \"round\" (one of expected, report-ids, no-output, output-8, output-32, input-64, "
     "input-8)"},
    {"RawTooLong", "0 report raw 0 1 2 3 4 5 6 7 8 9 a b c d e f 10\n",
     "session.txt:1: a raw report has 1 to 16 bytes, not 17"},
    {"RawEmpty", "0 report raw\n", "session.txt:1: a raw report has 1 to 16 bytes, not 0"},
    {"RawBadByte", "0 report raw 00 GG\n", "session.txt:1: bad byte \"GG\""},
    {"PadOutOfRange", "0 pad 4 connect\n", "session.txt:1: pad \"4\" is not 0 to 3"},
    {"PadButtonOnlyHidKnows", "0 report buttons=LB\n", "session.txt:1: unknown button \"LB\""},
    {"SweepWithoutStep", "0 sweep lt=0..9 for 1s\n",
     "session.txt:1: a sweep needs \"every\" and a step, such as \"every 20ms\""},
    {"SweepWithoutLength", "0 sweep lt=0..9 every 5ms\n",
     "session.txt:1: a sweep needs \"for\" and a length, such as \"for 2s\""},
    {"SweepBadDuration", "0 sweep lt=0..9 every fast for 1s\n", "session.txt:1: bad duration \"fast\""},
    {"SweepShorterThanStep", "0 sweep lt=0..9 every 50ms for 10ms\n",
     "session.txt:1: a sweep shorter than its step sends nothing"},
    {"AfterEnd", "0 plug\n1 end\n2 unplug\n", "session.txt:3: nothing may follow \"end\""},
};

INSTANTIATE_TEST_SUITE_P(Mistakes, ScriptErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.pszName; });
}  // namespace
