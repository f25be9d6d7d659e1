// The benchmark through Wine's real HID stack: the release's own 32-bit
// Quivex.exe and hidapi.dll on the virtual controller beneath it (the bus
// driver in virtual/bus/driver/), each figure next to a floor measured in the same
// run by a bare program beside the same hidapi.dll (stack_bare.cpp). Where the
// machine runs no 32-bit code, the 64-bit test build stands in, and the run
// says so.
// One file per mode:
//   stack_latency.cpp  injected input report to vibration report at the driver;
//   stack_burst.cpp    reports faster than the controller takes rumble;
//   stack_idle.cpp     CPU and wake-ups with the controller attached and still.
// Run: build/test/bench/stack/stack_bench.exe under Wine, with a display (see
// docs/performance.md). The bus is installed at the start and removed at the
// end, and every program it starts is ended, also on a stall or Ctrl+C.
#include "stack_bench.h"

#include <cstdio>
#include <cstring>

#include "bus_install.h"
#include "measure.h"
#include "process_figures.h"
#include "program_run.h"

HANDLE g_hInterrupt = nullptr;

namespace
{
const char kUsage[] =
    "usage: stack_bench [SAMPLES [IDLE_MS]]   latency, burst and idle (1000 samples, 10000 ms)\n"
    "       stack_bench latency [SAMPLES]     injected report to vibration report at the driver (1000)\n"
    "       stack_bench burst [SECONDS]       a report every 4 ms (5)\n"
    "       stack_bench flood [SECONDS]       a report every millisecond (60)\n"
    "       stack_bench idle [MS]             the controller attached and still (10000)\n"
    "Run under Wine with a display (xvfb-run). Exit status: 0 measured, 1 a wait stalled or\n"
    "the run could not be set up, 2 a bad argument, 3 ended by Ctrl+C.\n";

// Where the machine runs no 32-bit code, the 64-bit test build of the same
// sources and the same hidapi stands in, as in the program tests.
const bool kRunsShipped = QUIVEX_STACK_RUNS_SHIPPED != 0;

const DWORD kWarmUpGapMs = 100;
// Each wait for the driver's events ends this often, so that the thread that
// takes them sees its stop mark soon.
const DWORD kEventSliceMs = 200;

BOOL WINAPI OnConsoleCtrl(DWORD dwCtrlType)
{
    if (dwCtrlType != CTRL_C_EVENT && dwCtrlType != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(g_hInterrupt);
    return TRUE;
}

bool IsInterrupted()
{
    return WaitForSingleObject(g_hInterrupt, 0) == WAIT_OBJECT_0;
}
}  // namespace

bool Pause(DWORD dwMs)
{
    return WaitForSingleObject(g_hInterrupt, dwMs) == WAIT_TIMEOUT;
}

bool PauseUntil(LONGLONG llWhen)
{
    const double dLeftMs = QpcToMs(llWhen - QpcNow());
    return dLeftMs < 1.0 ? !IsInterrupted() : Pause(static_cast<DWORD>(dLeftMs));
}

int Failed(const std::string& strWhy)
{
    fflush(stdout);
    if (IsInterrupted())
    {
        fprintf(stderr, "stack_bench: ended by Ctrl+C\n");
        return kStatusInterrupted;
    }
    fprintf(stderr, "stack_bench: %s\n", strWhy.c_str());
    return 1;
}

// --- the run's bus, stage and programs ------------------------------------
bool CStackBench::SetUp(std::string* pstrFailure)
{
    if (!m_stage.Create(QUIVEX_STACK_STAGE_DIR, ProgramName(), pstrFailure))
        return false;
    const bool bStaged =
        kRunsShipped ? m_stage.CopyShipped(QUIVEX_STACK_SHIPPED_DIR, kQuivexExe, pstrFailure) &&
                           m_stage.CopyShipped(QUIVEX_STACK_SHIPPED_DIR, L"hidapi.dll", pstrFailure)
                     : m_stage.Copy(QUIVEX_STACK_QUIVEX_PATH, kQuivexExe, pstrFailure) &&
                           m_stage.Copy(QUIVEX_STACK_HIDAPI_PATH, L"hidapi.dll", pstrFailure);
    if (!bStaged || !m_stage.Copy(QUIVEX_STACK_BARE_PATH, kBareExe, pstrFailure))
        return false;

    std::wstring strError;
    if (!HoldVirtualBus(BuildPath(QUIVEX_VIRTUAL_BUS_DIR), BusUse::Afresh, &m_busHold, &strError))
    {
        *pstrFailure = Utf8(strError);
        return false;
    }
    if (!m_bus.Open() || !m_bus.Plug(QVB_CHILD_CONTROLLER, kStackWaitMs))
    {
        *pstrFailure = "cannot plug the virtual controller in: error " + std::to_string(GetLastError());
        return false;
    }

    InitializeCriticalSection(&m_cs);
    m_bLockCreated = true;
    m_hArrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hCollector = m_hArrived ? CreateThread(nullptr, 0, CollectWrites, this, 0, nullptr) : nullptr;
    if (m_hCollector == nullptr)
    {
        *pstrFailure = "cannot start taking the driver's events: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool CStackBench::TearDown(std::string* pstrFailure)
{
    bool bOk = true;
    if (m_hCollector != nullptr)
    {
        InterlockedExchange(&m_nStopCollecting, 1);
        // A bus that stopped answering keeps it: it is left behind.
        if (WaitForSingleObject(m_hCollector, kVirtualBusWaitMs) != WAIT_OBJECT_0)
        {
            *pstrFailure = "the thread taking the driver's events did not end within " +
                           std::to_string(kVirtualBusWaitMs) + " ms";
            bOk = false;
        }
        else
            CloseHandle(m_hCollector);
        m_hCollector = nullptr;
    }
    if (m_hArrived != nullptr && bOk)
        CloseHandle(m_hArrived);
    m_hArrived = nullptr;
    if (m_bLockCreated && bOk)
        DeleteCriticalSection(&m_cs);
    m_bLockCreated = false;

    m_bus.Close();
    std::wstring strError;
    if (!ReleaseVirtualBus(&m_busHold, &strError))
    {
        *pstrFailure = Utf8(strError);
        bOk = false;
    }
    std::string strStall;
    if (!m_stage.Remove(&strStall))
    {
        *pstrFailure = strStall;
        bOk = false;
    }
    return bOk;
}

DWORD WINAPI CStackBench::CollectWrites(LPVOID pParam)
{
    CStackBench* pThis = static_cast<CStackBench*>(pParam);
    while (InterlockedCompareExchange(&pThis->m_nStopCollecting, 0, 0) == 0)
    {
        std::vector<QVB_EVENT> events;
        uint32_t nLost = 0;
        if (!pThis->m_bus.NextEvents(kEventSliceMs, &events, &nLost))
        {
            const DWORD dwError = GetLastError();
            EnterCriticalSection(&pThis->m_cs);
            pThis->m_dwCollectorError = dwError;
            LeaveCriticalSection(&pThis->m_cs);
            SetEvent(pThis->m_hArrived);
            return 1;
        }
        EnterCriticalSection(&pThis->m_cs);
        pThis->m_nLost += nLost;
        for (const QVB_EVENT& event : events)
        {
            if (event.nChild != QVB_CHILD_CONTROLLER || event.nKind != QVB_EVENT_OUTPUT_WRITTEN)
                continue;
            VibrationWrite write = {};
            write.llTime = event.nTime;
            memcpy(write.byData, event.byData, sizeof(write.byData));
            pThis->m_writes.push_back(write);
        }
        LeaveCriticalSection(&pThis->m_cs);
        if (!events.empty())
            SetEvent(pThis->m_hArrived);
    }
    return 0;
}

bool CStackBench::WithProgram(const wchar_t* pszExe, const wchar_t* pszArguments, bool bAwaitWrite,
                              const std::function<bool(const LaunchedProgram&, std::string*)>& measure,
                              std::string* pstrStall)
{
    // The controller is this benchmark's to play, through its own client.
    ProgramRun run;
    LaunchOptions options;
    options.strArguments = pszArguments;
    if (!run.StartWithoutSession(m_stage.PathOf(pszExe), m_stage.Folder(), options, pstrStall))
        return false;
    bool bOk = (!bAwaitWrite || AwaitFirstWrite(run.Program(), pszExe, pstrStall)) &&
               measure(run.Program(), pstrStall);
    std::string strStall;
    if (!run.End(&strStall) && bOk)
    {
        *pstrStall = strStall;
        bOk = false;
    }
    return bOk;
}

bool CStackBench::AwaitFirstWrite(const LaunchedProgram& program, const wchar_t* pszExe, std::string* pstrStall)
{
    const size_t nBefore = WriteCount();
    const ULONGLONG ullDeadline = GetTickCount64() + kStackWaitMs;
    // Both triggers half way: a report that asks for rumble.
    BYTE byReport[kInputReportSize] = {};
    byReport[8] = 0x80;
    byReport[9] = 0x80;
    for (;;)
    {
        LONGLONG llSent = 0;
        bool bRefused = false;
        if (!Inject(byReport, &llSent, &bRefused, pstrStall))
            return false;
        std::string strIgnored;
        if (WaitForWrites(nBefore, kWarmUpGapMs, "", &strIgnored))
            break;
        if (IsInterrupted())
            return false;
        DWORD dwCode = 0;
        if (!IsProgramRunning(program))
        {
            GetExitCodeProcess(program.pi.hProcess, &dwCode);
            *pstrStall =
                Utf8(pszExe) + " ended (exit code " + std::to_string(dwCode) + ") before it wrote a vibration report";
            return false;
        }
        if (GetTickCount64() >= ullDeadline)
        {
            *pstrStall = Utf8(pszExe) + " wrote no vibration report within " + std::to_string(kStackWaitMs) +
                         " ms of its start (a report every " + std::to_string(kWarmUpGapMs) + " ms)";
            return false;
        }
    }
    // The warm-up's last reports may still bring writes.
    return Pause(2 * kWarmUpGapMs);
}

bool CStackBench::Inject(const BYTE byReport[kInputReportSize], LONGLONG* pllSent, bool* pbRefused,
                         std::string* pstrFailure)
{
    *pllSent = QpcNow();
    *pbRefused = false;
    if (m_bus.Input(QVB_CHILD_CONTROLLER, byReport, kInputReportSize))
        return true;
    const DWORD dwError = GetLastError();
    // STATUS_INSUFFICIENT_RESOURCES: the driver's queue for hidclass is full.
    if (dwError == ERROR_NO_SYSTEM_RESOURCES)
    {
        *pbRefused = true;
        return true;
    }
    *pstrFailure = "the bus would not take an input report: error " + std::to_string(dwError);
    return false;
}

size_t CStackBench::WriteCount() const
{
    EnterCriticalSection(&m_cs);
    const size_t nCount = m_writes.size();
    LeaveCriticalSection(&m_cs);
    return nCount;
}

std::vector<VibrationWrite> CStackBench::WritesFrom(size_t nFirst) const
{
    EnterCriticalSection(&m_cs);
    std::vector<VibrationWrite> writes;
    if (nFirst < m_writes.size())
        writes.assign(m_writes.begin() + static_cast<ptrdiff_t>(nFirst), m_writes.end());
    LeaveCriticalSection(&m_cs);
    return writes;
}

bool CStackBench::WaitForWrites(size_t nCount, DWORD dwTimeoutMs, const std::string& strAwaited,
                                std::string* pstrStall) const
{
    const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        EnterCriticalSection(&m_cs);
        const size_t nWrites = m_writes.size();
        const DWORD dwCollectorError = m_dwCollectorError;
        LeaveCriticalSection(&m_cs);
        if (nWrites > nCount)
            return true;
        const ULONGLONG ullNow = GetTickCount64();
        if (dwCollectorError != 0)
        {
            *pstrStall = strAwaited + ": the driver's events could not be read (error " +
                         std::to_string(dwCollectorError) + ")";
            return false;
        }
        if (ullNow >= ullDeadline)
        {
            *pstrStall = strAwaited + " within " + std::to_string(dwTimeoutMs) + " ms";
            return false;
        }
        const HANDLE handles[] = {m_hArrived, g_hInterrupt};
        if (WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(ullDeadline - ullNow)) == WAIT_OBJECT_0 + 1)
            return false;
    }
}

unsigned long CStackBench::LostEvents() const
{
    EnterCriticalSection(&m_cs);
    const unsigned long nLost = m_nLost;
    LeaveCriticalSection(&m_cs);
    return nLost;
}

bool CStackBench::ReadProgramUse(const wchar_t* pszExe, long long* pllCpuNs, long long* pllRuns) const
{
    return ProgramSchedFigures(Utf8(m_stage.PathOf(pszExe)).c_str(), pllCpuNs, pllRuns);
}

bool CStackBench::ReadProgramThreads(const wchar_t* pszExe, std::vector<ThreadSched>* pThreads) const
{
    return ProgramThreadSchedFigures(Utf8(m_stage.PathOf(pszExe)).c_str(), pThreads);
}

// --- the modes --------------------------------------------------------------
namespace
{
struct Mode
{
    const char* pszName;
    long nDefault;
    int (*pfnRun)(CStackBench& bench, long n, StackSummary* pSummary);
};
const Mode kModes[] = {
    {"latency", 1000, [](CStackBench& b, long n, StackSummary* p) { return RunStackLatency(b, static_cast<int>(n), p); }},
    {"burst", 5,
     [](CStackBench& b, long n, StackSummary* p) {
         return RunStackBurst(b, static_cast<int>(n), kBurstIntervalMs, &p->strBurst);
     }},
    {"flood", 60,
     [](CStackBench& b, long n, StackSummary* p) {
         return RunStackBurst(b, static_cast<int>(n), kFloodIntervalMs, &p->strFlood);
     }},
    {"idle", 10000, [](CStackBench& b, long n, StackSummary* p) { return RunStackIdle(b, static_cast<DWORD>(n), p); }},
};

// The mode named, or null for all of them; false when the arguments are
// neither.
bool ChooseMode(int argc, char** argv, const Mode** ppMode, long* pnCount, long* pnIdleMs)
{
    const char* pszMode = argc > 1 ? argv[1] : nullptr;
    const char* pszArg = argc > 2 ? argv[2] : nullptr;
    *ppMode = nullptr;
    for (const Mode& mode : kModes)
        if (pszMode != nullptr && strcmp(pszMode, mode.pszName) == 0)
            *ppMode = &mode;
    if (*ppMode != nullptr)
    {
        *pnCount = ParseCount(pszArg, (*ppMode)->nDefault);
        return argc <= 3 && *pnCount > 0;
    }
    // No mode named: latency, burst and idle in a row.
    *pnCount = ParseCount(pszMode, kModes[0].nDefault);
    *pnIdleMs = ParseCount(pszArg, kModes[3].nDefault);
    return argc <= 3 && *pnCount >= 5 && *pnIdleMs > 0;
}

int RunModes(CStackBench& bench, const Mode* pMode, long nCount, long nIdleMs, StackSummary* pSummary)
{
    if (pMode != nullptr)
        return pMode->pfnRun(bench, nCount, pSummary);
    int nStatus = kModes[0].pfnRun(bench, nCount, pSummary);
    if (nStatus == 0)
        nStatus = kModes[1].pfnRun(bench, kModes[1].nDefault, pSummary);
    if (nStatus == 0)
        nStatus = kModes[3].pfnRun(bench, nIdleMs, pSummary);
    return nStatus;
}

void PrintSummary(const StackSummary& summary)
{
    std::string strLine;
    for (const std::string* pstr : {&summary.strLatency, &summary.strBurst, &summary.strFlood, &summary.strIdle})
        if (!pstr->empty())
            strLine += (strLine.empty() ? "" : "; ") + *pstr;
    printf("\nstack_bench: %s\n", strLine.c_str());
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0))
    {
        fputs(kUsage, stdout);
        return 0;
    }
    const Mode* pMode = nullptr;
    long nCount = 0;
    long nIdleMs = 0;
    if (!ChooseMode(argc, argv, &pMode, &nCount, &nIdleMs))
    {
        fprintf(stderr, "stack_bench: not a mode or a count in \"%s%s%s\" (--help lists them)\n", argc > 1 ? argv[1] : "",
                argc > 2 ? " " : "", argc > 2 ? argv[2] : "");
        return 2;
    }
    // A Wine session started without one cannot show Quivex's window.
    if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0)
    {
        fprintf(stderr, "stack_bench: DISPLAY is not set: Quivex.exe needs an X display (run under xvfb-run)\n");
        return 1;
    }
    g_hInterrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hInterrupt == nullptr)
        return Failed("cannot create the interrupt event");
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);

    // The note says how this machine runs 32-bit code (an emulator), or why
    // it runs none.
    const char* pszNote = QUIVEX_STACK_32BIT_NOTE;
    if (kRunsShipped)
        printf("programs: the release's 32-bit Quivex.exe and hidapi.dll, checked against its SHA256SUMS, and a bare "
               "32-bit program beside the same hidapi.dll%s%s%s\n\n",
               *pszNote ? " (" : "", pszNote, *pszNote ? ")" : "");
    else
        printf("programs: the 64-bit test build of Quivex.exe and hidapi.dll in place of the release's (%s), and a "
               "bare 64-bit program beside the same hidapi.dll\n\n",
               pszNote);
    CStackBench bench;
    StackSummary summary;
    std::string strFailure;
    int nStatus = bench.SetUp(&strFailure) ? RunModes(bench, pMode, nCount, nIdleMs, &summary) : Failed(strFailure);
    // Said even after Ctrl+C: what stays in the prefix matters.
    if (!bench.TearDown(&strFailure))
    {
        fprintf(stderr, "stack_bench: %s\n", strFailure.c_str());
        nStatus = nStatus == 0 ? 1 : nStatus;
    }
    if (nStatus == 0)
        PrintSummary(summary);

    SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
    CloseHandle(g_hInterrupt);
    g_hInterrupt = nullptr;
    return nStatus;
}
