// One run of a program under test, as every program test starts, drives and
// ends it: the virtual controller's side opened (the run's own counters, its
// log and its session), the program started suspended in a kill-on-close
// job, and, beneath Wine's HID stack, Wine's cfgmgr32 replaced by the
// observing stand-in and the session started on the program before it is
// resumed. End() is its pair, also after a Start that failed halfway: the
// program first, then the session, then the controller's side.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "controller_run.h"
#include "program_launcher.h"
#include "stack_session.h"

struct ProgramRunOptions
{
    // The script's pads beneath the stack too, for Wine's own XInput.
    bool bPadsThroughWine = false;
    // Arguments, output files and load order entries of the test's own; the
    // controller's environment and cfgmgr32's load order are added here.
    LaunchOptions launch;
};

class ProgramRun
{
public:
    ProgramRun() = default;
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts strExe from strFolder, logging to strLog and playing the
    // session in strScriptPath (empty: the controller plugged in from the
    // start, sending nothing). A step that fails is a fatal test failure.
    void Start(const std::wstring& strExe, const std::wstring& strFolder, const std::wstring& strLog,
               const std::wstring& strScriptPath, const ProgramRunOptions& options);
    // Ends what Start began. False, with *pstrStall saying what, when
    // something did not end within its bound.
    bool End(std::string* pstrStall);

    LaunchedProgram& Program() { return m_program; }
    const LaunchedProgram& Program() const { return m_program; }
    const ControllerRun& Controller() const { return m_controller; }
    // The session beneath the stack, while it runs; null otherwise.
    const StackSession* Session() const { return m_pSession; }
    // The log so far, also after End.
    std::vector<LogEntry> ReadLog() const;

private:
    LaunchedProgram m_program;
    ControllerRun m_controller;
    StackSession* m_pSession = nullptr;
    std::wstring m_strLog;
};
