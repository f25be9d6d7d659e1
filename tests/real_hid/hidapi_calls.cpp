/*
 * Counts the kernel32 calls that hidapi.dll makes, by pointing entries of its import address table
 * at wrappers that note the call and pass it on. CountHidapiCalls() needs hidapi.dll loaded
 * already; from then on the wrappers add to one shared set of counters, which GetHidapiCalls()
 * copies out and ResetHidapiCalls() sets back to zero. Calls made by other modules, this program
 * included, don't pass through that table and aren't counted.
 */
#include "hidapi_calls.h"

#include <atomic>
#include <cstring>

namespace
{
// Atomic because the wrappers run on whichever thread calls into hidapi. Each counter is exact by
// itself, but the set is not updated as one.
struct Counts
{
    std::atomic<long> nReadFile{0};
    std::atomic<long> nReadFilePending{0};
    std::atomic<long> nCancelIo{0};
    std::atomic<long> nWaits{0};
    std::atomic<long> nWaitsTimedOut{0};
    std::atomic<long> nOverlappedResults{0};
    std::atomic<long> nWriteFile{0};
    std::atomic<long> nWriteFileFailed{0};
    std::atomic<DWORD> dwLastWriteError{0};
};
Counts s_counts;

BOOL WINAPI CountedReadFile(HANDLE hFile, LPVOID pBuffer, DWORD cbToRead, LPDWORD pcbRead, LPOVERLAPPED pOverlapped)
{
    ++s_counts.nReadFile;
    const BOOL bDone = ReadFile(hFile, pBuffer, cbToRead, pcbRead, pOverlapped);
    const DWORD dwError = GetLastError();
    // An overlapped read that has not finished returns FALSE with ERROR_IO_PENDING, so a pending
    // read adds to both read counters.
    if (!bDone && dwError == ERROR_IO_PENDING)
        ++s_counts.nReadFilePending;
    // The caller may read the last error after the call, so it must find the one ReadFile left.
    SetLastError(dwError);
    return bDone;
}

BOOL WINAPI CountedCancelIo(HANDLE hFile)
{
    // Counting first leaves nothing to run after CancelIo, so its last error needs no saving.
    ++s_counts.nCancelIo;
    return CancelIo(hFile);
}

DWORD WINAPI CountedWaitForSingleObject(HANDLE hObject, DWORD dwMilliseconds)
{
    ++s_counts.nWaits;
    const DWORD dwResult = WaitForSingleObject(hObject, dwMilliseconds);
    const DWORD dwError = GetLastError();
    // A wait of 0 ms on an unsignalled object counts as timed out too.
    if (dwResult == WAIT_TIMEOUT)
        ++s_counts.nWaitsTimedOut;
    SetLastError(dwError);
    return dwResult;
}

BOOL WINAPI CountedGetOverlappedResult(HANDLE hFile, LPOVERLAPPED pOverlapped, LPDWORD pcbDone, BOOL bWait)
{
    ++s_counts.nOverlappedResults;
    return GetOverlappedResult(hFile, pOverlapped, pcbDone, bWait);
}

BOOL WINAPI CountedWriteFile(HANDLE hFile, LPCVOID pBuffer, DWORD cbToWrite, LPDWORD pcbWritten,
                             LPOVERLAPPED pOverlapped)
{
    ++s_counts.nWriteFile;
    const BOOL bDone = WriteFile(hFile, pBuffer, cbToWrite, pcbWritten, pOverlapped);
    const DWORD dwError = GetLastError();
    // A pending write has not failed. If it fails later, that shows up in GetOverlappedResult and
    // not in this count.
    if (!bDone && dwError != ERROR_IO_PENDING)
    {
        ++s_counts.nWriteFileFailed;
        // Stays until the next failure or a reset; a write that succeeds does not clear it.
        s_counts.dwLastWriteError = dwError;
    }
    SetLastError(dwError);
    return bDone;
}

struct Wrapper
{
    const char* pszName;
    void* pWrapper;
};
// The signature and calling convention of each wrapper must equal the real function's, since
// hidapi calls it through the same slot.
const Wrapper kWrappers[] = {
    {"ReadFile", reinterpret_cast<void*>(&CountedReadFile)},
    {"CancelIo", reinterpret_cast<void*>(&CountedCancelIo)},
    {"WaitForSingleObject", reinterpret_cast<void*>(&CountedWaitForSingleObject)},
    {"GetOverlappedResult", reinterpret_cast<void*>(&CountedGetOverlappedResult)},
    {"WriteFile", reinterpret_cast<void*>(&CountedWriteFile)},
};

// The loader may have left the import table read-only, so the slot is made writable for the store
// and then gets its old protection back.
bool Patch(void** ppSlot, void* pValue)
{
    DWORD dwOld = 0;
    if (!VirtualProtect(ppSlot, sizeof(void*), PAGE_READWRITE, &dwOld))
        return false;
    *ppSlot = pValue;
    VirtualProtect(ppSlot, sizeof(void*), dwOld, &dwOld);
    return true;
}
}  // namespace

// True only when every wrapper found its import. On false, slots already replaced keep their
// wrappers.
bool CountHidapiCalls()
{
    auto* pBase = reinterpret_cast<BYTE*>(GetModuleHandleW(L"hidapi.dll"));
    if (pBase == nullptr)
        return false;
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return false;

    size_t nPatched = 0;
    for (auto* pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pImport->Name != 0; ++pImport)
    {
        // DLL names are compared without case, since an import table may spell them either way.
        if (lstrcmpiA(reinterpret_cast<const char*>(pBase + pImport->Name), "kernel32.dll") != 0)
            continue;
        // The names stay in the lookup table; the loader filled the address table.
        auto* pName = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pImport->OriginalFirstThunk);
        auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
        for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot)
        {
            // An import by ordinal has no name to compare; the loop still advances both tables,
            // which run in parallel.
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal))
                continue;
            const auto* pByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            for (const Wrapper& w : kWrappers)
                if (strcmp(reinterpret_cast<const char*>(pByName->Name), w.pszName) == 0 &&
                    Patch(reinterpret_cast<void**>(&pSlot->u1.Function), w.pWrapper))
                    ++nPatched;
        }
    }
    // With five wrappers, four matches give false: a missing import would otherwise read as a
    // count of zero.
    return nPatched == sizeof(kWrappers) / sizeof(kWrappers[0]);
}

HidapiCalls GetHidapiCalls()
{
    // Counters are read one after another, so a call under way may show in nReadFile and not yet
    // in nReadFilePending.
    HidapiCalls calls;
    calls.nReadFile = s_counts.nReadFile;
    calls.nReadFilePending = s_counts.nReadFilePending;
    calls.nCancelIo = s_counts.nCancelIo;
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
    s_counts.nWaits = 0;
    s_counts.nWaitsTimedOut = 0;
    s_counts.nOverlappedResults = 0;
    s_counts.nWriteFile = 0;
    s_counts.nWriteFileFailed = 0;
    s_counts.dwLastWriteError = 0;
}
