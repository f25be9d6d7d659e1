// Random input reports of every length through the real reader and send
// worker: a million of them, in about 15 s under Wine.
#include "engine_fixture.h"
#include "random_reports.h"

#include <cstdio>

namespace
{
using RandomReportTest = EngineTest;

TEST_F(RandomReportTest, RandomReportsOfEveryLengthOnlyEverGiveSoundWrites)
{
    const unsigned int uSeed = RandomReportSeed();
    printf("seed %u (set %s=%u to repeat)\n", uSeed, kRandomSeedVariable, uSeed);
    const RandomRunResult r = RunRandomReports(uSeed, 1000000, 9);
    printf("%d reports, %d not idle, %d writes, %d restarts, in %.1f s\n", r.nReports, r.nNonIdle, r.nWrites,
           r.nRestarts, r.dSeconds);
    EXPECT_EQ(r.fault, "") << "seed " << uSeed;
}
}  // namespace
