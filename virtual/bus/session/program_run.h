// One run of a program beneath Wine's HID stack, as the program tests, the
// demo's launcher and the stack benchmark start, drive and end it: the
// program started suspended in a kill-on-close job, with Wine 8.0's
// cfgmgr32 replaced by the observing stand-in; the virtual controller's side
// opened (the run's own section, its log and its session) and the session
// started on the program before it is resumed. End() is its pair, also after
// a Start that failed halfway: the program first, then the session, then
// the controller's side, then the bus if the run installed it. No test
// framework here: a step that fails is a false return and a sentence, which
// a test asserts and the others print.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "bus_install.h"
#include "controller_run.h"
#include "log_reader.h"
#include "program_launcher.h"
#include "stack_session.h"

struct ProgramRunOptions
{
    // The script's pads beneath the stack too, for Wine's own XInput; the
    // script's pads must then fit the bus's one pad.
    bool bPadsThroughWine = false;
    // The bus for the run: the test suite's, shared (a test program run by
    // hand installs its own for each run), or installed afresh (the demo).
    BusUse busUse = BusUse::Shared;
    // Where the bus's driver and INF are; the test build's when empty.
    std::wstring strBusFolder;
    // Arguments, output files and load order entries of the caller's own;
    // the controller's environment and cfgmgr32's load order are added here.
    LaunchOptions launch;
};

class ProgramRun
{
public:
    ProgramRun() = default;
    // Ends what is left, for a caller that returned early.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Starts strExe from strFolder, logging to strLog and playing the
    // session in strScriptPath (empty: the controller plugged in from the
    // start, sending nothing). False, with *pstrFailure saying which step
    // failed; End() takes away what was made.
    bool Start(const std::wstring& strExe, const std::wstring& strFolder, const std::wstring& strLog,
               const std::wstring& strScriptPath, const ProgramRunOptions& options, std::string* pstrFailure);
    // Starts strExe beneath the stack with no session, log or section: the
    // caller holds the bus, plugs the controller in and plays it through a
    // bus client of its own (the stack benchmark). The program runs from
    // the start.
    bool StartWithoutSession(const std::wstring& strExe, const std::wstring& strFolder, const LaunchOptions& launch,
                             std::string* pstrFailure);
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
    VirtualBusHold m_bus;
    std::wstring m_strLog;
};
