/*
 * Stages the programs and their library in a folder per test, runs one there, and reads back what
 * it printed, logged and shared. CheckStage fills the folder and empties it at its end; StagedRun
 * starts a program in it, passing the log, the script and the section name through environment
 * variables. The log and output files are read afresh at each call, so a test can poll a program
 * that still runs. A run has to end before its stage does, because the stage deletes the files
 * that the run holds open. TakeOwnConsole comes before PressCtrlC.
 */
#include "check_harness.h"

#include <cstdio>

namespace
{
// A path as the build gave it, for Windows: under Wine a Unix path is
// reached through drive Z:.
std::wstring BuildPath(const char* pszPath)
{
    WCHAR szWide[MAX_PATH] = {};
    MultiByteToWideChar(CP_UTF8, 0, pszPath, -1, szWide, MAX_PATH);
    std::wstring strPath = szWide;
    // "/build/Quivex.exe" becomes "Z:\build\Quivex.exe"; a path with a drive letter only has its
    // slashes turned.
    if (!strPath.empty() && strPath[0] == L'/')
        strPath = L"Z:" + strPath;
    for (wchar_t& ch : strPath)
        if (ch == L'/')
            ch = L'\\';
    return strPath;
}

struct StagedFile
{
    const char* pszSource;
    const wchar_t* pszName;
};
// The virtual XInput is not among them: both programs load XInput from the
// system folder only, where the Wine runner puts the virtual one.
const StagedFile kStagedFiles[] = {
    {QUIVEX_CHECK_EXE_PATH, L"QuivexCheck.exe"},
    {QUIVEX_EXE_PATH, L"Quivex.exe"},
    {QUIVEX_VIRTUAL_HIDAPI_PATH, L"hidapi.dll"},
};

// Drops every carriage return, not just those before a newline, so that tests can compare with
// plain "\n".
std::string WithoutCarriageReturns(const std::string& str)
{
    std::string strOut;
    for (char ch : str)
        if (ch != '\r')
            strOut += ch;
    return strOut;
}

// "TIME\tEVENT\tkey=value..." lines; a last line still being written is left out.
std::vector<CheckLogLine> ParseLog(const std::string& strText)
{
    std::vector<CheckLogLine> lines;
    size_t nStart = 0;
    // Text after the last newline is never reached. ReadLog reads the whole file each time, so
    // that line turns up in a later call once it is complete. For example "12.5\tOPEN\tpath=a=b\n"
    // gives dMs 12.5, event "OPEN" and the field path with the value "a=b".
    for (size_t nEnd = strText.find('\n'); nEnd != std::string::npos; nStart = nEnd + 1, nEnd = strText.find('\n', nStart))
    {
        std::vector<std::string> parts;
        size_t nPart = nStart;
        // The search for a tab can run into later lines; the check against nEnd stops it at this
        // one.
        for (size_t nTab = strText.find('\t', nPart); nTab != std::string::npos && nTab < nEnd;
             nPart = nTab + 1, nTab = strText.find('\t', nPart))
            parts.push_back(strText.substr(nPart, nTab - nPart));
        parts.push_back(strText.substr(nPart, nEnd - nPart));
        // A line without a tab has no event and is skipped.
        if (parts.size() < 2)
            continue;
        CheckLogLine line;
        line.dMs = atof(parts[0].c_str());
        line.strEvent = parts[1];
        for (size_t i = 2; i < parts.size(); ++i)
        {
            // The first '=' splits key from value, and a part without one is dropped. A key given
            // twice keeps its last value.
            const size_t nEq = parts[i].find('=');
            if (nEq != std::string::npos)
                line.fields[parts[i].substr(0, nEq)] = parts[i].substr(nEq + 1);
        }
        lines.push_back(line);
    }
    return lines;
}

std::wstring TestFolderName()
{
    // There is a current test only while one runs, so a CheckStage must be made inside a test or
    // its fixture, not as a global.
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string strName = std::string(pInfo->test_suite_name()) + "." + pInfo->name();
    std::wstring strFolder(strName.begin(), strName.end());
    // Parameterised tests have slashes in their names, which would read as subfolders:
    // "Inst/Suite.Works/0" becomes "Inst_Suite.Works_0".
    for (wchar_t& ch : strFolder)
        if (ch == L'/')
            ch = L'_';
    return strFolder;
}

// The handle can be inherited, as a child's standard handles must be, and the full sharing lets
// the runner read the file while the program still writes it.
HANDLE CreateInheritable(const std::wstring& strPath, DWORD dwAccess, DWORD dwDisposition)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL WINAPI IgnoreCtrlC(DWORD dwCtrlType)
{
    // TRUE ends the handling here, so the default handler does not end the runner. Other events,
    // such as the console closing, go on to it.
    return dwCtrlType == CTRL_C_EVENT || dwCtrlType == CTRL_BREAK_EVENT;
}
}  // namespace

// Lets GoogleTest print a log line readably when an assertion on it fails.
std::ostream& operator<<(std::ostream& os, const CheckLogLine& line)
{
    os << line.dMs << " " << line.strEvent;
    for (const auto& field : line.fields)
        os << " " << field.first << "=" << field.second;
    return os;
}

// Copies the matching lines in log order; empty when the event never came.
std::vector<CheckLogLine> Select(const std::vector<CheckLogLine>& log, const char* pszEvent)
{
    std::vector<CheckLogLine> selected;
    for (const CheckLogLine& line : log)
        if (line.strEvent == pszEvent)
            selected.push_back(line);
    return selected;
}

std::string ReadWholeFile(const std::wstring& strPath)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    std::string strText;
    char buffer[65536];
    DWORD dwRead = 0;
    while (ReadFile(hFile, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0)
        strText.append(buffer, dwRead);
    CloseHandle(hFile);
    return strText;
}

CheckStage::CheckStage()
{
    const std::wstring strRoot = BuildPath(QUIVEX_CHECK_STAGE_DIR);
    // The result is not checked because the folder may be there already. If it could not be made,
    // the copies below fail and report it.
    CreateDirectoryW(strRoot.c_str(), nullptr);
    m_strFolder = strRoot + L"\\" + TestFolderName();
    CreateDirectoryW(m_strFolder.c_str(), nullptr);
    for (const StagedFile& file : kStagedFiles)
        Copy(file.pszSource, file.pszName);
}

void CheckStage::Copy(const char* pszSource, const wchar_t* pszName)
{
    // FALSE overwrites a file left by an earlier run.
    const BOOL bCopied = CopyFileW(BuildPath(pszSource).c_str(), PathOf(pszName).c_str(), FALSE);
    const DWORD dwError = GetLastError();
    EXPECT_TRUE(bCopied) << "cannot stage " << pszSource << ": error " << dwError;
}

CheckStage::~CheckStage()
{
    // The images may stay locked for a moment after their process is gone.
    WIN32_FIND_DATAW fd = {};
    // At most 100 passes with 50 ms between them, so about 5 seconds before files that are still
    // locked are left behind.
    for (int nTry = 0; nTry < 100; ++nTry)
    {
        bool bLeft = false;
        HANDLE hFind = FindFirstFileW((m_strFolder + L"\\*").c_str(), &fd);
        if (hFind != INVALID_HANDLE_VALUE)
        {
            do
            {
                // Directories are passed over, "." and ".." among them. A subfolder would
                // therefore stay and keep the stage from being removed, since RemoveDirectoryW
                // takes only an empty folder.
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !DeleteFileW(PathOf(fd.cFileName).c_str()))
                    bLeft = true;
            } while (FindNextFileW(hFind, &fd));
            FindClose(hFind);
        }
        if (!bLeft)
            break;
        Sleep(50);
    }
    RemoveDirectoryW(m_strFolder.c_str());
}

std::wstring CheckStage::Write(const wchar_t* pszName, const std::string& strText)
{
    std::wstring strPath = PathOf(pszName);
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(hFile, INVALID_HANDLE_VALUE) << "cannot write a file into the stage";
    // The failed expectation marks the test but does not stop it; the caller gets the path all the
    // same.
    if (hFile == INVALID_HANDLE_VALUE)
        return strPath;
    DWORD dwWritten = 0;
    WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
    CloseHandle(hFile);
    return strPath;
}

StagedRun::~StagedRun()
{
    // Null when Start never got as far as creating the process. Each handle is checked by itself,
    // so a Start that stopped halfway is cleaned up too.
    if (m_pi.hProcess != nullptr)
    {
        // A test that failed midway leaves nothing running.
        if (IsRunning())
        {
            TerminateProcess(m_pi.hProcess, 0xDEAD);
            // TerminateProcess returns before the process is gone. Waiting here lets go of its
            // files before the stage deletes them.
            WaitForSingleObject(m_pi.hProcess, kCheckWaitMs);
        }
        CloseHandle(m_pi.hThread);
        CloseHandle(m_pi.hProcess);
    }
    // Closing the last handle to the job also ends any processes that the program itself started
    // and left in it.
    if (m_hJob != nullptr)
        CloseHandle(m_hJob);
    if (m_pSection != nullptr)
        UnmapViewOfFile(m_pSection);
    if (m_hSection != nullptr)
        CloseHandle(m_hSection);
}

// For one use per object, since a second call would overwrite the handles of the first. A failed
// ASSERT returns from this method only, so a caller that must not go on has to check for a fatal
// failure itself.
void StagedRun::Start(const std::wstring& strStage, const wchar_t* pszExe, const std::wstring& strArgs,
                      const std::wstring& strScriptPath, const std::wstring& strRunName)
{
    m_strOut = strStage + L"\\" + strRunName + L".out";
    m_strErr = strStage + L"\\" + strRunName + L".err";
    m_strLog = strStage + L"\\" + strRunName + L".log";
    // Otherwise ReadLog could return lines of an earlier run with the same name.
    DeleteFileW(m_strLog.c_str());
    // These variables are set in the runner's own environment, which the child inherits. Starts
    // must therefore not overlap on several threads.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUIVEX_VIRTUAL_LOG", m_strLog.c_str()));
    // A null value removes the variable, so a run without a script does not get the one of the run
    // before.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUIVEX_VIRTUAL_SCRIPT", strScriptPath.empty() ? nullptr : strScriptPath.c_str()));

    // This run's own counters, made here so that they outlive the program.
    static int s_nRun = 0;
    WCHAR szSection[128] = {};
    // The process id keeps runners side by side apart, the counter the runs within one: the first
    // run of process 1234 gets a name ending in ".check.1234.1". The limit of 127 leaves the last,
    // zeroed character as the terminator.
    _snwprintf(szSection, 127, L"%ls.check.%lu.%d", QUIVEX_CONTROLLER_SECTION_DEFAULT, GetCurrentProcessId(), ++s_nRun);
    m_hSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ControllerSection), szSection);
    ASSERT_NE(m_hSection, nullptr);
    // The runner maps the section for reading only.
    m_pSection =
        static_cast<ControllerSection*>(MapViewOfFile(m_hSection, FILE_MAP_READ, 0, 0, sizeof(ControllerSection)));
    ASSERT_NE(m_pSection, nullptr);
    ASSERT_TRUE(SetEnvironmentVariableW(QUIVEX_CONTROLLER_SECTION_VAR, szSection));

    // The program dies with the job, and so with the test however it ends.
    m_hJob = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(m_hJob, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(SetInformationJobObject(m_hJob, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));

    HANDLE hOut = CreateInheritable(m_strOut, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE hErr = CreateInheritable(m_strErr, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE hIn = CreateInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(hOut, INVALID_HANDLE_VALUE);
    ASSERT_NE(hErr, INVALID_HANDLE_VALUE);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hIn;
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    const std::wstring strExe = strStage + L"\\" + pszExe;
    std::wstring strCommandLine = L"\"" + strExe + L"\"" + (strArgs.empty() ? L"" : L" " + strArgs);
    // Under Wine a new process now and then dies while it is being set up,
    // before any of its code runs (ERROR_INTERNAL_ERROR): worth another try.
    BOOL bStarted = FALSE;
    // Set beforehand so that the loop makes its first try. After that only this same error allows
    // another, up to three tries in all; any other error ends the loop.
    DWORD dwError = ERROR_INTERNAL_ERROR;
    for (int nTry = 0; nTry < 3 && !bStarted && dwError == ERROR_INTERNAL_ERROR; ++nTry)
    {
        // Suspended, so that the program is in the job before any of its code runs; a process it
        // started earlier would be outside the job.
        bStarted = CreateProcessW(strExe.c_str(), &strCommandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                  strStage.c_str(), &si, &m_pi);
        dwError = GetLastError();
    }
    // The child has its own copies by now. Inheritable handles left open here would also pass to
    // every later program.
    CloseHandle(hOut);
    CloseHandle(hErr);
    if (hIn != INVALID_HANDLE_VALUE)
        CloseHandle(hIn);
    ASSERT_TRUE(bStarted) << "cannot start the program: error " << dwError;
    ASSERT_TRUE(AssignProcessToJobObject(m_hJob, m_pi.hProcess));
    ASSERT_NE(ResumeThread(m_pi.hThread), static_cast<DWORD>(-1));
}

bool StagedRun::IsRunning() const
{
    // A timeout of 0 only asks for the state and does not wait.
    return m_pi.hProcess != nullptr && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

// False when nothing was started or the time ran out, with *pdwExitCode left as it was.
bool StagedRun::WaitForExit(DWORD* pdwExitCode, DWORD dwTimeoutMs) const
{
    if (m_pi.hProcess == nullptr || WaitForSingleObject(m_pi.hProcess, dwTimeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(m_pi.hProcess, pdwExitCode) != 0;
}

std::string StagedRun::Output() const
{
    return WithoutCarriageReturns(ReadWholeFile(m_strOut));
}

std::string StagedRun::Errors() const
{
    return WithoutCarriageReturns(ReadWholeFile(m_strErr));
}

std::vector<CheckLogLine> StagedRun::ReadLog() const
{
    // A log that the program has not created yet reads as "", which gives no lines.
    return ParseLog(ReadWholeFile(m_strLog));
}

ControllerView StagedRun::View() const
{
    return ReadControllerView(m_pSection);
}

bool TakeOwnConsole()
{
    // Once: under Wine 8, a runner that freed and made its console a second
    // time was ended by the next Ctrl+C.
    static const bool s_bTaken = [] {
        // The runner's output goes to files that the C runtime holds
        // already; only the console changes.
        const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
        // FreeConsole and AllocConsole can replace the standard handles, so all three are saved
        // first and put back after.
        const HANDLE hErr = GetStdHandle(STD_ERROR_HANDLE);
        const HANDLE hIn = GetStdHandle(STD_INPUT_HANDLE);
        FreeConsole();
        const bool bOk = AllocConsole() != FALSE;
        SetStdHandle(STD_OUTPUT_HANDLE, hOut);
        SetStdHandle(STD_ERROR_HANDLE, hErr);
        SetStdHandle(STD_INPUT_HANDLE, hIn);
        // A handler of the runner's own: unlike ignoring Ctrl+C outright,
        // it is not passed on to the programs started.
        return bOk && SetConsoleCtrlHandler(IgnoreCtrlC, TRUE);
    }();
    return s_bTaken;
}

bool PressCtrlC()
{
    // Group 0 sends the event to every process on this console, the runner included. Without
    // TakeOwnConsole first, that would be the console the runner was started from, and no handler
    // would keep the runner alive.
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
}
