#include "check_options.h"

#include <cwchar>
#include <cwctype>

namespace
{
// A path that starts with / is a Windows path (the current drive's root):
// only QuivexCheck's own options are taken for options.
bool IsOption(const std::wstring& str)
{
    return (str.size() > 1 && str[0] == L'-') || str == L"/?";
}

bool StartsWithNoCase(const std::wstring& str, const wchar_t* pszStart)
{
    const size_t nLen = wcslen(pszStart);
    return str.size() >= nLen && _wcsnicmp(str.c_str(), pszStart, nLen) == 0;
}

// "C:\..." and the like.
bool IsDrivePath(const std::wstring& str, size_t nAt)
{
    return str.size() >= nAt + 3 && iswalpha(str[nAt]) && str[nAt + 1] == L':' && str[nAt + 2] == L'\\';
}

bool ParseSeconds(const std::wstring& str, double* pdSeconds)
{
    wchar_t* pEnd = nullptr;
    const double d = wcstod(str.c_str(), &pEnd);
    // Plain decimals only: no hex, exponents, "inf" or "nan".
    if (str.empty() || *pEnd != L'\0' || str.find_first_not_of(L"0123456789.") != std::wstring::npos)
        return false;
    if (!(d > 0) || d > kMaxRecordSeconds)
        return false;
    *pdSeconds = d;
    return true;
}
}  // namespace

bool ParseArguments(const std::vector<std::wstring>& args, CheckOptions* pOptions, std::wstring* pstrError)
{
    CheckOptions options;
    size_t nUsed = 0;
    if (args.empty())
    {
        options.mode = CheckMode::Report;
    }
    else if (args[0] == L"--help" || args[0] == L"-h" || args[0] == L"/?")
    {
        options.mode = CheckMode::Help;
        nUsed = 1;
    }
    else if (args[0] == L"--rumble")
    {
        options.mode = CheckMode::Rumble;
        nUsed = 1;
    }
    else if (args[0] == L"--record")
    {
        options.mode = CheckMode::Record;
        if (args.size() < 2 || args[1].empty())
        {
            *pstrError = L"--record needs a file to write";
            return false;
        }
        if (IsOption(args[1]))
        {
            *pstrError = L"--record needs a file to write, not \"" + args[1] + L"\" (a file of that name is .\\" +
                         args[1] + L")";
            return false;
        }
        options.strRecordPath = args[1];
        nUsed = 2;
        if (args.size() > 2)
        {
            if (!ParseSeconds(args[2], &options.dRecordSeconds))
            {
                *pstrError = L"\"" + args[2] + L"\" is not a number of seconds above 0 and at most 86400";
                return false;
            }
            nUsed = 3;
        }
    }
    else
    {
        *pstrError = L"unknown argument \"" + args[0] + L"\" (QuivexCheck --help lists them)";
        return false;
    }
    if (args.size() > nUsed)
    {
        *pstrError = L"unexpected \"" + args[nUsed] + L"\" after \"" + args[nUsed - 1] + L"\"";
        return false;
    }
    *pOptions = options;
    return true;
}

std::wstring RecordPathFault(const std::wstring& strFullPath)
{
    // \\.\ names devices (GetFullPathNameW's answer for NUL, CON, COM1...),
    // and \\?\ anything in the system's namespace; of the latter only a
    // drive's or a share's long form is a file.
    if (StartsWithNoCase(strFullPath, L"\\\\.\\"))
        return L"it is a device, not a file";
    if (StartsWithNoCase(strFullPath, L"\\\\?\\"))
        return IsDrivePath(strFullPath, 4) || StartsWithNoCase(strFullPath, L"\\\\?\\UNC\\")
                   ? std::wstring()
                   : L"it names an object of the system, not a file on a drive or a share";
    if (IsDrivePath(strFullPath, 0) || StartsWithNoCase(strFullPath, L"\\\\"))
        return std::wstring();
    return L"it is not a file on a drive or a share";
}

int RunExitStatus(int nVerdictStatus, int nModeStatus)
{
    if (nModeStatus == kExitBadInput || nModeStatus == kExitMotorsMayRun || nModeStatus == kExitInternal)
        return nModeStatus;
    return nVerdictStatus != kExitOk ? nVerdictStatus : nModeStatus;
}

std::wstring UsageText()
{
    return L"QuivexCheck: what Quivex would do on this computer, without administrator rights.\n"
           L"\n"
           L"  QuivexCheck                        lists the HID devices and XInput pads, and says\n"
           L"                                     which one Quivex would drive, and how\n"
           L"  QuivexCheck --rumble               plays a short test pattern on it, motor by motor,\n"
           L"                                     and ends with every motor off (also on Ctrl+C)\n"
           L"  QuivexCheck --record FILE [SECS]   writes what the controller sends over HID to FILE,\n"
           L"                                     for SECS seconds or until Ctrl+C, to send with a\n"
           L"                                     report of the problem. FILE must be new: a file\n"
           L"                                     that is there already is never replaced\n"
           L"  QuivexCheck --help                 this text\n"
           L"\n"
           L"Nothing is written to a device without --rumble.\n"
           L"\n"
           L"Exit status:\n"
           L"  0  Quivex would drive a controller (over HID or XInput), and the rumble or\n"
           L"     recording asked for is done\n"
           L"  1  there is nothing for Quivex to drive (for --record: no controller over HID),\n"
           L"     or the controller went away or refused a setting\n"
           L"  2  a bad argument, or FILE cannot be written (it is there already, say)\n"
           L"  3  Quivex would open the controller over HID, but it cannot take or send\n"
           L"     Quivex's reports, so nothing would vibrate\n"
           L"  4  Quivex would open the controller over HID, but the system's HID parser\n"
           L"     cannot describe it, so whether anything would vibrate is not known\n"
           L"  5  --rumble could not turn every motor off at the end: they may still run\n"
           L"  6  QuivexCheck itself failed: it could not create an event, start a thread\n"
           L"     or catch Ctrl+C\n"
           L"3 and 4 say the same of a controller in every mode, also after a rumble or a\n"
           L"recording; 2, 5 and 6 come before them.\n";
}
