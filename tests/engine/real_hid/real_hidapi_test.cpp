// Our hidapi.dll over Wine's HID class driver and its built-in HID mouse,
// which never sends input and has no output report: a read blocks until it
// is released, every write fails. What the engine relies on: timed slices
// that keep one read pending, hid_stop_IO from another thread and before a
// read, a close that waits for every cancelled request, and a failing write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "hidapi_calls.h"
#include "process_figures.h"
#include "qpc_clock.h"
#include "wine_mouse.h"

namespace
{
const size_t kReportSize = 16;
const int kSliceMs = 50;

// Generous bounds: Wine on a shared two-core machine is slow and noisy.
const DWORD kWaitMs = 20000;
// How long a released read may take to return before it counts as hung:
// far above Wine's noise, far below a read that was never released.
const double kReleaseBoundMs = 1000;

double Percentile(std::vector<double> values, double dFraction)
{
    std::sort(values.begin(), values.end());
    const size_t nIndex = static_cast<size_t>(std::lround(dFraction * (values.size() - 1)));
    return values[nIndex];
}

std::string Narrow(const wchar_t* pszText)
{
    std::string str;
    for (const wchar_t* p = pszText != nullptr ? pszText : L"(none)"; *p != L'\0'; ++p)
        str.push_back(*p < 128 ? static_cast<char>(*p) : '?');
    return str;
}

// Each refusal is counted, for the figures the tests print.
std::atomic<long> s_nRefusedOpens{0};

hid_device* OpenMouse(std::string* pstrError = nullptr)
{
    hid_device* hDevice = OpenWineMouse(&s_nRefusedOpens);
    if (hDevice != nullptr)
        hid_set_nonblocking(hDevice, 0);
    else if (pstrError != nullptr)
        *pstrError = Narrow(hid_error(nullptr));
    return hDevice;
}

// Closes as the reader worker does.
void CloseUnderLock(hid_device* hDevice)
{
    EnterCriticalSection(&g_csDevice);
    hid_close(hDevice);
    hid_exit();
    LeaveCriticalSection(&g_csDevice);
}

// Stops as the window thread does.
void StopUnderLock(hid_device* hDevice)
{
    EnterCriticalSection(&g_csDevice);
    hid_stop_IO(hDevice);
    LeaveCriticalSection(&g_csDevice);
}

// A manual-reset event, closed with its owner.
struct Event
{
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Event() = default;
    ~Event() { CloseHandle(h); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    bool IsSet() const { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
};

// One reader worker's life: it opens the mouse, blocks in hid_read until
// released, and closes the device on its own thread.
struct ReaderRun
{
    int nDirectSlices = 0;            // timed hid_read_timeout slices before the blocking read
    std::vector<int> directResults;
    std::vector<double> directSliceMs;
    hid_device* hDevice = nullptr;
    std::string strOpenError;
    Event opened;                     // the device is open (or failed to open)
    Event returned;                   // the blocking read returned
    int nResult = 0;
    LONGLONG llReturned = 0;
};

DWORD WINAPI ReaderProc(LPVOID pParam)
{
    ReaderRun& run = *static_cast<ReaderRun*>(pParam);
    run.hDevice = OpenMouse(&run.strOpenError);
    SetEvent(run.opened.h);
    if (run.hDevice == nullptr)
        return 1;
    unsigned char byReport[kReportSize] = {};
    for (int i = 0; i < run.nDirectSlices; ++i)
    {
        const LONGLONG llStart = QpcNow();
        run.directResults.push_back(hid_read_timeout(run.hDevice, byReport, kReportSize, kSliceMs));
        run.directSliceMs.push_back((QpcNow() - llStart) / QpcTicksPerMs());
    }
    run.nResult = hid_read(run.hDevice, byReport, kReportSize);
    run.llReturned = QpcNow();
    SetEvent(run.returned.h);
    CloseUnderLock(run.hDevice);
    return 0;
}

class RealHidTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCriticalSection(&g_csDevice); }
    static void TearDownTestSuite() { DeleteCriticalSection(&g_csDevice); }

    void SetUp() override { ResetHidapiCalls(); }

    void TearDown() override
    {
        if (m_hReader != nullptr)
        {
            // A reader left blocked by a failed test is released first.
            if (m_pRun->opened.IsSet() && m_pRun->hDevice != nullptr && !m_pRun->returned.IsSet())
                StopUnderLock(m_pRun->hDevice);
            WaitForSingleObject(m_hReader, kWaitMs);
            CloseHandle(m_hReader);
            m_hReader = nullptr;
        }
    }

    // Starts a reader worker and waits until its read blocks.
    ::testing::AssertionResult StartReader(int nDirectSlices = 0)
    {
        m_pRun.reset(new ReaderRun());
        m_pRun->nDirectSlices = nDirectSlices;
        const long nBlockedBefore = GetHidapiCalls().nBlockingWaits;
        m_hReader = CreateThread(nullptr, 0, ReaderProc, m_pRun.get(), 0, nullptr);
        if (m_hReader == nullptr)
            return ::testing::AssertionFailure() << "cannot start a reader thread";
        if (WaitForSingleObject(m_pRun->opened.h, kWaitMs) != WAIT_OBJECT_0 || m_pRun->hDevice == nullptr)
            return ::testing::AssertionFailure() << "the reader could not open Wine's HID mouse: " << m_pRun->strOpenError;
        if (!WaitForHidapiCalls([&](const HidapiCalls& c) { return c.nBlockingWaits > nBlockedBefore; }, kWaitMs))
            return ::testing::AssertionFailure() << "the reader's read never blocked";
        return ::testing::AssertionSuccess();
    }

    // Stops the reader's read and waits until it has returned and ended;
    // *pdReleaseMs gets the time from the stop to the read's return, and
    // *pdEndedMs to the reader's end, after its close and hid_exit.
    ::testing::AssertionResult StopReader(double* pdReleaseMs = nullptr, double* pdEndedMs = nullptr)
    {
        const LONGLONG llStop = QpcNow();
        StopUnderLock(m_pRun->hDevice);
        if (WaitForSingleObject(m_pRun->returned.h, kWaitMs) != WAIT_OBJECT_0)
            return ::testing::AssertionFailure() << "a stopped read did not return within " << kWaitMs << " ms";
        if (pdReleaseMs != nullptr)
            *pdReleaseMs = (m_pRun->llReturned - llStop) / QpcTicksPerMs();
        const bool bEnded = WaitForSingleObject(m_hReader, kWaitMs) == WAIT_OBJECT_0;
        if (pdEndedMs != nullptr)
            *pdEndedMs = (QpcNow() - llStop) / QpcTicksPerMs();
        CloseHandle(m_hReader);
        m_hReader = nullptr;
        if (!bEnded)
            return ::testing::AssertionFailure() << "the reader did not end after its close";
        if (m_pRun->nResult != -1)
            return ::testing::AssertionFailure() << "a released read returned " << m_pRun->nResult << ", not -1";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<ReaderRun> m_pRun;
    HANDLE m_hReader = nullptr;
};

TEST_F(RealHidTest, TimedOutSlicesReturnZeroAndKeepOneReadPendingUntilTheStop)
{
    const int kDirectSlices = 10;
    ASSERT_TRUE(StartReader(kDirectSlices));

    const HidapiCalls during = GetHidapiCalls();
    EXPECT_EQ(m_pRun->directResults, std::vector<int>(kDirectSlices, 0));
    EXPECT_EQ(during.nReadFile, 1) << "a slice started a read of its own";
    EXPECT_EQ(during.nReadFilePending, 1);
    EXPECT_EQ(during.nCancelIo + during.nCancelIoEx, 0) << "a slice cancelled the pending read";
    EXPECT_EQ(during.nWaitsTimedOut, kDirectSlices);

    ASSERT_TRUE(StopReader());
    const HidapiCalls after = GetHidapiCalls();
    EXPECT_EQ(after.nReadFile, 1) << "the blocking read started a read of its own";
    EXPECT_EQ(after.nFreedUnfinished, 0) << "the close freed a request still running";
    printf("timed-out slice of %d ms: p50 %.1f ms, max %.1f ms over %d slices\n", kSliceMs,
           Percentile(m_pRun->directSliceMs, 0.5), Percentile(m_pRun->directSliceMs, 1.0), kDirectSlices);
}

TEST_F(RealHidTest, AStopFromAnotherThreadReleasesABlockedReadAtOnce)
{
    const int kRounds = 300;
    std::vector<double> releaseMs;
    std::vector<double> endedMs;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        ASSERT_TRUE(StartReader()) << "round " << nRound;
        // At another moment of the blocked read each round, as a click comes.
        Sleep(static_cast<DWORD>(nRound * 7919 % 20));
        double dReleaseMs = 0;
        double dEndedMs = 0;
        ASSERT_TRUE(StopReader(&dReleaseMs, &dEndedMs)) << "round " << nRound;
        ASSERT_LE(dReleaseMs, kReleaseBoundMs) << "round " << nRound;
        releaseMs.push_back(dReleaseMs);
        endedMs.push_back(dEndedMs);
    }
    const HidapiCalls calls = GetHidapiCalls();
    EXPECT_EQ(calls.nReadFile, kRounds) << "one read a round, no slices";
    EXPECT_EQ(calls.nWaits, 0) << "a blocked read woke on a time-out";
    EXPECT_EQ(calls.nFreedUnfinished, 0) << "a close freed a request still running";
    printf("over %d rounds                      p50 ms   p99 ms   max ms\n", kRounds);
    printf("stop to the read's return         %8.2f %8.2f %8.2f\n", Percentile(releaseMs, 0.5),
           Percentile(releaseMs, 0.99), Percentile(releaseMs, 1.0));
    printf("stop to the reader's end (closed) %8.2f %8.2f %8.2f\n", Percentile(endedMs, 0.5),
           Percentile(endedMs, 0.99), Percentile(endedMs, 1.0));
    printf("opens refused and tried again: %ld\n", s_nRefusedOpens.load());
}

struct LaterReadCase
{
    const char* pszName;
    int nTimeoutMs;  // -1: hid_read, blocking
};

void PrintTo(const LaterReadCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class RealHidLaterReadTest : public RealHidTest, public ::testing::WithParamInterface<LaterReadCase>
{
};

const LaterReadCase kLaterReads[] = {
    {"Blocking", -1},
    {"NoWait", 0},
    {"TimedSlice", kSliceMs},
};

TEST_P(RealHidLaterReadTest, AReadStartedAfterTheStopReturnsMinusOneAtOnce)
{
    hid_device* hDevice = OpenMouse();
    ASSERT_NE(hDevice, nullptr);
    StopUnderLock(hDevice);
    unsigned char byReport[kReportSize] = {};
    const int nTimeoutMs = GetParam().nTimeoutMs;
    for (int nRead = 0; nRead < 3; ++nRead)
        EXPECT_EQ(nTimeoutMs < 0 ? hid_read(hDevice, byReport, kReportSize)
                                 : hid_read_timeout(hDevice, byReport, kReportSize, nTimeoutMs),
                  -1)
            << "read " << nRead;
    printf("hid_read_error after the stop: %ls\n", hid_read_error(hDevice));
    const HidapiCalls calls = GetHidapiCalls();
    EXPECT_EQ(calls.nReadFile, 0) << "a read was started after the stop";
    EXPECT_EQ(calls.nWaits + calls.nBlockingWaits, 0) << "a read waited after the stop";
    CloseUnderLock(hDevice);
}

INSTANTIATE_TEST_SUITE_P(Reads, RealHidLaterReadTest, ::testing::ValuesIn(kLaterReads),
                         [](const ::testing::TestParamInfo<LaterReadCase>& info) { return info.param.pszName; });

// A read that starts just as the stop comes, on the reader's thread, and a
// stop from the test's thread at a moment spread around the read's start.
struct RaceRound
{
    hid_device* hDevice = nullptr;
    LONG nSpins = 0;  // the reader's spins between the start signal and its read
    volatile LONG nGo = 0;  // spun on by both threads, so that they start together
    Event returned;
    int nResult = 0;
};

void Spin(LONG nSpins)
{
    for (volatile LONG i = 0; i < nSpins; i = i + 1)
    {
    }
}

DWORD WINAPI RaceReaderProc(LPVOID pParam)
{
    RaceRound& round = *static_cast<RaceRound*>(pParam);
    InterlockedIncrement(&round.nGo);
    while (InterlockedCompareExchange(&round.nGo, 0, 0) != 2)
        YieldProcessor();
    Spin(round.nSpins);
    unsigned char byReport[kReportSize] = {};
    round.nResult = hid_read(round.hDevice, byReport, kReportSize);
    SetEvent(round.returned.h);
    return 0;
}

TEST_F(RealHidTest, StopsAtRandomMomentsAroundAReadsStartNeverLeaveItBlocked)
{
    const int kRounds = 1000;
    // Longer than hid_read takes to start its read here, so that stops fall
    // before, during and after it.
    const LONG kSpanSpins = 200000;
    unsigned int nSeed = 12345;
    int nStartedBeforeTheStop = 0;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        RaceRound round;
        round.hDevice = OpenMouse();
        ASSERT_NE(round.hDevice, nullptr) << "round " << nRound;
        nSeed = nSeed * 1103515245u + 12345u;
        round.nSpins = static_cast<LONG>((nSeed >> 8) % kSpanSpins);
        nSeed = nSeed * 1103515245u + 12345u;
        const LONG nStopSpins = static_cast<LONG>((nSeed >> 8) % kSpanSpins);
        const long nReadsBefore = GetHidapiCalls().nReadFile;

        HANDLE hReader = CreateThread(nullptr, 0, RaceReaderProc, &round, 0, nullptr);
        ASSERT_NE(hReader, nullptr);
        while (InterlockedCompareExchange(&round.nGo, 0, 0) != 1)
            YieldProcessor();
        InterlockedIncrement(&round.nGo);
        Spin(nStopSpins);
        hid_stop_IO(round.hDevice);
        const bool bReturned = WaitForSingleObject(round.returned.h, static_cast<DWORD>(kReleaseBoundMs)) == WAIT_OBJECT_0;
        if (!bReturned)
        {
            // Left blocked: the fault under test. The thread stays behind.
            CloseHandle(hReader);
            FAIL() << "round " << nRound << ": a read that started " << round.nSpins << " spins after the go, "
                   << "with the stop " << nStopSpins << " spins after it, was still blocked " << kReleaseBoundMs
                   << " ms after the stop";
        }
        WaitForSingleObject(hReader, kWaitMs);
        CloseHandle(hReader);
        EXPECT_EQ(round.nResult, -1) << "round " << nRound;
        if (GetHidapiCalls().nReadFile > nReadsBefore)
            ++nStartedBeforeTheStop;
        hid_close(round.hDevice);
        hid_exit();
    }
    EXPECT_EQ(GetHidapiCalls().nFreedUnfinished, 0) << "a close freed a request still running";
    printf("%d rounds: the read had started before the stop in %d, not in %d; opens refused %ld\n", kRounds,
           nStartedBeforeTheStop, kRounds - nStartedBeforeTheStop, s_nRefusedOpens.load());
    // Both orders met, or the rounds did not test the race.
    EXPECT_GT(nStartedBeforeTheStop, 0);
    EXPECT_LT(nStartedBeforeTheStop, kRounds);
}

TEST_F(RealHidTest, ADeviceOpenedAtTheAddressOfAStoppedOneReadsAsUsual)
{
    hid_device* hStopped = OpenMouse();
    ASSERT_NE(hStopped, nullptr);
    StopUnderLock(hStopped);
    unsigned char byReport[kReportSize] = {};
    ASSERT_EQ(hid_read_timeout(hStopped, byReport, kReportSize, 0), -1);
    CloseUnderLock(hStopped);

    // The C runtime hands the freed block out again for the next device of
    // the same size; a few tries, in case something else took it first.
    hid_device* hNext = nullptr;
    for (int nTry = 0; nTry < kOpenTries && hNext != hStopped; ++nTry)
    {
        if (hNext != nullptr)
            CloseUnderLock(hNext);
        hNext = OpenMouse();
        ASSERT_NE(hNext, nullptr);
    }
    ASSERT_EQ(hNext, hStopped) << "no device was opened at the stopped one's address";
    const long nReadsBefore = GetHidapiCalls().nReadFile;
    EXPECT_EQ(hid_read_timeout(hNext, byReport, kReportSize, kSliceMs), 0) << "the new device's read did not wait";
    EXPECT_EQ(GetHidapiCalls().nReadFile, nReadsBefore + 1) << "the new device started no read";
    CloseUnderLock(hNext);
}

// A read left pending by a timed-out slice, started by the closing thread or
// by another one, which stays alive until the close is over.
struct PendingRead
{
    hid_device* hDevice = nullptr;
    Event started;
    Event closed;
    int nResult = 1;
};

DWORD WINAPI StartPendingReadProc(LPVOID pParam)
{
    PendingRead& read = *static_cast<PendingRead*>(pParam);
    unsigned char byReport[kReportSize] = {};
    read.nResult = hid_read_timeout(read.hDevice, byReport, kReportSize, 0);
    SetEvent(read.started.h);
    WaitForSingleObject(read.closed.h, INFINITE);
    return 0;
}

TEST_F(RealHidTest, AThousandClosesWithAReadPendingFreeNothingBeforeTheCancelledReadHasFinished)
{
    const int kCycles = 1000;
    for (int nCycle = 0; nCycle < kCycles; ++nCycle)
    {
        PendingRead read;
        read.hDevice = OpenMouse();
        ASSERT_NE(read.hDevice, nullptr) << "cycle " << nCycle;
        const bool bOtherThread = nCycle % 2 == 1;
        HANDLE hStarter = nullptr;
        if (bOtherThread)
        {
            hStarter = CreateThread(nullptr, 0, StartPendingReadProc, &read, 0, nullptr);
            ASSERT_NE(hStarter, nullptr);
            ASSERT_EQ(WaitForSingleObject(read.started.h, kWaitMs), WAIT_OBJECT_0) << "cycle " << nCycle;
        }
        else
        {
            unsigned char byReport[kReportSize] = {};
            read.nResult = hid_read_timeout(read.hDevice, byReport, kReportSize, 0);
        }
        ASSERT_EQ(read.nResult, 0) << "cycle " << nCycle << ": the slice did not leave its read pending";
        hid_close(read.hDevice);
        hid_exit();
        if (hStarter != nullptr)
        {
            SetEvent(read.closed.h);
            WaitForSingleObject(hStarter, kWaitMs);
            CloseHandle(hStarter);
        }
    }
    const HidapiCalls calls = GetHidapiCalls();
    EXPECT_EQ(calls.nReadFilePending, kCycles);
    // Observed at each free, not inferred from a crash that did not come:
    // every pending read's memory was looked at as it was freed.
    EXPECT_EQ(calls.nFreedUnfinished, 0) << "closes freed a read still running";
    EXPECT_EQ(calls.nFreedFinished + calls.nFreedUnfinished, kCycles) << "a pending read's memory was not seen freed";
    printf("%d closes with a read pending (half started on another thread): freed finished %ld, unfinished %ld; "
           "cancels still running as CancelIoEx returned %ld; opens refused %ld\n",
           kCycles, calls.nFreedFinished, calls.nFreedUnfinished, calls.nCancelsUnfinished, s_nRefusedOpens.load());
}

TEST_F(RealHidTest, AThousandOpenReadStopCloseCyclesOnTheReadersThreadLeaveHandlesAndMemoryFlat)
{
    const int kWarmUp = 20;
    const int kCycles = 1000;
    const long long kMemoryGrowthBound = 512LL * 1024;
    for (int i = 0; i < kWarmUp; ++i)
    {
        ASSERT_TRUE(StartReader()) << "warm-up " << i;
        ASSERT_TRUE(StopReader()) << "warm-up " << i;
    }
    const long nHandlesBefore = CountProcessHandles();
    const long long llMemoryBefore = ProcessPrivateBytes();
    ASSERT_GT(nHandlesBefore, 0);
    ASSERT_GT(llMemoryBefore, 0);

    for (int nCycle = 0; nCycle < kCycles; ++nCycle)
    {
        ASSERT_TRUE(StartReader()) << "cycle " << nCycle;
        ASSERT_TRUE(StopReader()) << "cycle " << nCycle;
    }
    const long nHandlesAfter = CountProcessHandles();
    const long long llMemoryAfter = ProcessPrivateBytes();
    const HidapiCalls calls = GetHidapiCalls();
    EXPECT_EQ(nHandlesAfter, nHandlesBefore);
    EXPECT_LE(llMemoryAfter - llMemoryBefore, kMemoryGrowthBound);
    EXPECT_EQ(calls.nReadFile, kWarmUp + kCycles) << "one read a cycle";
    EXPECT_EQ(calls.nFreedUnfinished, 0) << "a close freed a request still running";
    printf("%d cycles: handles %ld -> %ld, private memory %lld -> %lld KB, opens refused %ld\n", kCycles,
           nHandlesBefore, nHandlesAfter, llMemoryBefore / 1024, llMemoryAfter / 1024, s_nRefusedOpens.load());
}

TEST_F(RealHidTest, AWriteToADeviceWithoutAnOutputReportFailsAndTheSendWorkerGoesOn)
{
    hid_device* hDevice = OpenMouse();
    ASSERT_NE(hDevice, nullptr);
    const unsigned char byReport[17] = {0x00, 0x03};
    EXPECT_EQ(hid_write(hDevice, byReport, sizeof(byReport)), -1);
    printf("hid_write on the mouse: %ls\n", hid_error(hDevice));

    g_hDevice = hDevice;
    g_hVibEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(g_hVibEvent, nullptr);
    InterlockedExchange(&g_nRunning, 1);
    HANDLE hSender = CreateThread(nullptr, 0, SendThreadProc, nullptr, 0, nullptr);
    ASSERT_NE(hSender, nullptr);

    // One wake at a time, each after the last write failed: every one must
    // still bring a write.
    const int kWakes = 5;
    for (int nWake = 1; nWake <= kWakes; ++nWake)
    {
        g_byTrigger1 = 200;
        g_byTrigger2 = 100;
        SetEvent(g_hVibEvent);
        EXPECT_TRUE(WaitForHidapiCalls([&](const HidapiCalls& c) { return c.nHidWrites >= 1 + nWake; }, kWaitMs))
            << "wake " << nWake << " brought no write after a failed one";
    }
    // The send worker met failed writes and went on. Counted at hid_write
    // (the test's own first write too):
    // now and then Wine has left a write to the mouse pending instead of
    // refusing it, and the library then refuses the next ones itself
    // while the driver holds it.
    const HidapiCalls calls = GetHidapiCalls();
    EXPECT_EQ(calls.nHidWritesFailed, 1 + kWakes) << "writes, the test's first included: " << calls.nHidWrites;

    InterlockedExchange(&g_nRunning, 0);
    SetEvent(g_hVibEvent);
    EXPECT_EQ(WaitForSingleObject(hSender, kWaitMs), WAIT_OBJECT_0) << "the send worker did not end";
    CloseHandle(hSender);
    CloseHandle(g_hVibEvent);
    g_hVibEvent = INVALID_HANDLE_VALUE;
    g_hDevice = nullptr;
    CloseUnderLock(hDevice);
}

// A write the device refuses at once starts nothing, and leaves its
// OVERLAPPED reading as pending: the close that follows must not wait for
// it, and frees the device (its two events with it) at once.
TEST_F(RealHidTest, ACloseAfterARefusedWriteFreesTheDeviceAtOnce)
{
    struct Case
    {
        const char* pszName;
        bool bReadPending;  // a timed-out slice on the closing thread
    };
    const Case kCases[] = {
        {"no read", false},
        {"a read pending", true},
    };
    const int kCycles = 10;
    const unsigned char byWrite[17] = {0x00, 0x03};
    unsigned char byRead[kReportSize] = {};
    for (const Case& c : kCases)
    {
        // The first open and close of a run load what later ones reuse.
        hid_device* hWarmUp = OpenMouse();
        ASSERT_NE(hWarmUp, nullptr) << c.pszName;
        hid_close(hWarmUp);
        hid_exit();

        int nRefused = 0;
        long nHandlesKept = 0;
        double dLongestCloseMs = 0;
        for (int nCycle = 0; nCycle < kCycles; ++nCycle)
        {
            const long nHandlesBefore = CountProcessHandles();
            hid_device* hDevice = OpenMouse();
            ASSERT_NE(hDevice, nullptr) << c.pszName << ", cycle " << nCycle;
            if (c.bReadPending)
            {
                ASSERT_EQ(hid_read_timeout(hDevice, byRead, kReportSize, 0), 0) << c.pszName << ", cycle " << nCycle;
            }
            const long nPendingBefore = GetHidapiCalls().nWriteFilePending;
            EXPECT_EQ(hid_write(hDevice, byWrite, sizeof(byWrite)), -1) << c.pszName << ", cycle " << nCycle;
            // Now and then Wine holds a write to the mouse instead of
            // refusing it: then the close rightly waits, and the cycle
            // does not count.
            const bool bRefused = GetHidapiCalls().nWriteFilePending == nPendingBefore;
            const LONGLONG llStart = QpcNow();
            hid_close(hDevice);
            const double dCloseMs = (QpcNow() - llStart) / QpcTicksPerMs();
            hid_exit();
            if (!bRefused)
                continue;
            ++nRefused;
            dLongestCloseMs = std::max(dLongestCloseMs, dCloseMs);
            nHandlesKept += CountProcessHandles() - nHandlesBefore;
        }
        EXPECT_GT(nRefused, 0) << c.pszName << ": Wine held every write";
        EXPECT_EQ(nHandlesKept, 0) << c.pszName << ": closes kept handles of the device";
        EXPECT_LT(dLongestCloseMs, kReleaseBoundMs) << c.pszName << ": a close waited for a write that never started";
        printf("%s: %d closes after a refused write, the longest %.1f ms, handles kept %ld\n", c.pszName, nRefused,
               dLongestCloseMs, nHandlesKept);
    }
    EXPECT_EQ(GetHidapiCalls().nFreedUnfinished, 0) << "a close freed a request still running";
}
}  // namespace
