#include "fake_xinput.h"

#include "fake_state.h"

namespace
{
struct State : fakes::GuardedState
{
    fakexinput::Slot slots[XUSER_MAX_COUNT];
    fakexinput::Counters counters;
};

State& S()
{
    static State s;
    return s;
}

struct Lock : fakes::ScopedLock
{
    Lock() : ScopedLock(S().cs) {}
};
}  // namespace

namespace fakexinput
{
void Reset()
{
    Lock lock;
    for (Slot& slot : S().slots)
        slot = Slot();
    S().counters = Counters();
}

void SetSlot(DWORD dwUser, const Slot& slot)
{
    Lock lock;
    S().slots[dwUser] = slot;
}

void SetGamepad(DWORD dwUser, const XINPUT_GAMEPAD& gamepad)
{
    Lock lock;
    S().slots[dwUser].gamepad = gamepad;
}

void Disconnect(DWORD dwUser)
{
    Lock lock;
    S().slots[dwUser].bConnected = false;
}

Counters GetCounters()
{
    Lock lock;
    return S().counters;
}

bool WaitForSetState(int nCalls, DWORD dwTimeoutMs)
{
    Lock lock;
    return S().WaitLocked([&] { return S().counters.nSetState >= nCalls; }, dwTimeoutMs);
}
}  // namespace fakexinput

extern "C" {

DWORD WINAPI XInputGetState(DWORD dwUserIndex, XINPUT_STATE* pState)
{
    Lock lock;
    ++S().counters.nGetState;
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return ERROR_DEVICE_NOT_CONNECTED;
    pState->dwPacketNumber = static_cast<DWORD>(S().counters.nGetState);
    pState->Gamepad = S().slots[dwUserIndex].gamepad;
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputGetCapabilities(DWORD dwUserIndex, DWORD /*dwFlags*/, XINPUT_CAPABILITIES* pCaps)
{
    Lock lock;
    ++S().counters.nGetCapabilities;
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return ERROR_DEVICE_NOT_CONNECTED;
    pCaps->Type = S().slots[dwUserIndex].byType;
    pCaps->SubType = S().slots[dwUserIndex].bySubType;
    return ERROR_SUCCESS;
}

DWORD WINAPI XInputSetState(DWORD dwUserIndex, XINPUT_VIBRATION* pVibration)
{
    Lock lock;
    ++S().counters.nSetState;
    S().counters.lastVibration = *pVibration;
    S().counters.nLastSetUser = static_cast<int>(dwUserIndex);
    WakeAllConditionVariable(&S().cvChanged);
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return ERROR_DEVICE_NOT_CONNECTED;
    return ERROR_SUCCESS;
}

}  // extern "C"
