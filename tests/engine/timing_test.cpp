// How long a person waits: for Stop while a read is pending, for the next
// look for a lost controller, and between two settings of an XInput pad.
// Periods are judged by their median over several, so that one slow wake-up
// under Wine moves nothing, with bounds on both sides that a doubling or a
// halving crosses.
#include "engine_fixture.h"
#include "timing_bounds.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

namespace
{
using TimingTest = EngineTest;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::vector<double> Periods(const std::vector<ULONGLONG>& times)
{
    std::vector<double> periods;
    for (size_t i = 1; i < times.size(); ++i)
        periods.push_back(static_cast<double>(times[i] - times[i - 1]));
    return periods;
}

struct PeriodCase
{
    const char* pszName;
    bool bPadConnected;  // else nothing at all is plugged in
    size_t nTimes;       // events to collect: one more than the periods judged
    double dLowMs;
    double dHighMs;
};

const PeriodCase kPeriodCases[] = {
    {"a look for the controller once a second while nothing is found", false, 6, kReconnectPauseMinMs,
     kReconnectPauseMaxMs},
    {"a setting of the XInput pad every 100 ms", true, 21, kPadPollMeanMinMs, kPadPollMeanMaxMs},
};

TEST_F(TimingTest, PeriodsStayWithinBoundsOnBothSides)
{
    for (const PeriodCase& pc : kPeriodCases)
    {
        SCOPED_TRACE(pc.pszName);
        fakehid::Reset();
        fakexinput::Reset();
        if (pc.bPadConnected)
        {
            fakexinput::Slot slot;
            slot.bConnected = true;
            fakexinput::SetSlot(0, slot);
        }
        StartEngine();
        const DWORD dwBoundMs = static_cast<DWORD>(pc.nTimes * pc.dHighMs) + kWaitMs;
        const bool bCollected =
            pc.bPadConnected
                ? fakexinput::WaitForSetState(static_cast<int>(pc.nTimes), dwBoundMs)
                : fakehid::WaitFor(
                      [&](const fakehid::Counters& c) { return c.nOpenAttempts >= static_cast<int>(pc.nTimes); },
                      dwBoundMs);
        // Taken before the stop, which may add a setting or a look of its own.
        std::vector<ULONGLONG> times = pc.bPadConnected ? fakexinput::GetSetStateTimes() : fakehid::GetOpenAttemptTimes();
        times.resize(std::min(times.size(), pc.nTimes));
        ASSERT_TRUE(StopEngine());
        ASSERT_TRUE(bCollected) << "fewer than " << pc.nTimes << " events within " << dwBoundMs << " ms";

        const std::vector<double> periods = Periods(times);
        const double dMedian = Median(periods);
        printf("%s: median %.0f ms over %zu periods\n", pc.pszName, dMedian, periods.size());
        EXPECT_GE(dMedian, pc.dLowMs);
        EXPECT_LE(dMedian, pc.dHighMs);
    }
}

TEST_F(TimingTest, StopWithAReadPendingReleasesTheOneBlockedReadThroughHidStopIO)
{
    fakehid::Plug();
    std::vector<double> latencies;
    const int kRounds = 10;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        StartEngine();
        ASSERT_TRUE(WaitForPendingRead()) << "round " << nRound;
        const ULONGLONG ullStop = GetTickCount64();
        ASSERT_TRUE(StopEngine()) << "round " << nRound;
        latencies.push_back(static_cast<double>(GetTickCount64() - ullStop));
    }
    // What the reader asked of the library says it without a clock: one
    // blocking read per run, no time-out to wake on, and that read ended by
    // the stop (a reader that read in slices, or spun, would call more often;
    // one that Stop did not release would hang StopEngine).
    const fakehid::Counters c = fakehid::GetCounters();
    EXPECT_EQ(c.nReadCalls, kRounds) << "the reader read in slices, or spun";
    EXPECT_EQ(c.nLongestReadTimeoutMs, INT_MAX) << "the reader's read has a time-out: it wakes while idle";
    EXPECT_EQ(c.nStops, kRounds);
    EXPECT_EQ(c.nReadsReleased, kRounds) << "a Stop's read ended otherwise than by hid_stop_IO";
    const double dMedian = Median(latencies);
    printf("Stop with a read pending: median %.0f ms, longest %.0f ms over %zu stops\n", dMedian,
           *std::max_element(latencies.begin(), latencies.end()), latencies.size());
    EXPECT_LT(dMedian, 150.0) << "Stop is slow";
}
}  // namespace
