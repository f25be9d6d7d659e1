// Four scriptable XInput pad slots behind XInput's own function names.
#pragma once

#include <windows.h>
#include <xinput.h>

namespace fakexinput
{
struct Slot
{
    bool bConnected = false;
    BYTE byType = XINPUT_DEVTYPE_GAMEPAD;
    BYTE bySubType = XINPUT_DEVSUBTYPE_GAMEPAD;
    XINPUT_GAMEPAD gamepad = {};
};

struct Counters
{
    int nGetState = 0;
    int nGetCapabilities = 0;
    int nSetState = 0;
    XINPUT_VIBRATION lastVibration = {};
    int nLastSetUser = -1;
};

void Reset();  // all four slots empty, counters zero
void SetSlot(DWORD dwUser, const Slot& slot);
void SetGamepad(DWORD dwUser, const XINPUT_GAMEPAD& gamepad);
void Disconnect(DWORD dwUser);
Counters GetCounters();

// Waits until XInputSetState has been called at least nCalls times in all.
bool WaitForSetState(int nCalls, DWORD dwTimeoutMs);
}  // namespace fakexinput
