// The reader worker in HID mode, with the send worker behind it, against the
// fake controller.
#include "engine_fixture.h"

#include <array>

namespace
{
using ReaderTest = EngineTest;

TEST_F(ReaderTest, OpensTheControllerForBlockingReadsAndStartsOneSendWorker)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    const fakehid::Counters c = fakehid::GetCounters();
    EXPECT_EQ(c.nOpens, 1);
    EXPECT_EQ(c.nSetBlocking, 1);
    EXPECT_NE(g_hSendThread, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fakemsgbox::Shown().empty());
}

TEST_F(ReaderTest, EachActiveReportBecomesOneWriteAndIdleReportsNone)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    // One at a time, so that no two wakes coalesce.
    struct Step
    {
        std::vector<BYTE> report;
        bool bWrites;
        BYTE byWant2, byWant3, byWantMain;
    };
    const Step kSteps[] = {
        {Report(0, 0, 0x01, 0x00), true, 0x00, 0x00, 0xFF},
        {Report(0, 0, 0xF0, 0xFC), false, 0, 0, 0},  // idle: only unused bits
        {Report(0xFF, 0x40, 0x00, 0x00), true, 0xAA, 0x2A, 0x00},
        {Report(0, 0, 0, 0), false, 0, 0, 0},
        {Report(128, 3, 0x00, 0x02), true, 0x55, 0x02, 0xFF},
    };
    int nWrites = 0;
    for (const Step& step : kSteps)
    {
        fakehid::PushReport(step.report);
        if (!step.bWrites)
            continue;
        ++nWrites;
        ASSERT_TRUE(WaitForWrites(nWrites));
        const fakehid::Write w = fakehid::GetWrites().back();
        EXPECT_EQ(w[2], step.byWant2);
        EXPECT_EQ(w[3], step.byWant3);
        EXPECT_EQ(w[4], step.byWantMain);
        EXPECT_EQ(w[5], step.byWantMain);
    }
    // The idle report pushed last was read before the final write was
    // asked for, so no write can still be on its way.
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReportsDelivered == 5; }, kWaitMs));
    EXPECT_EQ(fakehid::GetCounters().nWrites, nWrites);
    EXPECT_EQ(g_byMainLevel, 0xFF);
}

TEST_F(ReaderTest, IdleReportKeepsTheSnapshotAndWakesNobody)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    fakehid::HoldWrites(true);  // keep the sender from rewriting the snapshot

    fakehid::PushReport(Report(9, 0, 0x00, 0x00));
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nWriteCalls == 1; }, kWaitMs));
    fakehid::PushReport(Report(0, 0, 0xF0, 0xFC));
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReportsDelivered == 2; }, kWaitMs));
    ASSERT_TRUE(WaitForPendingRead());

    EXPECT_EQ(g_byTrigger1, 6) << "the sender's scaled value, untouched by the idle report";
    EXPECT_EQ(WaitForSingleObject(g_hVibEvent, 0), WAIT_TIMEOUT) << "an idle report set the wake event";
    fakehid::HoldWrites(false);
}

// Reports one at a time, each answered before the next, and the vibration
// reports they must bring, in order (bytes 2 to 5: the two trigger levels and
// the main level twice). A read shorter than the report fills the start of
// the reader's buffer only: the rest is what the previous report left there.
// Only a device above hidapi sends one (a device with no report ids always
// sends its whole report), so this is judged here, over the fake.
struct ReportCase
{
    const char* pszName;
    std::vector<std::vector<BYTE>> reports;
    std::vector<std::array<BYTE, 4>> writes;
};

void PrintTo(const ReportCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

class ReaderReportTest : public EngineTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(ReaderReportTest, ReachesTheControllerAsTheseVibrationReports)
{
    const ReportCase& tc = GetParam();
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    for (size_t i = 0; i < tc.reports.size(); ++i)
    {
        fakehid::PushReport(tc.reports[i]);
        ASSERT_TRUE(WaitForWrites(static_cast<int>(i) + 1)) << "report " << i;
    }
    std::vector<std::array<BYTE, 4>> writes;
    for (const fakehid::Write& w : fakehid::GetWrites())
        writes.push_back({w[2], w[3], w[4], w[5]});
    EXPECT_EQ(writes, tc.writes);
}

const ReportCase kReportCases[] = {
    {"ShortReportKeepsTheRestOfThePreviousOne",
     {{0, 0, 0, 0, 0, 0, 0, 0, 90, 30, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
     {{0x3C, 0x14, 0x00, 0x00}, {0x80, 0x14, 0x00, 0x00}}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, ReaderReportTest, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.pszName; });

TEST_F(ReaderTest, ReportsDuringAWriteCoalesceIntoOneMoreWrite)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    fakehid::HoldWrites(true);
    fakehid::PushReport(Report(30, 0, 0, 0));
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nWriteCalls == 1; }, kWaitMs));
    for (BYTE by : {60, 90, 120})
        fakehid::PushReport(Report(by, 0, 0, 0));
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReportsDelivered == 4; }, kWaitMs));
    fakehid::HoldWrites(false);

    ASSERT_TRUE(WaitForWrites(2));
    // A last report marks the end: its write must be the third.
    fakehid::PushReport(Report(150, 0, 0, 0));
    ASSERT_TRUE(WaitForWrites(3));
    const std::vector<fakehid::Write> writes = fakehid::GetWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0][2], 20);
    EXPECT_EQ(writes[1][2], 80) << "the coalesced write sends the newest snapshot";
    EXPECT_EQ(writes[2][2], 100);
}

TEST_F(ReaderTest, FailedReadReconnectsAfterAPauseWithTheSameSendWorker)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    const HANDLE hSender = g_hSendThread;

    fakehid::FailNextRead();
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nOpens == 2; }, kWaitMs));
    const fakehid::Counters c = fakehid::GetCounters();
    EXPECT_EQ(c.nCloses, 1);
    EXPECT_EQ(c.nExits, 1);
    const std::vector<ULONGLONG> times = fakehid::GetOpenAttemptTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 900u) << "reconnected without the pause";
    EXPECT_EQ(g_hSendThread, hSender);

    fakehid::PushReport(Report(3, 0, 0, 0));
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(fakehid::GetWrites()[0][2], 2);
}

TEST_F(ReaderTest, CloseAfterAFailedReadWaitsForTheWriteInProgress)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());

    fakehid::HoldWrites(true);
    fakehid::PushReport(Report(90, 0, 0, 0));
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nWriteCalls == 1; }, kWaitMs));
    fakehid::FailNextRead();
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nFailedReads == 1; }, kWaitMs));

    // The reader now closes the device; the write it would cut short holds
    // the device lock for as long as the controller takes, here half a
    // second. Without the lock on both sides the close comes at once.
    const bool bClosedDuringWrite =
        fakehid::WaitFor([](const fakehid::Counters& c) { return c.nCloses > 0; }, 500);
    fakehid::HoldWrites(false);
    EXPECT_FALSE(bClosedDuringWrite) << "the device was closed while a write to it was in progress";
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nCloses == 1; }, kWaitMs));
    const fakehid::Counters c = fakehid::GetCounters();
    EXPECT_EQ(c.nWrites, 1);
    EXPECT_EQ(c.nCloseWhileBusy, 0) << fakehid::Describe(c);
    EXPECT_EQ(c.nIoOnClosed, 0) << fakehid::Describe(c);
}

TEST_F(ReaderTest, StopReleasesThePendingReadClosesAndShutsDownTheLibrary)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    ASSERT_TRUE(StopEngine());

    const fakehid::Counters c = fakehid::GetCounters();
    EXPECT_EQ(c.nCloses, 1);
    EXPECT_EQ(c.nExits, 1);
    EXPECT_EQ(c.nWrites, 0) << "nothing is written on shutdown";
    EXPECT_EQ(g_hSendThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_hDevice, nullptr);
}

TEST_F(ReaderTest, StopMarkDoesNotOutliveTheDeviceWhoseAddressIsReused)
{
    fakehid::ReuseAddresses(true);
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    ASSERT_TRUE(StopEngine());

    StartEngine();
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nOpens == 2; }, kWaitMs));
    fakehid::PushReport(Report(3, 0, 0, 0));
    ASSERT_TRUE(WaitForWrites(1)) << "the new device's reads were released by the old stop";
    EXPECT_EQ(fakehid::GetCounters().nCloses, 1);
}

TEST_F(ReaderTest, NothingFoundRetriesOnceASecondAndEndsSoonAfterStop)
{
    StartEngine();
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nOpenAttempts >= 3; }, kWaitMs));
    const std::vector<ULONGLONG> times = fakehid::GetOpenAttemptTimes();
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 900u) << "attempt " << i;

    const ULONGLONG ullStop = GetTickCount64();
    ASSERT_TRUE(StopEngine());
    EXPECT_LT(GetTickCount64() - ullStop, 5000u);
    EXPECT_TRUE(fakemsgbox::Shown().empty());
    // Counted once the reader has ended: a pass tries the HID device before
    // it asks the pads, so while it runs the two counts may be a pass apart.
    EXPECT_EQ(fakexinput::GetCounters().nGetState, 4 * fakehid::GetCounters().nOpenAttempts)
        << "each pass asks all four pad slots";
}

TEST_F(ReaderTest, StopDuringThePauseAfterALostDeviceStillJoinsTheSendWorker)
{
    fakehid::Plug();
    StartEngine();
    ASSERT_TRUE(WaitForPendingRead());
    ASSERT_NE(g_hSendThread, INVALID_HANDLE_VALUE);

    fakehid::Unplug();
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nCloses == 1; }, kWaitMs));
    // The reader is in its pause with no device open; its next pass finds
    // nothing with the run flag clear.
    ASSERT_TRUE(StopEngine());
    EXPECT_EQ(g_hSendThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fakehid::GetCounters().nOpenAttempts, 2);
}
// Another running copy opens the same named wake event; its send worker
// waits on it beside ours and may take the wake that our stop sets.
struct OtherCopy
{
    volatile LONG nWakes = 0;
    volatile LONG nQuit = 0;
};

DWORD WINAPI OtherCopysSendWorker(LPVOID pParam)
{
    OtherCopy* pOther = static_cast<OtherCopy*>(pParam);
    while (WaitForSingleObject(g_hVibEvent, INFINITE) == WAIT_OBJECT_0 &&
           InterlockedCompareExchange(&pOther->nQuit, 0, 0) == 0)
        InterlockedIncrement(&pOther->nWakes);
    return 0;
}

TEST_F(ReaderTest, StopEndsEvenWhenAnotherCopyTakesTheWake)
{
    // Waiters on both sides of ours in the event's queue, so that the stop's
    // wake goes to one of them whichever end the platform serves.
    OtherCopy other;
    HANDLE hOthers[6] = {};
    for (int i = 0; i < 6; ++i)
    {
        if (i == 3)
        {
            fakehid::Plug();
            StartEngine();
            ASSERT_TRUE(WaitForPendingRead());
        }
        hOthers[i] = CreateThread(nullptr, 0, OtherCopysSendWorker, &other, 0, nullptr);
        ASSERT_NE(hOthers[i], nullptr);
    }
    Sleep(100);  // lets the last of them reach their wait; a late one only makes the test weaker

    EXPECT_TRUE(StopEngine()) << "the stop waited for a wake the other copy had taken";
    EXPECT_GE(other.nWakes, 1);

    // Each wake ends whichever of them takes it, so keep waking until all
    // six have ended rather than waiting on one that another wake missed.
    InterlockedExchange(&other.nQuit, 1);
    const ULONGLONG ullDeadline = GetTickCount64() + kWaitMs;
    while (WaitForMultipleObjects(6, hOthers, TRUE, 10) == WAIT_TIMEOUT && GetTickCount64() < ullDeadline)
        SetEvent(g_hVibEvent);
    for (HANDLE hOther : hOthers)
        CloseHandle(hOther);
}
}  // namespace
