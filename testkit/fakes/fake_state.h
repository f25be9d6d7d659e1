#pragma once

// The lock and the "something changed" condition that every fake's state
// carries, and the wait that tests make on them.

#include <windows.h>

namespace fakes
{
class ScopedLock
{
public:
    explicit ScopedLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~ScopedLock() { LeaveCriticalSection(&m_cs); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

// Lives for the whole process (a function-local static in each fake), so
// the lock is never deleted while a leftover thread may still take it.
struct GuardedState
{
    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cvChanged;  // for waiting tests: the counters moved

    GuardedState()
    {
        InitializeCriticalSection(&cs);
        InitializeConditionVariable(&cvChanged);
    }
    GuardedState(const GuardedState&) = delete;
    GuardedState& operator=(const GuardedState&) = delete;

    // Called with cs held; sleeps on cvChanged until done() holds or the
    // time is up.
    template <class Done>
    bool WaitLocked(Done done, DWORD dwTimeoutMs)
    {
        const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
        while (!done())
        {
            const ULONGLONG ullNow = GetTickCount64();
            if (ullNow >= ullDeadline)
                return false;
            SleepConditionVariableCS(&cvChanged, &cs, static_cast<DWORD>(ullDeadline - ullNow));
        }
        return true;
    }
};
}  // namespace fakes
