#include "rumble_pattern.h"

#include "reports.h"

namespace
{
// A ramp from off up to wTop and back down to off, nSteps steps each way.
void AddRamp(std::vector<RumbleStep>* pSteps, int nMotor, WORD wTop, int nSteps, DWORD dwHoldMs,
             const wchar_t* pszPhase)
{
    for (int i = 1; i <= 2 * nSteps; ++i)
    {
        const int nUp = i <= nSteps ? i : 2 * nSteps - i;
        const WORD wLevel = static_cast<WORD>(static_cast<DWORD>(wTop) * nUp / nSteps);
        RumbleStep step = {0, 0, 0, dwHoldMs, i == 1 ? pszPhase : nullptr};
        (nMotor == 1 ? step.wMotor1 : step.wMotor2) = wLevel;
        pSteps->push_back(step);
    }
}

// The last pulse ends with the pattern: the player switches every motor off.
void AddPulses(std::vector<RumbleStep>* pSteps, WORD wMotor1, WORD wMotor2, WORD wMotor3, int nPulses,
               const wchar_t* pszPhase)
{
    const DWORD kPulseMs = 300;
    for (int i = 0; i < nPulses; ++i)
    {
        if (i > 0)
            pSteps->push_back({0, 0, 0, kPulseMs, nullptr});
        pSteps->push_back({wMotor1, wMotor2, wMotor3, kPulseMs, i == 0 ? pszPhase : nullptr});
    }
}

const int kRampSteps = 17;
const DWORD kRampHoldMs = 40;
const int kPulses = 3;
}  // namespace

std::vector<RumbleStep> HidRumblePattern()
{
    // The strongest level Quivex itself writes to a trigger motor.
    const WORD wTop = ScaleTriggerLevel(0xFF);
    std::vector<RumbleStep> steps;
    AddRamp(&steps, 1, wTop, kRampSteps, kRampHoldMs, L"motor 1 (left trigger): up and down");
    AddRamp(&steps, 2, wTop, kRampSteps, kRampHoldMs, L"motor 2 (right trigger): up and down");
    AddPulses(&steps, 0, 0, 0xFF, kPulses, L"main motor: three pulses");
    return steps;
}

std::vector<RumbleStep> XInputRumblePattern()
{
    std::vector<RumbleStep> steps;
    AddRamp(&steps, 1, 0xFFFF, kRampSteps, kRampHoldMs, L"left motor: up and down");
    AddRamp(&steps, 2, 0xFFFF, kRampSteps, kRampHoldMs, L"right motor: up and down");
    AddPulses(&steps, 0xFFFF, 0xFFFF, 0, kPulses, L"both motors: three pulses, as Quivex drives them");
    return steps;
}
