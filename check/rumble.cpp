#include "rumble.h"

#include <windows.h>
#include <xinput.h>

#include "check_options.h"
#include "console.h"
#include "reports.h"
#include "rumble_player.h"
#include "xinput_fallback.h"

namespace
{
bool WriteHidLevels(const RumbleStep& step, void* pCtx)
{
    BYTE byReport[kVibrationReportSize] = {};
    FillVibrationReport(byReport, static_cast<BYTE>(step.wMotor1), static_cast<BYTE>(step.wMotor2),
                        static_cast<BYTE>(step.wMotor3));
    return hid_write(static_cast<hid_device*>(pCtx), byReport, kVibrationReportSize) >= 0;
}

bool WritePadLevels(const RumbleStep& step, void* pCtx)
{
    XINPUT_VIBRATION vibration = {};
    vibration.wLeftMotorSpeed = step.wMotor1;
    vibration.wRightMotorSpeed = step.wMotor2;
    return XInputSetState(static_cast<DWORD>(reinterpret_cast<INT_PTR>(pCtx)), &vibration) == ERROR_SUCCESS;
}
}  // namespace

int Rumble(HidFindings* pFound)
{
    int nStatus = kExitNothing;
    if (pFound->hDevice != nullptr)
    {
        // Played even on a controller that cannot take it: its refusal is
        // what the person sees said.
        SayHidVerdict(*pFound);
        nStatus = PlayPattern(HidRumblePattern(), WriteHidLevels, pFound->hDevice, StopEvent(), Say);
        ReleaseHid(pFound);
    }
    else
    {
        ReleaseHid(pFound);
        const int nPad = SayPadVerdict();
        if (nPad != kNoGamepad)
            nStatus = PlayPattern(XInputRumblePattern(), WritePadLevels,
                                  reinterpret_cast<void*>(static_cast<INT_PTR>(nPad)), StopEvent(), Say);
        else
            Say(L"Nothing to rumble.");
    }
    MarkDone();
    return nStatus;
}
