#include "hidapi_calls.h"

#include <malloc.h>

#include <atomic>

#include <hidapi.h>

#include "import_patch.h"

namespace
{
struct Counts
{
    std::atomic<long> nReadFile{0};
    std::atomic<long> nReadFilePending{0};
    std::atomic<long> nCancelIo{0};
    std::atomic<long> nCancelIoEx{0};
    std::atomic<long> nCancelsUnfinished{0};
    std::atomic<long> nWaits{0};
    std::atomic<long> nWaitsTimedOut{0};
    std::atomic<long> nBlockingWaits{0};
    std::atomic<long> nOverlappedResults{0};
    std::atomic<long> nWriteFile{0};
    std::atomic<long> nWriteFilePending{0};
    std::atomic<long> nWriteFileFailed{0};
    std::atomic<DWORD> dwLastWriteError{0};
    std::atomic<long> nFreedFinished{0};
    std::atomic<long> nFreedUnfinished{0};
    std::atomic<long> nHidWrites{0};
    std::atomic<long> nHidWritesFailed{0};
    // A write Wine left pending fails later, in GetOverlappedResult.
    std::atomic<LPOVERLAPPED> pPendingWrite{nullptr};
};
Counts s_counts;

// The requests hidapi has started and whose memory it has not freed yet,
// each by its OVERLAPPED (hidapi keeps one for reads and one for writes per
// device, so a few slots are plenty).
struct Request
{
    LPOVERLAPPED pOverlapped;
    const void* pBuffer;
};
const size_t kRequestSlots = 64;
Request s_requests[kRequestSlots];
SRWLOCK s_requestsLock = SRWLOCK_INIT;

void TrackRequest(LPOVERLAPPED pOverlapped, const void* pBuffer)
{
    AcquireSRWLockExclusive(&s_requestsLock);
    Request* pFree = nullptr;
    for (Request& r : s_requests)
    {
        if (r.pOverlapped == pOverlapped)
        {
            r.pBuffer = pBuffer;
            ReleaseSRWLockExclusive(&s_requestsLock);
            return;
        }
        if (r.pOverlapped == nullptr && pFree == nullptr)
            pFree = &r;
    }
    if (pFree != nullptr)
        *pFree = Request{pOverlapped, pBuffer};
    ReleaseSRWLockExclusive(&s_requestsLock);
}

// A request the system refused at once was never started: Wine leaves its
// OVERLAPPED as the call set it (pending), and nothing will ever finish it.
void ForgetRequest(LPOVERLAPPED pOverlapped)
{
    AcquireSRWLockExclusive(&s_requestsLock);
    for (Request& r : s_requests)
        if (r.pOverlapped == pOverlapped)
            r = Request{nullptr, nullptr};
    ReleaseSRWLockExclusive(&s_requestsLock);
}

bool Within(const void* p, const void* pBlock, size_t nSize)
{
    const char* pc = static_cast<const char*>(p);
    const char* pcBlock = static_cast<const char*>(pBlock);
    return pc >= pcBlock && pc < pcBlock + nSize;
}

// Before a block goes: every request whose OVERLAPPED or buffer lies in it
// is looked at (still readable, not freed yet) and forgotten.
void LookBeforeFree(void* pBlock)
{
    if (pBlock == nullptr)
        return;
    const size_t nSize = _msize(pBlock);
    AcquireSRWLockExclusive(&s_requestsLock);
    for (Request& r : s_requests)
    {
        if (r.pOverlapped == nullptr)
            continue;
        if (!Within(r.pOverlapped, pBlock, nSize) && !Within(r.pBuffer, pBlock, nSize))
            continue;
        if (HasOverlappedIoCompleted(r.pOverlapped))
            ++s_counts.nFreedFinished;
        else
            ++s_counts.nFreedUnfinished;
        r = Request{nullptr, nullptr};
    }
    ReleaseSRWLockExclusive(&s_requestsLock);
}

void (*s_pfnFree)(void*) = nullptr;

void __cdecl CountedFree(void* p)
{
    const DWORD dwError = GetLastError();
    LookBeforeFree(p);
    SetLastError(dwError);
    s_pfnFree(p);
}

BOOL WINAPI CountedReadFile(HANDLE hFile, LPVOID pBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    ++s_counts.nReadFile;
    if (pOverlapped != nullptr)
        TrackRequest(pOverlapped, pBuffer);
    const BOOL bDone = ReadFile(hFile, pBuffer, cbToRead, pcbRead, pOverlapped);
    const DWORD dwError = GetLastError();
    if (!bDone && dwError == ERROR_IO_PENDING)
        ++s_counts.nReadFilePending;
    else if (!bDone && pOverlapped != nullptr)
        ForgetRequest(pOverlapped);
    SetLastError(dwError);
    return bDone;
}

BOOL WINAPI CountedCancelIo(HANDLE hFile)
{
    ++s_counts.nCancelIo;
    return CancelIo(hFile);
}

BOOL WINAPI CountedCancelIoEx(HANDLE hFile, LPOVERLAPPED pOverlapped)
{
    ++s_counts.nCancelIoEx;
    const BOOL bCancelled = CancelIoEx(hFile, pOverlapped);
    const DWORD dwError = GetLastError();
    if (bCancelled && pOverlapped != nullptr && !HasOverlappedIoCompleted(pOverlapped))
        ++s_counts.nCancelsUnfinished;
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
    if (bWait && pOverlapped != nullptr && !HasOverlappedIoCompleted(pOverlapped))
        ++s_counts.nBlockingWaits;
    const BOOL bDone = GetOverlappedResult(hFile, pOverlapped, pcbDone, bWait);
    const DWORD dwError = GetLastError();
    ++s_counts.nOverlappedResults;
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
    if (pOverlapped != nullptr)
        TrackRequest(pOverlapped, pBuffer);
    const BOOL bDone = WriteFile(hFile, pBuffer, cbToWrite, pcbWritten, pOverlapped);
    const DWORD dwError = GetLastError();
    if (!bDone && dwError == ERROR_IO_PENDING)
    {
        ++s_counts.nWriteFilePending;
        s_counts.pPendingWrite = pOverlapped;
    }
    else if (!bDone)
    {
        ++s_counts.nWriteFileFailed;
        s_counts.dwLastWriteError = dwError;
        if (pOverlapped != nullptr)
            ForgetRequest(pOverlapped);
    }
    SetLastError(dwError);
    return bDone;
}

int (*s_pfnHidWrite)(hid_device*, const unsigned char*, size_t) = nullptr;

int CountedHidWrite(hid_device* hDevice, const unsigned char* pbyData, size_t nLength)
{
    ++s_counts.nHidWrites;
    const int nResult = s_pfnHidWrite(hDevice, pbyData, nLength);
    if (nResult < 0)
        ++s_counts.nHidWritesFailed;
    return nResult;
}
}  // namespace

bool CountHidapiCalls()
{
    const HMODULE hHidapi = GetModuleHandleW(L"hidapi.dll");
    ImportPatch patches[] = {
        {"ReadFile", reinterpret_cast<void*>(&CountedReadFile), nullptr},
        {"CancelIo", reinterpret_cast<void*>(&CountedCancelIo), nullptr},
        {"CancelIoEx", reinterpret_cast<void*>(&CountedCancelIoEx), nullptr},
        {"WaitForSingleObject", reinterpret_cast<void*>(&CountedWaitForSingleObject), nullptr},
        {"GetOverlappedResult", reinterpret_cast<void*>(&CountedGetOverlappedResult), nullptr},
        {"WriteFile", reinterpret_cast<void*>(&CountedWriteFile), nullptr},
    };
    const size_t nCount = sizeof(patches) / sizeof(patches[0]);
    if (PatchImports(hHidapi, "kernel32.dll", patches, nCount) != nCount)
        return false;
    // The originals are the functions the imports held: hid_write's own
    // name here is a stub that jumps through the patched import.
    s_pfnFree = &free;
    ImportPatch freePatch[] = {{"free", reinterpret_cast<void*>(&CountedFree), nullptr}};
    if (PatchImports(hHidapi, "msvcrt.dll", freePatch, 1) != 1)
        return false;
    s_pfnFree = reinterpret_cast<void (*)(void*)>(freePatch[0].pOriginal);
    s_pfnHidWrite = &hid_write;  // until the patch below, the stub reaches it
    ImportPatch writePatch[] = {{"hid_write", reinterpret_cast<void*>(&CountedHidWrite), nullptr}};
    if (PatchImports(GetModuleHandleW(nullptr), "hidapi.dll", writePatch, 1) != 1)
        return false;
    s_pfnHidWrite = reinterpret_cast<int (*)(hid_device*, const unsigned char*, size_t)>(writePatch[0].pOriginal);
    return true;
}

HidapiCalls GetHidapiCalls()
{
    HidapiCalls calls;
    calls.nReadFile = s_counts.nReadFile;
    calls.nReadFilePending = s_counts.nReadFilePending;
    calls.nCancelIo = s_counts.nCancelIo;
    calls.nCancelIoEx = s_counts.nCancelIoEx;
    calls.nCancelsUnfinished = s_counts.nCancelsUnfinished;
    calls.nWaits = s_counts.nWaits;
    calls.nWaitsTimedOut = s_counts.nWaitsTimedOut;
    calls.nBlockingWaits = s_counts.nBlockingWaits;
    calls.nOverlappedResults = s_counts.nOverlappedResults;
    calls.nWriteFile = s_counts.nWriteFile;
    calls.nWriteFilePending = s_counts.nWriteFilePending;
    calls.nWriteFileFailed = s_counts.nWriteFileFailed;
    calls.dwLastWriteError = s_counts.dwLastWriteError;
    calls.nFreedFinished = s_counts.nFreedFinished;
    calls.nFreedUnfinished = s_counts.nFreedUnfinished;
    calls.nHidWrites = s_counts.nHidWrites;
    calls.nHidWritesFailed = s_counts.nHidWritesFailed;
    return calls;
}

void ResetHidapiCalls()
{
    s_counts.nReadFile = 0;
    s_counts.nReadFilePending = 0;
    s_counts.nCancelIo = 0;
    s_counts.nCancelIoEx = 0;
    s_counts.nCancelsUnfinished = 0;
    s_counts.nWaits = 0;
    s_counts.nWaitsTimedOut = 0;
    s_counts.nBlockingWaits = 0;
    s_counts.nOverlappedResults = 0;
    s_counts.nWriteFile = 0;
    s_counts.nWriteFilePending = 0;
    s_counts.nWriteFileFailed = 0;
    s_counts.pPendingWrite = nullptr;
    s_counts.dwLastWriteError = 0;
    s_counts.nFreedFinished = 0;
    s_counts.nFreedUnfinished = 0;
    s_counts.nHidWrites = 0;
    s_counts.nHidWritesFailed = 0;
}

HidapiRequests GetHidapiRequests()
{
    HidapiRequests requests;
    AcquireSRWLockShared(&s_requestsLock);
    for (const Request& r : s_requests)
    {
        if (r.pOverlapped == nullptr)
            continue;
        ++requests.nUnfreed;
        requests.nRunning += HasOverlappedIoCompleted(r.pOverlapped) ? 0 : 1;
    }
    ReleaseSRWLockShared(&s_requestsLock);
    return requests;
}
