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
// The line for a failure of QuivexCheck's own (exit status 6), which says
// so: strFailure is what failed, with the system's words.
void ComplainInternal(const std::wstring& strFailure);
// The system's words for dwError, without the closing full stop.
std::wstring SystemMessage(DWORD dwError);
// A message without its closing full stop and line end, to go inside a
// line of ours.
std::wstring WithoutClosingStop(std::wstring str);

// Creates the stop and the done events and, with bCatchCtrlC, sends Ctrl+C
// and the console's closing to them. False, with what failed and the
// system's words in *pstrFailure, when an event cannot be created or Ctrl+C
// cannot be caught; nothing is then left to end.
bool BeginStopHandling(bool bCatchCtrlC, std::wstring* pstrFailure);
// The pair to BeginStopHandling, once it has succeeded.
void EndStopHandling();

// Set by Ctrl+C (or the console closing); manual-reset, so every later wait
// sees it.
HANDLE StopEvent();
bool IsStopped();
// Every motor is off or the recording is written: a closing console may now
// end the process.
void MarkDone();
