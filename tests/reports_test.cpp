// The pure parts: evaluating an input report, scaling, building a vibration
// report, and the XInput activity test.
#include <gtest/gtest.h>

#include "reports.h"
#include "xinput_fallback.h"

namespace
{
struct InputCase
{
    const char* pszName;
    BYTE byTrigger1, byTrigger2, byByte10, byByte11;
    bool bActive;
    BYTE byWantMain;
};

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

    InputLevels levels = {0x11, 0x22, 0x33};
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

std::string CaseName(const ::testing::TestParamInfo<InputCase>& info)
{
    std::string name = info.param.pszName;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, InputReportTest, ::testing::ValuesIn(kInputCases), CaseName);

struct VibrationCase
{
    BYTE byTrigger1, byTrigger2, byMain;
    BYTE byWant2, byWant3;
};

TEST(VibrationReportTest, ScalesTriggersToTwoThirdsAndCopiesMainLevel)
{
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
    memset(byReport, 0xEE, sizeof(byReport));
    FillVibrationReport(byReport, 1, 2, 0xFF);
    for (size_t i = 9; i < kVibrationReportSize; ++i)
        EXPECT_EQ(byReport[i], 0xEE) << "byte " << i;
}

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
        XINPUT_GAMEPAD gamepad = {};
        gamepad.wButtons = c.wButtons;
        gamepad.bLeftTrigger = c.byLeft;
        gamepad.bRightTrigger = c.byRight;
        EXPECT_EQ(IsGamepadActive(gamepad), c.bActive) << c.pszName;
    }
}
}  // namespace
