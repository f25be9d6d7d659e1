// Idle through Wine's HID stack: Quivex.exe with the controller open and
// still (its reader in 50 ms read slices), against the bare program doing
// nothing but a timed wait every 50 ms. Both are whole processes, read from
// the kernel's per-thread scheduler figures: on-CPU time and the times a
// thread was put on a CPU. What the wineserver spends on their behalf is its
// own and not counted.
#include <cstdio>

#include "measure.h"
#include "stack_bench.h"

namespace
{
// A program just started, or just done with the reports that opened it,
// is still settling.
const DWORD kSettleMs = 1000;

struct ProgramIdle
{
    double dCpuPercent;  // of one core
    double dWakeupsPerSecond;
    size_t nWrites;
};

bool MeasureIdle(CStackBench& bench, const wchar_t* pszExe, DWORD dwMs, ProgramIdle* pIdle, std::string* pstrStall)
{
    if (!Pause(kSettleMs))
        return false;
    const size_t nBefore = bench.WriteCount();
    long long llCpu0 = 0, llRuns0 = 0, llCpu1 = 0, llRuns1 = 0;
    const bool bRead = bench.ReadProgramUse(pszExe, &llCpu0, &llRuns0);
    if (!Pause(dwMs))
        return false;
    if (!bRead || !bench.ReadProgramUse(pszExe, &llCpu1, &llRuns1))
    {
        char szStall[128];
        snprintf(szStall, sizeof(szStall), "cannot read %ls's scheduler figures from /proc", pszExe);
        *pstrStall = szStall;
        return false;
    }
    pIdle->dCpuPercent = 100.0 * static_cast<double>(llCpu1 - llCpu0) / (dwMs * 1e6);
    pIdle->dWakeupsPerSecond = static_cast<double>(llRuns1 - llRuns0) * 1000.0 / dwMs;
    pIdle->nWrites = bench.WriteCount() - nBefore;
    return true;
}
}  // namespace

int RunStackIdle(CStackBench& bench, DWORD dwMs, StackSummary* pSummary)
{
    ProgramIdle floor = {}, idle = {};
    std::string strStall;
    const auto measure = [&](const wchar_t* pszExe, ProgramIdle* pIdle) {
        return [&bench, pszExe, dwMs, pIdle](const LaunchedProgram&, std::string* pstrMeasureStall) {
            return MeasureIdle(bench, pszExe, dwMs, pIdle, pstrMeasureStall);
        };
    };
    if (!bench.WithProgram(kBareExe, L"wait", false, measure(kBareExe, &floor), &strStall) ||
        !bench.WithProgram(kQuivexExe, L"", true, measure(kQuivexExe, &idle), &strStall))
        return Failed(strStall);

    printf("\nidle through Wine's HID stack over %.0f s, the controller attached and still: %zu writes\n",
           dwMs / 1000.0, idle.nWrites);
    printf("%-44s %10s %8s %10s %8s\n", "whole process", "CPU %", "x floor", "wake-ups/s", "x floor");
    printf("%-44s %10.4f %8s %10.1f %8s\n", "bare timed wait every 50 ms (floor)", floor.dCpuPercent, "1.00",
           floor.dWakeupsPerSecond, "1.00");
    printf("%-44s %10.4f %8.2f %10.1f %8.2f\n", "Quivex.exe, controller open, no reports", idle.dCpuPercent,
           idle.dCpuPercent / floor.dCpuPercent, idle.dWakeupsPerSecond,
           idle.dWakeupsPerSecond / floor.dWakeupsPerSecond);

    char szSummary[160];
    snprintf(szSummary, sizeof(szSummary), "idle %.3f%% of a core (%.2f x the bare wait), %.1f wake-ups/s (%.2f x)",
             idle.dCpuPercent, idle.dCpuPercent / floor.dCpuPercent, idle.dWakeupsPerSecond,
             idle.dWakeupsPerSecond / floor.dWakeupsPerSecond);
    pSummary->strIdle = szSummary;
    return 0;
}
