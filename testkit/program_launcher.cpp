#include "program_launcher.h"

#include <cstdio>
#include <cwchar>

#include "text_files.h"

namespace
{
void SetStall(std::string* pstrStall, const std::string& strWhat, DWORD dwTimeoutMs)
{
    if (pstrStall == nullptr)
        return;
    char szBound[64];
    snprintf(szBound, sizeof(szBound), " within %lu ms", static_cast<unsigned long>(dwTimeoutMs));
    *pstrStall = strWhat + szBound;
}

std::string ErrorText(const char* pszWhat, DWORD dwError)
{
    char szText[256];
    snprintf(szText, sizeof(szText), "%s: error %lu", pszWhat, static_cast<unsigned long>(dwError));
    return szText;
}

// "NAME=value" is NAME's: the name of one of the hidden lines that keep a
// drive's folder ("=C:=C:\dir") starts with its "=".
bool IsVariable(const std::wstring& strLine, const std::wstring& strName)
{
    const size_t nEq = strLine.find(L'=', 1);
    return nEq != std::wstring::npos && _wcsicmp(strLine.substr(0, nEq).c_str(), strName.c_str()) == 0;
}

// The runner's environment with the options' changes, as CreateProcessW
// takes it; empty when there are none and the program inherits it as it is.
std::wstring EnvironmentBlock(const LaunchOptions& options)
{
    if (options.environment.empty())
        return std::wstring();
    std::vector<std::wstring> lines;
    LPWCH pszStrings = GetEnvironmentStringsW();
    for (const wchar_t* psz = pszStrings; psz != nullptr && *psz != L'\0'; psz += wcslen(psz) + 1)
        lines.push_back(psz);
    if (pszStrings != nullptr)
        FreeEnvironmentStringsW(pszStrings);
    for (const auto& change : options.environment)
    {
        for (auto it = lines.begin(); it != lines.end();)
            it = IsVariable(*it, change.first) ? lines.erase(it) : it + 1;
        if (!change.second.empty())
            lines.push_back(change.first + L"=" + change.second);
    }
    std::wstring strBlock;
    for (const std::wstring& strLine : lines)
        strBlock += strLine + L'\0';
    // Ends with an empty line: two NULs where the last line has ended.
    strBlock += L'\0';
    return strBlock;
}

std::wstring AppKey(const wchar_t* pszExe)
{
    return std::wstring(L"Software\\Wine\\AppDefaults\\") + pszExe + L"\\DllOverrides";
}

std::wstring FileName(const std::wstring& strPath)
{
    const size_t nSlash = strPath.find_last_of(L"\\/");
    return nSlash == std::wstring::npos ? strPath : strPath.substr(nSlash + 1);
}

void ClearLoadOrder(const std::wstring& strExeName, const std::vector<std::wstring>& dlls)
{
    for (const std::wstring& strDll : dlls)
        ClearDllLoadOrder(strExeName.c_str(), strDll.c_str());
}

HANDLE CreateInheritable(const std::wstring& strPath, DWORD dwAccess, DWORD dwDisposition)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The program's stdin, stdout and stderr, when it is given files of its own:
// held by the runner only until the program has its copies.
struct StandardFiles
{
    HANDLE hIn = INVALID_HANDLE_VALUE;
    HANDLE hOut = INVALID_HANDLE_VALUE;
    HANDLE hErr = INVALID_HANDLE_VALUE;
};

bool OpenStandardFiles(const LaunchOptions& options, StandardFiles* pFiles, std::string* pstrFailure)
{
    pFiles->hIn = CreateInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    pFiles->hOut = CreateInheritable(options.strOutputFile.empty() ? L"NUL" : options.strOutputFile, GENERIC_WRITE,
                                     options.strOutputFile.empty() ? OPEN_EXISTING : CREATE_ALWAYS);
    pFiles->hErr = CreateInheritable(options.strErrorFile.empty() ? L"NUL" : options.strErrorFile, GENERIC_WRITE,
                                     options.strErrorFile.empty() ? OPEN_EXISTING : CREATE_ALWAYS);
    if (pFiles->hIn != INVALID_HANDLE_VALUE && pFiles->hOut != INVALID_HANDLE_VALUE &&
        pFiles->hErr != INVALID_HANDLE_VALUE)
        return true;
    *pstrFailure = ErrorText("cannot make the program's output files", GetLastError());
    return false;
}

void CloseStandardFiles(StandardFiles* pFiles)
{
    for (HANDLE hFile : {pFiles->hIn, pFiles->hOut, pFiles->hErr})
        if (hFile != INVALID_HANDLE_VALUE)
            CloseHandle(hFile);
    *pFiles = StandardFiles();
}
}  // namespace

bool SetDllLoadOrder(const wchar_t* pszExe, const wchar_t* pszDll, const wchar_t* pszOrder)
{
    const DWORD cbOrder = static_cast<DWORD>((wcslen(pszOrder) + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CURRENT_USER, AppKey(pszExe).c_str(), pszDll, REG_SZ, pszOrder, cbOrder) ==
           ERROR_SUCCESS;
}

void ClearDllLoadOrder(const wchar_t* pszExe, const wchar_t* pszDll)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, AppKey(pszExe).c_str(), pszDll);
}

bool LaunchProgram(const std::wstring& strExe, const std::wstring& strFolder, LaunchedProgram* pProgram,
                   std::string* pstrFailure, const LaunchOptions& options)
{
    *pProgram = LaunchedProgram();
    HANDLE hJob = CreateJobObjectW(nullptr, nullptr);
    if (hJob == nullptr)
    {
        *pstrFailure = ErrorText("cannot create a job object", GetLastError());
        return false;
    }
    const std::wstring strExeName = FileName(strExe);
    std::vector<std::wstring> loadOrderDlls;
    StandardFiles files;
    // Nothing made for a program that does not run is left behind.
    const auto Abandon = [&](const std::string& strFailure) {
        *pstrFailure = strFailure;
        CloseStandardFiles(&files);
        ClearLoadOrder(strExeName, loadOrderDlls);
        CloseHandle(hJob);
        return false;
    };
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return Abandon(ErrorText("cannot make the job kill on close", GetLastError()));

    for (const auto& entry : options.dllLoadOrder)
    {
        if (!SetDllLoadOrder(strExeName.c_str(), entry.first.c_str(), entry.second.c_str()))
            return Abandon("cannot set Wine's load order for " + Utf8(entry.first));
        loadOrderDlls.push_back(entry.first);
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    const bool bOwnFiles = !options.strOutputFile.empty() || !options.strErrorFile.empty();
    if (bOwnFiles)
    {
        std::string strFailure;
        if (!OpenStandardFiles(options, &files, &strFailure))
            return Abandon(strFailure);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = files.hIn;
        si.hStdOutput = files.hOut;
        si.hStdError = files.hErr;
    }

    std::wstring strCommandLine = L"\"" + strExe + L"\"";
    if (!options.strArguments.empty())
        strCommandLine += L" " + options.strArguments;
    std::wstring strEnvironment = EnvironmentBlock(options);
    PROCESS_INFORMATION pi = {};
    // Under Wine a new process now and then dies while it is being set up,
    // before any of its code runs (ERROR_INTERNAL_ERROR): worth another try.
    BOOL bStarted = FALSE;
    DWORD dwError = ERROR_INTERNAL_ERROR;
    for (int nTry = 0; nTry < 3 && !bStarted && dwError == ERROR_INTERNAL_ERROR; ++nTry)
    {
        bStarted = CreateProcessW(strExe.c_str(), &strCommandLine[0], nullptr, nullptr, bOwnFiles ? TRUE : FALSE,
                                  CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                  strEnvironment.empty() ? nullptr : &strEnvironment[0], strFolder.c_str(), &si, &pi);
        dwError = GetLastError();
    }
    // The program has its own copies now.
    CloseStandardFiles(&files);
    if (!bStarted)
        return Abandon(ErrorText(("cannot start " + Utf8(strExe)).c_str(), dwError));
    if (!AssignProcessToJobObject(hJob, pi.hProcess) ||
        (!options.bLeaveSuspended && ResumeThread(pi.hThread) == static_cast<DWORD>(-1)))
    {
        const std::string strFailure = ErrorText("cannot run the program inside its job", GetLastError());
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, kProgramWaitMs);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return Abandon(strFailure);
    }
    pProgram->hJob = hJob;
    pProgram->pi = pi;
    pProgram->strExeName = strExeName;
    pProgram->loadOrderDlls = loadOrderDlls;
    return true;
}

bool ResumeProgram(const LaunchedProgram& program)
{
    return ResumeThread(program.pi.hThread) != static_cast<DWORD>(-1);
}

bool ReleaseProgram(LaunchedProgram* pProgram, std::string* pstrStall)
{
    bool bEnded = true;
    if (pProgram->pi.hProcess != nullptr)
    {
        if (IsProgramRunning(*pProgram))
        {
            TerminateProcess(pProgram->pi.hProcess, 0xDEAD);
            bEnded = WaitForSingleObject(pProgram->pi.hProcess, kProgramWaitMs) == WAIT_OBJECT_0;
            if (!bEnded)
                SetStall(pstrStall, "the program did not end after it was terminated", kProgramWaitMs);
        }
        CloseHandle(pProgram->pi.hThread);
        CloseHandle(pProgram->pi.hProcess);
    }
    // Kill on close: this ends the program even if the wait above ran out.
    if (pProgram->hJob != nullptr)
        CloseHandle(pProgram->hJob);
    ClearLoadOrder(pProgram->strExeName, pProgram->loadOrderDlls);
    *pProgram = LaunchedProgram();
    return bEnded;
}

bool IsProgramRunning(const LaunchedProgram& program)
{
    return program.pi.hProcess != nullptr && WaitForSingleObject(program.pi.hProcess, 0) == WAIT_TIMEOUT;
}

HWND WaitForProgramWindow(const LaunchedProgram& program, const wchar_t* pszClass, const wchar_t* pszCaption,
                          DWORD dwTimeoutMs, std::string* pstrStall)
{
    HWND hFound = nullptr;
    WaitUntil(
        [&] {
            hFound = FindProgramWindow(program.pi.dwProcessId, pszClass, pszCaption);
            return hFound != nullptr || !IsProgramRunning(program);
        },
        dwTimeoutMs);
    if (hFound == nullptr && pstrStall != nullptr)
    {
        const std::string strWindow = "no window \"" + Utf8(pszCaption) + "\" of the program";
        if (IsProgramRunning(program))
            SetStall(pstrStall, strWindow, dwTimeoutMs);
        else
            *pstrStall = strWindow + ": it ended first";
    }
    return hFound;
}

bool WaitForControlText(HWND hDlg, int nId, const wchar_t* pszText, DWORD dwTimeoutMs, std::string* pstrStall)
{
    if (WaitUntil([&] { return WindowText(GetDlgItem(hDlg, nId)) == pszText; }, dwTimeoutMs))
        return true;
    SetStall(pstrStall,
             "control " + std::to_string(nId) + " read \"" + Utf8(WindowText(GetDlgItem(hDlg, nId))) +
                 "\", not \"" + Utf8(pszText) + "\",",
             dwTimeoutMs);
    return false;
}

bool WaitForProgramExit(const LaunchedProgram& program, DWORD dwTimeoutMs, DWORD* pdwExitCode,
                        std::string* pstrStall)
{
    if (WaitForSingleObject(program.pi.hProcess, dwTimeoutMs) != WAIT_OBJECT_0)
    {
        SetStall(pstrStall, "the program did not end", dwTimeoutMs);
        return false;
    }
    if (!GetExitCodeProcess(program.pi.hProcess, pdwExitCode))
    {
        if (pstrStall != nullptr)
            *pstrStall = ErrorText("the program ended, but its exit code cannot be read", GetLastError());
        return false;
    }
    return true;
}

bool SendClick(HWND hDlg, int nId, DWORD dwTimeoutMs)
{
    DWORD_PTR dwResult = 0;
    return SendMessageTimeoutW(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(hDlg, nId)), SMTO_NORMAL, dwTimeoutMs,
                               &dwResult) != 0;
}

BOOL PostClick(HWND hDlg, int nId)
{
    return PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, nId)));
}

bool ClickStop(HWND hMain, DWORD dwTimeoutMs, std::string* pstrStall)
{
    const std::wstring strBefore = WindowText(GetDlgItem(hMain, kIdStartStop));
    if (strBefore != L"Stop")
    {
        if (pstrStall != nullptr)
            *pstrStall = "the Start/Stop button read \"" + Utf8(strBefore) + "\" while the engine should run";
        return false;
    }
    if (!SendClick(hMain, kIdStartStop, dwTimeoutMs))
    {
        SetStall(pstrStall, "the click on Stop was not handled", dwTimeoutMs);
        return false;
    }
    if (WaitForControlText(hMain, kIdStartStop, L"Start", dwTimeoutMs, nullptr))
        return true;
    SetStall(pstrStall, "Stop was not honoured: the button did not come to read \"Start\"", dwTimeoutMs);
    return false;
}

bool ClickExit(const LaunchedProgram& program, HWND hMain, DWORD dwTimeoutMs, DWORD* pdwExitCode,
               std::string* pstrStall)
{
    // Posted: the handler ends the program, which may never answer a sent one.
    if (!PostClick(hMain, IDOK))
    {
        if (pstrStall != nullptr)
            *pstrStall = ErrorText("the click on EXIT could not be posted", GetLastError());
        return false;
    }
    if (WaitForProgramExit(program, dwTimeoutMs, pdwExitCode, pstrStall))
        return true;
    if (pstrStall != nullptr && IsProgramRunning(program))
        SetStall(pstrStall, "the program was still running after EXIT", dwTimeoutMs);
    return false;
}
