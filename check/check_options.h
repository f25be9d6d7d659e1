// QuivexCheck's command line and its exit statuses.
#pragma once

#include <string>
#include <vector>

// Exit statuses.
const int kExitOk = 0;
const int kExitNothing = 1;        // nothing for Quivex to drive (or to record), or the controller went away or refused
const int kExitBadInput = 2;       // a bad argument, or a file that cannot be written
const int kExitUnfit = 3;          // the controller opens over HID but cannot take or send Quivex's reports
const int kExitShapeUnknown = 4;   // the controller opens over HID, but the system's HID parser cannot describe it
const int kExitMotorsMayRun = 5;   // --rumble: turning every motor off at the end failed
const int kExitInternal = 6;       // QuivexCheck itself failed: an event, a thread, Ctrl+C

enum class CheckMode
{
    Report,  // no arguments
    Rumble,
    Record,
    Help,
};

struct CheckOptions
{
    CheckMode mode = CheckMode::Report;
    std::wstring strRecordPath;
    double dRecordSeconds = 0;  // 0: until Ctrl+C
};

// Longest recording asked for in seconds: a day.
const double kMaxRecordSeconds = 86400;

// Reads the arguments after the program's name. On a mistake returns false
// and sets *pstrError to one line saying what is wrong.
bool ParseArguments(const std::vector<std::wstring>& args, CheckOptions* pOptions, std::wstring* pstrError);

// Why a recording may not go to strFullPath (GetFullPathNameW's answer), in
// words that follow the path; empty when it may. Only files on a drive or a
// share: never a device, a pipe or another object of the system's namespace.
std::wstring RecordPathFault(const std::wstring& strFullPath);

// The exit status of a run: a failure of the run itself (2, 5, 6) first,
// then what the verdict says of the controller (3, 4: the same in every
// mode), then the mode's own outcome.
int RunExitStatus(int nVerdictStatus, int nModeStatus);

// The text of --help.
std::wstring UsageText();
