// Latency through Wine's HID stack: from the moment before an input report is
// injected at the bus to the driver's receipt of the vibration report it
// brings, for Quivex.exe, against the bare program that answers each report
// with a write through the same hidapi.dll.
#include <cstdio>

#include "measure.h"
#include "stack_bench.h"

namespace
{
// Each report at least kLatencyReportGapMs after the one before and after
// that one's write, so that the program's 10 ms spacing never holds a write
// back: the figure is the hand-over's own. *pnOtherLevels counts the writes
// that did not carry two thirds of their report's triggers (null: the
// program's writes are fixed).
bool MeasureRoundTrips(CStackBench& bench, const wchar_t* pszExe, int nSamples, std::vector<double>* pSamples,
                       int* pnOtherLevels, std::string* pstrStall)
{
    LONGLONG llNext = QpcNow();
    for (int i = 0; i < nSamples; ++i)
    {
        if (!PauseUntil(llNext))
            return false;
        BYTE byReport[kInputReportSize] = {};
        byReport[8] = static_cast<BYTE>(1 + i % 250);
        byReport[9] = static_cast<BYTE>(255 - i % 200);
        const size_t nBefore = bench.WriteCount();
        LONGLONG llSent = 0;
        bool bRefused = false;
        if (!bench.Inject(byReport, &llSent, &bRefused, pstrStall))
            return false;
        char szAwaited[128];
        snprintf(szAwaited, sizeof(szAwaited), "no vibration report from %ls reached the driver after report %d of %d",
                 pszExe, i + 1, nSamples);
        if (bRefused)
        {
            *pstrStall = std::string(szAwaited) + ": the bus refused it, hidclass had no read pending";
            return false;
        }
        if (!bench.WaitForWrites(nBefore, kStackWaitMs, szAwaited, pstrStall))
            return false;
        const VibrationWrite write = bench.WritesFrom(nBefore)[0];
        pSamples->push_back(QpcToMs(write.llTime - llSent));
        if (pnOtherLevels != nullptr &&
            (write.byData[1] != ScaleTriggerLevel(byReport[8]) || write.byData[2] != ScaleTriggerLevel(byReport[9])))
            ++*pnOtherLevels;
        const LONGLONG llGap = FromMs(kLatencyReportGapMs);
        llNext = (write.llTime > llSent ? write.llTime : llSent) + llGap;
    }
    return true;
}

bool MeasureProgram(CStackBench& bench, const wchar_t* pszExe, const wchar_t* pszArguments, int nSamples,
                    std::vector<double>* pSamples, int* pnOtherLevels, std::string* pstrStall)
{
    return bench.WithProgram(pszExe, pszArguments, true,
                             [&](const LaunchedProgram&, std::string* pstrMeasureStall) {
                                 return MeasureRoundTrips(bench, pszExe, nSamples, pSamples, pnOtherLevels,
                                                          pstrMeasureStall);
                             },
                             pstrStall);
}
}  // namespace

int RunStackLatency(CStackBench& bench, int nSamples, StackSummary* pSummary)
{
    std::vector<double> floorSamples, samples;
    int nOtherLevels = 0;
    std::string strStall;
    if (!MeasureProgram(bench, kBareExe, L"echo", nSamples, &floorSamples, nullptr, &strStall) ||
        !MeasureProgram(bench, kQuivexExe, L"", nSamples, &samples, &nOtherLevels, &strStall))
        return Failed(strStall);
    const Percentiles floor = Summarise(floorSamples);
    const Percentiles latency = Summarise(samples);

    printf("latency through Wine's HID stack: %d reports %lu ms apart, injected to received at the driver\n", nSamples,
           kLatencyReportGapMs);
    PrintPercentileHeader();
    printf("%-44s %10.3f %10.3f %8s %8s\n", "bare program: read, then write (floor)", floor.dP50, floor.dP99, "1.00",
           "1.00");
    printf("%-44s %10.3f %10.3f %8.2f %8.2f\n", "Quivex.exe: input report to vibration report", latency.dP50,
           latency.dP99, latency.dP50 / floor.dP50, latency.dP99 / floor.dP99);
    if (nOtherLevels != 0)
        printf("note: %d of Quivex.exe's %d writes did not carry two thirds of their report's triggers\n",
               nOtherLevels, nSamples);
    char szSummary[160];
    snprintf(szSummary, sizeof(szSummary), "latency p50 %.2f ms (%.2f x the bare program), p99 %.2f ms (%.2f x)",
             latency.dP50, latency.dP50 / floor.dP50, latency.dP99, latency.dP99 / floor.dP99);
    pSummary->strLatency = szSummary;
    return 0;
}
