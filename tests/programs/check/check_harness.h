// Runs the release's own QuivexCheck.exe, and Quivex.exe for the round trip,
// from a folder of their own beside the release's hidapi.dll, on the virtual
// controller beneath Wine's HID stack, and reads what they printed and what
// the virtual controller logged. On a machine that runs no 32-bit code the
// 64-bit build of the three stands in, and ctest names the tests so.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"
#include "stage_folder.h"
#include "test_folder_name.h"

// Generous bounds: Wine on a shared two-core machine is slow and noisy.
const DWORD kCheckWaitMs = 60000;

// A fresh folder named after the current test, holding QuivexCheck.exe,
// Quivex.exe and hidapi.dll; removed with everything in it.
class CheckStage
{
public:
    CheckStage();
    ~CheckStage();
    CheckStage(const CheckStage&) = delete;
    CheckStage& operator=(const CheckStage&) = delete;

    const std::wstring& Folder() const { return m_folder.Folder(); }
    // Writes a file into the stage and returns its path.
    std::wstring Write(const wchar_t* pszName, const std::string& strText);
    std::wstring PathOf(const wchar_t* pszName) const { return m_folder.PathOf(pszName); }
    // Copies a file of the build into the stage under this name.
    void Copy(const char* pszSource, const wchar_t* pszName);

private:
    StageFolder m_folder;
};

// One program run from the stage.
class StagedRun
{
public:
    StagedRun() = default;
    ~StagedRun();
    StagedRun(const StagedRun&) = delete;
    StagedRun& operator=(const StagedRun&) = delete;

    // Starts pszExe (staged by CheckStage) with the arguments, the virtual
    // controller playing strScriptPath (none when empty: plugged in,
    // sending nothing) through the bus and logging to a file of this run's
    // own, and Wine told to look for pszNativeFirst ("hid", when not null)
    // beside the program before its own. Output goes to files, read by
    // Output().
    void Start(const CheckStage& stage, const wchar_t* pszExe, const std::wstring& strArgs,
               const std::wstring& strScriptPath, const std::wstring& strRunName,
               const wchar_t* pszNativeFirst = nullptr);
    bool WaitForExit(DWORD* pdwExitCode, DWORD dwTimeoutMs = kCheckWaitMs) const;

    std::string Output() const;  // stdout, with Windows line ends made plain
    std::string Errors() const;  // stderr, likewise
    std::vector<LogEntry> ReadLog() const { return m_run.ReadLog(); }
    const LaunchedProgram& Program() const { return m_run.Program(); }

    // Waits until pred holds for the log. Looks often, so that what the test
    // does next (Ctrl+C, say) follows the awaited line closely.
    template <class Pred>
    bool WaitForLog(Pred pred, DWORD dwTimeoutMs = kCheckWaitMs) const
    {
        return WaitUntil([&] { return pred(ReadLog()); }, dwTimeoutMs, 1);
    }

private:
    ProgramRun m_run;  // ends the program, its session and the controller's side with the run
    std::wstring m_strOut, m_strErr;
};

// The test runner's own console, so that Ctrl+C can be sent to the programs
// it starts; the runner itself ignores it. Returns false when Wine gives
// none.
bool TakeOwnConsole();
// Ctrl+C to every program on the console.
bool PressCtrlC();
