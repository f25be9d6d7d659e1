#include "fake_hidapi.h"

#include "fake_state.h"
#include "qpc_clock.h"

#include <hidapi_winapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>

struct hid_device_
{
    bool bOpen = false;
    bool bFailed = false;  // unplugged while open: every read fails
    bool bStopped = false; // hid_stop_IO: every read returns -1 until the close
    bool bBlocking = false;
    int nBusy = 0;         // reads and writes in progress
};

namespace
{
struct State : fakes::GuardedState
{
    CONDITION_VARIABLE cvInput;    // for readers: a report, a failure, a close
    CONDITION_VARIABLE cvRelease;  // for held writes
    bool bPlugged = false;
    bool bFailNextRead = false;
    bool bHoldWrites = false;
    bool bReuseAddresses = false;
    std::deque<std::vector<BYTE>> reports;
    std::deque<std::unique_ptr<hid_device_>> devices;  // kept to the end: stale handles stay readable
    hid_device_* pCurrent = nullptr;
    fakehid::Counters counters;
    std::vector<fakehid::Write> writes;
    std::vector<ULONGLONG> openAttemptTimes;
    std::vector<LONGLONG> deliveryTimes;
    std::vector<LONGLONG> writeTimes;

    State()
    {
        InitializeConditionVariable(&cvInput);
        InitializeConditionVariable(&cvRelease);
    }
};

State& S()
{
    static State s;
    return s;
}

struct Lock : fakes::ScopedLock
{
    Lock() : ScopedLock(S().cs) {}
};

void Changed()
{
    WakeAllConditionVariable(&S().cvChanged);
}

void InputChanged()
{
    WakeAllConditionVariable(&S().cvInput);
    Changed();
}

// Milliseconds on the performance counter: GetTickCount64 moves in steps
// too coarse under Wine for a timed read of a few milliseconds.
double NowMs()
{
    return QpcToMs(QpcNow());
}

bool IsKnown(hid_device* dev)
{
    for (auto& p : S().devices)
        if (p.get() == dev)
            return true;
    return false;
}

// True when dev may be used; counts the misuse otherwise.
bool CheckOpen(hid_device* dev)
{
    if (dev != nullptr && IsKnown(dev) && dev->bOpen)
        return true;
    ++S().counters.nIoOnClosed;
    return false;
}
}  // namespace

namespace fakehid
{
void Reset()
{
    Lock lock;
    State& s = S();
    s.bPlugged = false;
    s.bFailNextRead = false;
    s.bHoldWrites = false;
    s.bReuseAddresses = false;
    s.reports.clear();
    s.devices.clear();
    s.pCurrent = nullptr;
    s.counters = Counters();
    s.writes.clear();
    s.openAttemptTimes.clear();
    s.deliveryTimes.clear();
    s.writeTimes.clear();
    InputChanged();
}

void Plug()
{
    Lock lock;
    S().bPlugged = true;
    Changed();
}

void Unplug()
{
    Lock lock;
    S().bPlugged = false;
    if (S().pCurrent != nullptr)
        S().pCurrent->bFailed = true;
    S().reports.clear();
    InputChanged();
}

void PushReport(const BYTE* pbyReport, size_t nLength)
{
    Lock lock;
    S().reports.emplace_back(pbyReport, pbyReport + nLength);
    InputChanged();
}

void PushReport(const std::vector<BYTE>& report)
{
    PushReport(report.data(), report.size());
}

void FailNextRead()
{
    Lock lock;
    S().bFailNextRead = true;
    InputChanged();
}

void HoldWrites(bool bHold)
{
    Lock lock;
    S().bHoldWrites = bHold;
    WakeAllConditionVariable(&S().cvRelease);
}

void ReuseAddresses(bool bReuse)
{
    Lock lock;
    S().bReuseAddresses = bReuse;
}

Counters GetCounters()
{
    Lock lock;
    return S().counters;
}

std::vector<ULONGLONG> GetOpenAttemptTimes()
{
    Lock lock;
    return S().openAttemptTimes;
}

std::vector<LONGLONG> GetDeliveryTimes()
{
    Lock lock;
    return S().deliveryTimes;
}

std::vector<LONGLONG> GetWriteTimes()
{
    Lock lock;
    return S().writeTimes;
}

size_t MostWritesInOneSecond()
{
    const std::vector<LONGLONG> times = GetWriteTimes();
    size_t nMost = 0;
    size_t nFirst = 0;
    for (size_t nLast = 0; nLast < times.size(); ++nLast)
    {
        while (QpcToMs(times[nLast] - times[nFirst]) > 1000.0)
            ++nFirst;
        nMost = std::max(nMost, nLast - nFirst + 1);
    }
    return nMost;
}

std::vector<Write> GetWrites()
{
    Lock lock;
    return S().writes;
}

void ForgetRecords()
{
    Lock lock;
    State& s = S();
    s.writes.clear();
    s.openAttemptTimes.clear();
    s.deliveryTimes.clear();
    s.writeTimes.clear();
}

bool WaitForCounters(bool (*pred)(const Counters&, const void*), const void* pCtx, DWORD dwTimeoutMs)
{
    Lock lock;
    return S().WaitLocked([&] { return pred(S().counters, pCtx); }, dwTimeoutMs);
}
}  // namespace fakehid

extern "C" {

hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* /*serial*/)
{
    Lock lock;
    State& s = S();
    ++s.counters.nOpenAttempts;
    s.openAttemptTimes.push_back(GetTickCount64());
    Changed();
    if (!s.bPlugged || vendor_id != 0x045E || product_id != 0x02FF)
        return nullptr;

    hid_device_* dev = nullptr;
    if (s.bReuseAddresses && !s.devices.empty() && !s.devices.back()->bOpen)
    {
        dev = s.devices.back().get();
        *dev = hid_device_();
    }
    else
    {
        s.devices.push_back(std::make_unique<hid_device_>());
        dev = s.devices.back().get();
    }
    dev->bOpen = true;
    s.pCurrent = dev;
    ++s.counters.nOpens;
    return dev;
}

int HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    Lock lock;
    if (!CheckOpen(dev))
        return -1;
    dev->bBlocking = !nonblock;
    if (!nonblock)
        ++S().counters.nSetBlocking;
    return 0;
}

int HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    Lock lock;
    State& s = S();
    ++s.counters.nReadCalls;
    // A read with no time-out cannot be released by a stop: it counts as
    // the longest of all.
    const int nAsked = milliseconds < 0 ? INT_MAX : milliseconds;
    s.counters.nLongestReadTimeoutMs = std::max(s.counters.nLongestReadTimeoutMs, nAsked);
    if (!CheckOpen(dev))
        return -1;
    // As stock hidapi: no buffer is an error, not a read of nothing.
    if (data == nullptr || length == 0)
        return -1;

    const double dDeadline = NowMs() + milliseconds;
    ++dev->nBusy;
    ++s.counters.nReadsPending;
    Changed();
    int nResult = 0;
    for (;;)
    {
        // As our hidapi build: a stopped device's pending and later reads
        // return -1. Not observed: the controller saw no failed read.
        if (dev->bStopped)
        {
            ++s.counters.nReadsReleased;
            --dev->nBusy;
            --s.counters.nReadsPending;
            Changed();
            return -1;
        }
        if (dev->bFailed || !dev->bOpen || s.bFailNextRead)
        {
            s.bFailNextRead = false;
            ++s.counters.nFailedReads;
            nResult = -1;
            break;
        }
        if (!s.reports.empty())
        {
            const std::vector<BYTE>& report = s.reports.front();
            const size_t nCopy = report.size() < length ? report.size() : length;
            memcpy(data, report.data(), nCopy);
            s.reports.pop_front();
            ++s.counters.nReportsDelivered;
            s.deliveryTimes.push_back(QpcNow());
            nResult = static_cast<int>(nCopy);
            break;
        }
        DWORD dwWait = INFINITE;
        if (milliseconds >= 0)
        {
            // Less than a millisecond left counts as timed out: a timed wait
            // that wakes a hair early must not cost a second wake-up.
            const double dLeft = dDeadline - NowMs();
            if (dLeft < 1.0)
                break;  // timed out: 0 bytes
            dwWait = static_cast<DWORD>(dLeft);
        }
        SleepConditionVariableCS(&s.cvInput, &s.cs, dwWait);
    }
    --dev->nBusy;
    --s.counters.nReadsPending;
    Changed();
    return nResult;
}

int HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    const bool bBlocking = dev != nullptr && dev->bBlocking;
    return hid_read_timeout(dev, data, length, bBlocking ? -1 : 0);
}

int HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    // Taken before the fake's own lock, which the reader may be holding: the
    // moment the engine issues the write, not the fake's bookkeeping.
    const LONGLONG llIssued = QpcNow();
    Lock lock;
    State& s = S();
    if (!CheckOpen(dev))
    {
        Changed();
        return -1;
    }
    if (data == nullptr || length == 0)
        return -1;
    ++dev->nBusy;
    ++s.counters.nWriteCalls;
    Changed();
    while (s.bHoldWrites)
        SleepConditionVariableCS(&s.cvRelease, &s.cs, INFINITE);

    fakehid::Write w{};
    memcpy(w.data(), data, length < w.size() ? length : w.size());
    s.writes.push_back(w);
    s.writeTimes.push_back(llIssued);
    ++s.counters.nWrites;
    --dev->nBusy;
    const int nResult = dev->bFailed ? -1 : static_cast<int>(length);
    Changed();
    return nResult;
}

int HID_API_CALL hid_stop_IO(hid_device* dev)
{
    Lock lock;
    if (!CheckOpen(dev))
    {
        Changed();
        return -1;
    }
    dev->bStopped = true;
    ++S().counters.nStops;
    InputChanged();
    return 0;
}

void HID_API_CALL hid_close(hid_device* dev)
{
    Lock lock;
    State& s = S();
    if (!CheckOpen(dev))
    {
        Changed();
        return;
    }
    if (dev->nBusy > 0)
        ++s.counters.nCloseWhileBusy;
    dev->bOpen = false;
    if (s.pCurrent == dev)
        s.pCurrent = nullptr;
    ++s.counters.nCloses;
    InputChanged();
}

int HID_API_CALL hid_exit(void)
{
    Lock lock;
    ++S().counters.nExits;
    Changed();
    return 0;
}

}  // extern "C"
