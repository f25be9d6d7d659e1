/*
 * Appends tab-separated lines to a log that several modules and processes may share. OpenLog
 * serves the program itself and OpenProgramLog a process outside it; both set the file and mutex
 * handles that LogLine uses. LogLine stamps each line with the time since the program was created,
 * and does nothing while no file is open. The remaining functions build fields for it or pass it a
 * whole event.
 */
#include "log_writer.h"

#include "controller_environment.h"
#include "text_files.h"

#include <cstdio>

namespace vcontrol
{
namespace
{
HANDLE s_hLog = INVALID_HANDLE_VALUE;
// Named after the program: its virtual DLLs and the controller outside it
// write the same file, and a line's time must be taken in the same turn as
// its write, so that lines stay in time order.
HANDLE s_hLogMutex = nullptr;

ULONGLONG FileTimeValue(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Whose clock the log keeps: this process's, or the program's whose log
// is written from outside.
ULONGLONG s_ullProgramCreated = 0;

// Counting from the process's creation, not from a first call, gives writers in different
// processes the same zero. GetProcessTimes wants all four outputs, though only the first is used.
ULONGLONG CreationTime(HANDLE hProcess)
{
    FILETIME ftCreated, ftExit, ftKernel, ftUser;
    GetProcessTimes(hProcess, &ftCreated, &ftExit, &ftKernel, &ftUser);
    return FileTimeValue(ftCreated);
}

double MsSince(ULONGLONG ullCreated)
{
    FILETIME ftNow;
    GetSystemTimePreciseAsFileTime(&ftNow);
    const ULONGLONG ullNow = FileTimeValue(ftNow);
    // FILETIME counts 100 ns units, so 25000 of them are 2.5 ms. The comparison matters because
    // the unsigned subtraction would wrap to a huge number if the clock stood before the creation
    // time.
    return ullNow > ullCreated ? (ullNow - ullCreated) / 10000.0 : 0.0;
}

void OpenLogFile(DWORD dwProgramId, const WCHAR* pszPath)
{
    WCHAR szMutex[64] = {};
    // Writers that pass the same process id get the same mutex. The limit of 63 keeps the last
    // zero in place, as _snwprintf doesn't end a text it has to cut.
    _snwprintf(szMutex, 63, L"QuivexVirtualLog.%lu", dwProgramId);
    s_hLogMutex = CreateMutexW(nullptr, FALSE, szMutex);
    // Appending only: every write lands at the end, whichever module made it.
    s_hLog = CreateFileW(pszPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

double MsSinceProcessStart()
{
    static const ULONGLONG s_ullCreated = CreationTime(GetCurrentProcess());
    return MsSince(s_ullCreated);
}
}  // namespace

double MsSinceProgramStart()
{
    // Zero means that no outside program was set, so this process's own creation time counts.
    return s_ullProgramCreated != 0 ? MsSince(s_ullProgramCreated) : MsSinceProcessStart();
}

void OpenLog()
{
    WCHAR szPath[MAX_PATH] = {};
    const DWORD dwLen = GetEnvironmentVariableW(kVirtualLogVar, szPath, MAX_PATH);
    // The call returns 0 for an unset variable and the needed size for a path that doesn't fit;
    // either way logging stays off.
    if (dwLen == 0 || dwLen >= MAX_PATH)
        return;
    OpenLogFile(GetCurrentProcessId(), szPath);
}

bool OpenProgramLog(HANDLE hProcess, const std::wstring& strPath)
{
    s_ullProgramCreated = CreationTime(hProcess);
    OpenLogFile(GetProcessId(hProcess), strPath.c_str());
    if (s_hLog != INVALID_HANDLE_VALUE)
        return true;
    // Drops the mutex and the program's creation time too, so a failed open leaves the clock on
    // this process.
    CloseLog();
    return false;
}

void CloseLog()
{
    // Each handle is tested here and reset afterwards, so a second call does nothing.
    if (s_hLog != INVALID_HANDLE_VALUE)
        CloseHandle(s_hLog);
    s_hLog = INVALID_HANDLE_VALUE;
    if (s_hLogMutex != nullptr)
        CloseHandle(s_hLogMutex);
    s_hLogMutex = nullptr;
    s_ullProgramCreated = 0;
}

void LogLine(const char* pszEvent, const std::string& strFields)
{
    if (s_hLog == INVALID_HANDLE_VALUE)
        return;
    // The wait comes before the time is taken; otherwise a writer held up here could put an older
    // time after a newer one.
    if (s_hLogMutex != nullptr)
        WaitForSingleObject(s_hLogMutex, INFINITE);
    char szTime[32] = {};
    snprintf(szTime, sizeof(szTime), "%.3f", MsSinceProgramStart());
    std::string strLine = std::string(szTime) + "\t" + pszEvent;
    if (!strFields.empty())
        strLine += "\t" + strFields;
    strLine += "\n";
    DWORD dwWritten = 0;
    // The line goes out whole in one write, as in "1.500\tload\tmodule=a\n"; the reader holds back
    // a line until its newline arrives.
    WriteFile(s_hLog, strLine.data(), static_cast<DWORD>(strLine.size()), &dwWritten, nullptr);
    if (s_hLogMutex != nullptr)
        ReleaseMutex(s_hLogMutex);
}

std::string ControllerField(int nController)
{
    // The leading tab means this must follow other fields. Put first, it would make an empty
    // field, and ParseLine would reject the line.
    return nController == 2 ? "\tcontroller=2" : "";
}

std::string GamepadFields(BYTE byLeft, BYTE byRight, WORD wButtons)
{
    char szButtons[16] = {};
    snprintf(szButtons, sizeof(szButtons), "0x%04x", wButtons);
    return "lt=" + std::to_string(byLeft) + "\trt=" + std::to_string(byRight) + "\tbuttons=" + szButtons;
}

void LogAwait(const char* pszEventName, double dWaitedMs, bool bDone)
{
    char szWaited[32] = {};
    snprintf(szWaited, sizeof(szWaited), "%.3f", dWaitedMs);
    // The wait is written on a timeout as well, so ReadPlayedSoFar can add it up.
    LogLine("play", std::string("event=") + pszEventName + "\twaited=" + szWaited + (bDone ? "" : "\tresult=timeout"));
}

void LogMeasure(long nHandles, long long llPrivateBytes)
{
    // A negative size is written as -1; dividing it would turn -1 into 0, which reads like a real
    // measure.
    LogLine("measure", "handles=" + std::to_string(nHandles) +
                           "\tprivate_kb=" + std::to_string(llPrivateBytes < 0 ? -1 : llPrivateBytes / 1024));
}

void LogLoad(HMODULE hModule)
{
    WCHAR szPath[MAX_PATH] = {};
    GetModuleFileNameW(hModule, szPath, MAX_PATH);
    // The name is what follows the last backslash, or the whole text when there is none.
    const WCHAR* pszName = wcsrchr(szPath, L'\\');
    pszName = pszName != nullptr ? pszName + 1 : szPath;
    LogLine("load", "module=" + Utf8(pszName) + "\tpath=" + Utf8(szPath));
}
}  // namespace vcontrol
