#include "hidapi_calls.h"

#include <atomic>

#include "import_patch.h"

namespace
{
struct Counts
{
    std::atomic<long> nReadFile{0};
    std::atomic<long> nReadFilePending{0};
    std::atomic<long> nCancelIo{0};
    std::atomic<long> nCancelsFinishedLate{0};
    std::atomic<long> nWaits{0};
    std::atomic<long> nWaitsTimedOut{0};
    std::atomic<long> nOverlappedResults{0};
    std::atomic<long> nWriteFile{0};
    std::atomic<long> nWriteFileFailed{0};
    std::atomic<DWORD> dwLastWriteError{0};
    // A write Wine left pending fails later, in GetOverlappedResult.
    std::atomic<LPOVERLAPPED> pPendingWrite{nullptr};
    // The read left pending, until it is collected or cancelled.
    std::atomic<LPOVERLAPPED> pPendingRead{nullptr};
};
Counts s_counts;

// A cancelled read that never finishes is a stall, not this wrapper's to hide.
const DWORD kCancelFinishMs = 5000;

BOOL WINAPI CountedReadFile(HANDLE hFile, LPVOID pBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    ++s_counts.nReadFile;
    const BOOL bDone = ReadFile(hFile, pBuffer, cbToRead, pcbRead, pOverlapped);
    const DWORD dwError = GetLastError();
    if (!bDone && dwError == ERROR_IO_PENDING)
    {
        ++s_counts.nReadFilePending;
        s_counts.pPendingRead = pOverlapped;
    }
    SetLastError(dwError);
    return bDone;
}

// hidapi's hid_close frees the pending read's OVERLAPPED and buffer right
// after CancelIo. On Windows the cancelled read of the calling thread has
// finished by the time CancelIo returns; Wine finishes it later, through
// winedevice.exe, and then writes its status into memory hidapi has freed,
// which once corrupted this program's heap. So the wrapper waits for the
// read to finish, as Windows would have, and counts how often it had to.
BOOL WINAPI CountedCancelIo(HANDLE hFile)
{
    ++s_counts.nCancelIo;
    const BOOL bCancelled = CancelIo(hFile);
    const DWORD dwError = GetLastError();
    LPOVERLAPPED pRead = s_counts.pPendingRead.exchange(nullptr);
    if (bCancelled && pRead != nullptr && !HasOverlappedIoCompleted(pRead))
    {
        ++s_counts.nCancelsFinishedLate;
        WaitForSingleObject(pRead->hEvent, kCancelFinishMs);
    }
    SetLastError(dwError);
    return bCancelled;
}

DWORD WINAPI CountedWaitForSingleObject(HANDLE hObject, DWORD dwMilliseconds)
{
    ++s_counts.nWaits;
    const DWORD dwResult = WaitForSingleObject(hObject, dwMilliseconds);
    const DWORD dwError = GetLastError();
    if (dwResult == WAIT_TIMEOUT)
        ++s_counts.nWaitsTimedOut;
    SetLastError(dwError);
    return dwResult;
}

BOOL WINAPI CountedGetOverlappedResult(HANDLE hFile, LPOVERLAPPED pOverlapped, LPDWORD pcbDone, BOOL bWait)
{
    ++s_counts.nOverlappedResults;
    const BOOL bDone = GetOverlappedResult(hFile, pOverlapped, pcbDone, bWait);
    const DWORD dwError = GetLastError();
    if (bDone || dwError != ERROR_IO_INCOMPLETE)
    {
        LPOVERLAPPED pExpected = pOverlapped;
        s_counts.pPendingRead.compare_exchange_strong(pExpected, nullptr);
    }
    if (pOverlapped != nullptr && pOverlapped == s_counts.pPendingWrite && (bDone || dwError != ERROR_IO_INCOMPLETE))
    {
        s_counts.pPendingWrite = nullptr;
        if (!bDone)
        {
            ++s_counts.nWriteFileFailed;
            s_counts.dwLastWriteError = dwError;
        }
    }
    SetLastError(dwError);
    return bDone;
}

BOOL WINAPI CountedWriteFile(HANDLE hFile, LPCVOID pBuffer, DWORD cbToWrite, LPDWORD pcbWritten,
                             LPOVERLAPPED pOverlapped)
{
    ++s_counts.nWriteFile;
    const BOOL bDone = WriteFile(hFile, pBuffer, cbToWrite, pcbWritten, pOverlapped);
    const DWORD dwError = GetLastError();
    if (!bDone && dwError == ERROR_IO_PENDING)
        s_counts.pPendingWrite = pOverlapped;
    else if (!bDone)
    {
        ++s_counts.nWriteFileFailed;
        s_counts.dwLastWriteError = dwError;
    }
    SetLastError(dwError);
    return bDone;
}

}  // namespace

bool CountHidapiCalls()
{
    ImportPatch patches[] = {
        {"ReadFile", reinterpret_cast<void*>(&CountedReadFile), nullptr},
        {"CancelIo", reinterpret_cast<void*>(&CountedCancelIo), nullptr},
        {"WaitForSingleObject", reinterpret_cast<void*>(&CountedWaitForSingleObject), nullptr},
        {"GetOverlappedResult", reinterpret_cast<void*>(&CountedGetOverlappedResult), nullptr},
        {"WriteFile", reinterpret_cast<void*>(&CountedWriteFile), nullptr},
    };
    const size_t nCount = sizeof(patches) / sizeof(patches[0]);
    return PatchImports(GetModuleHandleW(L"hidapi.dll"), "kernel32.dll", patches, nCount) == nCount;
}

HidapiCalls GetHidapiCalls()
{
    HidapiCalls calls;
    calls.nReadFile = s_counts.nReadFile;
    calls.nReadFilePending = s_counts.nReadFilePending;
    calls.nCancelIo = s_counts.nCancelIo;
    calls.nCancelsFinishedLate = s_counts.nCancelsFinishedLate;
    calls.nWaits = s_counts.nWaits;
    calls.nWaitsTimedOut = s_counts.nWaitsTimedOut;
    calls.nOverlappedResults = s_counts.nOverlappedResults;
    calls.nWriteFile = s_counts.nWriteFile;
    calls.nWriteFileFailed = s_counts.nWriteFileFailed;
    calls.dwLastWriteError = s_counts.dwLastWriteError;
    return calls;
}

void ResetHidapiCalls()
{
    s_counts.nReadFile = 0;
    s_counts.nReadFilePending = 0;
    s_counts.nCancelIo = 0;
    s_counts.nCancelsFinishedLate = 0;
    s_counts.nWaits = 0;
    s_counts.nWaitsTimedOut = 0;
    s_counts.nOverlappedResults = 0;
    s_counts.nWriteFile = 0;
    s_counts.nWriteFileFailed = 0;
    s_counts.pPendingWrite = nullptr;
    s_counts.pPendingRead = nullptr;
    s_counts.dwLastWriteError = 0;
}
