#include "bench.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine_harness.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"

void Stalled(const char* pszFormat, ...)
{
    fflush(stdout);
    va_list args;
    va_start(args, pszFormat);
    fprintf(stderr, "engine_bench: ");
    vfprintf(stderr, pszFormat, args);
    fprintf(stderr, "\n");
    va_end(args);
    fflush(stderr);
    // Not exit(): the engine's threads may still run, and they must not
    // meet the runtime being torn down.
    ExitProcess(1);
}

namespace
{
// --- the floor: one thread wakes another through an auto-reset event -------
// Set up as the engine's hand-off is: the setting thread has just been woken
// by an arriving report, sets the event and goes back to waiting for the next.
struct HandOff
{
    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cvReport;
    int nReports = 0;  // pushed by the main thread, taken by the setter
    bool bStop = false;
    HANDLE hEvent = nullptr;
    std::vector<LONGLONG> set, woken;
};

DWORD WINAPI HandOffSetter(LPVOID pParam)
{
    HandOff* p = static_cast<HandOff*>(pParam);
    EnterCriticalSection(&p->cs);
    for (;;)
    {
        while (p->nReports == 0 && !p->bStop)
            SleepConditionVariableCS(&p->cvReport, &p->cs, INFINITE);
        if (p->bStop)
            break;
        --p->nReports;
        p->set.push_back(QpcNow());
        LeaveCriticalSection(&p->cs);
        SetEvent(p->hEvent);
        EnterCriticalSection(&p->cs);
    }
    LeaveCriticalSection(&p->cs);
    SetEvent(p->hEvent);
    return 0;
}

DWORD WINAPI HandOffReceiver(LPVOID pParam)
{
    HandOff* p = static_cast<HandOff*>(pParam);
    for (;;)
    {
        WaitForSingleObject(p->hEvent, INFINITE);
        const LONGLONG llWoken = QpcNow();
        EnterCriticalSection(&p->cs);
        const bool bStop = p->bStop;
        if (!bStop)
            p->woken.push_back(llWoken);
        LeaveCriticalSection(&p->cs);
        if (bStop)
            return 0;
    }
}
}  // namespace

std::vector<double> MeasureHandOff(int nSamples, double dBurstIntervalMs, double* pdCpuUsPerReport)
{
    HandOff h;
    InitializeCriticalSection(&h.cs);
    InitializeConditionVariable(&h.cvReport);
    h.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hSetter = CreateThread(nullptr, 0, HandOffSetter, &h, 0, nullptr);
    HANDLE hReceiver = CreateThread(nullptr, 0, HandOffReceiver, &h, 0, nullptr);
    if (hSetter == nullptr || hReceiver == nullptr)
        Stalled("the hand-off floor's threads could not be started");
    Sleep(50);
    const long long llCpu0 = ProcessCpuNs();
    const LONGLONG llStart = QpcNow();
    for (int i = 0; i < nSamples; ++i)
    {
        if (dBurstIntervalMs > 0)
        {
            const double dLeft = i * dBurstIntervalMs - QpcToMs(QpcNow() - llStart);
            if (dLeft >= 1.0)
                Sleep(static_cast<DWORD>(dLeft));
        }
        else
            Sleep(kLatencyReportGapMs);  // paced as the reports are below
        EnterCriticalSection(&h.cs);
        ++h.nReports;
        LeaveCriticalSection(&h.cs);
        WakeAllConditionVariable(&h.cvReport);
    }
    Sleep(20);
    const long long llCpu1 = ProcessCpuNs();
    if (pdCpuUsPerReport != nullptr)
        *pdCpuUsPerReport = (llCpu0 < 0 || llCpu1 < 0) ? -1 : (llCpu1 - llCpu0) / 1000.0 / nSamples;
    Sleep(30);
    EnterCriticalSection(&h.cs);
    h.bStop = true;
    LeaveCriticalSection(&h.cs);
    WakeAllConditionVariable(&h.cvReport);
    if (WaitForSingleObject(hSetter, kWaitMs) != WAIT_OBJECT_0 ||
        WaitForSingleObject(hReceiver, kWaitMs) != WAIT_OBJECT_0)
        Stalled("the hand-off floor's threads did not end within %lu ms", kWaitMs);
    CloseHandle(hSetter);
    CloseHandle(hReceiver);
    CloseHandle(h.hEvent);
    DeleteCriticalSection(&h.cs);

    std::vector<double> samples;
    for (size_t i = 0; i < h.set.size() && i < h.woken.size(); ++i)
        samples.push_back(QpcToMs(h.woken[i] - h.set[i]));
    return samples;
}

// --- bursts: reports at the controller's fastest rate ---------------------
namespace
{
BYTE BurstReport(int i, BYTE byReport[16])
{
    memset(byReport, 0, 16);
    byReport[8] = static_cast<BYTE>(1 + i % 250);
    byReport[9] = static_cast<BYTE>(255 - i % 200);
    byReport[10] = i % 8 == 0 ? 0x01 : 0x00;
    return byReport[8];
}
}  // namespace

int FeedAtBurstRate(int nReports, volatile LONG* pnStop, volatile LONG* pnFeed)
{
    const LONGLONG llStart = QpcNow();
    int nPushed = 0;
    for (int i = 0; pnStop ? InterlockedCompareExchange(pnStop, 0, 0) == 0 : i < nReports; ++i)
    {
        const double dLeft = i * kBurstIntervalMs - QpcToMs(QpcNow() - llStart);
        if (dLeft >= 1.0)
            Sleep(static_cast<DWORD>(dLeft));
        if (pnFeed != nullptr && InterlockedCompareExchange(pnFeed, 0, 0) == 0)
            continue;
        BYTE byReport[16];
        BurstReport(i, byReport);
        fakehid::PushReport(byReport, sizeof(byReport));
        ++nPushed;
    }
    return nPushed;
}

HANDLE StartEngine()
{
    HANDLE hReader = StartEngineReader();
    if (hReader == nullptr)
        Stalled("the reader worker could not be started");
    return hReader;
}

void StopEngine(HANDLE hReader)
{
    if (!StopEngineReader(hReader, kWaitMs))
        Stalled("the reader worker did not end within %lu ms of a stop", kWaitMs);
}

void WaitForPendingRead()
{
    if (!fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReadsPending > 0; }, kWaitMs))
        Stalled("the engine had no read pending within %lu ms of its start", kWaitMs);
}
