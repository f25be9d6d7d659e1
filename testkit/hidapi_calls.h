// What the real hidapi.dll asks of the system: its imports of a few kernel32
// functions, and of the C runtime's free, are pointed at counting wrappers,
// so that tests see every read it starts, cancels or waits for, and whether
// a request was still running when hidapi freed its memory, without knowing
// hidapi's own structures. A request the system refused at once never
// started: its memory is not watched. The wrappers only watch: they change
// nothing that hidapi does.
#pragma once

#include <windows.h>

struct HidapiCalls
{
    long nReadFile = 0;           // reads started
    long nReadFilePending = 0;    // of those, left pending (ERROR_IO_PENDING)
    long nCancelIo = 0;           // the calling thread's requests only
    long nCancelIoEx = 0;         // one request, or every request on the handle
    long nCancelsUnfinished = 0;  // CancelIoEx calls after which their request was still running
    long nWaits = 0;              // WaitForSingleObject: one for each timed read slice
    long nWaitsTimedOut = 0;
    long nBlockingWaits = 0;      // GetOverlappedResult waiting on a request still running: a read blocked
    long nOverlappedResults = 0;  // GetOverlappedResult: a read or write collected
    long nWriteFile = 0;
    long nWriteFilePending = 0;   // of those, left pending (ERROR_IO_PENDING)
    long nWriteFileFailed = 0;    // failed at once, or left pending and failed when its result came
    DWORD dwLastWriteError = 0;
    // Memory freed that held a request's OVERLAPPED or buffer: the request
    // had finished, or it had not (and would still write into that memory).
    long nFreedFinished = 0;
    long nFreedUnfinished = 0;
    // hid_write as this program calls it (the send worker's calls, or the
    // test's own), and how many of those returned -1.
    long nHidWrites = 0;
    long nHidWritesFailed = 0;
};

// The requests hidapi started whose memory it has not freed (a device still
// open, or one whose close let a running request keep it), and of those the
// ones still running. A request the system refused at once never ran, and is
// not one.
struct HidapiRequests
{
    long nUnfreed = 0;
    long nRunning = 0;
};

// Points hidapi.dll's imports at the wrappers, and this program's import of
// hid_write. Call it once, before any thread uses hidapi. False when
// hidapi.dll is not loaded or lacks one of the imports.
bool CountHidapiCalls();

HidapiCalls GetHidapiCalls();
void ResetHidapiCalls();
// Looked at now, in memory hidapi still holds.
HidapiRequests GetHidapiRequests();

// Waits, polling, until pred holds for the counts or the time is up.
template <class Pred>
bool WaitForHidapiCalls(Pred pred, DWORD dwTimeoutMs)
{
    const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
    while (!pred(GetHidapiCalls()))
    {
        if (GetTickCount64() >= ullDeadline)
            return false;
        Sleep(1);
    }
    return true;
}
