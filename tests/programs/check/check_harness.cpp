#include "check_harness.h"

namespace
{
// The virtual XInput is not among them: both programs load XInput from the
// system folder only, where the Wine runner puts the virtual one. Neither is
// hidapi's cfgmgr32.dll, which they load from there too: the observing
// stand-in, for which each run sets the load order.
#if QUIVEX_PROGRAM_TESTS_RUN_SHIPPED
const wchar_t* const kProgramNames[] = {L"QuivexCheck.exe", L"Quivex.exe", L"hidapi.dll"};
#else
// A machine that runs no 32-bit code: the same programs and the same hidapi
// built for 64 bits, and the tests' names say so.
const StagedFile kBuiltFiles[] = {
    {QUIVEX_CHECK_EXE_PATH, L"QuivexCheck.exe"},
    {QUIVEX_EXE_PATH, L"Quivex.exe"},
    {QUIVEX_REAL_HIDAPI_PATH, L"hidapi.dll"},
};
#endif

std::string WithoutCarriageReturns(const std::string& str)
{
    std::string strOut;
    for (char ch : str)
        if (ch != '\r')
            strOut += ch;
    return strOut;
}

BOOL WINAPI IgnoreCtrlC(DWORD dwCtrlType)
{
    return dwCtrlType == CTRL_C_EVENT || dwCtrlType == CTRL_BREAK_EVENT;
}
}  // namespace

CheckStage::CheckStage()
{
    std::string strFailure;
    EXPECT_TRUE(m_folder.Create(QUIVEX_CHECK_STAGE_DIR, CurrentTestFolderName(), &strFailure)) << strFailure;
#if QUIVEX_PROGRAM_TESTS_RUN_SHIPPED
    for (const wchar_t* pszName : kProgramNames)
        EXPECT_TRUE(m_folder.CopyShipped(QUIVEX_SHIPPED_DIR, pszName, &strFailure)) << strFailure;
#else
    for (const StagedFile& file : kBuiltFiles)
        Copy(file.pszSource, file.pszName);
#endif
}

CheckStage::~CheckStage()
{
    std::string strStall;
    EXPECT_TRUE(m_folder.Remove(&strStall)) << strStall;
}

void CheckStage::Copy(const char* pszSource, const wchar_t* pszName)
{
    std::string strFailure;
    EXPECT_TRUE(m_folder.Copy(pszSource, pszName, &strFailure)) << strFailure;
}

std::wstring CheckStage::Write(const wchar_t* pszName, const std::string& strText)
{
    std::string strFailure;
    EXPECT_TRUE(m_folder.Write(pszName, strText, &strFailure)) << strFailure;
    return PathOf(pszName);
}

void StagedRun::Start(const CheckStage& stage, const wchar_t* pszExe, const std::wstring& strArgs,
                      const std::wstring& strScriptPath, const std::wstring& strRunName, const wchar_t* pszNativeFirst)
{
    ProgramRunOptions options;
    options.launch.strArguments = strArgs;
    options.launch.strOutputFile = m_strOut = stage.PathOf((strRunName + L".out").c_str());
    options.launch.strErrorFile = m_strErr = stage.PathOf((strRunName + L".err").c_str());
    if (pszNativeFirst != nullptr)
        options.launch.dllLoadOrder.push_back({pszNativeFirst, L"native,builtin"});
    std::string strFailure;
    ASSERT_TRUE(m_run.Start(stage.PathOf(pszExe), stage.Folder(), stage.PathOf((strRunName + L".log").c_str()),
                            strScriptPath, options, &strFailure))
        << strFailure;
}

StagedRun::~StagedRun()
{
    // A test that failed midway leaves nothing running.
    std::string strStall;
    EXPECT_TRUE(m_run.End(&strStall)) << strStall;
}

bool StagedRun::WaitForExit(DWORD* pdwExitCode, DWORD dwTimeoutMs) const
{
    return WaitForProgramExit(m_run.Program(), dwTimeoutMs, pdwExitCode, nullptr);
}

std::string StagedRun::Output() const
{
    return WithoutCarriageReturns(ReadWholeFile(m_strOut));
}

std::string StagedRun::Errors() const
{
    return WithoutCarriageReturns(ReadWholeFile(m_strErr));
}

bool TakeOwnConsole()
{
    // Once: under Wine 8, a runner that freed and made its console a second
    // time was ended by the next Ctrl+C.
    static const bool s_bTaken = [] {
        // The runner's output goes to files that the C runtime holds
        // already; only the console changes.
        const HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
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
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
}
