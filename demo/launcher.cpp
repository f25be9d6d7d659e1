// The demo's launcher: installs the virtual bus beneath Wine's HID stack,
// starts the release's Quivex.exe on it as the program tests do
// (program_run.h), lets the virtual controller play its session
// (QUIVEX_VIRTUAL_SCRIPT) through the bus into the log (QUIVEX_VIRTUAL_LOG),
// then ends the program as a person would, with Stop and then EXIT clicked
// through its window, and takes the bus away again.
//
//   demo_launcher END_MS PROGRAM BUS_FOLDER
//
// END_MS is the session's end in milliseconds since the program's creation,
// the clock of the virtual controller's log; the log tells how far the
// player put it off (await-open) and when it played the "end". BUS_FOLDER
// holds the bus's driver and INF. On success it prints
// "stop_ms=... exit_ms=... exit_code=..." (same clock) on stdout.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "controller_environment.h"
#include "log_reader.h"
#include "program_run.h"
#include "script_player.h"
#include "text_files.h"

namespace
{
enum HostStatus
{
#define QUIVEX_LAUNCHER_STATUS(constant, status, name, fault) constant = (status),
#include "launcher_status.h"
#undef QUIVEX_LAUNCHER_STATUS
};

int Fail(int nCode, const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    fwprintf(stderr, L"demo_launcher: ");
    vfwprintf(stderr, pszFormat, args);
    fwprintf(stderr, L"\n");
    va_end(args);
    return nCode;
}

ULONGLONG FileTimeValue(const FILETIME& ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

ULONGLONG FileTimeNow()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return FileTimeValue(ft);
}

// Milliseconds on the log's clock: since the program's creation.
double ProgramMs(ULONGLONG ullCreation)
{
    return static_cast<double>(FileTimeNow() - ullCreation) / 10000.0;
}

std::wstring Variable(const wchar_t* pszName)
{
    WCHAR szValue[MAX_PATH] = {};
    const DWORD dwLen = GetEnvironmentVariableW(pszName, szValue, MAX_PATH);
    return dwLen > 0 && dwLen < MAX_PATH ? std::wstring(szValue) : std::wstring();
}

// How long past its due time the session's "end" may still be played.
const DWORD kEndGraceMs = 2000;

// Waits until the session's end on the program's clock, and for the player
// to reach its "end" (a script without one has none to wait for); false if
// the program ends first. Each await ("await-open", "await-write") puts every
// later event off by its wait, as the log tells, and the player may run
// late, so the "end" it plays is the truest end.
bool WaitForSessionEnd(HANDLE hProcess, ULONGLONG ullCreation, ULONGLONG ullEndMs)
{
    // There is one: the run does not start without it.
    const std::wstring strLog = Variable(kVirtualLogVar);
    ParsedLog log;
    long long llRead = 0;
    for (;;)
    {
        AppendToParsedLog(&log, ReadFileFrom(strLog, &llRead));
        const PlayedSoFar played = ReadPlayedSoFar(log.entries);
        const ULONGLONG ullDue = ullCreation + (ullEndMs + static_cast<ULONGLONG>(played.dWaitedMs)) * 10000;
        const ULONGLONG ullNow = FileTimeNow();
        const bool bDue = ullNow >= ullDue;
        if (bDue && (played.bEnded || ullNow >= ullDue + kEndGraceMs * 10000ULL))
            return WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT;
        const ULONGLONG ullLeftMs = bDue ? 100 : (ullDue - ullNow) / 10000 + 1;
        if (WaitForSingleObject(hProcess, static_cast<DWORD>(ullLeftMs < 100 ? ullLeftMs : 100)) != WAIT_TIMEOUT)
            return false;
    }
}

// From the program's start to its end by EXIT, on the log's clock.
int RunSession(const LaunchedProgram& program, ULONGLONG ullEndMs)
{
    FILETIME ftCreation, ftExit, ftKernel, ftUser;
    GetProcessTimes(program.pi.hProcess, &ftCreation, &ftExit, &ftKernel, &ftUser);
    const ULONGLONG ullCreation = FileTimeValue(ftCreation);

    if (!WaitForSessionEnd(program.pi.hProcess, ullCreation, ullEndMs))
    {
        DWORD dwCode = 0;
        GetExitCodeProcess(program.pi.hProcess, &dwCode);
        return Fail(kEndedEarly, L"the program ended at %.0f ms, before the session's end (exit code 0x%lx)",
                    ProgramMs(ullCreation), dwCode);
    }

    std::string strStall;
    const HWND hMain = WaitForProgramWindow(program, kDialogClass, kMainCaption, kProgramWaitMs, &strStall);
    if (hMain == nullptr)
        return Fail(kNoWindow, L"%hs", strStall.c_str());

    const double dStopMs = ProgramMs(ullCreation);
    if (!ClickStop(hMain, kProgramWaitMs, &strStall))
        return Fail(kStopIgnored, L"%hs", strStall.c_str());

    const double dExitMs = ProgramMs(ullCreation);
    DWORD dwCode = 0;
    if (!ClickExit(program, hMain, kProgramWaitMs, &dwCode, &strStall))
        return Fail(kExitIgnored, L"%hs", strStall.c_str());
    wprintf(L"stop_ms=%.3f exit_ms=%.3f exit_code=%lu\n", dStopMs, dExitMs, dwCode);
    if (dwCode != 0)
        return Fail(kExitFailed, L"the program exited with code 0x%lx after EXIT", dwCode);
    return kDone;
}


int Run(ULONGLONG ullEndMs, const std::wstring& strExe, const std::wstring& strBusFolder)
{
    // Checked on the build machine before anything ran.
    const std::wstring strScript = Variable(kVirtualScriptVar);
    vcontrol::Script script;
    std::string strFailure;
    if (!vcontrol::LoadScript(strScript, &script, &strFailure))
        return Fail(kCannotStart, L"%hs", strFailure.c_str());
    // Pads the bus can be (pad 0, a gamepad) are plugged beneath the stack
    // and found through Wine's own XInput; others are played by the virtual
    // XInput inside the program.
    std::string strPadsAbove;
    ProgramRunOptions options;
    options.bPadsThroughWine = PadsFitBeneathTheStack(script, "session", &strPadsAbove);
    // The prefix is the demo's own: a bus left by a run cut short goes first.
    options.busUse = BusUse::Afresh;
    options.strBusFolder = strBusFolder;
    const size_t nSlash = strExe.find_last_of(L"\\/");
    const std::wstring strFolder = nSlash == std::wstring::npos ? L"." : strExe.substr(0, nSlash);
    ProgramRun run;
    const int nStatus = run.Start(strExe, strFolder, Variable(kVirtualLogVar), strScript, options, &strFailure)
                            ? RunSession(run.Program(), ullEndMs)
                            : Fail(kCannotStart, L"%hs", strFailure.c_str());
    // Whatever the session came to, the program ends here, not with Wine,
    // and the bus goes with it.
    std::string strStall;
    if (!run.End(&strStall))
        Fail(nStatus, L"%hs", strStall.c_str());
    return nStatus;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t* pszEnd = nullptr;
    const ULONGLONG ullEndMs = argc == 4 ? wcstoull(argv[1], &pszEnd, 10) : 0;
    if (argc != 4 || pszEnd == argv[1] || *pszEnd != L'\0')
        return Fail(kUsage, L"usage: demo_launcher END_MS PROGRAM BUS_FOLDER");
    return Run(ullEndMs, argv[2], argv[3]);
}
