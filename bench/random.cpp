// Random reports through the real reader and send worker, every write
// checked afterwards (the test kit's run, the full million by default).
#include <cstdio>

#include "bench.h"
#include "fakes/fake_hidapi.h"
#include "random_reports.h"

int RunRandom(int nReports)
{
    const unsigned int uSeed = RandomReportSeed();
    printf("random reports: seed %u (set %s=%u to repeat)\n", uSeed, kRandomSeedVariable, uSeed);
    fakehid::Reset();
    const RandomRunResult r = RunRandomReports(uSeed, nReports, 9);
    printf("%d reports, %d not idle, %d writes, %d restarts, in %.1f s: %s\n", r.nReports, r.nNonIdle, r.nWrites,
           r.nRestarts, r.dSeconds, r.fault.empty() ? "every check held" : r.fault.c_str());
    return r.fault.empty() ? 0 : 1;
}
