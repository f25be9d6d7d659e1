#include "write_spacing.h"

#include "reports.h"

LONGLONG CounterNow()
{
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

LONGLONG CounterTicksPerSecond()
{
    // Fixed at boot, so read once.
    static const LONGLONG llFrequency = [] {
        LARGE_INTEGER li;
        QueryPerformanceFrequency(&li);
        return li.QuadPart;
    }();
    return llFrequency;
}

DWORD WriteSpacingLeftMs(LONGLONG llLastWrite, LONGLONG llNow)
{
    const LONGLONG llTicksPerSecond = CounterTicksPerSecond();
    const LONGLONG llLeft = llLastWrite + kWriteSpacingMs * llTicksPerSecond / 1000 - llNow;
    if (llLeft <= 0)
        return 0;
    // Rounded up, so that a wait never ends short of the spacing by a
    // fraction of a millisecond and costs another pass.
    return static_cast<DWORD>((llLeft * 1000 + llTicksPerSecond - 1) / llTicksPerSecond);
}
