#include "window_harness.h"

#include <cwchar>
#include <iostream>

namespace
{
// A path as the build gave it, for Windows: under Wine a Unix path is
// reached through drive Z:.
std::wstring BuildPath(const char* pszPath)
{
    WCHAR szWide[MAX_PATH] = {};
    MultiByteToWideChar(CP_UTF8, 0, pszPath, -1, szWide, MAX_PATH);
    std::wstring strPath = szWide;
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
// The virtual XInput is not among them: the program loads XInput from the
// system folder only, where the Wine runner puts the virtual one.
const StagedFile kStagedFiles[] = {
    {QUIVEX_EXE_PATH, L"Quivex.exe"},
    {QUIVEX_VIRTUAL_HIDAPI_PATH, L"hidapi.dll"},
};

bool WriteWholeFile(const std::wstring& strPath, const std::string& strText)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD dwWritten = 0;
    const BOOL bOk = WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
    CloseHandle(hFile);
    return bOk && dwWritten == strText.size();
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

// The current test's name, fit for a folder name.
std::wstring TestFolderName()
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string strName = std::string(pInfo->test_suite_name()) + "." + pInfo->name();
    std::wstring strFolder(strName.begin(), strName.end());
    for (wchar_t& ch : strFolder)
        if (ch == L'/')
            ch = L'_';
    return strFolder;
}

struct SendRequest
{
    HWND hWnd;
    UINT nMsg;
    WPARAM wParam;
    LPARAM lParam;
};

DWORD WINAPI SendProc(LPVOID pParam)
{
    const SendRequest req = *static_cast<SendRequest*>(pParam);
    delete static_cast<SendRequest*>(pParam);
    DWORD_PTR dwResult = 0;
    // Longer than any wait of the test: a box left open is the test's to
    // report, and the program's end releases this anyway.
    return SendMessageTimeoutW(req.hWnd, req.nMsg, req.wParam, req.lParam, SMTO_NORMAL, 3 * kWaitMs, &dwResult) != 0;
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const ControllerView& v)
{
    return os << "{attached " << v.nAttached << ", " << fakehid::Describe(v.counters) << "}";
}

void QuivexWindowTest::SetUp()
{
    // Only the environment's display: a test must not open one of its own.
    WCHAR szDisplay[256] = {};
    if (GetEnvironmentVariableW(L"DISPLAY", szDisplay, 256) == 0)
        GTEST_SKIP() << "DISPLAY is not set: the window tests need an X display (run them under xvfb-run)";
}

void QuivexWindowTest::TearDown()
{
    // A test that failed midway leaves nothing running.
    std::string strStall;
    EXPECT_TRUE(ReleaseProgram(&m_program, &strStall)) << strStall;
    if (m_hSender != nullptr)
    {
        // The program's end has released its send, if nothing else did.
        EXPECT_EQ(WaitForSingleObject(m_hSender, kWaitMs), WAIT_OBJECT_0)
            << "the test's sending thread did not return within " << kWaitMs << " ms of the program's end";
        CloseHandle(m_hSender);
        m_hSender = nullptr;
    }
    if (m_pSection != nullptr)
        UnmapViewOfFile(m_pSection);
    if (m_hSection != nullptr)
        CloseHandle(m_hSection);
    m_pSection = nullptr;
    m_hSection = nullptr;
    if (m_hTakenName != nullptr)
        CloseHandle(m_hTakenName);
    m_hTakenName = nullptr;

    if (!m_strStage.empty())
    {
        // What the program did is the first thing to look at when a test fails.
        if (HasFailure())
        {
            const std::vector<LogEntry> log = ReadLog();
            std::cout << "the virtual controller's log (" << log.size() << " lines):\n";
            for (const LogEntry& entry : log)
                std::cout << "  " << entry << "\n";
        }
        // The image may stay locked for a moment after the process is gone.
        for (const std::wstring& strName : m_stagedNames)
        {
            const std::wstring strPath = m_strStage + L"\\" + strName;
            WaitUntil([&] { return DeleteFileW(strPath.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; }, 5000);
        }
        m_stagedNames.clear();
        RemoveDirectoryW(m_strStage.c_str());
        m_strStage.clear();
    }
}

void QuivexWindowTest::Launch()
{
    const std::wstring strStageRoot = BuildPath(QUIVEX_WINDOW_STAGE_DIR);
    CreateDirectoryW(strStageRoot.c_str(), nullptr);
    m_strStage = strStageRoot + L"\\" + TestFolderName();
    CreateDirectoryW(m_strStage.c_str(), nullptr);
    std::vector<StagedFile> files(std::begin(kStagedFiles), std::end(kStagedFiles));
    if (m_bRealHidapi)
        files[1].pszSource = QUIVEX_REAL_HIDAPI_PATH;
    for (const PlantedFile& planted : m_planted)
        files.push_back({planted.pszSource, planted.pszName});
    for (const StagedFile& file : files)
    {
        const std::wstring strSource = BuildPath(file.pszSource);
        const std::wstring strTarget = m_strStage + L"\\" + file.pszName;
        m_stagedNames.push_back(file.pszName);
        const BOOL bCopied = CopyFileW(strSource.c_str(), strTarget.c_str(), FALSE);
        const DWORD dwError = GetLastError();
        ASSERT_TRUE(bCopied) << "cannot stage " << file.pszSource << ": error " << dwError;
    }

    // The log is always kept; the script only when the test gives one.
    m_strLogPath = m_strStage + L"\\session.log";
    m_stagedNames.push_back(L"session.log");
    DeleteFileW(m_strLogPath.c_str());
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUIVEX_VIRTUAL_LOG", m_strLogPath.c_str()));
    if (!m_strScript.empty())
    {
        const std::wstring strScript = m_strStage + L"\\session.txt";
        m_stagedNames.push_back(L"session.txt");
        ASSERT_TRUE(WriteWholeFile(strScript, m_strScript));
        ASSERT_TRUE(SetEnvironmentVariableW(L"QUIVEX_VIRTUAL_SCRIPT", strScript.c_str()));
    }
    else
    {
        SetEnvironmentVariableW(L"QUIVEX_VIRTUAL_SCRIPT", nullptr);
    }
    if (!m_strDllOverrides.empty())
    {
        // Wine reads the load order from the new process's environment.
        WCHAR szOverrides[1024] = {};
        GetEnvironmentVariableW(L"WINEDLLOVERRIDES", szOverrides, 1024);
        ASSERT_TRUE(SetEnvironmentVariableW(L"WINEDLLOVERRIDES", (szOverrides + m_strDllOverrides).c_str()));
    }

    // Made here first, so that the counters outlive the program; the name
    // is this run's own, so that runs side by side never share it.
    static int s_nLaunch = 0;
    WCHAR szSection[128] = {};
    _snwprintf(szSection, 127, L"%ls.%lu.%d", QUIVEX_CONTROLLER_SECTION_DEFAULT, GetCurrentProcessId(), ++s_nLaunch);
    m_hSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ControllerSection), szSection);
    ASSERT_NE(m_hSection, nullptr);
    m_pSection =
        static_cast<ControllerSection*>(MapViewOfFile(m_hSection, FILE_MAP_READ, 0, 0, sizeof(ControllerSection)));
    ASSERT_NE(m_pSection, nullptr);
    ASSERT_TRUE(SetEnvironmentVariableW(QUIVEX_CONTROLLER_SECTION_VAR, szSection));

    // The program dies with its job, and so with this test however it
    // ends: one left running would keep the test runner's output open.
    std::string strFailure;
    ASSERT_TRUE(LaunchProgram(m_strStage + L"\\Quivex.exe", m_strStage, &m_program, &strFailure)) << strFailure;
}

void QuivexWindowTest::LaunchAndWaitForEngine()
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    std::string strStall;
    m_hMain = WaitForProgramWindow(m_program, kDialogClass, kMainCaption, kWaitMs, &strStall);
    ASSERT_NE(m_hMain, nullptr) << strStall;
    // A system XInput in its place would drive whatever pad is plugged in.
    ASSERT_EQ(m_pSection->nXInputAttached, 1) << "the program did not load the staged xinput9_1_0.dll";
    ASSERT_TRUE(WaitForView([](const ControllerView& v) { return v.counters.nReadsPending > 0; })) << View();
}

void QuivexWindowTest::TakeEventName()
{
    m_hTakenName = CreateMutexW(nullptr, FALSE, L"VIB_EVENT1");
    const DWORD dwError = GetLastError();
    ASSERT_NE(m_hTakenName, nullptr) << "another object holds the name: error " << dwError;
    ASSERT_NE(dwError, static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "another program holds the name";
}

HWND QuivexWindowTest::FindWindowOfProgram(const wchar_t* pszClass, const wchar_t* pszCaption) const
{
    return FindProgramWindow(m_program.pi.dwProcessId, pszClass, pszCaption);
}

HWND QuivexWindowTest::WaitForWindow(const wchar_t* pszClass, const wchar_t* pszCaption) const
{
    return WaitForProgramWindow(m_program, pszClass, pszCaption, kWaitMs, nullptr);
}

ControllerView QuivexWindowTest::View() const
{
    bool bWhole = true;
    const ControllerView view = ReadControllerView(m_pSection, &bWhole);
    if (!bWhole && !m_bTornViewReported)
    {
        m_bTornViewReported = true;
        ADD_FAILURE() << "the controller's counters stayed half-written for " << kControllerViewBoundMs
                      << " ms: the program died while publishing them";
    }
    return view;
}

std::vector<LogEntry> QuivexWindowTest::ReadLog() const
{
    // A last line still being written is left out.
    return ParseSessionLog(ReadWholeFile(m_strLogPath)).entries;
}

bool QuivexWindowTest::Click(int nId) const
{
    return SendClick(m_hMain, nId, kWaitMs);
}

void QuivexWindowTest::SendFromThread(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam)
{
    ASSERT_EQ(m_hSender, nullptr);
    m_hSender = CreateThread(nullptr, 0, SendProc, new SendRequest{hWnd, nMsg, wParam, lParam}, 0, nullptr);
    ASSERT_NE(m_hSender, nullptr);
}

bool QuivexWindowTest::WasSendFromThreadHandled() const
{
    DWORD dwHandled = 0;
    return m_hSender != nullptr && WaitForSingleObject(m_hSender, 0) == WAIT_OBJECT_0 &&
           GetExitCodeThread(m_hSender, &dwHandled) && dwHandled != 0;
}

bool QuivexWindowTest::IsRunning() const
{
    return IsProgramRunning(m_program);
}

bool QuivexWindowTest::WaitForExit(DWORD* pdwExitCode) const
{
    return WaitForProgramExit(m_program, kWaitMs, pdwExitCode, nullptr);
}
