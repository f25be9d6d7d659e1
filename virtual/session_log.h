// The virtual controller's log: one tab-separated line per event, shared by
// the two virtual DLLs of one program (docs/virtual-controller.md).
#pragma once

#include <windows.h>

#include <string>

namespace session
{
// A path or a name as the log writes it.
std::string Utf8(const wchar_t* pszText);

// Milliseconds since the program's process was created: the clock of both
// the script and the log, the same in every module of the process.
double MsSinceProcessStart();

// Opens the file that QUIVEX_VIRTUAL_LOG names, if it names one. Safe to
// call from DllMain: it only opens a file and a mutex.
void OpenLog();

// Appends "TIME\tEVENT\tFIELDS\n"; fields are "key=value" joined by tabs.
// Does nothing while no log is open.
void LogLine(const char* pszEvent, const std::string& strFields = std::string());

// "load module=NAME path=PATH" for the module at hModule.
void LogLoad(HMODULE hModule);
}  // namespace session
