// The soak: a long stream of reports with an unplug every 30 s, the engine
// stopped, counted and started again at the end of each period.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"

namespace
{
struct Feeder
{
    volatile LONG nStop = 0;
    volatile LONG nFeed = 1;  // clear while the controller is unplugged or the engine restarts
};

DWORD WINAPI SoakFeeder(LPVOID pParam)
{
    Feeder* p = static_cast<Feeder*>(pParam);
    FeedAtBurstRate(0, &p->nStop, &p->nFeed);
    return 0;
}

struct SoakPeriod
{
    long nHandles;
    long long llPrivateKiB;
    int nReports;
    double dWritesPerSecond;
    double dCpuUsPerReport;
    double dStopMs;
};

void PrintSoakPeriod(const char* pszLabel, const SoakPeriod& p)
{
    printf("%-10s %8ld %12lld %9d %10.1f %12.2f %9.2f\n", pszLabel, p.nHandles, p.llPrivateKiB, p.nReports,
           p.dWritesPerSecond, p.dCpuUsPerReport, p.dStopMs);
}
}  // namespace

// Each 30 s period: the engine runs with reports streaming, the controller is
// unplugged halfway and plugged back once the engine has closed it, and at
// the end the engine is stopped (the stop timed, reports still streaming),
// counted while stopped, and started again. The fake forgets its records at each stop, so that the memory
// figure is the engine's and the runtime's, not the fake's growing logs.
int RunSoak(double dMinutes)
{
    const DWORD kPeriodMs = 30000;
    const int nPeriods = std::max(1, static_cast<int>(std::lround(dMinutes * 60000 / kPeriodMs)));
    printf("soak: %d periods of 30 s, reports every %.0f ms, an unplug in each\n", nPeriods, kBurstIntervalMs);
    double dFloorUsPerReport = -1;
    MeasureHandOff(2500, kBurstIntervalMs, &dFloorUsPerReport);
    printf("bare hand-off between two threads at the same rate (floor): %.2f us CPU per report\n\n",
           dFloorUsPerReport);

    fakehid::Reset();
    fakehid::Plug();
    Feeder feeder;
    HANDLE hFeeder = CreateThread(nullptr, 0, SoakFeeder, &feeder, 0, nullptr);
    if (hFeeder == nullptr)
        Stalled("the report feeder could not be started");
    HANDLE hReader = StartEngine();
    printf("%-10s %8s %12s %9s %10s %12s %9s\n", "period", "handles", "private KiB", "reports", "writes/s",
           "CPU us/rep", "stop ms");

    std::vector<SoakPeriod> periods;
    for (int k = 0; k < nPeriods; ++k)
    {
        const long long llCpu0 = ProcessCpuNs();
        const LONGLONG llStart = QpcNow();
        Sleep(kPeriodMs / 2);

        InterlockedExchange(&feeder.nFeed, 0);
        fakehid::Unplug();
        if (!fakehid::WaitFor([](const fakehid::Counters& c) { return c.nCloses >= 1; }, kWaitMs))
            Stalled("the engine did not close the unplugged controller within %lu ms", kWaitMs);
        fakehid::Plug();
        InterlockedExchange(&feeder.nFeed, 1);
        Sleep(kPeriodMs / 2);

        // Read while the workers live: an ended thread's time leaves the sum.
        const long long llCpu1 = ProcessCpuNs();
        const double dSeconds = QpcToMs(QpcNow() - llStart) / 1000.0;
        // Stopped while reports stream, as a user's click would come.
        const LONGLONG llStop = QpcNow();
        StopEngine(hReader);
        SoakPeriod p = {};
        p.dStopMs = QpcToMs(QpcNow() - llStop);
        InterlockedExchange(&feeder.nFeed, 0);
        const fakehid::Counters c = fakehid::GetCounters();
        p.nReports = c.nReportsDelivered;
        p.dWritesPerSecond = c.nWrites / dSeconds;
        p.dCpuUsPerReport = (llCpu0 < 0 || llCpu1 < 0 || c.nReportsDelivered == 0)
                                ? -1
                                : (llCpu1 - llCpu0) / 1000.0 / c.nReportsDelivered;
        if (c.nIoOnClosed != 0 || c.nCloseWhileBusy != 0)
            printf("I/O on a closed handle: %d, close during I/O: %d\n", c.nIoOnClosed, c.nCloseWhileBusy);
        fakehid::Reset();
        p.nHandles = CountProcessHandles();
        p.llPrivateKiB = ProcessPrivateBytes() / 1024;
        periods.push_back(p);
        char szLabel[16];
        snprintf(szLabel, sizeof(szLabel), "%d", k + 1);
        PrintSoakPeriod(szLabel, p);

        fakehid::Plug();
        hReader = StartEngine();
        InterlockedExchange(&feeder.nFeed, 1);
    }
    InterlockedExchange(&feeder.nStop, 1);
    if (WaitForSingleObject(hFeeder, kWaitMs) != WAIT_OBJECT_0)
        Stalled("the report feeder did not end within %lu ms", kWaitMs);
    CloseHandle(hFeeder);
    StopEngine(hReader);

    double dWorstStopMs = 0;
    for (const SoakPeriod& p : periods)
        dWorstStopMs = std::max(dWorstStopMs, p.dStopMs);
    printf("\nstart and end (each counted with the engine stopped):\n");
    printf("%-10s %8s %12s %9s %10s %12s %9s\n", "", "handles", "private KiB", "reports", "writes/s", "CPU us/rep",
           "stop ms");
    PrintSoakPeriod("start", periods.front());
    PrintSoakPeriod("end", periods.back());
    printf("worst stop %.2f ms; CPU per report at the end is %.2f%% of the %.0f ms report interval, %.2f x floor\n",
           dWorstStopMs, periods.back().dCpuUsPerReport / (kBurstIntervalMs * 10.0), kBurstIntervalMs,
           periods.back().dCpuUsPerReport / dFloorUsPerReport);
    return 0;
}
