// Stop latency with a read pending: the window thread's whole stop (the run
// flag cleared, hid_stop_IO releasing the reader's blocked hid_read, and the
// wait until the reader has joined the send worker and closed the device).
#include <cstdio>
#include <cstdlib>

#include "bench.h"
#include "fakes/fake_hidapi.h"

namespace
{
// A click comes at any moment of the blocked read: each stop comes at a
// random moment less than this long after the read began, so that no one
// moment of the read is all that is measured.
const int kClickSpreadMs = 20;

std::vector<double> MeasureStop(int nSamples, int* pnReleased)
{
    fakehid::Reset();
    fakehid::Plug();
    std::vector<double> samples;
    for (int i = 0; i < nSamples; ++i)
    {
        HANDLE hReader = StartEngine();
        WaitForPendingRead();
        Sleep(static_cast<DWORD>(rand() % kClickSpreadMs));
        const LONGLONG llStart = QpcNow();
        StopEngine(hReader);
        samples.push_back(QpcToMs(QpcNow() - llStart));
    }
    *pnReleased = fakehid::GetCounters().nReadsReleased;
    return samples;
}
}  // namespace

int RunStopLatency(int nSamples)
{
    int nReleased = 0;
    const Percentiles stop = Summarise(MeasureStop(nSamples, &nReleased));
    printf("%-44s %10.3f %10.3f %8s %8s\n", "stop with a read pending", stop.dP50, stop.dP99, "", "");
    // Each stop must have met a read in progress and released it, or the
    // figure is of some other path.
    if (nReleased != nSamples)
        printf("note: %d of %d stops released a pending read\n", nReleased, nSamples);
    return 0;
}
