#include "fake_xinput.h"

#include "fake_state.h"

namespace
{
struct State : fakes::GuardedState
{
    fakexinput::Slot slots[XUSER_MAX_COUNT];
    fakexinput::Counters counters;
    fakexinput::Observer pfnObserver = nullptr;
    const fakexinput::Source* pSource = nullptr;
    std::vector<ULONGLONG> setStateTimes;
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

// Called with the lock held; returns dwResult.
DWORD Observe(const fakexinput::Call& call)
{
    if (S().pfnObserver != nullptr)
        S().pfnObserver(call);
    return call.dwResult;
}
}  // namespace

namespace fakexinput
{
void Reset()
{
    Lock lock;
    for (Slot& slot : S().slots)
        slot = Slot();
    S().counters = Counters();
    S().setStateTimes.clear();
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

void SetSource(const Source* pSource)
{
    Lock lock;
    S().pSource = pSource;
}

void SetObserver(Observer pfnObserver)
{
    Lock lock;
    S().pfnObserver = pfnObserver;
}

Counters GetCounters()
{
    Lock lock;
    return S().counters;
}

std::vector<ULONGLONG> GetSetStateTimes()
{
    Lock lock;
    return S().setStateTimes;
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
    if (S().pSource != nullptr)
    {
        const DWORD dwResult = S().pSource->pfnGetState(dwUserIndex, pState);
        return Observe({"XInputGetState", dwUserIndex, dwResult, dwResult == ERROR_SUCCESS ? &pState->Gamepad : nullptr,
                        nullptr, nullptr});
    }
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return Observe({"XInputGetState", dwUserIndex, ERROR_DEVICE_NOT_CONNECTED, nullptr, nullptr, nullptr});
    pState->dwPacketNumber = static_cast<DWORD>(S().counters.nGetState);
    pState->Gamepad = S().slots[dwUserIndex].gamepad;
    return Observe({"XInputGetState", dwUserIndex, ERROR_SUCCESS, &pState->Gamepad, nullptr, nullptr});
}

DWORD WINAPI XInputGetCapabilities(DWORD dwUserIndex, DWORD dwFlags, XINPUT_CAPABILITIES* pCaps)
{
    Lock lock;
    ++S().counters.nGetCapabilities;
    if (S().pSource != nullptr)
    {
        const DWORD dwResult = S().pSource->pfnGetCapabilities(dwUserIndex, dwFlags, pCaps);
        return Observe({"XInputGetCapabilities", dwUserIndex, dwResult, nullptr,
                        dwResult == ERROR_SUCCESS ? pCaps : nullptr, nullptr});
    }
    if (dwUserIndex >= XUSER_MAX_COUNT || !S().slots[dwUserIndex].bConnected)
        return Observe({"XInputGetCapabilities", dwUserIndex, ERROR_DEVICE_NOT_CONNECTED, nullptr, nullptr, nullptr});
    pCaps->Type = S().slots[dwUserIndex].byType;
    pCaps->SubType = S().slots[dwUserIndex].bySubType;
    return Observe({"XInputGetCapabilities", dwUserIndex, ERROR_SUCCESS, nullptr, pCaps, nullptr});
}

DWORD WINAPI XInputSetState(DWORD dwUserIndex, XINPUT_VIBRATION* pVibration)
{
    Lock lock;
    ++S().counters.nSetState;
    S().setStateTimes.push_back(GetTickCount64());
    S().counters.lastVibration = *pVibration;
    S().counters.nLastSetUser = static_cast<int>(dwUserIndex);
    WakeAllConditionVariable(&S().cvChanged);
    if (S().pSource != nullptr)
        return Observe({"XInputSetState", dwUserIndex, S().pSource->pfnSetState(dwUserIndex, pVibration), nullptr,
                        nullptr, pVibration});
    const bool bConnected = dwUserIndex < XUSER_MAX_COUNT && S().slots[dwUserIndex].bConnected;
    return Observe({"XInputSetState", dwUserIndex, static_cast<DWORD>(bConnected ? ERROR_SUCCESS : ERROR_DEVICE_NOT_CONNECTED), nullptr,
                    nullptr, pVibration});
}

}  // extern "C"
