// Stop latency with a read pending: the window thread's whole stop, with the
// click at a random point in the read slice.
#include <cstdio>
#include <cstdlib>

#include "bench.h"
#include "fakes/fake_hidapi.h"

namespace
{
std::vector<double> MeasureStop(int nSamples)
{
    fakehid::Reset();
    fakehid::Plug();
    std::vector<double> samples;
    for (int i = 0; i < nSamples; ++i)
    {
        HANDLE hReader = StartEngine();
        WaitForPendingRead();
        // A random point within the read slice, as a user's click would fall.
        Sleep(static_cast<DWORD>(rand() % 50));
        const LONGLONG llStart = QpcNow();
        StopEngine(hReader);
        samples.push_back(QpcToMs(QpcNow() - llStart));
    }
    return samples;
}
}  // namespace

int RunStopLatency(int nSamples)
{
    const Percentiles stop = Summarise(MeasureStop(nSamples));
    printf("%-44s %10.3f %10.3f %8s %8s\n", "stop with a read pending", stop.dP50, stop.dP99, "", "");
    return 0;
}
