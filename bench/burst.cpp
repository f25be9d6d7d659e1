// A burst at the controller's fastest rate: writes per second, the busiest
// second, and the process's CPU time per report against feeding the same
// reports into a fake that nobody reads and against the bare hand-off.
#include <cstdio>

#include "bench.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"

namespace
{
struct BurstFigures
{
    int nReports;
    double dWritesPerSecond;
    size_t nMostWritesInASecond;
    double dCpuUsPerReport;       // whole process, feeding included; -1 when unknown
    double dFeedingUsPerReport;   // feeding the same reports into a fake that nobody reads
    double dFloorUsPerReport;     // the bare two-thread hand-off per report, fed the same way
};

BurstFigures MeasureBurst(int nReports)
{
    BurstFigures f = {};
    f.nReports = nReports;

    fakehid::Reset();
    fakehid::Plug();
    long long llCpu0 = ProcessCpuNs();
    FeedAtBurstRate(nReports, nullptr, nullptr);
    long long llCpu1 = ProcessCpuNs();
    f.dFeedingUsPerReport = (llCpu0 < 0 || llCpu1 < 0) ? -1 : (llCpu1 - llCpu0) / 1000.0 / nReports;
    MeasureHandOff(nReports, kBurstIntervalMs, &f.dFloorUsPerReport);

    fakehid::Reset();
    fakehid::Plug();
    HANDLE hReader = StartEngine();
    WaitForPendingRead();
    llCpu0 = ProcessCpuNs();
    const LONGLONG llStart = QpcNow();
    FeedAtBurstRate(nReports, nullptr, nullptr);
    if (!fakehid::WaitFor([nReports](const fakehid::Counters& c) { return c.nReportsDelivered >= nReports; }, kWaitMs))
        Stalled("the engine did not read the whole burst within %lu ms of its last report", kWaitMs);
    // The last report's write follows within the spacing.
    Sleep(20);
    llCpu1 = ProcessCpuNs();
    const double dSeconds = QpcToMs(QpcNow() - llStart) / 1000.0;
    StopEngine(hReader);

    const std::vector<LONGLONG> written = fakehid::GetWriteTimes();
    f.dWritesPerSecond = written.size() / dSeconds;
    f.nMostWritesInASecond = fakehid::MostWritesInOneSecond();
    f.dCpuUsPerReport = (llCpu0 < 0 || llCpu1 < 0) ? -1 : (llCpu1 - llCpu0) / 1000.0 / nReports;
    return f;
}
}  // namespace

int RunBurst(int nReports)
{
    const BurstFigures burst = MeasureBurst(nReports);
    printf("\nburst of %d reports, one every %.0f ms: %.1f writes/s, at most %zu in any second\n", burst.nReports,
           kBurstIntervalMs, burst.dWritesPerSecond, burst.nMostWritesInASecond);
    if (burst.dCpuUsPerReport >= 0)
    {
        const auto row = [&](const char* pszName, double dUs, bool bRatio) {
            printf("%-44s %10.2f %8.3f", pszName, dUs, dUs / (kBurstIntervalMs * 10.0));
            if (bRatio)
                printf(" %8.2f", dUs / burst.dFloorUsPerReport);
            printf("\n");
        };
        printf("%-44s %10s %8s %8s\n", "process CPU per report, feeding included", "us", "% of 4ms", "x floor");
        row("feeding a fake that nobody reads", burst.dFeedingUsPerReport, false);
        row("bare hand-off between two threads (floor)", burst.dFloorUsPerReport, true);
        row("engine", burst.dCpuUsPerReport, true);
    }
    return 0;
}
