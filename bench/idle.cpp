// The cost of an idle engine in HID mode, from the kernel's scheduler
// figures: the wake-ups of the reader and the send worker, and the whole
// process's CPU time and wake-ups against the same process with nothing
// running (the floor). Beside them, a bare thread that waits 50 ms over and
// over, as the reader's read slices did before it blocked in hid_read: what
// the old design cost, kept for comparison.
#include <cstdio>

#include "bench.h"
#include "engine.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"

namespace
{
// Whole process, over a window; -1 when the scheduler figures cannot be read.
struct ProcessUse
{
    double dCpuPercent;  // of one core
    double dWakeupsPerSecond;
};

struct IdleFigures
{
    double dSeconds;
    ProcessUse floor;     // nothing running
    ProcessUse oldSlice;  // a bare thread in 50 ms timed waits
    ProcessUse engine;
    // The engine's own threads, -1 when they were not found.
    double dReaderWakeupsPerSecond;
    double dSenderWakeupsPerSecond;
    size_t nEngineThreads;
    int nReadsStarted;
    int nWrites;
};

ProcessUse UseBetween(const std::vector<ThreadSched>& before, const std::vector<ThreadSched>& after, double dSeconds)
{
    if (before.empty() || after.empty())
        return {-1, -1};
    const ThreadSched used = ThreadSchedBetween(before, after);
    return {100.0 * static_cast<double>(used.llCpuNs) / (dSeconds * 1e9), static_cast<double>(used.llRuns) / dSeconds};
}

ProcessUse UseOver(DWORD dwMs)
{
    std::vector<ThreadSched> before, after;
    ProcessThreadSchedFigures(&before);
    Sleep(dwMs);
    ProcessThreadSchedFigures(&after);
    return UseBetween(before, after, dwMs / 1000.0);
}

const ThreadSched* FindThread(const std::vector<ThreadSched>& threads, long nTid)
{
    for (const ThreadSched& thread : threads)
        if (thread.nTid == nTid)
            return &thread;
    return nullptr;
}

double WakeupsPerSecond(const ThreadSched* pBefore, const ThreadSched* pAfter, double dSeconds)
{
    return pBefore != nullptr && pAfter != nullptr ? static_cast<double>(pAfter->llRuns - pBefore->llRuns) / dSeconds
                                                   : -1;
}

const DWORD kOldSliceMs = 50;
volatile LONG g_nStopTicker = 0;
DWORD WINAPI Ticker(LPVOID pParam)
{
    HANDLE hNever = static_cast<HANDLE>(pParam);
    while (InterlockedCompareExchange(&g_nStopTicker, 0, 0) == 0)
        WaitForSingleObject(hNever, kOldSliceMs);
    return 0;
}

IdleFigures MeasureIdle(DWORD dwMs)
{
    IdleFigures f = {};
    f.dSeconds = dwMs / 1000.0;
    f.floor = UseOver(dwMs);

    HANDLE hNever = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hTicker = CreateThread(nullptr, 0, Ticker, hNever, 0, nullptr);
    if (hNever == nullptr || hTicker == nullptr)
        Stalled("the old slice's thread could not be started");
    Sleep(200);
    f.oldSlice = UseOver(dwMs);
    InterlockedExchange(&g_nStopTicker, 1);
    if (WaitForSingleObject(hTicker, kWaitMs) != WAIT_OBJECT_0)
        Stalled("the old slice's thread did not end within %lu ms", kWaitMs);
    CloseHandle(hTicker);
    CloseHandle(hNever);

    std::vector<ThreadSched> beforeStart, before, after;
    ProcessThreadSchedFigures(&beforeStart);
    fakehid::Reset();
    fakehid::Plug();
    HANDLE hReader = StartEngine();
    WaitForPendingRead();
    Sleep(500);

    const fakehid::Counters c0 = fakehid::GetCounters();
    ProcessThreadSchedFigures(&before);
    Sleep(dwMs);
    ProcessThreadSchedFigures(&after);
    const fakehid::Counters c1 = fakehid::GetCounters();
    StopEngine(hReader);

    f.engine = UseBetween(before, after, f.dSeconds);
    f.nReadsStarted = c1.nReadCalls - c0.nReadCalls;
    f.nWrites = c1.nWriteCalls - c0.nWriteCalls;
    // The engine's threads are those that came with its start. The reader
    // makes the send worker once the device is open, so it has the lower id.
    std::vector<long> engineTids;
    for (const ThreadSched& thread : before)
        if (!beforeStart.empty() && FindThread(beforeStart, thread.nTid) == nullptr)
            engineTids.push_back(thread.nTid);
    f.nEngineThreads = engineTids.size();
    f.dReaderWakeupsPerSecond = -1;
    f.dSenderWakeupsPerSecond = -1;
    if (engineTids.size() == 2)
    {
        f.dReaderWakeupsPerSecond =
            WakeupsPerSecond(FindThread(before, engineTids[0]), FindThread(after, engineTids[0]), f.dSeconds);
        f.dSenderWakeupsPerSecond =
            WakeupsPerSecond(FindThread(before, engineTids[1]), FindThread(after, engineTids[1]), f.dSeconds);
    }
    return f;
}

// A ratio, or nothing beside a figure of 0.
void PrintRatio(double dFigure, double dOf)
{
    if (dOf > 0)
        printf(" %8.2f", dFigure / dOf);
    else
        printf(" %8s", "-");
}

void PrintUse(const char* pszName, const ProcessUse& use, const ProcessUse& floor)
{
    printf("%-44s %10.4f", pszName, use.dCpuPercent);
    PrintRatio(use.dCpuPercent, floor.dCpuPercent);
    printf(" %10.1f", use.dWakeupsPerSecond);
    PrintRatio(use.dWakeupsPerSecond, floor.dWakeupsPerSecond);
    printf("\n");
}
}  // namespace

int RunIdle(DWORD dwMs)
{
    const IdleFigures idle = MeasureIdle(dwMs);
    if (idle.engine.dCpuPercent < 0 || idle.floor.dCpuPercent < 0 || idle.oldSlice.dCpuPercent < 0)
        Stalled("the kernel's scheduler figures (/proc through Wine's Z: drive) cannot be read here");
    printf("\nidle in HID mode over %.0f s: ", idle.dSeconds);
    if (idle.dReaderWakeupsPerSecond >= 0 && idle.dSenderWakeupsPerSecond >= 0)
        printf("reader %.1f wake-ups/s, send worker %.1f", idle.dReaderWakeupsPerSecond, idle.dSenderWakeupsPerSecond);
    else
        printf("the engine's threads not told apart (%zu came with its start)", idle.nEngineThreads);
    printf(" (reads started %d, writes %d)\n", idle.nReadsStarted, idle.nWrites);
    printf("%-44s %10s %8s %10s %8s\n", "whole process", "CPU %", "x floor", "wake-ups/s", "x floor");
    PrintUse("nothing running (floor)", idle.floor, idle.floor);
    PrintUse("idle engine in HID mode", idle.engine, idle.floor);
    PrintUse("bare timed wait every 50 ms (the old slice)", idle.oldSlice, idle.floor);
    return 0;
}
