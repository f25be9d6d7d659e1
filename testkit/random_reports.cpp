#include "random_reports.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine.h"
#include "engine_harness.h"
#include "fakes/fake_hidapi.h"
#include "qpc_clock.h"

namespace
{
const DWORD kBoundMs = 10000;  // a hang, not a slow moment
const int kBatch = 1000;

struct RandomReport
{
    BYTE nLength;
    BYTE by[16];
};

// Mostly reports that are idle by their own bytes, so that writes are rare
// enough for one caused by an idle report to show; the share of the others
// changes from batch to batch. Short reports leave bytes 8 to 11 of the
// previous one in the reader's buffer, whatever they hold.
RandomReport MakeReport(std::mt19937& rng, unsigned int uActivePerMillion)
{
    RandomReport r;
    r.nLength = static_cast<BYTE>(rng() % 17);
    for (BYTE& by : r.by)
        by = static_cast<BYTE>(rng());
    if (rng() % 1000000 >= uActivePerMillion)
    {
        r.by[8] = 0;
        r.by[9] = 0;
        r.by[10] &= 0xF0;
        r.by[11] &= 0xFC;
    }
    else if (rng() % 2 == 0)
    {
        r.by[8] = 0;  // buttons alone, or idle through the unused bits
        r.by[9] = 0;
    }
    return r;
}

// The idle rule, stated on its own terms for the checks.
bool IsIdle(const BYTE byBuffer[16])
{
    return byBuffer[8] == 0 && byBuffer[9] == 0 && (byBuffer[10] & 0x0F) == 0 && (byBuffer[11] & 0x03) == 0;
}

// Empty when w is a sound vibration report.
std::string CheckWrite(const fakehid::Write& w)
{
    if (w[0] != 0x00 || w[1] != 0x03 || w[6] != 0x0A)
        return "a fixed byte is wrong";
    if (w[2] > 170 || w[3] > 170)
        return "a trigger level above 170";
    if (w[4] != w[5] || (w[4] != 0x00 && w[4] != 0xFF))
        return "main level bytes differ or are neither 0x00 nor 0xFF";
    for (size_t i = 7; i < w.size(); ++i)
        if (w[i] != 0)
            return "a byte from 7 on is not zero";
    return "";
}

// Counts non-idle evaluations as the reader makes them: its buffer starts
// cleared with each run and keeps what a short report does not overwrite.
// A zero-length read is counted as evaluating the buffer as it stands, and so
// is a report read just as a stop released the read: the count can only be
// too high, which keeps the check sound.
std::vector<int> CountNonIdle(const std::vector<RandomReport>& reports, int nDelivered,
                              const std::vector<int>& runStarts)
{
    std::vector<int> counts(nDelivered);
    BYTE byBuffer[16] = {};
    size_t nRun = 0;
    int nNonIdle = 0;
    for (int i = 0; i < nDelivered; ++i)
    {
        while (nRun < runStarts.size() && runStarts[nRun] == i)
        {
            memset(byBuffer, 0, sizeof(byBuffer));
            ++nRun;
        }
        memcpy(byBuffer, reports[i].by, reports[i].nLength);
        if (!IsIdle(byBuffer))
            ++nNonIdle;
        counts[i] = nNonIdle;
    }
    return counts;
}
// Between one report that asks for a write and the next, while only idle
// reports are read, at most three writes can begin: one already under way,
// one for a wake left pending, and one for the first report's own wake. A
// stop or a start within the stretch may add one each (a wake that a busy
// send worker left pending is written by the next one). The prefix count
// above cannot see this once many reports have shared writes.
std::string CheckIdleStretches(const std::vector<int>& nonIdle, const std::vector<LONGLONG>& deliveryTimes,
                               const std::vector<LONGLONG>& writeTimes, const std::vector<LONGLONG>& clears,
                               const std::vector<LONGLONG>& restarts)
{
    const auto countIn = [](const std::vector<LONGLONG>& times, LONGLONG llFrom, LONGLONG llTo) {
        return std::upper_bound(times.begin(), times.end(), llTo) - std::upper_bound(times.begin(), times.end(), llFrom);
    };
    std::vector<LONGLONG> asked;  // deliveries of the reports that asked for a write
    for (size_t i = 0; i < nonIdle.size(); ++i)
        if (nonIdle[i] > (i > 0 ? nonIdle[i - 1] : 0))
            asked.push_back(deliveryTimes[i]);
    for (size_t j = 0; j <= asked.size(); ++j)
    {
        const LONGLONG llFrom = j > 0 ? asked[j - 1] : LLONG_MIN;
        const LONGLONG llTo = j < asked.size() ? asked[j] : LLONG_MAX;
        const auto nWrites = countIn(writeTimes, llFrom, llTo);
        if (nWrites > 3 + countIn(clears, llFrom, llTo) + countIn(restarts, llFrom, llTo))
            return std::to_string(nWrites) + " writes while only idle reports were read, after asking report " +
                   std::to_string(j);
    }
    return "";
}
}  // namespace

unsigned int RandomReportSeed()
{
    const char* pszSeed = getenv(kRandomSeedVariable);
    if (pszSeed != nullptr && *pszSeed != '\0')
        return static_cast<unsigned int>(strtoul(pszSeed, nullptr, 10));
    return static_cast<unsigned int>(QpcNow() ^ GetCurrentProcessId());
}

RandomRunResult RunRandomReports(unsigned int uSeed, int nReports, int nStops)
{
    RandomRunResult result;
    result.nReports = nReports;
    std::mt19937 rng(uSeed);
    std::vector<RandomReport> reports;
    reports.reserve(nReports);
    std::vector<int> runStarts;         // deliveries before each run began
    std::vector<LONGLONG> restarts;     // when each run after the first began
    std::vector<LONGLONG> clears;       // when each stop cleared the run flag
    const unsigned int kActiveShares[] = {500000, 20000, 2000, 200};
    const LONGLONG llStart = QpcNow();

    fakehid::Plug();
    int nPushed = 0;
    for (int nRun = 0; nRun <= nStops; ++nRun)
    {
        runStarts.push_back(fakehid::GetCounters().nReportsDelivered);
        if (nRun > 0)
            restarts.push_back(QpcNow());
        HANDLE hReader = StartEngineReader();
        if (hReader == nullptr)
        {
            result.fault = "the reader could not be started";
            return result;
        }
        const int nEnd = nRun == nStops ? nReports : static_cast<int>(static_cast<long long>(nReports) * (nRun + 1) / (nStops + 1));
        while (nPushed < nEnd)
        {
            // At most about one batch queued, so the stops meet a stream.
            const int nAllowed = nPushed - kBatch;
            fakehid::WaitFor([nAllowed](const fakehid::Counters& c) { return c.nReportsDelivered >= nAllowed; },
                             kBoundMs);
            const unsigned int uShare = kActiveShares[rng() % 4];
            for (int i = 0; i < kBatch && nPushed < nEnd; ++i, ++nPushed)
            {
                reports.push_back(MakeReport(rng, uShare));
                fakehid::PushReport(reports.back().by, reports.back().nLength);
            }
        }
        if (nRun == nStops)
            fakehid::WaitFor([nReports](const fakehid::Counters& c) { return c.nReportsDelivered >= nReports; },
                             kBoundMs);
        // When the run flag was cleared, as the stop begins.
        const LONGLONG llCleared = QpcNow();
        if (!StopEngineReader(hReader, kBoundMs))
        {
            result.fault = "the reader did not end after a stop";
            return result;
        }
        clears.push_back(llCleared);
    }
    result.nRestarts = nStops;
    result.dSeconds = QpcToMs(QpcNow() - llStart) / 1000.0;

    const fakehid::Counters c = fakehid::GetCounters();
    const std::vector<fakehid::Write> writes = fakehid::GetWrites();
    const std::vector<LONGLONG> writeTimes = fakehid::GetWriteTimes();
    const std::vector<LONGLONG> deliveryTimes = fakehid::GetDeliveryTimes();
    result.nWrites = static_cast<int>(writes.size());
    if (c.nReportsDelivered != nReports)
        result.fault = "only " + std::to_string(c.nReportsDelivered) + " reports were delivered";
    else if (c.nIoOnClosed != 0 || c.nCloseWhileBusy != 0)
        result.fault = "I/O on a closed handle, or a close during I/O";
    if (!result.fault.empty())
        return result;

    const std::vector<int> nonIdle = CountNonIdle(reports, nReports, runStarts);
    result.nNonIdle = nReports > 0 ? nonIdle.back() : 0;
    for (size_t k = 0; k < writes.size(); ++k)
    {
        const std::string fault = CheckWrite(writes[k]);
        if (!fault.empty())
        {
            result.fault = "write " + std::to_string(k) + ": " + fault;
            return result;
        }
        // Reports delivered before this write began, and the reports among
        // them that asked for a write. A run may also begin with one write
        // of the snapshot, when its stop's wake found the send worker busy
        // and stayed pending.
        const LONGLONG llWrite = writeTimes[k];
        const size_t nBefore = std::upper_bound(deliveryTimes.begin(), deliveryTimes.end(), llWrite) - deliveryTimes.begin();
        const int nAsked = nBefore > 0 ? nonIdle[nBefore - 1] : 0;
        const int nCarried = static_cast<int>(std::upper_bound(restarts.begin(), restarts.end(), llWrite) - restarts.begin());
        if (static_cast<int>(k) + 1 > nAsked + nCarried)
        {
            result.fault = "write " + std::to_string(k) + " follows only idle reports (" + std::to_string(nAsked) +
                           " asked for a write before it)";
            return result;
        }
    }
    // Between a stop and the next start, only a write already under way.
    for (size_t j = 0; j < clears.size(); ++j)
    {
        const LONGLONG llUntil = j < restarts.size() ? restarts[j] : LLONG_MAX;
        const auto nAfter = std::count_if(writeTimes.begin(), writeTimes.end(),
                                          [&](LONGLONG t) { return t > clears[j] && t < llUntil; });
        if (nAfter > 1)
        {
            result.fault = std::to_string(nAfter) + " writes began after stop " + std::to_string(j);
            return result;
        }
    }
    result.fault = CheckIdleStretches(nonIdle, deliveryTimes, writeTimes, clears, restarts);
    return result;
}
