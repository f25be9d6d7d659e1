/*
 * Plays a rumble pattern on one device: over HID when the findings hold an open one, otherwise on
 * an XInput pad if there is one. PlayPattern does the pacing, the stopping and the final all-off
 * setting; the two writers only turn a step into one device call and hand back its error text.
 */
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
bool WriteHidLevels(const RumbleStep& step, void* pCtx, std::wstring* pstrError)
{
    hid_device* hDevice = static_cast<hid_device*>(pCtx);
    BYTE byReport[kVibrationReportSize] = {};
    // The casts lose nothing with HidRumblePattern, whose levels stay within 0 to 0xFF; the XInput
    // pattern's would be cut.
    FillVibrationReport(byReport, static_cast<BYTE>(step.wMotor1), static_cast<BYTE>(step.wMotor2),
                        static_cast<BYTE>(step.wMotor3));
    if (hid_write(hDevice, byReport, kVibrationReportSize) >= 0)
        return true;
    // hid_error may return null, hence the fixed text.
    const wchar_t* pszError = hid_error(hDevice);
    *pstrError = pszError != nullptr ? WithoutClosingStop(pszError) : L"hid_write failed";
    return false;
}

bool WritePadLevels(const RumbleStep& step, void* pCtx, std::wstring* pstrError)
{
    XINPUT_VIBRATION vibration = {};
    vibration.wLeftMotorSpeed = step.wMotor1;
    vibration.wRightMotorSpeed = step.wMotor2;
    // Here pCtx is the pad's index itself, not an address, so null simply means pad 0 and must
    // never be dereferenced.
    const DWORD dwResult = XInputSetState(static_cast<DWORD>(reinterpret_cast<INT_PTR>(pCtx)), &vibration);
    if (dwResult == ERROR_SUCCESS)
        return true;
    *pstrError = SystemMessage(dwResult);
    return false;
}
}  // namespace

int Rumble(HidFindings* pFound)
{
    int nStatus = kExitNothing;
    if (pFound->hDevice != nullptr)
    {
        // Played even on a controller that cannot take it: its refusal is
        // what the person sees said. The verdict's status stands, as in the
        // listing.
        const int nVerdictStatus = SayHidVerdict(*pFound);
        nStatus = RunExitStatus(nVerdictStatus,
                                PlayPattern(HidRumblePattern(), WriteHidLevels, pFound->hDevice, StopEvent(), Say));
        // Only after PlayPattern returns, since its last write, the all-off one, still uses
        // hDevice.
        ReleaseHid(pFound);
    }
    else
    {
        ReleaseHid(pFound);
        const int nPad = SayPadVerdict();
        // Compared with kNoGamepad rather than 0, because 0 is a valid pad index.
        if (nPad != kNoGamepad)
            nStatus = PlayPattern(XInputRumblePattern(), WritePadLevels,
                                  reinterpret_cast<void*>(static_cast<INT_PTR>(nPad)), StopEvent(), Say);
        else
            Say(L"Nothing to rumble.");
    }
    MarkDone();
    return nStatus;
}
