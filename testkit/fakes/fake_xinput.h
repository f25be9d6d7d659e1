// Four scriptable XInput pad slots behind XInput's own function names.
#pragma once

#include <windows.h>
#include <xinput.h>

#include <vector>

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

// One call the program made, as the virtual controller logs it.
struct Call
{
    const char* pszName;  // "XInputGetState", "XInputGetCapabilities" or "XInputSetState"
    DWORD dwUser;
    DWORD dwResult;
    const XINPUT_GAMEPAD* pGamepad;     // XInputGetState that succeeded, else null
    const XINPUT_CAPABILITIES* pCaps;   // XInputGetCapabilities that succeeded, else null
    const XINPUT_VIBRATION* pVibration; // XInputSetState, else null
};
// Called for every call, with the fake's lock held. Null to stop.
using Observer = void (*)(const Call& call);
void SetObserver(Observer pfnObserver);

// Another XInput that answers the calls instead of the slots (the system's,
// for pads beneath Wine's HID stack); counted and observed all the same.
// Null to answer from the slots again.
struct Source
{
    DWORD(WINAPI* pfnGetState)(DWORD, XINPUT_STATE*);
    DWORD(WINAPI* pfnGetCapabilities)(DWORD, DWORD, XINPUT_CAPABILITIES*);
    DWORD(WINAPI* pfnSetState)(DWORD, XINPUT_VIBRATION*);
};
void SetSource(const Source* pSource);

// GetTickCount64 at each XInputSetState call, in order.
std::vector<ULONGLONG> GetSetStateTimes();

// Waits until XInputSetState has been called at least nCalls times in all.
bool WaitForSetState(int nCalls, DWORD dwTimeoutMs);
}  // namespace fakexinput
