// Runs QuivexCheck.exe, and Quivex.exe for the round trip, from a folder of
// their own beside the virtual controller's hidapi.dll, and reads what they
// printed and what the virtual controller logged.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "controller_section.h"

// Generous bounds: Wine on a shared two-core machine is slow and noisy.
const DWORD kCheckWaitMs = 60000;

// One line of the virtual controller's log (docs/virtual-controller.md).
struct CheckLogLine
{
    double dMs = 0;
    std::string strEvent;
    std::map<std::string, std::string> fields;

    std::string Field(const std::string& strKey) const
    {
        const auto it = fields.find(strKey);
        return it != fields.end() ? it->second : std::string();
    }
};
std::ostream& operator<<(std::ostream& os, const CheckLogLine& line);

// The lines of one event, in order.
std::vector<CheckLogLine> Select(const std::vector<CheckLogLine>& log, const char* pszEvent);

// One program run from the stage.
class StagedRun
{
public:
    StagedRun() = default;
    StagedRun(const StagedRun&) = delete;
    StagedRun& operator=(const StagedRun&) = delete;
    ~StagedRun();

    // Starts pszExe (staged by CheckStage) with the arguments, the virtual
    // controller playing strScriptPath (none when empty) and logging to a
    // file of this run's own. Output goes to files, read by Output().
    void Start(const std::wstring& strStage, const wchar_t* pszExe, const std::wstring& strArgs,
               const std::wstring& strScriptPath, const std::wstring& strRunName);
    bool WaitForExit(DWORD* pdwExitCode, DWORD dwTimeoutMs = kCheckWaitMs) const;
    bool IsRunning() const;

    std::string Output() const;  // stdout, with Windows line ends made plain
    std::string Errors() const;  // stderr, likewise
    std::vector<CheckLogLine> ReadLog() const;
    ControllerView View() const;
    DWORD ProcessId() const { return m_pi.dwProcessId; }

    // Waits until pred holds for the log. Looks often, so that what the test
    // does next (Ctrl+C, say) follows the awaited line closely.
    template <class Pred>
    bool WaitForLog(Pred pred, DWORD dwTimeoutMs = kCheckWaitMs) const
    {
        const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
        while (!pred(ReadLog()))
        {
            if (GetTickCount64() >= ullDeadline)
                return false;
            Sleep(1);
        }
        return true;
    }

private:
    PROCESS_INFORMATION m_pi = {};
    HANDLE m_hJob = nullptr;
    HANDLE m_hSection = nullptr;
    ControllerSection* m_pSection = nullptr;
    std::wstring m_strOut, m_strErr, m_strLog;
};

// A fresh folder named after the current test, holding QuivexCheck.exe,
// Quivex.exe and the virtual hidapi.dll; removed with everything in it.
class CheckStage
{
public:
    CheckStage();
    ~CheckStage();
    const std::wstring& Folder() const { return m_strFolder; }
    // Writes a file into the stage and returns its path.
    std::wstring Write(const wchar_t* pszName, const std::string& strText);
    std::wstring PathOf(const wchar_t* pszName) const { return m_strFolder + L"\\" + pszName; }
    // Copies a file of the build into the stage under this name.
    void Copy(const char* pszSource, const wchar_t* pszName);

private:
    std::wstring m_strFolder;
};

std::string ReadWholeFile(const std::wstring& strPath);

// The test runner's own console, so that Ctrl+C can be sent to the programs
// it starts; the runner itself ignores it. Returns false when Wine gives
// none.
bool TakeOwnConsole();
// Ctrl+C to every program on the console.
bool PressCtrlC();
