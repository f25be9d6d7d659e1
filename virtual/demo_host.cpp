// The demo's launcher: starts Quivex.exe, lets the virtual controller play
// its session, then ends the program as a person would, with Stop and then
// EXIT clicked through its window.
//
//   demo_host END_MS PROGRAM
//
// END_MS is the session's end in milliseconds since the program's creation,
// the clock of the virtual controller's log; the log tells how far the
// player put it off (await-open) and when it played the "end". On success
// it prints "stop_ms=... exit_ms=... exit_code=..." (same clock) on stdout.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "program_window.h"

namespace
{
// What happened; the runner reads these.
enum ExitCode
{
    kDone = 0,
    kUsage = 2,
    kCannotStart = 3,
    kEndedEarly = 4,
    kNoWindow = 5,
    kStopIgnored = 6,
    kExitIgnored = 7,
    kExitFailed = 8,
};

// Wine on a shared machine is slow: the bounds are generous, and waits poll
// for a condition rather than sleep and hope.
const DWORD kWaitMs = 20000;
const int kIdStartStop = 1000;
const wchar_t kMainCaption[] = L"XBOX ONE Quivex";
const wchar_t kDialogClass[] = L"#32770";

int Fail(int nCode, const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    fwprintf(stderr, L"demo_host: ");
    vfwprintf(stderr, pszFormat, args);
    fwprintf(stderr, L"\n");
    va_end(args);
    return nCode;
}

ULONGLONG FileTimeValue(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

ULONGLONG Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return FileTimeValue(ft);
}

// Milliseconds on the log's clock: since the program's creation.
double ProgramMs(ULONGLONG ullCreation)
{
    return static_cast<double>(Now() - ullCreation) / 10000.0;
}

bool IsRunning(HANDLE hProcess)
{
    return WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT;
}

// The program's main window, once it shows; null if the program ends first
// or the bound passes.
HWND WaitForMainWindow(const PROCESS_INFORMATION& pi)
{
    const ULONGLONG ullDeadline = GetTickCount64() + kWaitMs;
    for (;;)
    {
        const HWND hFound = FindProgramWindow(pi.dwProcessId, kDialogClass, kMainCaption);
        if (hFound != nullptr || !IsRunning(pi.hProcess) || GetTickCount64() >= ullDeadline)
            return hFound;
        Sleep(50);
    }
}

// A click as the button itself takes it; returns once the program's handler
// has returned, or false when it has not within the bound.
bool ClickButton(HWND hDlg, int nId)
{
    HWND hButton = GetDlgItem(hDlg, nId);
    DWORD_PTR dwResult = 0;
    return hButton != nullptr &&
           SendMessageTimeoutW(hButton, BM_CLICK, 0, 0, SMTO_NORMAL, kWaitMs, &dwResult) != 0;
}

bool WaitForButtonText(HWND hDlg, int nId, const wchar_t* pszText)
{
    const ULONGLONG ullDeadline = GetTickCount64() + kWaitMs;
    while (WindowText(GetDlgItem(hDlg, nId)) != pszText)
    {
        if (GetTickCount64() >= ullDeadline)
            return false;
        Sleep(20);
    }
    return true;
}

// Starts the program suspended inside the job, so that not one instruction of
// it runs outside the job's reach.
bool StartProgram(const std::wstring& strExe, HANDLE hJob, PROCESS_INFORMATION* pPi, DWORD* pdwError)
{
    std::wstring strFolder = strExe;
    const size_t nSlash = strFolder.find_last_of(L"\\/");
    strFolder = nSlash == std::wstring::npos ? L"." : strFolder.substr(0, nSlash);
    std::wstring strCommandLine = L"\"" + strExe + L"\"";

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // Under Wine a new process now and then dies while it is being set up,
    // before any of its code runs: worth another try.
    BOOL bStarted = FALSE;
    *pdwError = ERROR_INTERNAL_ERROR;
    for (int nTry = 0; nTry < 3 && !bStarted && *pdwError == ERROR_INTERNAL_ERROR; ++nTry)
    {
        bStarted = CreateProcessW(strExe.c_str(), &strCommandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                  nullptr, strFolder.c_str(), &si, pPi);
        *pdwError = GetLastError();
    }
    if (!bStarted)
        return false;
    if (!AssignProcessToJobObject(hJob, pPi->hProcess) || ResumeThread(pPi->hThread) == static_cast<DWORD>(-1))
    {
        *pdwError = GetLastError();
        TerminateProcess(pPi->hProcess, 1);
        return false;
    }
    return true;
}

// What the virtual controller's log tells of the session's timing: each
// "await-open" puts every later event off by its wait, and the player may
// run late, so the "end" it plays is the truest end.
class SessionLog
{
public:
    SessionLog()
    {
        WCHAR szPath[MAX_PATH] = {};
        const DWORD dwLen = GetEnvironmentVariableW(L"QUIVEX_VIRTUAL_LOG", szPath, MAX_PATH);
        if (dwLen > 0 && dwLen < MAX_PATH)
            m_strPath = szPath;
    }

    bool IsKept() const { return !m_strPath.empty(); }
    double WaitedMs() const { return m_dWaitedMs; }
    bool EndPlayed() const { return m_bEndPlayed; }

    // Reads what the log gained since the last call; whole lines only.
    void Poll()
    {
        if (m_strPath.empty())
            return;
        const DWORD dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        HANDLE hLog =
            CreateFileW(m_strPath.c_str(), GENERIC_READ, dwShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hLog == INVALID_HANDLE_VALUE)
            return;
        LARGE_INTEGER liAt = {};
        liAt.QuadPart = m_llOffset;
        SetFilePointerEx(hLog, liAt, nullptr, FILE_BEGIN);
        char szChunk[4096];
        DWORD dwRead = 0;
        while (ReadFile(hLog, szChunk, sizeof(szChunk), &dwRead, nullptr) && dwRead > 0)
        {
            m_llOffset += dwRead;
            m_strPartial.append(szChunk, dwRead);
        }
        CloseHandle(hLog);
        size_t nEnd;
        while ((nEnd = m_strPartial.find('\n')) != std::string::npos)
        {
            TakeLine(m_strPartial.substr(0, nEnd));
            m_strPartial.erase(0, nEnd + 1);
        }
    }

private:
    void TakeLine(const std::string& strLine)
    {
        static const char kAwait[] = "\tplay\tevent=await-open\twaited=";
        const size_t nAt = strLine.find(kAwait);
        if (nAt != std::string::npos)
            m_dWaitedMs += strtod(strLine.c_str() + nAt + sizeof(kAwait) - 1, nullptr);
        if (strLine.find("\tplay\tevent=end") != std::string::npos)
            m_bEndPlayed = true;
    }

    std::wstring m_strPath;
    LONGLONG m_llOffset = 0;
    std::string m_strPartial;
    double m_dWaitedMs = 0;
    bool m_bEndPlayed = false;
};

// How long past its due time the session's "end" may still be played.
const DWORD kEndGraceMs = 2000;

// Waits until the session's end on the program's clock, and for the player
// to reach its "end" (a script without one has none to wait for); false if
// the program ends first.
bool WaitForSessionEnd(HANDLE hProcess, ULONGLONG ullCreation, ULONGLONG ullEndMs)
{
    SessionLog log;
    for (;;)
    {
        log.Poll();
        const ULONGLONG ullDue = ullCreation + (ullEndMs + static_cast<ULONGLONG>(log.WaitedMs())) * 10000;
        const ULONGLONG ullNow = Now();
        const bool bDue = ullNow >= ullDue;
        if (bDue && (!log.IsKept() || log.EndPlayed() || ullNow >= ullDue + kEndGraceMs * 10000ULL))
            return IsRunning(hProcess);
        const ULONGLONG ullLeftMs = bDue ? 100 : (ullDue - ullNow) / 10000 + 1;
        if (WaitForSingleObject(hProcess, static_cast<DWORD>(ullLeftMs < 100 ? ullLeftMs : 100)) != WAIT_TIMEOUT)
            return false;
    }
}

int Run(ULONGLONG ullEndMs, const std::wstring& strExe)
{
    // Kill-on-close: the program never outlives this launcher, however it ends.
    HANDLE hJob = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (hJob == nullptr || !SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return Fail(kCannotStart, L"cannot create a job object: error %lu", GetLastError());

    PROCESS_INFORMATION pi = {};
    DWORD dwError = 0;
    if (!StartProgram(strExe, hJob, &pi, &dwError))
        return Fail(kCannotStart, L"cannot start %ls: error %lu", strExe.c_str(), dwError);

    FILETIME ftCreation, ftExit, ftKernel, ftUser;
    GetProcessTimes(pi.hProcess, &ftCreation, &ftExit, &ftKernel, &ftUser);
    const ULONGLONG ullCreation = FileTimeValue(ftCreation);

    if (!WaitForSessionEnd(pi.hProcess, ullCreation, ullEndMs))
    {
        DWORD dwCode = 0;
        GetExitCodeProcess(pi.hProcess, &dwCode);
        return Fail(kEndedEarly, L"the program ended at %.0f ms, before the session's end (exit code 0x%lx)",
                    ProgramMs(ullCreation), dwCode);
    }

    HWND hMain = WaitForMainWindow(pi);
    if (hMain == nullptr)
        return Fail(kNoWindow, L"no window \"%ls\" of the program", kMainCaption);

    const std::wstring strBefore = WindowText(GetDlgItem(hMain, kIdStartStop));
    if (strBefore != L"Stop")
        return Fail(kStopIgnored, L"the Start/Stop button read \"%ls\" while the engine should run", strBefore.c_str());
    const double dStopMs = ProgramMs(ullCreation);
    if (!ClickButton(hMain, kIdStartStop) || !WaitForButtonText(hMain, kIdStartStop, L"Start"))
        return Fail(kStopIgnored, L"Stop was not honoured within %lu ms", kWaitMs);

    const double dExitMs = ProgramMs(ullCreation);
    ClickButton(hMain, IDOK);
    if (WaitForSingleObject(pi.hProcess, kWaitMs) != WAIT_OBJECT_0)
        return Fail(kExitIgnored, L"the program was still running %lu ms after EXIT", kWaitMs);

    DWORD dwCode = 0;
    GetExitCodeProcess(pi.hProcess, &dwCode);
    wprintf(L"stop_ms=%.3f exit_ms=%.3f exit_code=%lu\n", dStopMs, dExitMs, dwCode);
    if (dwCode != 0)
        return Fail(kExitFailed, L"the program exited with code 0x%lx after EXIT", dwCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(hJob);
    return kDone;
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t* pszEnd = nullptr;
    const ULONGLONG ullEndMs = argc == 3 ? wcstoull(argv[1], &pszEnd, 10) : 0;
    if (argc != 3 || pszEnd == argv[1] || *pszEnd != L'\0')
        return Fail(kUsage, L"usage: demo_host END_MS PROGRAM");
    return Run(ullEndMs, argv[2]);
}
