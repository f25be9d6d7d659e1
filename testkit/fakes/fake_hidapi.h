// A scriptable controller behind hidapi's own function names. Tests plug and
// unplug it, feed it input reports and make reads fail; it records every
// write and every call on a handle that is not open.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace fakehid
{
using Write = std::array<BYTE, 17>;

// Every counter the fake keeps, listed once: the engine tests and the
// benchmark read them, and failures print them, all from this list. X(name, what it counts).
#define QUIVEX_FAKEHID_COUNTERS(X)                                                         \
    X(nOpenAttempts, "open attempts")                                                      \
    X(nOpens, "opens")                                                                     \
    X(nCloses, "closes")                                                                   \
    X(nExits, "library exits")                                                             \
    X(nSetBlocking, "switches to blocking reads")                                          \
    X(nReadCalls, "read calls") /* every hid_read / hid_read_timeout: one wake-up each */  \
    X(nReadsPending, "reads pending") /* reads blocked right now */                        \
    X(nWriteCalls, "writes entered") /* including writes still held */                     \
    X(nWrites, "writes completed")                                                         \
    X(nReportsDelivered, "reports delivered")                                              \
    X(nFailedReads, "reads failed") /* on an open handle, as from FailNextRead or Unplug */ \
    X(nStops, "stops") /* hid_stop_IO on an open handle */                                \
    X(nReadsReleased, "reads released") /* reads that returned -1 after hid_stop_IO */     \
    X(nIoOnClosed, "I/O on a closed handle") /* reads, writes or closes */                 \
    X(nCloseWhileBusy, "closes during I/O") /* while a read or write was in progress */    \
    X(nLongestReadTimeoutMs, "longest read time-out (ms)") /* INT_MAX for a read without one */

struct Counters
{
#define QUIVEX_COUNTER_MEMBER(name, text) int name = 0;
    QUIVEX_FAKEHID_COUNTERS(QUIVEX_COUNTER_MEMBER)
#undef QUIVEX_COUNTER_MEMBER
};

// All counters on one line, named, for a failure message.
inline std::string Describe(const Counters& c)
{
    std::string str = "{";
#define QUIVEX_COUNTER_TEXT(name, text) \
    str += (str.size() > 1 ? ", " : "") + std::string(text) + " " + std::to_string(c.name);
    QUIVEX_FAKEHID_COUNTERS(QUIVEX_COUNTER_TEXT)
#undef QUIVEX_COUNTER_TEXT
    return str + "}";
}

// Forgets every device, report, write and counter; the controller is unplugged.
void Reset();

// Plugged: hid_open succeeds. Unplugged: hid_open fails and the open
// device's pending and later reads return -1.
void Plug();
void Unplug();

// Queues one input report for the open device (or the next one opened).
void PushReport(const BYTE* pbyReport, size_t nLength);
void PushReport(const std::vector<BYTE>& report);

// The next read returns -1 once; the device stays plugged.
void FailNextRead();

// Blocks hid_write until released, to pile up reports during one write.
void HoldWrites(bool bHold);

// Each open returns the address of the device closed just before, as hidapi
// may do. Off by default, so that a stale handle is told from a new one.
void ReuseAddresses(bool bReuse);

Counters GetCounters();

// Forgets the recorded writes and times below, keeping their room, so that a
// long run's memory is not the fake's records; counters and devices stay.
void ForgetRecords();

// QueryPerformanceCounter at each report handed to a reader and at each
// write the engine issued (recorded for completed writes), in order: the
// benchmark's clock.
std::vector<LONGLONG> GetDeliveryTimes();
std::vector<LONGLONG> GetWriteTimes();

// The most writes issued within any one second, both ends included: what
// the controller's firmware would have had to take at its busiest.
size_t MostWritesInOneSecond();

// GetTickCount64 at each hid_open call, successful or not.
std::vector<ULONGLONG> GetOpenAttemptTimes();
std::vector<Write> GetWrites();

// Wait until the predicate over the counters holds, or the time is up.
template <class Pred>
bool WaitFor(Pred pred, DWORD dwTimeoutMs);
bool WaitForCounters(bool (*pred)(const Counters&, const void*), const void* pCtx, DWORD dwTimeoutMs);

template <class Pred>
bool WaitFor(Pred pred, DWORD dwTimeoutMs)
{
    return WaitForCounters(
        [](const Counters& c, const void* pCtx) { return (*static_cast<const Pred*>(pCtx))(c); }, &pred,
        dwTimeoutMs);
}
}  // namespace fakehid
