// Starting the real Quivex.exe and driving it from outside, as a person
// would: the one launcher, the waits and the click that the window tests and
// the demo's launcher share.
//
// Every wait here is bounded and, when it runs out, says what it awaited in
// *pstrStall (when given), so that a stall is reported as a failure with its
// reason instead of running into the runner's time-out.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "program_window.h"

// Generous: Wine on a shared two-core machine is slow and noisy.
const DWORD kProgramWaitMs = 20000;

const int kIdStartStop = 1000;
const wchar_t kMainCaption[] = L"XBOX ONE Quivex";
const wchar_t kDialogClass[] = L"#32770";

// The program and the kill-on-close job it runs in: whatever way its owner
// ends, the program ends with it.
struct LaunchedProgram
{
    HANDLE hJob = nullptr;
    PROCESS_INFORMATION pi = {};
    // The load order entries made for it, taken away with it.
    std::wstring strExeName;
    std::vector<std::wstring> loadOrderDlls;
};

// Wine's load order for one DLL ("hid") of the programs named pszExe
// ("Quivex.exe") alone: pszOrder "native,builtin", "builtin"... Kept in
// Wine's registry, which it reads at each library load: WINEDLLOVERRIDES in
// the environment of a program that a Wine process starts does not reach
// Wine's loader.
bool SetDllLoadOrder(const wchar_t* pszExe, const wchar_t* pszDll, const wchar_t* pszOrder);
// Takes the entry away again.
void ClearDllLoadOrder(const wchar_t* pszExe, const wchar_t* pszDll);

// What a program is started with beyond its path. It shares the runner's
// console, so that Ctrl+C on it reaches the program.
struct LaunchOptions
{
    std::wstring strArguments;  // after the program's quoted path
    // Files made afresh for its stdout and stderr (stdin is NUL); it has the
    // runner's own when both are empty.
    std::wstring strOutputFile;
    std::wstring strErrorFile;
    // Variables set for the program alone, over the runner's environment;
    // an empty value takes one away.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // Wine's load order for DLLs of this program while it runs:
    // {L"hid", L"native,builtin"}.
    std::vector<std::pair<std::wstring, std::wstring>> dllLoadOrder;
    // Left suspended, for the caller to put in place what the program must
    // find at its first call, then ResumeProgram.
    bool bLeaveSuspended = false;
};

// Starts strExe from strFolder, suspended until it is inside a new job, so
// that not one instruction of it runs outside the job's reach. False, with
// *pstrFailure saying why and nothing left open, when it cannot.
bool LaunchProgram(const std::wstring& strExe, const std::wstring& strFolder, LaunchedProgram* pProgram,
                   std::string* pstrFailure, const LaunchOptions& options = LaunchOptions());
// Lets a program left suspended run.
bool ResumeProgram(const LaunchedProgram& program);

// LaunchProgram's pair: ends the program if it still runs, then closes its
// handles and the job. False when the program outlived the bound.
bool ReleaseProgram(LaunchedProgram* pProgram, std::string* pstrStall);

bool IsProgramRunning(const LaunchedProgram& program);

// Polls, since the program's state is only visible from outside; false once
// dwTimeoutMs has passed without pred holding.
template <class Pred>
bool WaitUntil(Pred pred, DWORD dwTimeoutMs, DWORD dwPollMs = 10)
{
    const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
    while (!pred())
    {
        if (GetTickCount64() >= ullDeadline)
            return false;
        Sleep(dwPollMs);
    }
    return true;
}

// A visible top-level window of the program with this class and caption,
// once it shows; null when it does not within the bound or the program ends
// first.
HWND WaitForProgramWindow(const LaunchedProgram& program, const wchar_t* pszClass, const wchar_t* pszCaption,
                          DWORD dwTimeoutMs, std::string* pstrStall);

bool WaitForControlText(HWND hDlg, int nId, const wchar_t* pszText, DWORD dwTimeoutMs, std::string* pstrStall);

// False when the program still ran at the bound, or its exit code could not
// be read.
bool WaitForProgramExit(const LaunchedProgram& program, DWORD dwTimeoutMs, DWORD* pdwExitCode,
                        std::string* pstrStall);

// A button's click as its dialog receives it (BN_CLICKED in WM_COMMAND),
// sent: returns once the program's handler has returned, false when it has
// not within the bound.
bool SendClick(HWND hDlg, int nId, DWORD dwTimeoutMs);
// The same click posted, queued behind whatever the program has not handled
// yet: for a handler that ends the program or runs a modal loop.
BOOL PostClick(HWND hDlg, int nId);

// Stop as a person clicks it: the button reads "Stop", is clicked, and reads
// "Start" once the engine has ended.
bool ClickStop(HWND hMain, DWORD dwTimeoutMs, std::string* pstrStall);
// EXIT as a person clicks it, until the program has ended.
bool ClickExit(const LaunchedProgram& program, HWND hMain, DWORD dwTimeoutMs, DWORD* pdwExitCode,
               std::string* pstrStall);
