// What the real hidapi.dll asks of the system: its imports of a few kernel32
// functions are pointed at counting wrappers, so that tests see every read it
// starts, cancels or waits for without knowing hidapi's own structures. The
// CancelIo wrapper also waits for the cancelled read to finish, as Windows
// has it finished when CancelIo returns (hidapi_calls.cpp says why).
#pragma once

#include <windows.h>

struct HidapiCalls
{
    long nReadFile = 0;           // reads started
    long nReadFilePending = 0;    // of those, left pending (ERROR_IO_PENDING)
    long nCancelIo = 0;
    long nCancelsFinishedLate = 0;  // reads still running when CancelIo returned
    long nWaits = 0;              // WaitForSingleObject: one for each read slice
    long nWaitsTimedOut = 0;
    long nOverlappedResults = 0;  // GetOverlappedResult: a read or write collected
    long nWriteFile = 0;
    long nWriteFileFailed = 0;    // failed at once, or left pending and failed when its result came
    DWORD dwLastWriteError = 0;
};

// Points hidapi.dll's imports at the wrappers. Call it once, before any
// thread uses hidapi. False when hidapi.dll is not loaded or lacks one of
// the imports.
bool CountHidapiCalls();

HidapiCalls GetHidapiCalls();
void ResetHidapiCalls();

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
