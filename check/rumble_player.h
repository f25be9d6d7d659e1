// QuivexCheck's rumble player: a pattern's settings, paced as the engine
// paces its writes, always ending with a setting of every motor off, and
// never saying the motors are off unless that setting went through.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "rumble_pattern.h"

// Sets one step's levels on the device. False when it refused them, with
// the error in *pstrError, taken at the failing call: a later setting
// replaces the device's own record of it.
using WriteLevels = bool (*)(const RumbleStep& step, void* pCtx, std::wstring* pstrError);
using SayLine = void (*)(const std::wstring& strLine);

// Plays the steps with pfnWrite, each write at least kWriteSpacingMs after
// the one before, until hStopEvent (manual-reset) is set or a write fails,
// then sets every motor off. Says the phases and the outcome with pfnSay.
// Returns kExitOk; kExitNothing when a setting was refused; or
// kExitMotorsMayRun when the motors were set but the all-off setting failed.
int PlayPattern(const std::vector<RumbleStep>& steps, WriteLevels pfnWrite, void* pCtx, HANDLE hStopEvent,
                SayLine pfnSay);
