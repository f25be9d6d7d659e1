// Engine benchmark against the fake controller. Every figure is printed next
// to a baseline measured in the same run, so that machine noise cancels:
//   1. report-to-write latency against a raw hand-off between two threads
//      through an auto-reset event (the floor for a two-thread design);
//   2. stop latency with a read pending;
//   3. writes per second and CPU time per report during a burst of 250
//      reports a second, against feeding the same reports with no engine;
//   4. CPU time and wake-ups per second of an idle engine in HID mode.
// Two more modes: "soak [minutes]", a long run of reports with an unplug
// every 30 s, and "random [count]", random reports with every write checked.
// Run: build/test/bench/engine_bench.exe under Wine (see docs/performance.md).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "hid_layer.h"
#include "fakes/fake_hidapi.h"
#include "process_figures.h"
#include "random_reports.h"

namespace
{
const DWORD kWaitMs = 10000;

// Reports this far apart never wait for the send worker's 10 ms spacing, so
// the latency is the hand-off's own.
const DWORD kLatencyReportGapMs = 12;

// The controller's fastest report rate while a trigger moves.
const double kBurstIntervalMs = 4.0;

double g_dTicksPerMs = 0;

LONGLONG Now()
{
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

double ToMs(LONGLONG llTicks)
{
    return static_cast<double>(llTicks) / g_dTicksPerMs;
}

struct Percentiles
{
    double dP50, dP99;
};

Percentiles Summarise(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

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
        p->set.push_back(Now());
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
        const LONGLONG llWoken = Now();
        EnterCriticalSection(&p->cs);
        const bool bStop = p->bStop;
        if (!bStop)
            p->woken.push_back(llWoken);
        LeaveCriticalSection(&p->cs);
        if (bStop)
            return 0;
    }
}

long long ProcessCpuNs();

// Reports kLatencyReportGapMs apart for the latency floor; or, with
// dBurstIntervalMs, at that rate on deadlines (a late one goes out at once,
// so that the rate holds), with the process's CPU time per report, sleeping
// and feeding included, in *pdCpuUsPerReport (-1 when unknown).
std::vector<double> MeasureHandOff(int nSamples, double dBurstIntervalMs = 0, double* pdCpuUsPerReport = nullptr)
{
    HandOff h;
    InitializeCriticalSection(&h.cs);
    InitializeConditionVariable(&h.cvReport);
    h.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hSetter = CreateThread(nullptr, 0, HandOffSetter, &h, 0, nullptr);
    HANDLE hReceiver = CreateThread(nullptr, 0, HandOffReceiver, &h, 0, nullptr);
    Sleep(50);
    const long long llCpu0 = ProcessCpuNs();
    const LONGLONG llStart = Now();
    for (int i = 0; i < nSamples; ++i)
    {
        if (dBurstIntervalMs > 0)
        {
            const double dLeft = i * dBurstIntervalMs - ToMs(Now() - llStart);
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
    WaitForSingleObject(hSetter, INFINITE);
    WaitForSingleObject(hReceiver, INFINITE);
    CloseHandle(hSetter);
    CloseHandle(hReceiver);
    CloseHandle(h.hEvent);
    DeleteCriticalSection(&h.cs);

    std::vector<double> samples;
    for (size_t i = 0; i < h.set.size() && i < h.woken.size(); ++i)
        samples.push_back(ToMs(h.woken[i] - h.set[i]));
    return samples;
}

// --- the engine, started and stopped as the window does -------------------
HANDLE StartEngine()
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    return CreateThread(nullptr, 0, ReadThreadProc, nullptr, 0, nullptr);
}

void StopEngine(HANDLE hReader)
{
    InterlockedCompareExchange(&g_nRunning, 0, 1);
    EnterCriticalSection(&g_csDevice);
    if (g_hDevice != nullptr)
        hid_stop_IO(g_hDevice);
    LeaveCriticalSection(&g_csDevice);
    WaitForSingleObject(hReader, INFINITE);
    CloseHandle(hReader);
}

bool WaitForPendingRead()
{
    return fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReadsPending > 0; }, kWaitMs);
}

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
    fakehid::WaitFor([nSamples](const fakehid::Counters& c) { return c.nWrites >= nSamples; }, kWaitMs);
    StopEngine(hReader);

    // From the moment the reader's read returned the report to the moment
    // the send worker's write reached the controller.
    const std::vector<LONGLONG> delivered = fakehid::GetDeliveryTimes();
    const std::vector<LONGLONG> written = fakehid::GetWriteTimes();
    if (delivered.size() != written.size())
        printf("note: %zu reports gave %zu writes; pairs may be off\n", delivered.size(), written.size());
    std::vector<double> samples;
    for (size_t i = 0; i < delivered.size() && i < written.size(); ++i)
        samples.push_back(ToMs(written[i] - delivered[i]));
    return samples;
}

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
        const LONGLONG llStart = Now();
        StopEngine(hReader);
        samples.push_back(ToMs(Now() - llStart));
    }
    return samples;
}

// This process's Linux id under Wine: the /proc entry whose command line
// starts with our executable. (/proc/self, opened through Wine, is the wineserver.)
std::string FindUnixProcessDir()
{
    char szExe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    const char* pszBase = strrchr(szExe, '\\');
    const std::string exeName = pszBase ? pszBase + 1 : szExe;

    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA("Z:\\proc\\*", &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return std::string();
    std::string found;
    do
    {
        if (!isdigit(static_cast<unsigned char>(find.cFileName[0])))
            continue;
        const std::string dir = std::string("Z:\\proc\\") + find.cFileName;
        FILE* pFile = fopen((dir + "\\cmdline").c_str(), "rb");
        if (pFile == nullptr)
            continue;
        char buffer[4096];
        const size_t nRead = fread(buffer, 1, sizeof(buffer), pFile);
        fclose(pFile);
        // Wine sets the process's first argument to the program itself;
        // a shell or timeout that started us names it later on its line.
        const std::string first(buffer, strnlen(buffer, nRead));
        if (first.size() >= exeName.size() && first.compare(first.size() - exeName.size(), exeName.size(), exeName) == 0)
            found = dir;
    } while (found.empty() && FindNextFileA(hFind, &find));
    FindClose(hFind);
    return found;
}

// On-CPU time of the whole process in nanoseconds, from the kernel's
// per-thread scheduler figures (exact, unlike the 10 ms ticks behind
// GetProcessTimes). Returns -1 where they cannot be read.
long long ProcessCpuNs()
{
    static const std::string processDir = FindUnixProcessDir();
    if (processDir.empty())
        return -1;
    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA((processDir + "\\task\\*").c_str(), &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return -1;
    long long llTotal = 0;
    int nThreads = 0;
    do
    {
        if (find.cFileName[0] == '.')
            continue;
        FILE* pFile = fopen((processDir + "\\task\\" + find.cFileName + "\\schedstat").c_str(), "r");
        if (pFile == nullptr)
            continue;
        long long llNs = 0;
        if (fscanf(pFile, "%lld", &llNs) == 1)
        {
            llTotal += llNs;
            ++nThreads;
        }
        fclose(pFile);
    } while (FindNextFileA(hFind, &find));
    FindClose(hFind);
    return nThreads > 0 ? llTotal : -1;
}

struct IdleFigures
{
    double dSeconds;
    double dWakeupsPerSecond;
    double dCpuPercent;       // of one core, whole process; -1 when unknown
    double dFloorPercent;     // a bare thread waking as often, with a timed wait
    double dBaselinePercent;  // the same process with nothing running
};

double CpuPercentOver(DWORD dwMs)
{
    const long long llCpu0 = ProcessCpuNs();
    Sleep(dwMs);
    const long long llCpu1 = ProcessCpuNs();
    return (llCpu0 < 0 || llCpu1 < 0) ? -1 : 100.0 * (llCpu1 - llCpu0) / (dwMs * 1e6);
}

// The platform's own price of a periodic wake: a thread that does nothing but
// wait kReadSliceMs on an event that is never set, as a read slice does.
volatile LONG g_nStopTicker = 0;
DWORD WINAPI Ticker(LPVOID pParam)
{
    HANDLE hNever = static_cast<HANDLE>(pParam);
    while (InterlockedCompareExchange(&g_nStopTicker, 0, 0) == 0)
        WaitForSingleObject(hNever, kReadSliceMs);
    return 0;
}

IdleFigures MeasureIdle(DWORD dwMs)
{
    IdleFigures f = {};
    f.dSeconds = dwMs / 1000.0;
    f.dBaselinePercent = CpuPercentOver(dwMs);

    HANDLE hNever = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hTicker = CreateThread(nullptr, 0, Ticker, hNever, 0, nullptr);
    Sleep(200);
    f.dFloorPercent = CpuPercentOver(dwMs);
    InterlockedExchange(&g_nStopTicker, 1);
    WaitForSingleObject(hTicker, INFINITE);
    CloseHandle(hTicker);
    CloseHandle(hNever);

    fakehid::Reset();
    fakehid::Plug();
    HANDLE hReader = StartEngine();
    WaitForPendingRead();
    Sleep(500);

    const int nReads0 = fakehid::GetCounters().nReadCalls;
    const int nWrites0 = fakehid::GetCounters().nWriteCalls;
    f.dCpuPercent = CpuPercentOver(dwMs);
    const fakehid::Counters c = fakehid::GetCounters();
    StopEngine(hReader);

    // Each read call is one wake of the reader; each write one of the sender.
    f.dWakeupsPerSecond = ((c.nReadCalls - nReads0) + (c.nWriteCalls - nWrites0)) / f.dSeconds;
    return f;
}
// --- bursts: reports at the controller's fastest rate ---------------------
BYTE BurstReport(int i, BYTE byReport[16])
{
    memset(byReport, 0, 16);
    byReport[8] = static_cast<BYTE>(1 + i % 250);
    byReport[9] = static_cast<BYTE>(255 - i % 200);
    byReport[10] = i % 8 == 0 ? 0x01 : 0x00;
    return byReport[8];
}

// Pushes reports every kBurstIntervalMs on deadlines from llStart (a late
// one goes out at once, so the rate holds), while *pnFeed is set; returns
// the number pushed. pnStop ends it; a null pnStop ends after nReports.
int FeedAtBurstRate(int nReports, volatile LONG* pnStop, volatile LONG* pnFeed)
{
    const LONGLONG llStart = Now();
    int nPushed = 0;
    for (int i = 0; pnStop ? InterlockedCompareExchange(pnStop, 0, 0) == 0 : i < nReports; ++i)
    {
        const double dLeft = i * kBurstIntervalMs - ToMs(Now() - llStart);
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
    const LONGLONG llStart = Now();
    FeedAtBurstRate(nReports, nullptr, nullptr);
    fakehid::WaitFor([nReports](const fakehid::Counters& c) { return c.nReportsDelivered >= nReports; }, kWaitMs);
    // The last report's write follows within the spacing.
    Sleep(20);
    llCpu1 = ProcessCpuNs();
    const double dSeconds = ToMs(Now() - llStart) / 1000.0;
    StopEngine(hReader);

    const std::vector<LONGLONG> written = fakehid::GetWriteTimes();
    f.dWritesPerSecond = written.size() / dSeconds;
    f.nMostWritesInASecond = fakehid::MostWritesInOneSecond();
    f.dCpuUsPerReport = (llCpu0 < 0 || llCpu1 < 0) ? -1 : (llCpu1 - llCpu0) / 1000.0 / nReports;
    return f;
}

// --- soak: a long stream with an unplug every 30 s ------------------------
struct Feeder
{
    volatile LONG nStop = 0;
    volatile LONG nFeed = 1;  // clear while the controller is unplugged or the engine restarts
};

DWORD WINAPI SoakFeeder(LPVOID pParam)
{
    Feeder* p = static_cast<Feeder*>(pParam);
    FeedAtBurstRate(0, &p->nStop, &p->nFeed);
    return 0;
}

struct SoakPeriod
{
    long nHandles;
    long long llPrivateKiB;
    int nReports;
    double dWritesPerSecond;
    double dCpuUsPerReport;
    double dStopMs;
};

void PrintSoakPeriod(const char* pszLabel, const SoakPeriod& p)
{
    printf("%-10s %8ld %12lld %9d %10.1f %12.2f %9.2f\n", pszLabel, p.nHandles, p.llPrivateKiB, p.nReports,
           p.dWritesPerSecond, p.dCpuUsPerReport, p.dStopMs);
}

// Each 30 s period: the engine runs with reports streaming, the controller is
// unplugged halfway and plugged back once the engine has closed it, and at
// the end the engine is stopped (the stop timed, reports still streaming),
// counted while stopped, and started again. The fake forgets its records at each stop, so that the memory
// figure is the engine's and the runtime's, not the fake's growing logs.
int RunSoak(double dMinutes)
{
    const DWORD kPeriodMs = 30000;
    const int nPeriods = std::max(1, static_cast<int>(std::lround(dMinutes * 60000 / kPeriodMs)));
    printf("soak: %d periods of 30 s, reports every %.0f ms, an unplug in each\n", nPeriods, kBurstIntervalMs);
    double dFloorUsPerReport = -1;
    MeasureHandOff(2500, kBurstIntervalMs, &dFloorUsPerReport);
    printf("bare hand-off between two threads at the same rate (floor): %.2f us CPU per report\n\n",
           dFloorUsPerReport);

    fakehid::Reset();
    fakehid::Plug();
    Feeder feeder;
    HANDLE hFeeder = CreateThread(nullptr, 0, SoakFeeder, &feeder, 0, nullptr);
    HANDLE hReader = StartEngine();
    printf("%-10s %8s %12s %9s %10s %12s %9s\n", "period", "handles", "private KiB", "reports", "writes/s",
           "CPU us/rep", "stop ms");

    std::vector<SoakPeriod> periods;
    for (int k = 0; k < nPeriods; ++k)
    {
        const long long llCpu0 = ProcessCpuNs();
        const LONGLONG llStart = Now();
        Sleep(kPeriodMs / 2);

        InterlockedExchange(&feeder.nFeed, 0);
        fakehid::Unplug();
        fakehid::WaitFor([](const fakehid::Counters& c) { return c.nCloses >= 1; }, kWaitMs);
        fakehid::Plug();
        InterlockedExchange(&feeder.nFeed, 1);
        Sleep(kPeriodMs / 2);

        // Read while the workers live: an ended thread's time leaves the sum.
        const long long llCpu1 = ProcessCpuNs();
        const double dSeconds = ToMs(Now() - llStart) / 1000.0;
        // Stopped while reports stream, as a user's click would come.
        const LONGLONG llStop = Now();
        StopEngine(hReader);
        SoakPeriod p = {};
        p.dStopMs = ToMs(Now() - llStop);
        InterlockedExchange(&feeder.nFeed, 0);
        const fakehid::Counters c = fakehid::GetCounters();
        p.nReports = c.nReportsDelivered;
        p.dWritesPerSecond = c.nWrites / dSeconds;
        p.dCpuUsPerReport = (llCpu0 < 0 || llCpu1 < 0 || c.nReportsDelivered == 0)
                                ? -1
                                : (llCpu1 - llCpu0) / 1000.0 / c.nReportsDelivered;
        if (c.nIoOnClosed != 0 || c.nCloseWhileBusy != 0)
            printf("I/O on a closed handle: %d, close during I/O: %d\n", c.nIoOnClosed, c.nCloseWhileBusy);
        fakehid::Reset();
        p.nHandles = CountProcessHandles();
        p.llPrivateKiB = ProcessPrivateBytes() / 1024;
        periods.push_back(p);
        char szLabel[16];
        snprintf(szLabel, sizeof(szLabel), "%d", k + 1);
        PrintSoakPeriod(szLabel, p);

        fakehid::Plug();
        hReader = StartEngine();
        InterlockedExchange(&feeder.nFeed, 1);
    }
    InterlockedExchange(&feeder.nStop, 1);
    WaitForSingleObject(hFeeder, INFINITE);
    CloseHandle(hFeeder);
    StopEngine(hReader);

    double dWorstStopMs = 0;
    for (const SoakPeriod& p : periods)
        dWorstStopMs = std::max(dWorstStopMs, p.dStopMs);
    printf("\nstart and end (each counted with the engine stopped):\n");
    printf("%-10s %8s %12s %9s %10s %12s %9s\n", "", "handles", "private KiB", "reports", "writes/s", "CPU us/rep",
           "stop ms");
    PrintSoakPeriod("start", periods.front());
    PrintSoakPeriod("end", periods.back());
    printf("worst stop %.2f ms; CPU per report at the end is %.2f%% of the %.0f ms report interval, %.2f x floor\n",
           dWorstStopMs, periods.back().dCpuUsPerReport / (kBurstIntervalMs * 10.0), kBurstIntervalMs,
           periods.back().dCpuUsPerReport / dFloorUsPerReport);
    return 0;
}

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
}  // namespace

int main(int argc, char** argv)
{
    LARGE_INTEGER liFreq;
    QueryPerformanceFrequency(&liFreq);
    g_dTicksPerMs = liFreq.QuadPart / 1000.0;
    srand(1);

    InitializeCriticalSection(&g_csDevice);
    g_hVibEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);

    if (argc > 1 && strcmp(argv[1], "soak") == 0)
        return RunSoak(argc > 2 ? atof(argv[2]) : 10.0);
    if (argc > 1 && strcmp(argv[1], "random") == 0)
        return RunRandom(argc > 2 ? atoi(argv[2]) : 1000000);

    const int nSamples = argc > 1 ? atoi(argv[1]) : 1000;
    const DWORD dwIdleMs = argc > 2 ? static_cast<DWORD>(atoi(argv[2])) : 10000;

    const Percentiles floor = Summarise(MeasureHandOff(nSamples));
    const Percentiles latency = Summarise(MeasureReportToWrite(nSamples));
    const Percentiles stop = Summarise(MeasureStop(nSamples / 5));
    const BurstFigures burst = MeasureBurst(1250);
    const IdleFigures idle = MeasureIdle(dwIdleMs);

    printf("%-44s %10s %10s %8s %8s\n", "measure", "p50 ms", "p99 ms", "x p50", "x p99");
    printf("%-44s %10.3f %10.3f %8s %8s\n", "event hand-off between two threads (floor)", floor.dP50, floor.dP99, "1.00",
           "1.00");
    printf("%-44s %10.3f %10.3f %8.2f %8.2f\n", "input report to vibration write", latency.dP50, latency.dP99,
           latency.dP50 / floor.dP50, latency.dP99 / floor.dP99);
    printf("%-44s %10.3f %10.3f %8s %8s\n", "stop with a read pending", stop.dP50, stop.dP99, "", "");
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
    printf("\nidle in HID mode over %.0f s: %.1f wake-ups/s\n", idle.dSeconds, idle.dWakeupsPerSecond);
    if (idle.dCpuPercent >= 0)
    {
        printf("%-44s %10s %8s\n", "process CPU, % of one core", "percent", "x floor");
        printf("%-44s %10.4f %8s\n", "nothing running (baseline)", idle.dBaselinePercent, "");
        printf("%-44s %10.4f %8s\n", "bare timed wait every 50 ms (floor)", idle.dFloorPercent, "1.00");
        printf("%-44s %10.4f %8.2f\n", "idle engine in HID mode", idle.dCpuPercent,
               idle.dCpuPercent / idle.dFloorPercent);
    }
    else
        printf("process CPU not measurable here\n");

    CloseHandle(g_hVibEvent);
    DeleteCriticalSection(&g_csDevice);
    return 0;
}
