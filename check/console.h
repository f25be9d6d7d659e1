// QuivexCheck's console: its lines out, and Ctrl+C or the console closing,
// which --rumble and --record answer by ending with every motor off or the
// recording closed.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A console takes the text as it is; a pipe or a file gets UTF-8 with
// Windows line ends.
void WriteText(DWORD dwStdHandle, const std::wstring& strText);
void Say(const std::wstring& strLine);
void SayAll(const std::vector<std::wstring>& lines);
// One line on the error output, after the program's name.
void Complain(const std::wstring& strLine);
// The system's words for dwError, without the closing full stop.
std::wstring SystemMessage(DWORD dwError);

// Creates the stop and the done events and, with bCatchCtrlC, sends Ctrl+C
// and the console's closing to them. False, with the error in *pdwError,
// when an event cannot be created; nothing is then left to end.
bool BeginStopHandling(bool bCatchCtrlC, DWORD* pdwError);
// The pair to BeginStopHandling, once it has succeeded.
void EndStopHandling();

// Set by Ctrl+C (or the console closing); manual-reset, so every later wait
// sees it.
HANDLE StopEvent();
bool IsStopped();
// Every motor is off or the recording is closed: a closing console may now
// end the process.
void MarkDone();
