#include "rumble_player.h"

#include "check_options.h"
#include "write_spacing.h"

namespace
{
// Waits, Ctrl+C or not, until the spacing since the write that began at
// llLastWrite has passed: a stop must still not bring the all-off setting
// closer to the one before than the controller takes.
void WaitOutSpacing(LONGLONG llLastWrite)
{
    for (DWORD dwLeftMs = WriteSpacingLeftMs(llLastWrite, CounterNow()); dwLeftMs != 0;
         dwLeftMs = WriteSpacingLeftMs(llLastWrite, CounterNow()))
        Sleep(dwLeftMs);
}

bool IsSet(HANDLE hEvent)
{
    return WaitForSingleObject(hEvent, 0) == WAIT_OBJECT_0;
}
}  // namespace

int PlayPattern(const std::vector<RumbleStep>& steps, WriteLevels pfnWrite, void* pCtx, HANDLE hStopEvent,
                SayLine pfnSay)
{
    DWORD dwTotalMs = 0;
    for (const RumbleStep& step : steps)
        dwTotalMs += step.dwHoldMs;
    pfnSay(L"Playing the test pattern (about " + std::to_wstring((dwTotalMs + 999) / 1000) + L" s; Ctrl+C stops it):");

    bool bWrote = false;
    LONGLONG llLastWrite = 0;  // when the last write began; valid once bWrote
    bool bTaken = false;       // a setting went through: the motors may have moved
    bool bRefused = false;
    std::wstring strRefusal;
    for (const RumbleStep& step : steps)
    {
        if (IsSet(hStopEvent))
            break;
        if (step.pszPhase != nullptr)
            pfnSay(std::wstring(L"  ") + step.pszPhase);
        if (bWrote)
            WaitOutSpacing(llLastWrite);
        llLastWrite = CounterNow();
        bWrote = true;
        if (!pfnWrite(step, pCtx, &strRefusal))
        {
            bRefused = true;
            break;
        }
        bTaken = true;
        WaitForSingleObject(hStopEvent, step.dwHoldMs);
    }

    const RumbleStep off = {0, 0, 0, 0, nullptr};
    if (bWrote)
        WaitOutSpacing(llLastWrite);
    std::wstring strOffFailure;
    const bool bOff = pfnWrite(off, pCtx, &strOffFailure);

    const std::wstring strLost =
        L"A vibration setting failed: the controller went away or refused it (" + strRefusal + L").";
    if (bTaken && !bOff)
    {
        if (bRefused)
            pfnSay(strLost);
        pfnSay(L"Turning every motor off failed (" + strOffFailure +
               L"): the motors may still be running. If the controller still vibrates, unplug it or switch it off.");
        return kExitMotorsMayRun;
    }
    if (bRefused && !bTaken)
    {
        // No setting of this run went through, so it says nothing of the
        // motors, whatever became of the all-off one.
        pfnSay(L"The controller refused the first vibration setting (" + strRefusal + L").");
        return kExitNothing;
    }
    if (bRefused)
    {
        pfnSay(strLost + L" Every motor is off.");
        return kExitNothing;
    }
    if (!bOff)
    {
        pfnSay(L"No setting was made, and the controller refused the one that turns every motor off (" +
               strOffFailure + L").");
        return kExitNothing;
    }
    pfnSay(IsSet(hStopEvent) ? L"Stopped: every motor is off." : L"Done: every motor is off.");
    return kExitOk;
}
