#include "program_run.h"

#include <cstdio>

#include "log_writer.h"
#include "script_player.h"
#include "stage_folder.h"
#include "text_files.h"

namespace
{
// Wine 8.0's own cfgmgr32 cannot list devices for hidapi. The programs load
// it from the system folder only, where the Wine runner puts the stand-in
// that also tells the log what the program does inside; only a program whose
// own load order says "native" takes it.
LaunchOptions BeneathTheStack(const LaunchOptions& launch)
{
    LaunchOptions options = launch;
    options.dllLoadOrder.push_back({L"cfgmgr32", L"native,builtin"});
    return options;
}
}  // namespace

ProgramRun::~ProgramRun()
{
    std::string strStall;
    if (!End(&strStall))
        fprintf(stderr, "program run: %s\n", strStall.c_str());
}

bool ProgramRun::Start(const std::wstring& strExe, const std::wstring& strFolder, const std::wstring& strLog,
                       const std::wstring& strScriptPath, const ProgramRunOptions& options, std::string* pstrFailure)
{
    m_strLog = strLog;
    std::wstring strError;
    const std::wstring strBusFolder =
        options.strBusFolder.empty() ? BuildPath(QUIVEX_VIRTUAL_BUS_DIR) : options.strBusFolder;
    if (!HoldVirtualBus(strBusFolder, options.busUse, &m_bus, &strError))
    {
        *pstrFailure = Utf8(strError);
        return false;
    }
    if (!OpenControllerRun(strLog, strScriptPath, &m_controller, pstrFailure))
        return false;
    // A script the session cannot play stops the run before the program starts.
    vcontrol::Script script;
    const std::string strName = strScriptPath.empty() ? std::string("(no session)") : Utf8(strScriptPath);
    if (strScriptPath.empty() ? !vcontrol::ParseScript("0 plug\n", strName, &script, pstrFailure)
                              : !vcontrol::LoadScript(strScriptPath, &script, pstrFailure))
        return false;
    if (!FitsBeneathTheStack(script, strName, pstrFailure) ||
        (options.bPadsThroughWine && !PadsFitBeneathTheStack(script, strName, pstrFailure)))
        return false;

    LaunchOptions launch = BeneathTheStack(options.launch);
    launch.environment.insert(launch.environment.end(), m_controller.environment.begin(),
                              m_controller.environment.end());
    if (options.bPadsThroughWine)
        launch.environment.push_back({kPadsThroughWineVar, L"1"});
    // The session's events at its start are played before the program
    // runs, so that its first look finds them.
    launch.bLeaveSuspended = true;
    if (!LaunchProgram(strExe, strFolder, &m_program, pstrFailure, launch) ||
        !StartStackSession(m_program.pi.hProcess, script, m_controller.strLog, &m_pSession, pstrFailure,
                           options.bPadsThroughWine))
        return false;
    if (!ResumeProgram(m_program))
    {
        *pstrFailure = "cannot resume the program: error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

bool ProgramRun::StartWithoutSession(const std::wstring& strExe, const std::wstring& strFolder,
                                     const LaunchOptions& launch, std::string* pstrFailure)
{
    LaunchOptions options = BeneathTheStack(launch);
    options.bLeaveSuspended = false;
    return LaunchProgram(strExe, strFolder, &m_program, pstrFailure, options);
}

bool ProgramRun::End(std::string* pstrStall)
{
    std::string strProgram, strSession;
    const bool bProgram = ReleaseProgram(&m_program, &strProgram);
    const bool bSession = StopStackSession(m_pSession, &strSession);
    m_pSession = nullptr;
    CloseControllerRun(&m_controller);
    // A stalled session's threads still have the bus open: the bus stays,
    // and is let go of here, so that a later End (the destructor's) cannot
    // take it away from under them.
    std::wstring strBusError;
    const bool bBus = !bSession || ReleaseVirtualBus(&m_bus, &strBusError);
    if (!bSession)
        m_bus = VirtualBusHold();
    std::string strBus = Utf8(strBusError);
    *pstrStall = strProgram;
    for (const std::string* pstr : {&strSession, &strBus})
        if (!pstr->empty())
            *pstrStall += (pstrStall->empty() ? "" : "; ") + *pstr;
    return bProgram && bSession && bBus;
}

std::vector<LogEntry> ProgramRun::ReadLog() const
{
    return ParseLog(ReadWholeFile(m_strLog)).entries;
}
