#include "process_figures.h"

#include <psapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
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

namespace
{
// This process's Linux id under Wine: the /proc entry whose command line
// starts with our executable. (/proc/self, opened through Wine, is the wineserver.)
std::string FindUnixProcessDir()
{
    char szExe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    const char* pszBase = strrchr(szExe, '\\');
    const std::string exeName = pszBase ? pszBase + 1 : szExe;

    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA("Z:\\proc\\*", &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return std::string();
    std::string found;
    do
    {
        if (!isdigit(static_cast<unsigned char>(find.cFileName[0])))
            continue;
        const std::string dir = std::string("Z:\\proc\\") + find.cFileName;
        FILE* pFile = fopen((dir + "\\cmdline").c_str(), "rb");
        if (pFile == nullptr)
            continue;
        char buffer[4096];
        const size_t nRead = fread(buffer, 1, sizeof(buffer), pFile);
        fclose(pFile);
        // Wine sets the process's first argument to the program itself;
        // a shell or timeout that started us names it later on its line.
        const std::string first(buffer, strnlen(buffer, nRead));
        if (first.size() >= exeName.size() && first.compare(first.size() - exeName.size(), exeName.size(), exeName) == 0)
            found = dir;
    } while (found.empty() && FindNextFileA(hFind, &find));
    FindClose(hFind);
    return found;
}
}  // namespace

long long ProcessCpuNs()
{
    static const std::string processDir = FindUnixProcessDir();
    if (processDir.empty())
        return -1;
    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA((processDir + "\\task\\*").c_str(), &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return -1;
    long long llTotal = 0;
    int nThreads = 0;
    do
    {
        if (find.cFileName[0] == '.')
            continue;
        FILE* pFile = fopen((processDir + "\\task\\" + find.cFileName + "\\schedstat").c_str(), "r");
        if (pFile == nullptr)
            continue;
        long long llNs = 0;
        if (fscanf(pFile, "%lld", &llNs) == 1)
        {
            llTotal += llNs;
            ++nThreads;
        }
        fclose(pFile);
    } while (FindNextFileA(hFind, &find));
    FindClose(hFind);
    return nThreads > 0 ? llTotal : -1;
}
