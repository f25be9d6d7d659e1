// Long runs that shake out races: many starts and stops, and many device
// losses while reports stream and the send worker writes.
#include "engine_harness.h"
#include "process_figures.h"

#include <cstdio>

namespace
{
using StressTest = EngineTest;

// Private memory may grow by this much over a whole run and no more. The
// fake controller keeps a record of every open, report and write (about
// 100 KiB over the cycles run); a leak of 1 KiB a cycle or loss shows above it.
const long long kMemoryGrowthBound = 512 * 1024;

void ExpectMemoryFlat(long long llBefore, long long llAfter)
{
    ASSERT_GT(llBefore, 0);
    EXPECT_LE(llAfter - llBefore, kMemoryGrowthBound)
        << "private memory grew by " << (llAfter - llBefore) / 1024 << " KiB";
}

TEST_F(StressTest, ThousandStartStopCyclesLeaveTheHandleCountUnchanged)
{
    fakehid::Plug();
    // One cycle first, so that lazily created objects of the runtime and the
    // fakes are already there when counting starts.
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    ASSERT_TRUE(StopEngine());

    const long nBefore = CountProcessHandles();
    const long long llMemoryBefore = ProcessPrivateBytes();
    ASSERT_GT(nBefore, 0);
    const ULONGLONG ullStart = GetTickCount64();
    const int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i)
    {
        fakehid::PushReport(Report(static_cast<BYTE>(i), 0, 0, 0));
        StartEngine();
        ASSERT_TRUE(WaitForPendingRead()) << "cycle " << i;
        ASSERT_TRUE(StopEngine()) << "cycle " << i;
    }
    const long nAfter = CountProcessHandles();
    const long long llMemoryAfter = ProcessPrivateBytes();
    const fakehid::Counters c = fakehid::GetCounters();
    printf("start/stop cycles: %d in %llu ms; handles before %ld, after %ld; private KiB before %lld, after %lld; "
           "opens %d, closes %d, writes %d\n",
           kCycles, GetTickCount64() - ullStart, nBefore, nAfter, llMemoryBefore / 1024, llMemoryAfter / 1024,
           c.nOpens, c.nCloses, c.nWrites);
    EXPECT_EQ(nAfter, nBefore);
    ExpectMemoryFlat(llMemoryBefore, llMemoryAfter);
    EXPECT_EQ(c.nOpens, c.nCloses);
    EXPECT_EQ(c.nCloses, c.nExits);
}

DWORD WINAPI StreamReports(LPVOID pParam)
{
    volatile LONG* pnStop = static_cast<volatile LONG*>(pParam);
    for (BYTE by = 1; InterlockedCompareExchange(pnStop, 0, 0) == 0; by = static_cast<BYTE>(by % 250 + 1))
    {
        // Keep a few reports queued at most: enough to keep the sender busy.
        fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReadsPending > 0; }, 20);
        BYTE byReport[16] = {};
        byReport[8] = by;
        fakehid::PushReport(byReport, sizeof(byReport));
        Sleep(1);
    }
    return 0;
}

TEST_F(StressTest, DeviceLossesWhileReportsStreamNeverTouchAClosedHandle)
{
    fakehid::Plug();
    StartEngine();
    // Counted once the engine and the stream run, so that the threads' own
    // start-up is already paid for.
    long long llMemoryBefore = -1;

    volatile LONG nStopStream = 0;
    HANDLE hStream = CreateThread(nullptr, 0, StreamReports, const_cast<LONG*>(&nStopStream), 0, nullptr);
    ASSERT_NE(hStream, nullptr);

    const ULONGLONG ullStart = GetTickCount64();
    const int kLosses = 500;
    for (int i = 0; i < kLosses; ++i)
    {
        // Wait for this connection to be writing, then pull the plug mid-stream.
        const int nWritesBefore = fakehid::GetCounters().nWrites;
        ASSERT_TRUE(fakehid::WaitFor([i](const fakehid::Counters& c) { return c.nOpens > i; }, kWaitMs));
        ASSERT_TRUE(fakehid::WaitFor(
            [nWritesBefore](const fakehid::Counters& c) { return c.nWrites > nWritesBefore; }, kWaitMs))
            << "loss " << i;
        if (i == 0)
            llMemoryBefore = ProcessPrivateBytes();
        if (i % 2 == 0)
            fakehid::FailNextRead();
        else
        {
            fakehid::Unplug();
            ASSERT_TRUE(fakehid::WaitFor([i](const fakehid::Counters& c) { return c.nCloses > i; }, kWaitMs));
            fakehid::Plug();
        }
    }
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nOpens > kLosses; }, kWaitMs));

    InterlockedExchange(&nStopStream, 1);
    EXPECT_EQ(WaitForSingleObject(hStream, kWaitMs), WAIT_OBJECT_0)
        << "the report stream did not end within " << kWaitMs << " ms of being told to";
    CloseHandle(hStream);
    ASSERT_TRUE(StopEngine());

    const long long llMemoryAfter = ProcessPrivateBytes();
    const fakehid::Counters c = fakehid::GetCounters();
    printf("device losses: %d in %llu ms; private KiB before %lld, after %lld; opens %d, closes %d, reports %d, "
           "writes %d, I/O on a closed handle %d\n",
           kLosses, GetTickCount64() - ullStart, llMemoryBefore / 1024, llMemoryAfter / 1024, c.nOpens, c.nCloses,
           c.nReportsDelivered, c.nWrites, c.nIoOnClosed);
    ExpectMemoryFlat(llMemoryBefore, llMemoryAfter);
    EXPECT_EQ(c.nIoOnClosed, 0);
    EXPECT_EQ(c.nCloseWhileBusy, 0);
    EXPECT_EQ(c.nCloses, kLosses + 1);
}
}  // namespace
