// What this process holds and spends: its handles and its private memory, for
// runs that must leave both where they found them, and its CPU time.
#pragma once

#include <windows.h>

#include <vector>

// The number of handles. GetProcessHandleCount answers 0 under Wine, so this
// asks after each handle value in turn. Not from the system's handle table:
// Wine 8.0's server has crashed when that was read while programs started.
long CountProcessHandles();

// The same of another process, through a copy of each handle value it may
// hold (hProcess needs PROCESS_DUP_HANDLE). A process's own handles are
// counted by CountProcessHandles, which makes no copies.
long CountHandlesOf(HANDLE hProcess);

// Memory committed for a process alone, as its own address space shows it:
// the private committed regions (hProcess needs PROCESS_QUERY_INFORMATION).
// Unlike the resident memory, this leaves out an emulator that runs it. -1
// when it cannot be read.
long long CommittedPrivateBytesOf(HANDLE hProcess);

// Private bytes: memory committed for this process alone (under Wine, its
// resident anonymous memory). -1 when it cannot be read.
long long ProcessPrivateBytes();

// On-CPU time of the whole process in nanoseconds, from the kernel's
// per-thread scheduler figures (exact, unlike the 10 ms ticks behind
// GetProcessTimes). Summed over the threads alive now: a thread that has
// ended leaves the sum. -1 where they cannot be read.
long long ProcessCpuNs();

// One thread's scheduler figures: on-CPU time, and the times it was put on a
// CPU (each wake-up, and each return after being preempted). nTid is the
// kernel's id for it, which under Wine is not the thread's Windows id.
struct ThreadSched
{
    long nTid;
    long long llCpuNs;
    long long llRuns;
};

// Each thread alive now, in the order of the kernel's ids: the order they
// were made in, unless the ids wrapped in between. False where they cannot
// be read.
bool ProcessThreadSchedFigures(std::vector<ThreadSched>* pThreads);

// Another program's figures from the same per-thread scheduler figures: its
// on-CPU time in nanoseconds and the times its threads were put on a CPU
// (each wake-up, and each return after being preempted). The program is
// found under Wine by the path it was started from. False where they cannot
// be read.
bool ProgramSchedFigures(const char* pszExePath, long long* pllCpuNs, long long* pllRuns);
// The same, per thread, as ProcessThreadSchedFigures.
bool ProgramThreadSchedFigures(const char* pszExePath, std::vector<ThreadSched>* pThreads);

// What the threads alive at both readings used between them, summed (nTid 0),
// and with pPerThread each such thread's own, in the order of after. A thread
// that started or ended in between is left out: its figures would count from
// or to nothing.
ThreadSched ThreadSchedBetween(const std::vector<ThreadSched>& before, const std::vector<ThreadSched>& after,
                               std::vector<ThreadSched>* pPerThread = nullptr);
