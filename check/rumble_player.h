// QuivexCheck's rumble player: a pattern's settings, paced as the engine
// paces its writes, always ending with every motor off.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "rumble_pattern.h"

// Sets one step's levels on the device; false when it refused them.
using WriteLevels = bool (*)(const RumbleStep& step, void* pCtx);
using SayLine = void (*)(const std::wstring& strLine);

// Plays the steps with pfnWrite, each write at least kWriteSpacingMs after
// the one before, until hStopEvent (manual-reset) is set or a write fails,
// and always ends with all motors off. Says the phases and the outcome with
// pfnSay. Returns kExitOk, or kExitNothing after a failed write.
int PlayPattern(const std::vector<RumbleStep>& steps, WriteLevels pfnWrite, void* pCtx, HANDLE hStopEvent,
                SayLine pfnSay);
