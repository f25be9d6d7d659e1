// What both benchmarks measure with: the clock (qpc_clock.h), percentiles, the latency
// table's header, and the pace of the reports they send.
#pragma once

#include <windows.h>

#include <vector>

#include "qpc_clock.h"

// Reports this far apart never wait for the send worker's 10 ms spacing, so
// the latency is the hand-off's own.
const DWORD kLatencyReportGapMs = 12;

// The controller's fastest report rate while a trigger moves.
const double kBurstIntervalMs = 4.0;

// Milliseconds as performance-counter ticks (the clock: qpc_clock.h).
LONGLONG FromMs(double dMs);

struct Percentiles
{
    double dP50, dP99;
};
// samples must not be empty.
Percentiles Summarise(std::vector<double> samples);

// The header of the latency table.
void PrintPercentileHeader();

// A positive whole number, or nDefault when it is left out; -1 when it is
// not one.
long ParseCount(const char* pszArg, long nDefault);
