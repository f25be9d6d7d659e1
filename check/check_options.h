// QuivexCheck's command line and its exit statuses.
#pragma once

#include <string>
#include <vector>

// Exit statuses.
const int kExitOk = 0;
const int kExitNothing = 1;   // nothing for Quivex to drive, or the controller went away
const int kExitBadInput = 2;  // a bad argument, or a file that cannot be written
const int kExitUnfit = 3;     // the controller opens over HID but cannot take or send Quivex's reports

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

// The text of --help.
std::wstring UsageText();
