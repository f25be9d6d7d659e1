// Report-to-write latency: from the moment the reader's read hands over a
// report to the moment the send worker issues its write, against the raw
// hand-off between two threads through an auto-reset event (the floor for a
// two-thread design), both paced alike.
#include <cstdio>

#include "bench.h"
#include "fakes/fake_hidapi.h"

namespace
{
std::vector<double> MeasureReportToWrite(int nSamples)
{
    fakehid::Reset();
    fakehid::Plug();
    HANDLE hReader = StartEngine();
    WaitForPendingRead();
    // Paced rather than waited for, so that no watcher of the fake competes
    // with the engine's threads; beyond the send worker's spacing, so that
    // no report waits for it or shares a write.
    for (int i = 0; i < nSamples; ++i)
    {
        Sleep(kLatencyReportGapMs);
        BYTE byReport[16] = {};
        byReport[8] = static_cast<BYTE>(i % 255 + 1);
        fakehid::PushReport(byReport, sizeof(byReport));
    }
    if (!fakehid::WaitFor([nSamples](const fakehid::Counters& c) { return c.nWrites >= nSamples; }, kWaitMs))
        printf("note: only %d of %d writes came within %lu ms\n", fakehid::GetCounters().nWrites, nSamples, kWaitMs);
    StopEngine(hReader);

    // From the moment the reader's read returned the report to the moment
    // the send worker's write reached the controller.
    const std::vector<LONGLONG> delivered = fakehid::GetDeliveryTimes();
    const std::vector<LONGLONG> written = fakehid::GetWriteTimes();
    if (delivered.size() != written.size())
        printf("note: %zu reports gave %zu writes; pairs may be off\n", delivered.size(), written.size());
    std::vector<double> samples;
    for (size_t i = 0; i < delivered.size() && i < written.size(); ++i)
        samples.push_back(QpcToMs(written[i] - delivered[i]));
    return samples;
}
}  // namespace

int RunLatency(int nSamples)
{
    const Percentiles floor = Summarise(MeasureHandOff(nSamples));
    const Percentiles latency = Summarise(MeasureReportToWrite(nSamples));
    printf("%-44s %10.3f %10.3f %8s %8s\n", "event hand-off between two threads (floor)", floor.dP50, floor.dP99, "1.00",
           "1.00");
    printf("%-44s %10.3f %10.3f %8.2f %8.2f\n", "input report to vibration write", latency.dP50, latency.dP99,
           latency.dP50 / floor.dP50, latency.dP99 / floor.dP99);
    return 0;
}
