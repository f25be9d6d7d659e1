#include "check_options.h"

#include <cwchar>

namespace
{
bool IsOption(const std::wstring& str)
{
    return str.size() > 1 && (str[0] == L'-' || str[0] == L'/');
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
        if (args.size() < 2 || args[1].empty() || IsOption(args[1]))
        {
            *pstrError = L"--record needs a file to write";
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

std::wstring UsageText()
{
    return L"QuivexCheck: what Quivex would do on this computer, without administrator rights.\n"
           L"\n"
           L"  QuivexCheck                        lists the HID devices and XInput pads, and says\n"
           L"                                     which one Quivex would drive, and how\n"
           L"  QuivexCheck --rumble               plays a short test pattern on it, motor by motor,\n"
           L"                                     and ends with every motor off (also on Ctrl+C)\n"
           L"  QuivexCheck --record FILE [SECS]   writes what the controller sends over HID to FILE,\n"
           L"                                     for SECS seconds or until Ctrl+C, as a session\n"
           L"                                     that Quivex's ./scripts/run.sh FILE replays\n"
           L"  QuivexCheck --help                 this text\n"
           L"\n"
           L"Nothing is written to a device without --rumble.\n"
           L"\n"
           L"Exit status: 0 Quivex would drive a controller (over HID or XInput), or the rumble or\n"
           L"recording is done; 1 there is nothing to drive, or the controller went away;\n"
           L"2 a bad argument, or FILE cannot be written; 3 Quivex would open the controller over\n"
           L"HID, but it cannot take or send Quivex's reports, so nothing would vibrate.\n";
}
