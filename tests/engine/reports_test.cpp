// The pure parts: evaluating an input report, scaling, building a vibration
// report, and the XInput activity test.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "reports.h"
#include "xinput_fallback.h"

namespace
{
// One row of the input table. The main level is 0 or 0xFF with nothing in between, and byWantMain
// is read only when bActive is true, so an idle row's value there has no effect.
struct InputCase
{
    // Becomes the test's name through CaseName, so it must stay unique even after spaces and
    // punctuation have turned into underscores.
    const char* pszName;
    BYTE byTrigger1, byTrigger2, byByte10, byByte11;
    bool bActive;
    BYTE byWantMain;
};

// The rows fix which bits count: the low four of byte 10 and the low two of byte 11. A trigger
// makes the report active without raising the main level; any one button bit gives the full 0xFF.
const InputCase kInputCases[] = {
    {"all zero is idle", 0, 0, 0x00, 0x00, false, 0},
    {"unused high bits of bytes 10 and 11 are idle", 0, 0, 0xF0, 0xFC, false, 0},
    {"byte 10 bit 0 alone switches main on", 0, 0, 0x01, 0x00, true, 0xFF},
    {"byte 10 bit 3 switches main on", 0, 0, 0x08, 0x00, true, 0xFF},
    {"byte 11 bit 0 switches main on", 0, 0, 0x00, 0x01, true, 0xFF},
    {"byte 11 bit 1 with unused bits switches main on", 0, 0, 0xF0, 0xFE, true, 0xFF},
    {"triggers without buttons keep main off", 0xFF, 0x40, 0x00, 0x00, true, 0x00},
    {"second trigger alone is active", 0, 1, 0x00, 0x00, true, 0x00},
    {"triggers and a button", 0x10, 0x20, 0x04, 0x00, true, 0xFF},
};

class InputReportTest : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(InputReportTest, Evaluates)
{
    const InputCase& c = GetParam();
    BYTE byReport[kInputReportSize];
    memset(byReport, 0x5A, sizeof(byReport));  // unused bytes must not matter
    byReport[8] = c.byTrigger1;
    byReport[9] = c.byTrigger2;
    byReport[10] = c.byByte10;
    byReport[11] = c.byByte11;

    // Three distinct marker values, so that a write to the levels on an idle report shows up.
    InputLevels levels = {0x11, 0x22, 0x33};
    // ASSERT rather than EXPECT: with the wrong verdict, the level checks below would only add
    // misleading failures.
    ASSERT_EQ(EvaluateInputReport(byReport, &levels), c.bActive);
    if (c.bActive)
    {
        EXPECT_EQ(levels.byTrigger1, c.byTrigger1);
        EXPECT_EQ(levels.byTrigger2, c.byTrigger2);
        EXPECT_EQ(levels.byMainLevel, c.byWantMain);
    }
    else
    {
        EXPECT_EQ(levels.byTrigger1, 0x11) << "an idle report must leave the levels alone";
        EXPECT_EQ(levels.byMainLevel, 0x33);
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so "all
// zero is idle" becomes "all_zero_is_idle". The cast to unsigned char matters because isalnum is
// undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<InputCase>& info)
{
    std::string name = info.param.pszName;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, InputReportTest, ::testing::ValuesIn(kInputCases), CaseName);

// A snapshot of levels, and the bytes expected at offsets 2 and 3 of the report. The main level
// needs no expected value because it is copied unchanged to offsets 4 and 5.
struct VibrationCase
{
    BYTE byTrigger1, byTrigger2, byMain;
    BYTE byWant2, byWant3;
};

TEST(VibrationReportTest, ScalesTriggersToTwoThirdsAndCopiesMainLevel)
{
    // Two thirds, rounded down: 128 gives 256 / 3 = 85 (0x55), 254 gives 508 / 3 = 169 (0xA9), and
    // 1 gives 0. From 128 up the doubled value no longer fits a byte, so these rows also catch
    // arithmetic done in eight bits.
    const VibrationCase kCases[] = {
        {255, 255, 0xFF, 0xAA, 0xAA},
        {1, 2, 0x00, 0x00, 0x01},
        {128, 3, 0x00, 0x55, 0x02},
        {0, 0, 0xFF, 0x00, 0x00},
        {170, 254, 0x00, 0x71, 0xA9},
    };
    for (const VibrationCase& c : kCases)
    {
        SCOPED_TRACE(testing::Message() << "snapshot " << int(c.byTrigger1) << "," << int(c.byTrigger2) << ","
                                        << int(c.byMain));
        // Must start zeroed: the whole buffer is compared below, and the fill leaves byte 9 onward
        // as it finds it.
        BYTE byReport[kVibrationReportSize] = {};
        FillVibrationReport(byReport, ScaleTriggerLevel(c.byTrigger1), ScaleTriggerLevel(c.byTrigger2), c.byMain);
        const BYTE byWant[kVibrationReportSize] = {0x00, 0x03, c.byWant2, c.byWant3, c.byMain, c.byMain, 0x0A,
                                                   0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, memcmp(byReport, byWant, sizeof(byWant)));
    }
}

TEST(VibrationReportTest, LeavesTheTailAlone)
{
    BYTE byReport[kVibrationReportSize];
    // A nonzero pattern, since over a zeroed buffer a fill that cleared the tail would go
    // unnoticed.
    memset(byReport, 0xEE, sizeof(byReport));
    FillVibrationReport(byReport, 1, 2, 0xFF);
    for (size_t i = 9; i < kVibrationReportSize; ++i)
        EXPECT_EQ(byReport[i], 0xEE) << "byte " << i;
}

// Every case that matters, against the rule stated afresh: the six button
// bits as a list of (byte, bit) places rather than masks, and two thirds as
// the inequality that defines it rather than the division.
struct ButtonBit
{
    int nByte, nBit;
};
// The order matters to the crossed sweep below, where bit i of a pattern stands for entry i:
// pattern 0x11 sets bit 0 of byte 10 and bit 0 of byte 11. A change in the number of entries must
// also reach that sweep's 64 patterns and its loop to 6.
const ButtonBit kButtonBits[6] = {{10, 0}, {10, 1}, {10, 2}, {10, 3}, {11, 0}, {11, 1}};

bool AnyButtonBitSet(const BYTE byReport[kInputReportSize])
{
    for (const ButtonBit& b : kButtonBits)
        if (byReport[b.nByte] & (1 << b.nBit))
            return true;
    return false;
}

// The level a trigger value asks for: the largest L with 3L <= 2T.
bool IsTwoThirdsOf(BYTE byLevel, BYTE byTrigger)
{
    // For T = 128 only L = 85 fits: 255 <= 256 < 258. The bytes are promoted to int, so nothing
    // wraps, and T = 255 gives the highest level, 170.
    return 3 * byLevel <= 2 * byTrigger && 2 * byTrigger < 3 * byLevel + 3;
}

// Evaluates byReport and builds the vibration report from it; returns an
// empty string when both agree with the rule, else what went wrong.
std::string CheckAgainstTheRule(const BYTE byReport[kInputReportSize])
{
    const BYTE byT1 = byReport[8];
    const BYTE byT2 = byReport[9];
    const bool bButton = AnyButtonBitSet(byReport);
    const bool bWantActive = byT1 != 0 || byT2 != 0 || bButton;

    // An idle report must hand these back untouched; an active one must replace all three.
    InputLevels levels = {0x11, 0x22, 0x33};
    if (EvaluateInputReport(byReport, &levels) != bWantActive)
        return bWantActive ? "taken for idle" : "taken for active";
    if (!bWantActive)
        return levels.byTrigger1 == 0x11 && levels.byTrigger2 == 0x22 && levels.byMainLevel == 0x33
                   ? ""
                   : "an idle report changed the levels";
    if (levels.byTrigger1 != byT1 || levels.byTrigger2 != byT2 || levels.byMainLevel != (bButton ? 0xFF : 0x00))
        return "wrong levels";

    BYTE byOut[kVibrationReportSize] = {};
    FillVibrationReport(byOut, ScaleTriggerLevel(levels.byTrigger1), ScaleTriggerLevel(levels.byTrigger2),
                        levels.byMainLevel);
    if (byOut[0] != 0x00 || byOut[1] != 0x03 || byOut[6] != 0x0A)
        return "wrong fixed bytes";
    if (!IsTwoThirdsOf(byOut[2], byT1) || !IsTwoThirdsOf(byOut[3], byT2) || byOut[2] > 170 || byOut[3] > 170)
        return "wrong trigger levels";
    if (byOut[4] != levels.byMainLevel || byOut[5] != levels.byMainLevel)
        return "wrong main level";
    for (size_t i = 7; i < kVibrationReportSize; ++i)
        if (byOut[i] != 0)
            return "a byte from 7 on is not zero";
    return "";
}

// Gathers the first few faults of a sweep, with the case that showed each.
class FaultLog
{
public:
    void Check(const BYTE byReport[kInputReportSize])
    {
        const std::string fault = CheckAgainstTheRule(byReport);
        if (fault.empty())
            return;
        // Counts every fault but describes only the first five, since a broken rule could fail
        // millions of cases. The casts print numbers instead of characters, and std::dec restores
        // the stream for the next entry's trigger values.
        if (++m_nFaults <= 5)
            m_first << fault << " for bytes 8-11 = " << int(byReport[8]) << ", " << int(byReport[9]) << ", 0x"
                    << std::hex << int(byReport[10]) << ", 0x" << int(byReport[11]) << std::dec << "\n";
    }
    int Faults() const { return m_nFaults; }
    std::string First() const { return m_first.str(); }

private:
    int m_nFaults = 0;
    std::ostringstream m_first;
};

// The bytes that carry nothing get a different filling in every case.
void FillUnused(BYTE byReport[kInputReportSize], unsigned int uCase)
{
    // The multiplier is odd, so different cases give different 32-bit products, wrapping included.
    // Each byte takes one of the product's four bytes, and i * 37 sets apart positions that share
    // one. Case 0 leaves i * 37 alone: byte 1 is 37, byte 7 is 259 - 256 = 3.
    for (size_t i = 0; i < kInputReportSize; ++i)
        byReport[i] = static_cast<BYTE>((uCase * 2654435761u) >> (i % 4 * 8)) ^ static_cast<BYTE>(i * 37);
}

TEST(ExhaustiveReportTest, BothTriggersCrossedWithEveryPatternOfTheSixButtonBits)
{
    FaultLog log;
    // Runs on through all three loops without a reset, giving 256 x 256 x 64 = 4,194,304 different
    // fillings.
    unsigned int uCase = 0;
    for (int nT1 = 0; nT1 < 256; ++nT1)
        for (int nT2 = 0; nT2 < 256; ++nT2)
            for (int nPattern = 0; nPattern < 64; ++nPattern, ++uCase)
            {
                BYTE byReport[kInputReportSize];
                // Comes first because it overwrites the whole report, bytes 8 to 11 included.
                FillUnused(byReport, uCase);
                byReport[8] = static_cast<BYTE>(nT1);
                byReport[9] = static_cast<BYTE>(nT2);
                // Only the unused high bits survive from the filling.
                byReport[10] &= 0xF0;
                byReport[11] &= 0xFC;
                for (int i = 0; i < 6; ++i)
                    if (nPattern & (1 << i))
                        byReport[kButtonBits[i].nByte] |= static_cast<BYTE>(1 << kButtonBits[i].nBit);
                log.Check(byReport);
            }
    EXPECT_EQ(log.Faults(), 0) << log.First();
}

TEST(ExhaustiveReportTest, EveryValueOfBytes10And11WithTheTriggersAtZero)
{
    FaultLog log;
    int nActive = 0;
    for (unsigned int uValue = 0; uValue < 0x10000; ++uValue)
    {
        BYTE byReport[kInputReportSize];
        FillUnused(byReport, uValue);
        byReport[8] = 0;
        byReport[9] = 0;
        // The high half of uValue goes to byte 10 and the low half to byte 11: 0xF0FC is idle,
        // while 0x0800 sets bit 3 of byte 10 and is active.
        byReport[10] = static_cast<BYTE>(uValue >> 8);
        byReport[11] = static_cast<BYTE>(uValue);
        log.Check(byReport);
        // Left unset because only the verdict is used here; log.Check has already verified the
        // levels. Counting the verdicts gives a total that does not depend on kButtonBits.
        InputLevels levels;
        nActive += EvaluateInputReport(byReport, &levels) ? 1 : 0;
    }
    EXPECT_EQ(log.Faults(), 0) << log.First();
    // Idle exactly when all six bits are clear: 16 x 64 of the 65,536 values.
    EXPECT_EQ(nActive, 0x10000 - 16 * 64);
}

// Only the four face buttons, the two stick buttons and the triggers count as activity; shoulders,
// directional pad, start and back do not. A trigger counts from 1, well below XInput's own
// suggested threshold of 30.
TEST(XInputActivityTest, ButtonMaskAndTriggers)
{
    struct Case
    {
        const char* pszName;
        WORD wButtons;
        BYTE byLeft, byRight;
        bool bActive;
    };
    const Case kCases[] = {
        {"nothing", 0, 0, 0, false},
        {"left trigger at 1", 0, 1, 0, true},
        {"right trigger", 0, 0, 200, true},
        {"A", XINPUT_GAMEPAD_A, 0, 0, true},
        {"B", XINPUT_GAMEPAD_B, 0, 0, true},
        {"X", XINPUT_GAMEPAD_X, 0, 0, true},
        {"Y", XINPUT_GAMEPAD_Y, 0, 0, true},
        {"left stick button", XINPUT_GAMEPAD_LEFT_THUMB, 0, 0, true},
        {"right stick button", XINPUT_GAMEPAD_RIGHT_THUMB, 0, 0, true},
        {"left shoulder", XINPUT_GAMEPAD_LEFT_SHOULDER, 0, 0, false},
        {"right shoulder", XINPUT_GAMEPAD_RIGHT_SHOULDER, 0, 0, false},
        {"directional pad", XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_DOWN | XINPUT_GAMEPAD_DPAD_LEFT |
                                XINPUT_GAMEPAD_DPAD_RIGHT, 0, 0, false},
        {"start and back", XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_BACK, 0, 0, false},
    };
    for (const Case& c : kCases)
    {
        // Zeroed so that the stick axes, which no row sets, stay centred.
        XINPUT_GAMEPAD gamepad = {};
        gamepad.wButtons = c.wButtons;
        gamepad.bLeftTrigger = c.byLeft;
        gamepad.bRightTrigger = c.byRight;
        EXPECT_EQ(IsGamepadActive(gamepad), c.bActive) << c.pszName;
    }
}
}  // namespace
