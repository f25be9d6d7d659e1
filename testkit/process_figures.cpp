#include "process_figures.h"

#include <psapi.h>

#include <vector>

namespace
{
// The layouts of the system handle table, as ntdll hands it out.
struct HandleEntry
{
    USHORT UniqueProcessId;
    USHORT CreatorBackTraceIndex;
    UCHAR ObjectTypeIndex;
    UCHAR HandleAttributes;
    USHORT HandleValue;
    PVOID Object;
    ULONG GrantedAccess;
};

struct HandleTable
{
    ULONG NumberOfHandles;
    HandleEntry Handles[1];
};

const ULONG kSystemHandleInformation = 16;
const LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);

typedef LONG(NTAPI* NtQuerySystemInformationFn)(ULONG, PVOID, ULONG, PULONG);
}  // namespace

long CountProcessHandles()
{
    const auto pfnQuery = reinterpret_cast<NtQuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (pfnQuery == nullptr)
        return -1;

    std::vector<BYTE> buffer(1 << 16);
    LONG lStatus;
    for (;;)
    {
        ULONG ulNeeded = 0;
        lStatus = pfnQuery(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &ulNeeded);
        if (lStatus != kStatusInfoLengthMismatch)
            break;
        buffer.resize(ulNeeded > buffer.size() ? ulNeeded + 4096 : buffer.size() * 2);
    }
    if (lStatus < 0)
        return -1;

    const auto* pTable = reinterpret_cast<const HandleTable*>(buffer.data());
    const USHORT usPid = static_cast<USHORT>(GetCurrentProcessId());
    long nCount = 0;
    for (ULONG i = 0; i < pTable->NumberOfHandles; ++i)
        if (pTable->Handles[i].UniqueProcessId == usPid)
            ++nCount;
    return nCount;
}

long long ProcessPrivateBytes()
{
    // Looked up by its kernel32 name: for the Vista target, psapi.h would
    // import it from psapi.dll, which the tests do not link.
    typedef BOOL(WINAPI * GetProcessMemoryInfoFn)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    const auto pfnGet = reinterpret_cast<GetProcessMemoryInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo")));
    if (pfnGet == nullptr)
        return -1;
    PROCESS_MEMORY_COUNTERS counters = {};
    if (!pfnGet(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    // The private commit; PrivateUsage repeats it on Windows, but Wine leaves
    // that one at 0 and fills this one from the resident anonymous memory.
    return static_cast<long long>(counters.PagefileUsage);
}
