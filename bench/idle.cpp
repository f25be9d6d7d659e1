// The cost of an idle engine in HID mode: wake-ups a second and the
// process's CPU time, against the same process with nothing running and a
// bare thread that wakes as often.
#include <cstdio>

#include "bench.h"
#include "engine.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"

namespace
{
struct IdleFigures
{
    double dSeconds;
    double dWakeupsPerSecond;
    double dCpuPercent;       // of one core, whole process; -1 when unknown
    double dFloorPercent;     // a bare thread waking as often, with a timed wait
    double dBaselinePercent;  // the same process with nothing running
};

double CpuPercentOver(DWORD dwMs)
{
    const long long llCpu0 = ProcessCpuNs();
    Sleep(dwMs);
    const long long llCpu1 = ProcessCpuNs();
    return (llCpu0 < 0 || llCpu1 < 0) ? -1 : 100.0 * (llCpu1 - llCpu0) / (dwMs * 1e6);
}

// The platform's own price of a periodic wake: a thread that does nothing but
// wait kSliceMs on an event that is never set, as the reader's read slices
// did before it blocked in hid_read. Kept beside the figures for comparison.
const DWORD kSliceMs = 50;
volatile LONG g_nStopTicker = 0;
DWORD WINAPI Ticker(LPVOID pParam)
{
    HANDLE hNever = static_cast<HANDLE>(pParam);
    while (InterlockedCompareExchange(&g_nStopTicker, 0, 0) == 0)
        WaitForSingleObject(hNever, kSliceMs);
    return 0;
}

IdleFigures MeasureIdle(DWORD dwMs)
{
    IdleFigures f = {};
    f.dSeconds = dwMs / 1000.0;
    f.dBaselinePercent = CpuPercentOver(dwMs);

    HANDLE hNever = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hTicker = CreateThread(nullptr, 0, Ticker, hNever, 0, nullptr);
    if (hNever == nullptr || hTicker == nullptr)
        Stalled("the idle floor's thread could not be started");
    Sleep(200);
    f.dFloorPercent = CpuPercentOver(dwMs);
    InterlockedExchange(&g_nStopTicker, 1);
    if (WaitForSingleObject(hTicker, kWaitMs) != WAIT_OBJECT_0)
        Stalled("the idle floor's thread did not end within %lu ms", kWaitMs);
    CloseHandle(hTicker);
    CloseHandle(hNever);

    fakehid::Reset();
    fakehid::Plug();
    HANDLE hReader = StartEngine();
    WaitForPendingRead();
    Sleep(500);

    const int nReads0 = fakehid::GetCounters().nReadCalls;
    const int nWrites0 = fakehid::GetCounters().nWriteCalls;
    f.dCpuPercent = CpuPercentOver(dwMs);
    const fakehid::Counters c = fakehid::GetCounters();
    StopEngine(hReader);

    // Each read call is one wake of the reader; each write one of the sender.
    f.dWakeupsPerSecond = ((c.nReadCalls - nReads0) + (c.nWriteCalls - nWrites0)) / f.dSeconds;
    return f;
}
}  // namespace

int RunIdle(DWORD dwMs)
{
    const IdleFigures idle = MeasureIdle(dwMs);
    printf("\nidle in HID mode over %.0f s: %.1f wake-ups/s\n", idle.dSeconds, idle.dWakeupsPerSecond);
    if (idle.dCpuPercent >= 0)
    {
        printf("%-44s %10s %8s\n", "process CPU, % of one core", "percent", "x floor");
        printf("%-44s %10.4f %8s\n", "nothing running (baseline)", idle.dBaselinePercent, "");
        printf("%-44s %10.4f %8s\n", "bare timed wait every 50 ms (floor)", idle.dFloorPercent, "1.00");
        printf("%-44s %10.4f %8.2f\n", "idle engine in HID mode", idle.dCpuPercent,
               idle.dCpuPercent / idle.dFloorPercent);
    }
    else
        printf("process CPU not measurable here\n");
    return 0;
}
