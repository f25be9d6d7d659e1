#include "fake_xinput.h"

namespace
{
struct State
{
    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cv;
    fakexinput::Slot slots[XUSER_MAX_COUNT];
    fakexinput::Counters counters;

    State()
    {
        InitializeCriticalSection(&cs);
        InitializeConditionVariable(&cv);
    }
};

State& S()
{
    static State s;
    return s;
}

struct Lock
{
    Lock() { EnterCriticalSection(&S().cs); }
    ~Lock() { LeaveCriticalSection(&S().cs); }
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
    const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
    Lock lock;
    while (S().counters.nSetState < nCalls)
    {
        const ULONGLONG ullNow = GetTickCount64();
        if (ullNow >= ullDeadline)
            return false;
        SleepConditionVariableCS(&S().cv, &S().cs, static_cast<DWORD>(ullDeadline - ullNow));
    }
    return true;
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
    WakeAllConditionVariable(&S().cv);
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return ERROR_DEVICE_NOT_CONNECTED;
    return ERROR_SUCCESS;
}

}  // extern "C"
