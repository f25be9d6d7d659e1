#include "process_figures.h"

#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Handle values are multiples of four, and Wine hands out the lowest free
// one: far more than any test holds.
const ULONG_PTR kHandleValueLimit = 1 << 16;
// Each value asked after is a call into Wine's server: so the look ends this
// far past the highest value in use.
const ULONG_PTR kHandleValuesPastTheLast = 4096;

// The handle values for which isHandle holds.
template <class IsHandle>
long CountHandleValues(IsHandle isHandle)
{
    long nCount = 0;
    ULONG_PTR nLast = 0;
    for (ULONG_PTR nValue = 4; nValue < kHandleValueLimit && nValue - nLast <= kHandleValuesPastTheLast; nValue += 4)
    {
        if (!isHandle(reinterpret_cast<HANDLE>(nValue)))
            continue;
        ++nCount;
        nLast = nValue;
    }
    return nCount;
}
}  // namespace

long CountProcessHandles()
{
    return CountHandleValues([](HANDLE hValue) {
        DWORD dwFlags = 0;
        return GetHandleInformation(hValue, &dwFlags) != FALSE;
    });
}

long CountHandlesOf(HANDLE hProcess)
{
    return CountHandleValues([hProcess](HANDLE hValue) {
        HANDLE hCopy = nullptr;
        if (!DuplicateHandle(hProcess, hValue, GetCurrentProcess(), &hCopy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            return false;
        CloseHandle(hCopy);
        return true;
    });
}

long long CommittedPrivateBytesOf(HANDLE hProcess)
{
    long long llBytes = 0;
    const BYTE* pbyAt = nullptr;
    MEMORY_BASIC_INFORMATION info = {};
    bool bAny = false;
    while (VirtualQueryEx(hProcess, pbyAt, &info, sizeof(info)) == sizeof(info))
    {
        bAny = true;
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE)
            llBytes += static_cast<long long>(info.RegionSize);
        const BYTE* pbyNext = static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize;
        if (pbyNext <= pbyAt)
            break;
        pbyAt = pbyNext;
    }
    return bAny ? llBytes : -1;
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
bool EndsWith(const std::string& str, const char* pszEnding)
{
    const size_t nEnding = strlen(pszEnding);
    return str.size() >= nEnding && _stricmp(str.c_str() + str.size() - nEnding, pszEnding) == 0;
}

// The argument of a /proc cmdline that names the program: the first, which
// Wine sets to the program itself; where QEMU's user-mode emulator runs a
// 32-bit program, the one after the emulator and Wine's loader, since Wine
// rewrites only the emulated process's copy of its arguments.
std::string ProgramArgument(const char* pBuffer, size_t nRead)
{
    std::vector<std::string> args;
    for (size_t nAt = 0; nAt < nRead && args.size() < 3;)
    {
        const size_t nLength = strnlen(pBuffer + nAt, nRead - nAt);
        args.emplace_back(pBuffer + nAt, nLength);
        nAt += nLength + 1;
    }
    if (args.size() == 3 && EndsWith(args[0], "qemu-i386") && EndsWith(args[1], "/wine"))
        return args[2];
    return args.empty() ? std::string() : args[0];
}

// The /proc entry of the Linux process under Wine whose program argument ends
// with strEnding (any case). (/proc/self, opened through Wine, is the
// wineserver.)
std::string FindUnixProcessDir(const std::string& strEnding)
{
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
        // A shell or timeout that started the program names it later on its line.
        if (EndsWith(ProgramArgument(buffer, nRead), strEnding.c_str()))
            found = dir;
    } while (found.empty() && FindNextFileA(hFind, &find));
    FindClose(hFind);
    return found;
}

// Each thread alive now: its id and the first and third of its schedstat
// figures, on-CPU nanoseconds and times put on a CPU.
bool ReadThreadSchedStats(const std::string& strProcessDir, std::vector<ThreadSched>* pThreads)
{
    pThreads->clear();
    if (strProcessDir.empty())
        return false;
    WIN32_FIND_DATAA find;
    HANDLE hFind = FindFirstFileA((strProcessDir + "\\task\\*").c_str(), &find);
    if (hFind == INVALID_HANDLE_VALUE)
        return false;
    do
    {
        if (!isdigit(static_cast<unsigned char>(find.cFileName[0])))
            continue;
        FILE* pFile = fopen((strProcessDir + "\\task\\" + find.cFileName + "\\schedstat").c_str(), "r");
        if (pFile == nullptr)
            continue;
        ThreadSched thread = {};
        thread.nTid = atol(find.cFileName);
        long long llWaitNs = 0;
        if (fscanf(pFile, "%lld %lld %lld", &thread.llCpuNs, &llWaitNs, &thread.llRuns) == 3)
            pThreads->push_back(thread);
        fclose(pFile);
    } while (FindNextFileA(hFind, &find));
    FindClose(hFind);
    std::sort(pThreads->begin(), pThreads->end(),
              [](const ThreadSched& a, const ThreadSched& b) { return a.nTid < b.nTid; });
    return !pThreads->empty();
}

// Summed over the threads alive now.
bool SumSchedStat(const std::string& strProcessDir, long long* pllCpuNs, long long* pllRuns)
{
    std::vector<ThreadSched> threads;
    if (!ReadThreadSchedStats(strProcessDir, &threads))
        return false;
    long long llCpuNs = 0;
    long long llRuns = 0;
    for (const ThreadSched& thread : threads)
    {
        llCpuNs += thread.llCpuNs;
        llRuns += thread.llRuns;
    }
    *pllCpuNs = llCpuNs;
    if (pllRuns != nullptr)
        *pllRuns = llRuns;
    return true;
}

std::string OwnExeName()
{
    char szExe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    const char* pszBase = strrchr(szExe, '\\');
    return pszBase ? pszBase + 1 : szExe;
}

const std::string& OwnProcessDir()
{
    static const std::string processDir = FindUnixProcessDir(OwnExeName());
    return processDir;
}
}  // namespace

long long ProcessCpuNs()
{
    long long llCpuNs = 0;
    return SumSchedStat(OwnProcessDir(), &llCpuNs, nullptr) ? llCpuNs : -1;
}

bool ProcessThreadSchedFigures(std::vector<ThreadSched>* pThreads)
{
    return ReadThreadSchedStats(OwnProcessDir(), pThreads);
}

bool ProgramSchedFigures(const char* pszExePath, long long* pllCpuNs, long long* pllRuns)
{
    return SumSchedStat(FindUnixProcessDir(pszExePath), pllCpuNs, pllRuns);
}

bool ProgramThreadSchedFigures(const char* pszExePath, std::vector<ThreadSched>* pThreads)
{
    return ReadThreadSchedStats(FindUnixProcessDir(pszExePath), pThreads);
}

ThreadSched ThreadSchedBetween(const std::vector<ThreadSched>& before, const std::vector<ThreadSched>& after,
                               std::vector<ThreadSched>* pPerThread)
{
    ThreadSched sum = {0, 0, 0};
    for (const ThreadSched& a : after)
        for (const ThreadSched& b : before)
            if (a.nTid == b.nTid)
            {
                const ThreadSched delta = {a.nTid, a.llCpuNs - b.llCpuNs, a.llRuns - b.llRuns};
                sum.llCpuNs += delta.llCpuNs;
                sum.llRuns += delta.llRuns;
                if (pPerThread != nullptr)
                    pPerThread->push_back(delta);
            }
    return sum;
}
