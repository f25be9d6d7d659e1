// The one clock of the tests, the fakes and the benchmarks: the performance
// counter, in its own ticks, and those ticks as milliseconds.
#pragma once

#include <windows.h>

inline LONGLONG QpcNow()
{
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

inline double QpcTicksPerMs()
{
    static const double dTicksPerMs = [] {
        LARGE_INTEGER li;
        QueryPerformanceFrequency(&li);
        return static_cast<double>(li.QuadPart) / 1000.0;
    }();
    return dTicksPerMs;
}

inline double QpcToMs(LONGLONG llTicks)
{
    return static_cast<double>(llTicks) / QpcTicksPerMs();
}
