// Long runs that shake out races: many starts and stops, and many device
// losses while reports stream and the send worker writes.
#include "engine_fixture.h"
#include "process_figures.h"
#include "qpc_clock.h"

#include <cstdio>

namespace
{
using StressTest = EngineTest;

// Private memory may grow by the bound over a whole run and no more.
void ExpectMemoryFlat(long long llBefore, long long llAfter, long long llBound)
{
    ASSERT_GT(llBefore, 0);
    EXPECT_LE(llAfter - llBefore, llBound) << "private memory grew by " << (llAfter - llBefore) / 1024 << " KiB";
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
    // The fake controller keeps a record of every open, report and write
    // (about 100 KiB over the cycles run); a leak of 1 KiB a cycle shows
    // above it.
    ExpectMemoryFlat(llMemoryBefore, llMemoryAfter, 512LL * 1024);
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

// Waits until this connection has written, then returns when the write was
// issued (a QueryPerformanceCounter value). Writes are counted from the open
// on, so that one still finishing on the lost device does not count.
bool WaitForAWriteOnConnection(int nConnection, LONGLONG* pllWritten)
{
    if (!fakehid::WaitFor([nConnection](const fakehid::Counters& c) { return c.nOpens >= nConnection; }, kWaitMs))
        return false;
    const int nWritesBefore = fakehid::GetCounters().nWrites;
    if (!fakehid::WaitFor([nWritesBefore](const fakehid::Counters& c) { return c.nWrites > nWritesBefore; }, kWaitMs))
        return false;
    *pllWritten = fakehid::GetWriteTimes().back();
    return true;
}

TEST_F(StressTest, DeviceLossesWhileReportsStreamNeverTouchAClosedHandle)
{
    fakehid::Plug();
    StartEngine();

    volatile LONG nStopStream = 0;
    HANDLE hStream = CreateThread(nullptr, 0, StreamReports, const_cast<LONG*>(&nStopStream), 0, nullptr);
    ASSERT_NE(hStream, nullptr);

    // Memory is read twice in the same state, the engine connected and
    // writing the stream: after a few losses, once the threads and the
    // fake's records have found their size, and after the last loss.
    const int kLossesBeforeCounting = 10;
    long long llMemoryBefore = -1;
    const ULONGLONG ullStart = GetTickCount64();
    const int kLosses = 500;
    for (int i = 0; i < kLosses; ++i)
    {
        fakehid::ForgetRecords();
        LONGLONG llWritten = 0;
        ASSERT_TRUE(WaitForAWriteOnConnection(i + 1, &llWritten)) << "loss " << i;
        if (i == kLossesBeforeCounting)
            llMemoryBefore = ProcessPrivateBytes();
        // Spread across the ten milliseconds after a write, where the next
        // write waits out its spacing and then takes the device lock: a
        // loss at a different moment of that window each time.
        const LONGLONG llLossAt = llWritten + static_cast<LONGLONG>((i * 37 % 100) * 0.1 * QpcTicksPerMs());
        while (QpcNow() < llLossAt)
            YieldProcessor();
        if (i % 2 == 0)
            fakehid::FailNextRead();
        else
        {
            fakehid::Unplug();
            ASSERT_TRUE(fakehid::WaitFor([i](const fakehid::Counters& c) { return c.nCloses > i; }, kWaitMs));
            fakehid::Plug();
        }
    }
    LONGLONG llWritten = 0;
    ASSERT_TRUE(WaitForAWriteOnConnection(kLosses + 1, &llWritten));
    const long long llMemoryAfter = ProcessPrivateBytes();

    InterlockedExchange(&nStopStream, 1);
    EXPECT_EQ(WaitForSingleObject(hStream, kWaitMs), WAIT_OBJECT_0)
        << "the report stream did not end within " << kWaitMs << " ms of being told to";
    CloseHandle(hStream);
    ASSERT_TRUE(StopEngine());

    const fakehid::Counters c = fakehid::GetCounters();
    printf("device losses: %d in %llu ms; private KiB after %d losses %lld, after all %lld; %s\n", kLosses,
           GetTickCount64() - ullStart, kLossesBeforeCounting, llMemoryBefore / 1024, llMemoryAfter / 1024,
           fakehid::Describe(c).c_str());
    // The fake keeps every device it opened (stale handles stay readable),
    // about 80 KiB here; a leak of 400 bytes a reconnect shows above it.
    ExpectMemoryFlat(llMemoryBefore, llMemoryAfter, 192LL * 1024);
    EXPECT_EQ(c.nIoOnClosed, 0);
    EXPECT_EQ(c.nCloseWhileBusy, 0);
    EXPECT_EQ(c.nCloses, kLosses + 1);
}
}  // namespace
