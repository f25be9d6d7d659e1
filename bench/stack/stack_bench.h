// What the stack benchmark's modes share: the virtual bus installed for the
// run with its controller plugged in, the vibration reports the driver
// receives, the stage the release's Quivex.exe and the bare 32-bit program
// run from, and the end of a run on Ctrl+C. Each mode is a file of its own,
// starts and ends its own programs and prints its own figures.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bus_client.h"
#include "bus_install.h"
#include "process_figures.h"
#include "program_launcher.h"
#include "reports.h"
#include "stage_folder.h"

// Generous: Wine on a shared two-core machine is slow and noisy.
const DWORD kStackWaitMs = 20000;
// A report every millisecond: a controller reporting faster than expected.
const double kFloodIntervalMs = 1.0;
// After the last report of a burst, its write comes within the 10 ms spacing.
const DWORD kBurstTailMs = 500;

const wchar_t kQuivexExe[] = L"Quivex.exe";
const wchar_t kBareExe[] = L"stack_bare.exe";

// Set by Ctrl+C (or Ctrl+Break); every wait of the run ends on it.
extern HANDLE g_hInterrupt;

// Waits dwMs; false when Ctrl+C came first.
bool Pause(DWORD dwMs);
// Waits until llWhen on the QueryPerformanceCounter clock; false on Ctrl+C.
bool PauseUntil(LONGLONG llWhen);

// Ends a mode: "stack_bench: " and the reason on stderr, or that Ctrl+C
// ended the run; returns the program's status.
int Failed(const std::string& strWhy);

const int kStatusInterrupted = 3;

// The vibration report as the driver receives it: the 16 bytes after the
// report number.
struct VibrationWrite
{
    LONGLONG llTime;  // the driver's receipt, on the QueryPerformanceCounter clock
    BYTE byData[kVibrationReportSize - 1];
};

// What each mode adds to the run's last line.
struct StackSummary
{
    std::string strLatency, strBurst, strFlood, strIdle;
};

class CStackBench
{
public:
    CStackBench() = default;
    ~CStackBench() = default;
    CStackBench(const CStackBench&) = delete;
    CStackBench& operator=(const CStackBench&) = delete;

    // Stages the release's Quivex.exe and hidapi.dll and the bare program,
    // installs the bus (one left by a run cut short goes first), plugs the
    // controller in and starts taking what the driver receives. TearDown
    // is its pair, also after a SetUp that failed halfway.
    bool SetUp(std::string* pstrFailure);
    bool TearDown(std::string* pstrFailure);

    // Starts the staged program beneath the stack as the program tests do
    // (program_run.h), when bAwaitWrite waits for its first write
    // (AwaitFirstWrite), runs measure and ends the program, however measure
    // went. False with the first thing that went wrong.
    bool WithProgram(const wchar_t* pszExe, const wchar_t* pszArguments, bool bAwaitWrite,
                     const std::function<bool(const LaunchedProgram&, std::string*)>& measure,
                     std::string* pstrStall);

    // Injects the controller's input report; *pllSent is the moment before.
    // *pbRefused: the driver's queue was full (hidclass had no read pending).
    bool Inject(const BYTE byReport[kInputReportSize], LONGLONG* pllSent, bool* pbRefused, std::string* pstrFailure);

    // The vibration reports received so far, in order.
    size_t WriteCount() const;
    std::vector<VibrationWrite> WritesFrom(size_t nFirst) const;
    // Until more than nCount have been received; false at the bound or on
    // Ctrl+C, with *pstrStall saying that strAwaited did not come.
    bool WaitForWrites(size_t nCount, DWORD dwTimeoutMs, const std::string& strAwaited, std::string* pstrStall) const;
    // Events the driver dropped because its queue was full.
    unsigned long LostEvents() const;

    // A staged program's whole-process figures from the kernel's scheduler.
    bool ReadProgramUse(const wchar_t* pszExe, long long* pllCpuNs, long long* pllRuns) const;
    // The same, per thread.
    bool ReadProgramThreads(const wchar_t* pszExe, std::vector<ThreadSched>* pThreads) const;

private:
    // Sends a report every 100 ms until the program's first vibration report
    // reaches the driver (it has the controller open and answers), then lets
    // what those reports brought settle. False, saying why, when it does not
    // within kStackWaitMs or the program ends first.
    bool AwaitFirstWrite(const LaunchedProgram& program, const wchar_t* pszExe, std::string* pstrStall);

    static DWORD WINAPI CollectWrites(LPVOID pParam);

    StageFolder m_stage;
    VirtualBusHold m_busHold;
    CVirtualBusClient m_bus;
    HANDLE m_hCollector = nullptr;
    HANDLE m_hArrived = nullptr;  // set at each batch of events
    volatile LONG m_nStopCollecting = 0;
    mutable CRITICAL_SECTION m_cs;
    bool m_bLockCreated = false;
    std::vector<VibrationWrite> m_writes;
    unsigned long m_nLost = 0;
    DWORD m_dwCollectorError = 0;  // why the events stopped coming
};

// The modes: each measures and prints its figures, and returns the
// program's status.
int RunStackLatency(CStackBench& bench, int nSamples, StackSummary* pSummary);
// Reports every dIntervalMs for nSeconds; below kBurstIntervalMs it is a
// flood, and says so.
int RunStackBurst(CStackBench& bench, int nSeconds, double dIntervalMs, std::string* pstrSummary);
int RunStackIdle(CStackBench& bench, DWORD dwMs, StackSummary* pSummary);
