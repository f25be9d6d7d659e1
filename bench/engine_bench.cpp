// Engine benchmark against the fake controller. Every figure is printed next
// to a baseline measured in the same run, so that machine noise cancels. One
// file per mode:
//   latency.cpp       report-to-write latency against a raw hand-off between
//                     two threads (the floor for a two-thread design);
//   stop_latency.cpp  stop latency with a read pending;
//   burst.cpp         writes per second and CPU time per report during a burst
//                     of 250 reports a second, against feeding them with no engine;
//   idle.cpp          CPU time and wake-ups per second of an idle engine in HID mode;
//   soak.cpp          a long run of reports with an unplug every 30 s;
//   random.cpp        random reports with every write checked.
// Run: build/test/bench/engine_bench.exe under Wine (see docs/performance.md).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "engine_harness.h"

namespace
{
const char kUsage[] =
    "usage: engine_bench [SAMPLES [IDLE_MS]]   latency, stop, burst and idle (1000 samples, 10000 ms)\n"
    "       engine_bench latency [SAMPLES]     report-to-write latency (1000)\n"
    "       engine_bench stop [SAMPLES]        stop latency with a read pending (200)\n"
    "       engine_bench burst [REPORTS]       a burst at 250 reports a second (1250)\n"
    "       engine_bench idle [MS]             an idle engine in HID mode (10000)\n"
    "       engine_bench soak [MINUTES]        reports with an unplug every 30 s (10)\n"
    "       engine_bench random [COUNT]        random reports, every write checked (1000000)\n";

int RunAll(int nSamples, DWORD dwIdleMs)
{
    PrintPercentileHeader();
    RunLatency(nSamples);
    RunStopLatency(nSamples / 5);
    RunBurst(1250);
    return RunIdle(dwIdleMs);
}

int RunMode(int argc, char** argv)
{
    const char* pszMode = argc > 1 ? argv[1] : nullptr;
    const char* pszArg = argc > 2 ? argv[2] : nullptr;
    if (pszMode != nullptr && strcmp(pszMode, "soak") == 0)
    {
        const double dMinutes = pszArg ? atof(pszArg) : 10.0;
        return dMinutes > 0 ? RunSoak(dMinutes) : -1;
    }
    struct Mode
    {
        const char* pszName;
        long nDefault;
        int (*pfnRun)(long n);
    };
    static const Mode kModes[] = {
        {"latency", 1000, [](long n) { PrintPercentileHeader(); return RunLatency(static_cast<int>(n)); }},
        {"stop", 200, [](long n) { PrintPercentileHeader(); return RunStopLatency(static_cast<int>(n)); }},
        {"burst", 1250, [](long n) { return RunBurst(static_cast<int>(n)); }},
        {"idle", 10000, [](long n) { return RunIdle(static_cast<DWORD>(n)); }},
        {"random", 1000000, [](long n) { return RunRandom(static_cast<int>(n)); }},
    };
    for (const Mode& mode : kModes)
    {
        if (pszMode == nullptr || strcmp(pszMode, mode.pszName) != 0)
            continue;
        const long n = ParseCount(pszArg, mode.nDefault);
        return n > 0 && argc <= 3 ? mode.pfnRun(n) : -1;
    }
    // No mode named: latency, stop, burst and idle in one table.
    const long nSamples = ParseCount(pszMode, 1000);
    const long nIdleMs = ParseCount(pszArg, 10000);
    return nSamples >= 5 && nIdleMs > 0 && argc <= 3 ? RunAll(static_cast<int>(nSamples), static_cast<DWORD>(nIdleMs))
                                                     : -1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
    {
        fputs(kUsage, stdout);
        return 0;
    }
    // The stop mode's clicks fall at random moments of the blocked read; the
    // same moments each run.
    srand(1);
    if (!CreateEngineObjects())
        Stalled("cannot create the device lock and the wake event");
    const int nStatus = RunMode(argc, argv);
    ReleaseEngineObjects();
    if (nStatus < 0)
    {
        fprintf(stderr, "engine_bench: not a mode or a count in \"%s%s%s\" (--help lists them)\n", argc > 1 ? argv[1] : "",
                argc > 2 ? " " : "", argc > 2 ? argv[2] : "");
        return 2;
    }
    return nStatus;
}
