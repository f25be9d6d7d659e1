// The rumble test's patterns: each motor alone, then pulses, every level
// held long enough and within what Quivex itself writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports.h"
#include "rumble_pattern.h"

namespace
{
// --- the rumble patterns ------------------------------------------------

struct PatternCase
{
    const char* pszName;
    std::vector<RumbleStep> (*pfnPattern)();
    WORD wTriggerTop;                // the highest level of motors 1 and 2
    WORD wPulse1, wPulse2, wPulse3;  // a pulse's levels
};

void PrintTo(const PatternCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const PatternCase kPatternCases[] = {
    {"Hid", HidRumblePattern, 170, 0, 0, 0xFF},
    {"XInput", XInputRumblePattern, 0xFFFF, 0xFFFF, 0xFFFF, 0},
};

class CheckPatternTest : public ::testing::TestWithParam<PatternCase>
{
};

// Split where a step names a new phase.
std::vector<std::vector<RumbleStep>> Phases(const std::vector<RumbleStep>& steps)
{
    std::vector<std::vector<RumbleStep>> phases;
    for (const RumbleStep& s : steps)
    {
        if (s.pszPhase != nullptr || phases.empty())
            phases.emplace_back();
        phases.back().push_back(s);
    }
    return phases;
}

// Motor 1 ramps up and down alone back to off, then motor 2, then three
// pulses; every level holds at least as long as the controller needs
// between writes.
TEST_P(CheckPatternTest, RampsEachMotorAloneThenPulsesWithEveryStepHeldLongEnough)
{
    const PatternCase& tc = GetParam();
    const std::vector<RumbleStep> steps = tc.pfnPattern();
    ASSERT_FALSE(steps.empty());
    ASSERT_NE(steps.front().pszPhase, nullptr);
    for (const RumbleStep& s : steps)
        EXPECT_GE(s.dwHoldMs, static_cast<DWORD>(kWriteSpacingMs));

    const std::vector<std::vector<RumbleStep>> phases = Phases(steps);
    ASSERT_EQ(phases.size(), 3u);
    for (int nMotor = 1; nMotor <= 2; ++nMotor)
    {
        SCOPED_TRACE("ramp of motor " + std::to_string(nMotor));
        const std::vector<RumbleStep>& ramp = phases[static_cast<size_t>(nMotor - 1)];
        WORD wPeak = 0;
        size_t nPeakAt = 0;
        for (size_t i = 0; i < ramp.size(); ++i)
        {
            const WORD wLevel = nMotor == 1 ? ramp[i].wMotor1 : ramp[i].wMotor2;
            const WORD wOthers = nMotor == 1 ? ramp[i].wMotor2 | ramp[i].wMotor3 : ramp[i].wMotor1 | ramp[i].wMotor3;
            EXPECT_EQ(wOthers, 0) << "step " << i;
            if (wLevel > wPeak)
                wPeak = wLevel, nPeakAt = i;
            const WORD wBefore = i > 0 ? (nMotor == 1 ? ramp[i - 1].wMotor1 : ramp[i - 1].wMotor2) : 0;
            // Up to the peak, then down.
            if (i > 0 && i <= nPeakAt)
            {
                EXPECT_GT(wLevel, wBefore) << "step " << i;
            }
            else if (i > nPeakAt)
            {
                EXPECT_LT(wLevel, wBefore) << "step " << i;
            }
        }
        EXPECT_EQ(wPeak, tc.wTriggerTop);
        EXPECT_EQ(nMotor == 1 ? ramp.back().wMotor1 : ramp.back().wMotor2, 0);
    }
    // The player's last setting, all off, ends the third pulse.
    const std::vector<RumbleStep>& pulses = phases[2];
    ASSERT_EQ(pulses.size(), 5u);
    for (size_t i = 0; i < pulses.size(); ++i)
    {
        const RumbleStep& s = pulses[i];
        if (i % 2 == 0)
            EXPECT_TRUE(s.wMotor1 == tc.wPulse1 && s.wMotor2 == tc.wPulse2 && s.wMotor3 == tc.wPulse3) << "step " << i;
        else
            EXPECT_EQ(s.wMotor1 | s.wMotor2 | s.wMotor3, 0) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPatternTest, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.pszName; });

TEST(CheckHidPatternTest, HidTriggerLevelsNeverExceedWhatQuivexWritesAndTheMainMotorIsAllOrNothing)
{
    for (const RumbleStep& s : HidRumblePattern())
    {
        EXPECT_LE(s.wMotor1, ScaleTriggerLevel(0xFF));
        EXPECT_LE(s.wMotor2, ScaleTriggerLevel(0xFF));
        EXPECT_TRUE(s.wMotor3 == 0 || s.wMotor3 == 0xFF) << s.wMotor3;
    }
}
}  // namespace
