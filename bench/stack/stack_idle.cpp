// Idle through Wine's HID stack: Quivex.exe with the controller open and
// still (its reader blocked in hid_read), beside the bare program with the
// controller open and its read blocked the same way (the floor), and set
// against the bare program doing nothing but a timed wait every 50 ms, as
// the reader's read slices did before it blocked in hid_read: what the old
// design cost, kept for comparison. All are whole processes, read from the
// kernel's per-thread scheduler figures: on-CPU time and the times a thread
// was put on a CPU. What the wineserver spends on their behalf is its own and
// not counted.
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
    // Each thread alive over the whole window, in the order the kernel
    // numbered them.
    std::vector<double> threadWakeupsPerSecond;
};

bool MeasureIdle(CStackBench& bench, const wchar_t* pszExe, DWORD dwMs, ProgramIdle* pIdle, std::string* pstrStall)
{
    if (!Pause(kSettleMs))
        return false;
    const size_t nBefore = bench.WriteCount();
    std::vector<ThreadSched> before, after;
    const bool bRead = bench.ReadProgramThreads(pszExe, &before);
    if (!Pause(dwMs))
        return false;
    if (!bRead || !bench.ReadProgramThreads(pszExe, &after))
    {
        char szStall[128];
        snprintf(szStall, sizeof(szStall), "cannot read %ls's scheduler figures from /proc", pszExe);
        *pstrStall = szStall;
        return false;
    }
    std::vector<ThreadSched> perThread;
    const ThreadSched used = ThreadSchedBetween(before, after, &perThread);
    for (const ThreadSched& thread : perThread)
        pIdle->threadWakeupsPerSecond.push_back(static_cast<double>(thread.llRuns) * 1000.0 / dwMs);
    pIdle->dCpuPercent = 100.0 * static_cast<double>(used.llCpuNs) / (dwMs * 1e6);
    pIdle->dWakeupsPerSecond = static_cast<double>(used.llRuns) * 1000.0 / dwMs;
    pIdle->nWrites = bench.WriteCount() - nBefore;
    return true;
}

// A ratio, or nothing beside a figure of 0.
std::string Times(double dFigure, double dOf)
{
    char szRatio[32] = "-";
    if (dOf > 0)
        snprintf(szRatio, sizeof(szRatio), "%.2f", dFigure / dOf);
    return szRatio;
}

void PrintIdle(const char* pszName, const ProgramIdle& idle, const ProgramIdle& oldSlice)
{
    printf("%-44s %10.4f %8s %10.1f %8s\n", pszName, idle.dCpuPercent,
           Times(idle.dCpuPercent, oldSlice.dCpuPercent).c_str(), idle.dWakeupsPerSecond,
           Times(idle.dWakeupsPerSecond, oldSlice.dWakeupsPerSecond).c_str());
}

// Quivex.exe makes its window thread first, the reader when the window
// opens, the send worker when the reader has the device open: three threads
// in that order, unless Wine added one of its own.
std::string ThreadList(const std::vector<double>& wakeups, bool bQuivex)
{
    static const char* const kNames[] = {"window thread ", "reader ", "send worker "};
    const bool bNamed = bQuivex && wakeups.size() == 3;
    std::string strList;
    for (size_t i = 0; i < wakeups.size(); ++i)
    {
        char szOne[48];
        snprintf(szOne, sizeof(szOne), "%s%s%.1f", strList.empty() ? "" : ", ", bNamed ? kNames[i] : "", wakeups[i]);
        strList += szOne;
    }
    return strList;
}
}  // namespace

int RunStackIdle(CStackBench& bench, DWORD dwMs, StackSummary* pSummary)
{
    ProgramIdle floor = {}, oldSlice = {}, idle = {};
    std::string strStall;
    const auto measure = [&](const wchar_t* pszExe, ProgramIdle* pIdle) {
        return [&bench, pszExe, dwMs, pIdle](const LaunchedProgram&, std::string* pstrMeasureStall) {
            return MeasureIdle(bench, pszExe, dwMs, pIdle, pstrMeasureStall);
        };
    };
    // The bare echo opens the controller and answers the reports that wait
    // for its first write; after that nothing comes and its read stays
    // blocked.
    if (!bench.WithProgram(kBareExe, L"echo", true, measure(kBareExe, &floor), &strStall) ||
        !bench.WithProgram(kBareExe, L"wait", false, measure(kBareExe, &oldSlice), &strStall) ||
        !bench.WithProgram(kQuivexExe, L"", true, measure(kQuivexExe, &idle), &strStall))
        return Failed(strStall);

    printf("\nidle through Wine's HID stack over %.0f s, the controller attached and still: %zu writes\n",
           dwMs / 1000.0, idle.nWrites);
    // The blocked read costs the bare program nothing at all, so the old
    // slice is what the others are set against.
    printf("%-44s %10s %8s %10s %8s\n", "whole process", "CPU %", "x slice", "wake-ups/s", "x slice");
    PrintIdle("bare program, controller open, read blocked", floor, oldSlice);
    PrintIdle("Quivex.exe, controller open, no reports", idle, oldSlice);
    PrintIdle("bare timed wait every 50 ms (the old slice)", oldSlice, oldSlice);
    printf("wake-ups/s per thread, in the order made: Quivex.exe %s; bare program %s\n",
           ThreadList(idle.threadWakeupsPerSecond, true).c_str(),
           ThreadList(floor.threadWakeupsPerSecond, false).c_str());

    char szReader[48] = "";
    if (idle.threadWakeupsPerSecond.size() == 3)
        snprintf(szReader, sizeof(szReader), ", the reader %.1f", idle.threadWakeupsPerSecond[1]);
    char szSummary[200];
    snprintf(szSummary, sizeof(szSummary), "idle %.3f%% of a core and %.1f wake-ups/s (%s x and %s x the old slice)%s",
             idle.dCpuPercent, idle.dWakeupsPerSecond, Times(idle.dCpuPercent, oldSlice.dCpuPercent).c_str(),
             Times(idle.dWakeupsPerSecond, oldSlice.dWakeupsPerSecond).c_str(), szReader);
    pSummary->strIdle = szSummary;
    return 0;
}
