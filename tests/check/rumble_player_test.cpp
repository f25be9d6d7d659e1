// The rumble player over a device of the test's own: every setting in order,
// each at least the write spacing after the one before, also when Ctrl+C or
// a refused setting ends the pattern early, always all off at the end, and
// the motors said to be off only when that last setting went through.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_options.h"
#include "reports.h"
#include "rumble_player.h"
#include "write_spacing.h"

namespace
{
// The device: when each setting began, and its level, numbered by step.
struct PlayedDevice
{
    std::vector<LONGLONG> times;
    std::vector<WORD> levels;
    std::vector<int> refused;  // the settings it refuses
    int nStopAt;               // the setting during which Ctrl+C comes, or -1
    HANDLE hStopEvent;
};

bool WriteToPlayedDevice(const RumbleStep& step, void* pCtx, std::wstring* pstrError)
{
    PlayedDevice* pDevice = static_cast<PlayedDevice*>(pCtx);
    const int nSetting = static_cast<int>(pDevice->times.size());
    pDevice->times.push_back(CounterNow());
    pDevice->levels.push_back(step.wMotor1);
    if (nSetting == pDevice->nStopAt)
        SetEvent(pDevice->hStopEvent);
    if (std::find(pDevice->refused.begin(), pDevice->refused.end(), nSetting) == pDevice->refused.end())
        return true;
    *pstrError = L"setting " + std::to_wstring(nSetting) + L" refused";
    return false;
}

std::vector<std::wstring> g_lines;

void SayToTest(const std::wstring& strLine)
{
    g_lines.push_back(strLine);
}

struct PlayerCase
{
    const char* pszName;
    size_t nSteps;  // each held 0 ms, so that only the spacing keeps them apart
    std::vector<int> refused;
    int nStopAt;
    bool bStoppedBefore;  // Ctrl+C before the first setting
    std::vector<WORD> levels;
    int nStatus;
    std::vector<std::wstring> ending;  // what it says after the pattern's first line
};

void PrintTo(const PlayerCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const wchar_t kDone[] = L"Done: every motor is off.";
const wchar_t kStopped[] = L"Stopped: every motor is off.";
const std::wstring kMayRun =
    L"): the motors may still be running. If the controller still vibrates, unplug it or switch it off.";

const PlayerCase kPlayerCases[] = {
    {"EveryStepThenAllOff", 3, {}, -1, false, {1, 2, 3, 0}, kExitOk, {kDone}},
    {"CtrlCDuringASetting", 3, {}, 1, false, {1, 2, 0}, kExitOk, {kStopped}},
    {"CtrlCBeforeTheFirstSetting", 3, {}, -1, true, {0}, kExitOk, {kStopped}},
    // The all-off setting after it went through.
    {"ARefusedSetting", 3, {1}, -1, false, {1, 2, 0}, kExitNothing,
     {L"A vibration setting failed: the controller went away or refused it (setting 1 refused). Every motor is off."}},
    {"TheFirstSettingRefused", 3, {0}, -1, false, {1, 0}, kExitNothing,
     {L"The controller refused the first vibration setting (setting 0 refused)."}},
    // The motors ran, and whether they stopped is not known.
    {"TheAllOffSettingRefused", 3, {3}, -1, false, {1, 2, 3, 0}, kExitMotorsMayRun,
     {L"Turning every motor off failed (setting 3 refused" + kMayRun}},
    {"GoneMidway", 3, {1, 2}, -1, false, {1, 2, 0}, kExitMotorsMayRun,
     {L"A vibration setting failed: the controller went away or refused it (setting 1 refused).",
      L"Turning every motor off failed (setting 2 refused" + kMayRun}},
};

// The player notes a write's time just before it calls the device, which
// notes it again: a little later, by a few microseconds.
const double kNotingSlackMs = 0.5;

class CheckRumblePlayerTest : public ::testing::TestWithParam<PlayerCase>
{
};

TEST_P(CheckRumblePlayerTest, EverySettingInOrderPacedAndAllOffAtTheEnd)
{
    const PlayerCase& tc = GetParam();
    std::vector<RumbleStep> steps;
    for (size_t i = 0; i < tc.nSteps; ++i)
        steps.push_back({static_cast<WORD>(i + 1), 0, 0, 0, nullptr});
    HANDLE hStopEvent = CreateEventW(nullptr, TRUE, tc.bStoppedBefore, nullptr);
    ASSERT_NE(hStopEvent, nullptr);
    PlayedDevice device = {{}, {}, tc.refused, tc.nStopAt, hStopEvent};
    g_lines.clear();
    const int nStatus = PlayPattern(steps, WriteToPlayedDevice, &device, hStopEvent, SayToTest);
    CloseHandle(hStopEvent);

    EXPECT_EQ(nStatus, tc.nStatus);
    EXPECT_EQ(device.levels, tc.levels);
    ASSERT_FALSE(g_lines.empty());
    EXPECT_EQ(std::vector<std::wstring>(g_lines.begin() + 1, g_lines.end()), tc.ending);
    for (size_t i = 1; i < device.times.size(); ++i)
    {
        const double dGapMs = static_cast<double>(device.times[i] - device.times[i - 1]) * 1000.0 /
                              static_cast<double>(CounterTicksPerSecond());
        EXPECT_GE(dGapMs, static_cast<double>(kWriteSpacingMs) - kNotingSlackMs)
            << "settings " << i - 1 << " and " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRumblePlayerTest, ::testing::ValuesIn(kPlayerCases),
                         [](const ::testing::TestParamInfo<PlayerCase>& info) { return info.param.pszName; });
}  // namespace
