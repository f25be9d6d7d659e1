// What the engine benchmark's modes share: the floor that each figure is set
// against, the burst feeding, and the engine started and stopped through the
// test kit's harness (the clock and percentiles are in measure.h). Each mode
// is a file of its own and prints its own figures.
#pragma once

#include <windows.h>

#include <vector>

#include "measure.h"

// kWaitMs: a stall is a hang, not a slow moment; the run ends with a message.
#include "engine_harness.h"

// Ends the run with "engine_bench: " and the printf-style message on stderr,
// and status 1: a wait that stalled, a thread that could not be made, or a
// figure that cannot be taken here.
[[noreturn]] void Stalled(const char* pszFormat, ...);

// The floor: one thread woken by an arriving item sets an auto-reset event
// and another wakes on it. Items kLatencyReportGapMs apart, each sample the
// wake's delay; or, with dBurstIntervalMs, at that rate on deadlines (a late
// one goes out at once, so that the rate holds), with the process's CPU time
// per item, sleeping and feeding included, in *pdCpuUsPerReport (-1 when
// unknown).
std::vector<double> MeasureHandOff(int nSamples, double dBurstIntervalMs = 0, double* pdCpuUsPerReport = nullptr);

// Pushes reports every kBurstIntervalMs on deadlines (a late one goes out at
// once, so the rate holds), while *pnFeed is set; returns the number pushed.
// pnStop ends it; a null pnStop ends after nReports.
int FeedAtBurstRate(int nReports, volatile LONG* pnStop, volatile LONG* pnFeed);

// The engine, started and stopped as the window does (the test kit's
// harness); a stop that stalls ends the run.
HANDLE StartEngine();
void StopEngine(HANDLE hReader);
void WaitForPendingRead();

// The modes: each measures and prints its figures; the status is the
// program's.
int RunLatency(int nSamples);
int RunStopLatency(int nSamples);
int RunBurst(int nReports);
int RunIdle(DWORD dwMs);
int RunSoak(double dMinutes);
int RunRandom(int nReports);
