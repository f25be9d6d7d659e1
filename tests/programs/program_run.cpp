#include "program_run.h"

#include <gtest/gtest.h>

#include "log_writer.h"
#include "session_script.h"
#include "stage_folder.h"

ProgramRun::~ProgramRun()
{
    // A test that failed midway leaves nothing running.
    std::string strStall;
    EXPECT_TRUE(End(&strStall)) << strStall;
}

void ProgramRun::Start(const std::wstring& strExe, const std::wstring& strFolder, const std::wstring& strLog,
                       const std::wstring& strScriptPath, const ProgramRunOptions& options)
{
    std::string strFailure;
    m_strLog = strLog;
    ASSERT_TRUE(OpenControllerRun(strLog, strScriptPath, &m_controller, &strFailure)) << strFailure;

    LaunchOptions launch = options.launch;
    launch.environment.insert(launch.environment.end(), m_controller.environment.begin(),
                              m_controller.environment.end());
    if (options.bPadsThroughWine)
        launch.environment.push_back({kPadsThroughWineVar, L"1"});
    // Wine 8.0's own cfgmgr32 cannot list devices for hidapi. The programs
    // load it from the system folder only, where the Wine runner puts the
    // stand-in that also tells the log what the program does inside.
    launch.dllLoadOrder.push_back({L"cfgmgr32", L"native,builtin"});
    // The session's events at its start are played before the program runs,
    // so that its first look finds them.
    launch.bLeaveSuspended = true;
    ASSERT_TRUE(LaunchProgram(strExe, strFolder, &m_program, &strFailure, launch)) << strFailure;

    session::Script script;
    const std::string strName = strScriptPath.empty() ? std::string("(no session)") : Utf8(strScriptPath);
    const std::string strText = strScriptPath.empty() ? std::string("0 plug\n") : ReadWholeFile(strScriptPath);
    ASSERT_TRUE(session::ParseScript(strText, strName, &script, &strFailure)) << strFailure;
    ASSERT_TRUE(FitsBeneathTheStack(script, strName, &strFailure)) << strFailure;
    ASSERT_TRUE(!options.bPadsThroughWine || PadsFitBeneathTheStack(script, strName, &strFailure)) << strFailure;
    ASSERT_TRUE(StartStackSession(m_program.pi.hProcess, script, m_controller.strLog, &m_pSession, &strFailure,
                                  options.bPadsThroughWine))
        << strFailure;
    ASSERT_TRUE(ResumeProgram(m_program)) << "cannot resume the program: error " << GetLastError();
}

bool ProgramRun::End(std::string* pstrStall)
{
    std::string strProgram, strSession;
    const bool bProgram = ReleaseProgram(&m_program, &strProgram);
    const bool bSession = StopStackSession(m_pSession, &strSession);
    m_pSession = nullptr;
    CloseControllerRun(&m_controller);
    *pstrStall = strProgram + (strProgram.empty() || strSession.empty() ? "" : "; ") + strSession;
    return bProgram && bSession;
}

std::vector<LogEntry> ProgramRun::ReadLog() const
{
    return ParseSessionLog(ReadWholeFile(m_strLog)).entries;
}
