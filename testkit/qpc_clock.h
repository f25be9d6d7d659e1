// The one clock of the tests, the fakes and the benchmarks: the engine's own
// performance counter (write_spacing.h), in its ticks, and those ticks as
// milliseconds.
#pragma once

#include <windows.h>

#include "write_spacing.h"

inline LONGLONG QpcNow()
{
    return CounterNow();
}

inline double QpcTicksPerMs()
{
    return static_cast<double>(CounterTicksPerSecond()) / 1000.0;
}

inline double QpcToMs(LONGLONG llTicks)
{
    return static_cast<double>(llTicks) / QpcTicksPerMs();
}
