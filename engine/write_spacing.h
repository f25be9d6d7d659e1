// The spacing between vibration writes (kWriteSpacingMs), timed on the
// performance counter: GetTickCount moves in 10 to 16 ms steps, as coarse as
// the spacing itself. The send worker and QuivexCheck's rumble test both
// pace their writes with it.
#pragma once

#include <windows.h>

// The performance counter now, and its ticks per second.
LONGLONG CounterNow();
LONGLONG CounterTicksPerSecond();

// Whole milliseconds, rounded up, until kWriteSpacingMs have passed since the
// write that began at llLastWrite, as of llNow (both CounterNow() values);
// 0 once they have.
DWORD WriteSpacingLeftMs(LONGLONG llLastWrite, LONGLONG llNow);
