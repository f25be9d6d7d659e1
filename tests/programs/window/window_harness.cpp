#include "window_harness.h"

#include <iostream>

#include "log_writer.h"
#include "process_figures.h"

namespace
{
// What a failed test prints of the log: its start and its end.
const size_t kLogHeadLines = 150;
const size_t kLogTailLines = 250;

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

std::ostream& operator<<(std::ostream& os, const DeviceUse& u)
{
    return os << "{open attempts " << u.nOpenAttempts << ", opens " << u.nOpens << ", closes " << u.nCloses
              << ", library exits " << u.nExits << ", writes " << u.nWrites << ", reports delivered "
              << u.nReportsDelivered << "}";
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
    EXPECT_TRUE(m_run.End(&strStall)) << strStall;
    if (m_hSender != nullptr)
    {
        // The program's end has released its send, if nothing else did.
        EXPECT_EQ(WaitForSingleObject(m_hSender, kWaitMs), WAIT_OBJECT_0)
            << "the test's sending thread did not return within " << kWaitMs << " ms of the program's end";
        CloseHandle(m_hSender);
        m_hSender = nullptr;
    }
    if (m_hTakenName != nullptr)
        CloseHandle(m_hTakenName);
    m_hTakenName = nullptr;

    // What the program did is the first thing to look at when a test fails.
    // A long session's middle is left out: CI keeps only so much of a test's
    // output, and a flood's log runs to a hundred thousand lines.
    if (HasFailure() && m_stage.IsCreated())
    {
        const std::vector<LogEntry> log = ReadLog();
        std::cout << "the virtual controller's log (" << log.size() << " lines):\n";
        for (size_t i = 0; i < log.size(); ++i)
        {
            if (i == kLogHeadLines && log.size() > kLogHeadLines + kLogTailLines)
            {
                const size_t nSkipped = log.size() - kLogHeadLines - kLogTailLines;
                std::cout << "  ... " << nSkipped << " lines left out ...\n";
                i += nSkipped;
            }
            std::cout << "  " << log[i] << "\n";
        }
    }
    EXPECT_TRUE(m_stage.Remove(&strStall)) << strStall;
}

void QuivexWindowTest::Launch()
{
    std::string strFailure;
    ASSERT_TRUE(m_stage.Create(QUIVEX_WINDOW_STAGE_DIR, CurrentTestFolderName(), &strFailure)) << strFailure;
    // The virtual XInput is not among them: the program loads XInput from
    // the system folder only, where the Wine runner puts the virtual one.
    std::vector<StagedFile> files;
#if QUIVEX_PROGRAM_TESTS_RUN_SHIPPED
    for (const wchar_t* pszName : {L"Quivex.exe", L"hidapi.dll"})
        ASSERT_TRUE(m_stage.CopyShipped(QUIVEX_SHIPPED_DIR, pszName, &strFailure)) << strFailure;
#else
    // A machine that runs no 32-bit code: the same program and the same
    // hidapi built for 64 bits, and the test's name says so.
    files.push_back({QUIVEX_EXE_PATH, L"Quivex.exe"});
    files.push_back({QUIVEX_REAL_HIDAPI_PATH, L"hidapi.dll"});
#endif
    files.insert(files.end(), m_planted.begin(), m_planted.end());
    for (const StagedFile& file : files)
        ASSERT_TRUE(m_stage.Copy(file.pszSource, file.pszName, &strFailure)) << strFailure;

    // The log is always kept; the session only when the test gives one
    // (without, the controller is plugged in from the start and sends
    // nothing).
    std::wstring strScript;
    if (!m_strScript.empty())
    {
        ASSERT_TRUE(m_stage.Write(L"script.txt", m_strScript, &strFailure)) << strFailure;
        strScript = m_stage.PathOf(L"script.txt");
    }
    ProgramRunOptions options;
    options.bPadsThroughWine = m_bPadsThroughWine;
    options.launch.dllLoadOrder = m_dllLoadOrder;
    ASSERT_TRUE(m_run.Start(m_stage.PathOf(L"Quivex.exe"), m_stage.Folder(), m_stage.PathOf(L"session.log"), strScript,
                            options, &strFailure))
        << strFailure;
}

void QuivexWindowTest::LaunchAndWaitForEngine()
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    std::string strStall;
    m_hMain = WaitForProgramWindow(m_program, kDialogClass, kMainCaption, kWaitMs, &strStall);
    ASSERT_NE(m_hMain, nullptr) << strStall;
    // A system XInput in its place would drive whatever pad is plugged in.
    ASSERT_EQ(m_run.Controller().pSection->nXInputAttached, 1) << "the program did not load the staged xinput9_1_0.dll";
    ASSERT_TRUE(WaitForLog([](const LogEntry& e) { return e.Is("hid_open", "result", "ok"); }))
        << "the program did not open the controller";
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

namespace
{
void CountLogLines(const std::vector<LogEntry>& entries, DeviceUse* pUse)
{
    DeviceUse& u = *pUse;
    for (const LogEntry& e : entries)
    {
        if (e.Is("hid_open"))
        {
            ++u.nOpenAttempts;
            u.nOpens += e.Field("result") == "ok";
        }
        else if (e.Is("hid_close"))
            ++u.nCloses;
        else if (e.Is("hid_exit"))
            ++u.nExits;
        else if (e.Is("hid_write"))
            ++u.nWrites;
        else if (e.Is("hid_read"))
            u.nReportsDelivered += e.Number("result") > 0;
    }
}
}  // namespace

DeviceUse QuivexWindowTest::View() const
{
    AppendToParsedLog(&m_logSoFar, ReadFileFrom(m_run.Controller().strLog, &m_llLogRead));
    CountLogLines(m_logSoFar.entries, &m_logCounts);
    // Counted once: a flood's log runs to a hundred thousand lines.
    m_logSoFar.entries.clear();
    return m_logCounts;
}

std::vector<LogEntry> QuivexWindowTest::ReadLog() const
{
    return m_run.ReadLog();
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

bool QuivexWindowTest::WaitForSessionOver(DWORD dwTimeoutMs) const
{
    return m_run.Session() != nullptr &&
           WaitUntil([this] { return IsStackSessionOver(m_run.Session()); }, dwTimeoutMs);
}

bool QuivexWindowTest::ReadProgramCpuNs(long long* pllCpuNs) const
{
    long long llRuns = 0;
    return ProgramSchedFigures(Utf8(m_stage.PathOf(L"Quivex.exe")).c_str(), pllCpuNs, &llRuns);
}

bool QuivexWindowTest::IsRunning() const
{
    return IsProgramRunning(m_program);
}

bool QuivexWindowTest::WaitForExit(DWORD* pdwExitCode) const
{
    return WaitForProgramExit(m_program, kWaitMs, pdwExitCode, nullptr);
}
