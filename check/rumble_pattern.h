// The rumble test's patterns: pure, so that tests call them.
#pragma once

#include <windows.h>

#include <vector>

// One step of a rumble pattern: the levels to set, then how long they stay.
// Over HID the three motors are the two trigger motors (0 to 255) and the
// main motor (0 or 0xFF); over XInput the first two are the left and right
// motors (0 to 65535) and the third is unused.
struct RumbleStep
{
    WORD wMotor1;
    WORD wMotor2;
    WORD wMotor3;
    DWORD dwHoldMs;
    const wchar_t* pszPhase;  // said when this step begins a phase, else null
};

// Each trigger motor ramps up and down, then the main motor pulses. Trigger
// levels go up to what Quivex writes for a trigger pressed fully. The player
// ends every pattern with all motors off, which is not part of it.
std::vector<RumbleStep> HidRumblePattern();
// The left motor ramps, then the right one, then both pulse.
std::vector<RumbleStep> XInputRumblePattern();
