// The virtual controller's log: one tab-separated line per event, shared by
// whatever writes it for one program: the virtual DLLs inside it, and the
// controller beneath Wine's HID stack outside it (docs/virtual-controller.md).
#pragma once

#include <windows.h>

#include <string>

namespace vcontrol
{
// Opens the file that QUIVEX_VIRTUAL_LOG names, if it names one. Safe to
// call from DllMain: it only opens a file and a mutex. CloseLog is its pair.
void OpenLog();

// Opens strPath as the log of the program hProcess from outside it: lines
// then carry the program's clock and are written under the program's own
// log lock, so that they fall in time order among the lines its modules
// write. False when the file cannot be opened. CloseLog is its pair.
bool OpenProgramLog(HANDLE hProcess, const std::wstring& strPath);
void CloseLog();
// Milliseconds since the program's process was created, the program whose
// log is open (this process, when no log is opened from outside): the clock
// of both the script and the log, the same in every module of the process.
double MsSinceProgramStart();

// Appends "TIME\tEVENT\tFIELDS\n"; fields are "key=value" joined by tabs.
// Does nothing while no log is open.
void LogLine(const char* pszEvent, const std::string& strFields = std::string());

// "\tcontroller=2" for the second controller only, so that a session with
// one logs as it always has.
std::string ControllerField(int nController);
// "lt=N\trt=N\tbuttons=0xXXXX": a pad state as the log gives it.
std::string GamepadFields(BYTE byLeft, BYTE byRight, WORD wButtons);

// "play event=NAME waited=MS", and "result=timeout" when the wait ran out:
// how long an await held the player up.
void LogAwait(const char* pszEventName, double dWaitedMs, bool bDone);

// "measure handles=N private_kb=N": what the program holds at a moment the
// script chose, for runs that must leave both where they found them.
void LogMeasure(long nHandles, long long llPrivateBytes);

// "load module=NAME path=PATH" for the module at hModule.
void LogLoad(HMODULE hModule);
}  // namespace vcontrol
