// A burst through Wine's HID stack: a report every 4 ms, the controller's
// fastest rate while a trigger moves, with both triggers and a button
// changing. The controller takes rumble at most every 10 ms, so the driver
// must see at most 100 writes in any second, and the last one must end the
// burst as promised (burst_end.h). The flood is the same at a report every
// millisecond, as a controller that reports faster than expected would
// send, with the program's CPU time per report.
#include <cstdio>
#include <cstring>
#include <string>

#include "burst_end.h"
#include "measure.h"
#include "stack_bench.h"
#include "timing_bounds.h"

namespace
{
struct BurstFigures
{
    double dIntervalMs;
    int nReports;
    int nRefused;           // the bus's queue for hidclass was full
    long long llCpuNs;      // Quivex's on-CPU time over the feed
    double dReportsPerSecond;
    double dSeconds;        // from the first report to a report's time after the last
    std::vector<VibrationWrite> writes;
    BYTE byLastReport[kInputReportSize];  // the last one the bus took
};

void BurstReport(int i, BYTE byReport[kInputReportSize])
{
    ZeroMemory(byReport, kInputReportSize);
    byReport[8] = static_cast<BYTE>(1 + i % 250);
    byReport[9] = static_cast<BYTE>(255 - (i * 7) % 256);
    byReport[10] = (i / 50) % 2 == 0 ? 0x01 : 0x00;
}

// On deadlines: a late report goes out at once, so that the rate holds.
bool Feed(CStackBench& bench, BurstFigures* pFigures, std::string* pstrStall)
{
    const size_t nBefore = bench.WriteCount();
    long long llCpu0 = 0, llCpu1 = 0, llRuns = 0;
    if (!bench.ReadProgramUse(kQuivexExe, &llCpu0, &llRuns))
    {
        *pstrStall = "cannot read Quivex.exe's scheduler figures from /proc";
        return false;
    }
    const LONGLONG llStart = QpcNow();
    LONGLONG llLast = llStart;
    for (int i = 0; i < pFigures->nReports; ++i)
    {
        if (!PauseUntil(llStart + FromMs(i * pFigures->dIntervalMs)))
            return false;
        BYTE byReport[kInputReportSize];
        BurstReport(i, byReport);
        bool bRefused = false;
        if (!bench.Inject(byReport, &llLast, &bRefused, pstrStall))
            return false;
        if (bRefused)
            ++pFigures->nRefused;
        else
            memcpy(pFigures->byLastReport, byReport, kInputReportSize);
    }
    pFigures->dSeconds = (QpcToMs(llLast - llStart) + pFigures->dIntervalMs) / 1000.0;
    pFigures->dReportsPerSecond = pFigures->nReports / pFigures->dSeconds;
    if (!bench.WaitForWrites(nBefore, kStackWaitMs, "no vibration report reached the driver during the burst",
                             pstrStall) ||
        !Pause(kBurstTailMs))
        return false;
    pFigures->writes = bench.WritesFrom(nBefore);
    if (!bench.ReadProgramUse(kQuivexExe, &llCpu1, &llRuns))
    {
        *pstrStall = "cannot read Quivex.exe's scheduler figures from /proc";
        return false;
    }
    pFigures->llCpuNs = llCpu1 - llCpu0;
    return true;
}

// The most writes whose receipts fall within one second of each other.
size_t MostWritesInASecond(const std::vector<VibrationWrite>& writes)
{
    std::vector<double> receivedMs;
    receivedMs.reserve(writes.size());
    for (const VibrationWrite& write : writes)
        receivedMs.push_back(QpcToMs(write.llTime));
    return MostWithinASecond(receivedMs);
}

double ClosestWritesMs(const std::vector<VibrationWrite>& writes)
{
    double dClosest = 1e9;
    for (size_t i = 1; i < writes.size(); ++i)
    {
        const double dGap = QpcToMs(writes[i].llTime - writes[i - 1].llTime);
        dClosest = dGap < dClosest ? dGap : dClosest;
    }
    return dClosest;
}
}  // namespace

int RunStackBurst(CStackBench& bench, int nSeconds, double dIntervalMs, std::string* pstrSummary)
{
    const bool bFlood = dIntervalMs < kBurstIntervalMs;
    const char* pszName = bFlood ? "flood" : "burst";
    BurstFigures burst = {};
    burst.dIntervalMs = dIntervalMs;
    burst.nReports = static_cast<int>(nSeconds * 1000 / dIntervalMs);
    std::string strStall;
    const auto feed = [&](const LaunchedProgram&, std::string* pstrFeedStall) {
        return Feed(bench, &burst, pstrFeedStall);
    };
    if (!bench.WithProgram(kQuivexExe, L"", true, feed, &strStall))
        return Failed(strStall);

    const std::vector<VibrationWrite>& writes = burst.writes;
    const size_t nMost = MostWritesInASecond(writes);
    InputLevels lastInput = {};
    EvaluateInputReport(burst.byLastReport, &lastInput);
    const Levels asked = AskedBy(lastInput);
    // The driver's copy starts after the report's number: its byte 1 is
    // the report's byte 2.
    Levels written;
    const bool bAsPromised = ReadLevels(&writes.back().byData[1], &written) && IsBurstEndAsPromised(asked, written);

    const int nTaken = burst.nReports - burst.nRefused;
    const double dCpuUsPerReport = nTaken > 0 ? burst.llCpuNs / 1000.0 / nTaken : 0;
    printf("\n%s through Wine's HID stack: %d reports, one every %.0f ms (%.1f a second sent)\n", pszName,
           burst.nReports, dIntervalMs, burst.dReportsPerSecond);
    printf("%-44s %10s\n", "vibration reports at the driver", "");
    printf("%-44s %10zu\n", "writes", writes.size());
    printf("%-44s %10.1f\n", "writes a second over the burst", writes.size() / burst.dSeconds);
    printf("%-44s %10zu\n", "most writes in any one second", nMost);
    printf("%-44s %10.2f\n", "closest two writes, ms", ClosestWritesMs(writes));
    // Which of the two promised ends it was.
    const char* pszEnd = written == asked ? "" : " scaled once more";
    printf("%-44s %4u/%u/%02x %s\n", "last write's levels (1/2/main)", written.by1, written.by2, written.byMain,
           !bAsPromised ? "NOT as promised" : (std::string("the last report's") + pszEnd).c_str());
    printf("%-44s %10.1f\n", "Quivex.exe's CPU time per report, us", dCpuUsPerReport);
    printf("%-44s %10.2f\n", "Quivex.exe's CPU over the feed, % of a core",
           100.0 * burst.llCpuNs / (burst.dSeconds * 1e9));
    if (written != asked)
        printf("note: the last report asked for %u/%u/%02x\n", asked.by1, asked.by2, asked.byMain);
    if (burst.nRefused != 0)
        printf("note: the bus refused %d reports: hidclass had no read pending for them\n", burst.nRefused);
    if (bench.LostEvents() != 0)
        printf("note: the driver dropped %lu events: its queue was full\n", bench.LostEvents());

    char szSummary[200];
    snprintf(szSummary, sizeof(szSummary), "%s at most %zu writes in any second, last levels %s, %.0f us CPU a report",
             pszName, nMost, !bAsPromised ? "NOT written last as promised" : (std::string("written last") + pszEnd).c_str(),
             dCpuUsPerReport);
    *pstrSummary = szSummary;
    return 0;
}
