// The send worker on its own, with the reader's part played by the test; and
// its pacing behind the real reader.
#include "engine_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "burst_end.h"
#include "reports.h"
#include "qpc_clock.h"

namespace
{
class SendTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fakehid::Plug();
        g_hDevice = hid_open(0x045E, 0x02FF, nullptr);
        ASSERT_NE(g_hDevice, nullptr);
    }

    void TearDown() override
    {
        EndSender();
        if (g_hDevice != nullptr)
        {
            hid_close(g_hDevice);
            g_hDevice = nullptr;
        }
        EngineTest::TearDown();
    }

    void StartSender()
    {
        m_hSender = CreateThread(nullptr, 0, SendThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(m_hSender, nullptr);
    }

    // True when the sender ended within the bound.
    bool WaitForSenderEnd() { return WaitForSingleObject(m_hSender, kWaitMs) == WAIT_OBJECT_0; }

    void EndSender()
    {
        if (m_hSender == nullptr)
            return;
        InterlockedCompareExchange(&g_nRunning, 0, 1);
        SetEvent(g_hVibEvent);
        EXPECT_TRUE(WaitForSenderEnd());
        CloseHandle(m_hSender);
        m_hSender = nullptr;
    }

    static void Snapshot(BYTE by1, BYTE by2, BYTE byMain)
    {
        g_byTrigger1 = by1;
        g_byTrigger2 = by2;
        g_byMainLevel = byMain;
    }

    HANDLE m_hSender = nullptr;
};

TEST_F(SendTest, EndsAtOnceWhenStartedWithTheRunFlagClear)
{
    StartSender();
    ASSERT_TRUE(WaitForSenderEnd());
    EXPECT_EQ(fakehid::GetCounters().nWriteCalls, 0);
}

TEST_F(SendTest, WakeWithTheRunFlagClearWritesNothingAndEnds)
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    StartSender();
    Snapshot(255, 255, 0xFF);
    InterlockedCompareExchange(&g_nRunning, 0, 1);
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForSenderEnd());
    EXPECT_EQ(fakehid::GetCounters().nWriteCalls, 0);
}

TEST_F(SendTest, WritesTheFullReportAndScalesTheSnapshotAgainOnARepeatedWake)
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    StartSender();
    Snapshot(255, 255, 0xFF);
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForWrites(1));
    // A wake with no fresh report, as from another copy sharing the event.
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForWrites(2));

    const std::vector<fakehid::Write> writes = fakehid::GetWrites();
    const fakehid::Write kFirst = {0x00, 0x03, 0xAA, 0xAA, 0xFF, 0xFF, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(writes[0], kFirst);
    EXPECT_EQ(writes[1][2], 113);
    EXPECT_EQ(writes[1][3], 113);
    EXPECT_EQ(g_byTrigger1, 113);
}

// Whether an event is set, without taking the set as a wait would.
bool IsEventSet(HANDLE hEvent)
{
    struct EventBasicInformation
    {
        int nEventType;
        LONG nEventState;
    };
    using NtQueryEventProc = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const NtQueryEventProc pfnQuery = reinterpret_cast<NtQueryEventProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryEvent")));
    EventBasicInformation info = {};
    const int kEventBasicInformation = 0;
    return pfnQuery != nullptr && pfnQuery(hEvent, kEventBasicInformation, &info, sizeof(info), nullptr) >= 0 &&
           info.nEventState != 0;
}

// Spins until the wake event's set has been taken by a waiter; false once
// the deadline (a QueryPerformanceCounter value) passes first.
bool WaitUntilWakeTaken(LONGLONG llDeadline)
{
    while (IsEventSet(g_hVibEvent))
    {
        if (QpcNow() >= llDeadline)
            return false;
        YieldProcessor();
    }
    return true;
}

TEST_F(SendTest, StopInsideTheWaitForTheSpacingEndsWithoutWriting)
{
    // The wake event tells where the sender is. A set made during the first
    // write is taken by the wait at the top of its loop the moment the write
    // returns, which brings the sender into the wait for the spacing; a
    // second set taken while still only one write was made can only have
    // been taken by that wait. The stop then lands before the spacing is
    // over. On a slow moment the spacing ends first, and the round is tried
    // again.
    const double kStopWithinMs = 7.0;  // of the first write, whose spacing is 10 ms
    int nRoundsInside = 0;
    for (int nRound = 0; nRound < 50 && nRoundsInside == 0; ++nRound)
    {
        if (g_hDevice != nullptr)
            hid_close(g_hDevice);
        fakehid::Reset();
        fakehid::Plug();
        // A set that an earlier round's stop left pending would write at once.
        ResetEvent(g_hVibEvent);
        g_hDevice = hid_open(0x045E, 0x02FF, nullptr);
        ASSERT_NE(g_hDevice, nullptr);
        InterlockedCompareExchange(&g_nRunning, 1, 0);
        StartSender();

        fakehid::HoldWrites(true);
        Snapshot(30, 30, 0x00);
        SetEvent(g_hVibEvent);
        ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nWriteCalls == 1; }, kWaitMs));
        Snapshot(60, 60, 0xFF);
        SetEvent(g_hVibEvent);
        fakehid::HoldWrites(false);
        ASSERT_TRUE(WaitForWrites(1));

        const LONGLONG llFirstWrite = fakehid::GetWriteTimes()[0];
        const LONGLONG llStopBy = llFirstWrite + static_cast<LONGLONG>(kStopWithinMs * QpcTicksPerMs());
        bool bInside = WaitUntilWakeTaken(llStopBy);
        if (bInside)
        {
            SetEvent(g_hVibEvent);
            bInside = WaitUntilWakeTaken(llStopBy) && fakehid::GetCounters().nWriteCalls == 1;
        }
        const LONGLONG llCleared = QpcNow();
        InterlockedCompareExchange(&g_nRunning, 0, 1);
        SetEvent(g_hVibEvent);
        ASSERT_TRUE(WaitForSenderEnd());
        CloseHandle(m_hSender);
        m_hSender = nullptr;

        if (bInside && llCleared < llStopBy)
        {
            ++nRoundsInside;
            EXPECT_EQ(fakehid::GetCounters().nWriteCalls, 1)
                << "a write after a stop that came inside the wait for the spacing, round " << nRound;
        }
    }
    EXPECT_EQ(nRoundsInside, 1) << "the stop never landed inside the wait for the spacing";
}

// Reports pushed at a steady rate, on deadlines: a late push goes out at
// once, so the rate holds over the whole run.
void PushAtRate(const std::vector<std::vector<BYTE>>& reports, double dIntervalMs)
{
    const LONGLONG llStart = QpcNow();
    for (size_t i = 0; i < reports.size(); ++i)
    {
        const double dLeft = i * dIntervalMs - QpcToMs(QpcNow() - llStart);
        if (dLeft >= 1.0)
            Sleep(static_cast<DWORD>(dLeft));
        fakehid::PushReport(reports[i]);
    }
}

bool WrittenLevels(const fakehid::Write& w, Levels* pLevels)
{
    return ReadLevels(&w[2], pLevels);
}

std::string LevelsText(const fakehid::Write& w)
{
    Levels levels;
    WrittenLevels(w, &levels);
    return levels.Text();
}

// Whether the burst ends as promised (burst_end.h) on this write.
bool EndsAsPromised(const fakehid::Write& w, const Levels& lastAsked)
{
    Levels written;
    return WrittenLevels(w, &written) && IsBurstEndAsPromised(lastAsked, written);
}

using PacingTest = EngineTest;

TEST_F(PacingTest, BurstOf250ReportsASecondGivesAtMost101WritesASecondAndEndsAsPromised)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    std::vector<std::vector<BYTE>> reports;
    reports.reserve(500);
    for (int i = 0; i < 500; ++i)
        reports.push_back(Report(static_cast<BYTE>(1 + i % 250), static_cast<BYTE>(255 - i % 200),
                                 i % 3 == 0 ? 0x01 : 0x00, 0x00));
    PushAtRate(reports, 4.0);
    // The last, report 499: lt=250 rt=156, no button.
    const Levels kLastAsked = {0xA6, 0x68, 0x00};

    // The last report's write comes after the spacing, with nothing to set it off.
    const ULONGLONG ullDeadline = GetTickCount64() + kWaitMs;
    std::vector<fakehid::Write> writes;
    for (;;)
    {
        writes = fakehid::GetWrites();
        if (!writes.empty() && EndsAsPromised(writes.back(), kLastAsked))
            break;
        const size_t nSeen = writes.size();
        ASSERT_LT(GetTickCount64(), ullDeadline)
            << "no write ended the burst as promised: the last carries "
            << (writes.empty() ? std::string("nothing") : LevelsText(writes.back())) << ", the last report asked for "
            << kLastAsked.Text();
        fakehid::WaitFor([nSeen](const fakehid::Counters& c) { return c.nWrites > static_cast<int>(nSeen); }, 100);
    }
    // The writes then stop, the last as promised: the last report's levels,
    // or those scaled once more by a wake that report left behind. A tenth
    // of a second without a write is ten spacings of quiet.
    for (;;)
    {
        const int nSeen = fakehid::GetCounters().nWrites;
        if (!fakehid::WaitFor([nSeen](const fakehid::Counters& c) { return c.nWrites > nSeen; }, 100))
            break;
        ASSERT_LT(GetTickCount64(), ullDeadline) << "writes went on after the burst";
    }
    writes = fakehid::GetWrites();
    EXPECT_TRUE(EndsAsPromised(writes.back(), kLastAsked))
        << "the burst's last write carries " << LevelsText(writes.back()) << ", the last report asked for "
        << kLastAsked.Text();
    EXPECT_EQ(fakehid::GetCounters().nReportsDelivered, 500);

    const size_t nMost = fakehid::MostWritesInOneSecond();
    printf("500 reports at 250 a second: %zu writes, at most %zu in one second\n", writes.size(), nMost);
    EXPECT_LE(nMost, 101u);
}

TEST_F(PacingTest, ReportsTwentyMillisecondsApartEachGetTheirOwnWriteAtOnce)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    const int kReports = 11;
    for (int i = 0; i < kReports; ++i)
    {
        // Counted from a write already seen, so the spacing is surely over.
        Sleep(20);
        fakehid::PushReport(Report(static_cast<BYTE>(10 * i + 3), 0, 0, 0));
        ASSERT_TRUE(WaitForWrites(i + 1)) << "report " << i;
    }
    const std::vector<fakehid::Write> writes = fakehid::GetWrites();
    const std::vector<LONGLONG> delivered = fakehid::GetDeliveryTimes();
    const std::vector<LONGLONG> written = fakehid::GetWriteTimes();
    ASSERT_EQ(writes.size(), static_cast<size_t>(kReports));
    ASSERT_EQ(delivered.size(), static_cast<size_t>(kReports));
    std::vector<double> delays;
    for (int i = 0; i < kReports; ++i)
    {
        EXPECT_EQ(writes[i][2], ScaleTriggerLevel(static_cast<BYTE>(10 * i + 3))) << "write " << i;
        delays.push_back(QpcToMs(written[i] - delivered[i]));
    }
    // The median, against a bound of half the spacing: a write held back for
    // the spacing would take 10 ms, while Wine's occasional slow wake-up
    // moves single samples only.
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[kReports / 2], 5.0) << "writes were held back though the spacing had passed";
}
}  // namespace
