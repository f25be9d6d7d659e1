/*
 * Picks the lowest-numbered connected pad that IsDrivableGamepad accepts, then drives its motors
 * from its own input, one step per call. The caller keeps the index between calls; nothing is
 * stored here.
 */
#include "xinput_fallback.h"

#include "engine.h"

int FindXInputGamepad()
{
    for (DWORD dwUser = 0; dwUser < XUSER_MAX_COUNT; ++dwUser)
    {
        XINPUT_STATE state;
        ZeroMemory(&state, sizeof(state));
        if (XInputGetState(dwUser, &state) != ERROR_SUCCESS)
            continue;

        XINPUT_CAPABILITIES caps;
        ZeroMemory(&caps, sizeof(caps));
        if (XInputGetCapabilities(dwUser, XINPUT_FLAG_GAMEPAD, &caps) == ERROR_SUCCESS && IsDrivableGamepad(caps))
            return static_cast<int>(dwUser);
    }
    return kNoGamepad;
}

bool PollXInputGamepad(int nPad)
{
    XINPUT_VIBRATION vibration;
    ZeroMemory(&vibration, sizeof(vibration));

    // Passed uncleared: a successful query fills the whole record.
    XINPUT_STATE state;
    // The sign is tested first: kNoGamepad cast to DWORD would be 0xFFFFFFFF, which is no valid
    // user index.
    if (nPad < 0 || XInputGetState(static_cast<DWORD>(nPad), &state) != ERROR_SUCCESS)
        return false;

    if (IsGamepadActive(state.Gamepad))
    {
        vibration.wLeftMotorSpeed = 0xFFFF;
        vibration.wRightMotorSpeed = 0xFFFF;
    }
    // Sent on idle steps too: the zeroed record is what stops the motors after a release.
    XInputSetState(static_cast<DWORD>(nPad), &vibration);

    Sleep(kXInputPollMs);
    return true;
}

void StopXInputGamepad(int nPad)
{
    XINPUT_VIBRATION vibration;
    ZeroMemory(&vibration, sizeof(vibration));
    XInputSetState(static_cast<DWORD>(nPad), &vibration);
}
