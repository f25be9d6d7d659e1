// Engine benchmark against the fake controller. Every figure is printed next
// to a baseline measured in the same run, so that machine noise cancels:
//   1. report-to-write latency against a raw hand-off between two threads
//      through an auto-reset event (the floor for a two-thread design);
//   2. stop latency with a read pending;
//   3. CPU time and wake-ups per second of an idle engine in HID mode.
// Run: build/test/bench/engine_bench.exe under Wine (see docs/performance.md).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "hid_layer.h"
#include "fakes/fake_hidapi.h"

namespace
{
const DWORD kWaitMs = 10000;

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

std::vector<double> MeasureHandOff(int nSamples)
{
    HandOff h;
    InitializeCriticalSection(&h.cs);
    InitializeConditionVariable(&h.cvReport);
    h.hEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE hSetter = CreateThread(nullptr, 0, HandOffSetter, &h, 0, nullptr);
    HANDLE hReceiver = CreateThread(nullptr, 0, HandOffReceiver, &h, 0, nullptr);
    for (int i = 0; i < nSamples; ++i)
    {
        Sleep(3);  // paced as the reports are below
        EnterCriticalSection(&h.cs);
        ++h.nReports;
        LeaveCriticalSection(&h.cs);
        WakeAllConditionVariable(&h.cvReport);
    }
    Sleep(50);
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
    // with the engine's threads; a few milliseconds apart, so that no two
    // reports share a write.
    for (int i = 0; i < nSamples; ++i)
    {
        Sleep(3);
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
}  // namespace

int main(int argc, char** argv)
{
    LARGE_INTEGER liFreq;
    QueryPerformanceFrequency(&liFreq);
    g_dTicksPerMs = liFreq.QuadPart / 1000.0;
    const int nSamples = argc > 1 ? atoi(argv[1]) : 1000;
    const DWORD dwIdleMs = argc > 2 ? static_cast<DWORD>(atoi(argv[2])) : 10000;
    srand(1);

    InitializeCriticalSection(&g_csDevice);
    g_hVibEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);

    const Percentiles floor = Summarise(MeasureHandOff(nSamples));
    const Percentiles latency = Summarise(MeasureReportToWrite(nSamples));
    const Percentiles stop = Summarise(MeasureStop(nSamples / 5));
    const IdleFigures idle = MeasureIdle(dwIdleMs);

    printf("%-44s %10s %10s %8s %8s\n", "measure", "p50 ms", "p99 ms", "x p50", "x p99");
    printf("%-44s %10.3f %10.3f %8s %8s\n", "event hand-off between two threads (floor)", floor.dP50, floor.dP99, "1.00",
           "1.00");
    printf("%-44s %10.3f %10.3f %8.2f %8.2f\n", "input report to vibration write", latency.dP50, latency.dP99,
           latency.dP50 / floor.dP50, latency.dP99 / floor.dP99);
    printf("%-44s %10.3f %10.3f %8s %8s\n", "stop with a read pending", stop.dP50, stop.dP99, "", "");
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
