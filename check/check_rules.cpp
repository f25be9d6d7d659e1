#include "check_rules.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "reports.h"
#include "xinput_fallback.h"

namespace
{
std::wstring Hex4(unsigned short w)
{
    wchar_t sz[8] = {};
    swprintf(sz, 8, L"%04X", w);
    return sz;
}

std::wstring PadRight(const std::wstring& str, size_t nWidth)
{
    return str.size() < nWidth ? str + std::wstring(nWidth - str.size(), L' ') : str;
}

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

std::string Format(const char* pszFormat, double d)
{
    char sz[64] = {};
    snprintf(sz, sizeof(sz), pszFormat, d);
    return sz;
}

std::string Utf8(const std::wstring& str)
{
    if (str.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), nullptr, 0, nullptr, nullptr);
    std::string strOut(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), &strOut[0], n, nullptr, nullptr);
    return strOut;
}

// The script's time column, wide enough for a day of recording.
std::string TimeColumn(double dSeconds)
{
    return Format("%-9.3f", dSeconds);
}

// A ramp from off up to wTop and back down to off, nSteps steps each way.
void AddRamp(std::vector<RumbleStep>* pSteps, int nMotor, WORD wTop, int nSteps, DWORD dwHoldMs,
             const wchar_t* pszPhase)
{
    for (int i = 1; i <= 2 * nSteps; ++i)
    {
        const int nUp = i <= nSteps ? i : 2 * nSteps - i;
        const WORD wLevel = static_cast<WORD>(static_cast<DWORD>(wTop) * nUp / nSteps);
        RumbleStep step = {0, 0, 0, dwHoldMs, i == 1 ? pszPhase : nullptr};
        (nMotor == 1 ? step.wMotor1 : step.wMotor2) = wLevel;
        pSteps->push_back(step);
    }
}

// The last pulse ends with the pattern: the player switches every motor off.
void AddPulses(std::vector<RumbleStep>* pSteps, WORD wMotor1, WORD wMotor2, WORD wMotor3, int nPulses,
               const wchar_t* pszPhase)
{
    const DWORD kPulseMs = 300;
    for (int i = 0; i < nPulses; ++i)
    {
        if (i > 0)
            pSteps->push_back({0, 0, 0, kPulseMs, nullptr});
        pSteps->push_back({wMotor1, wMotor2, wMotor3, kPulseMs, i == 0 ? pszPhase : nullptr});
    }
}

const int kRampSteps = 17;
const DWORD kRampHoldMs = 40;
const int kPulses = 3;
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
           L"2 a bad argument, or FILE cannot be written.\n";
}

int FindControllerEntry(const std::vector<HidEntry>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].wVendorId == kControllerVendorId && entries[i].wProductId == kControllerProductId)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::wstring> FormatHidListing(const std::vector<HidEntry>& entries, int nController, bool bOpened,
                                           const std::wstring& strProblem)
{
    std::vector<std::wstring> lines;
    const std::wstring strController = Hex4(kControllerVendorId) + L":" + Hex4(kControllerProductId);
    if (entries.empty())
    {
        lines.push_back(L"HID devices: none" + (strProblem.empty() ? std::wstring() : L" (hidapi: " + strProblem + L")"));
        lines.push_back(L"  the controller (" + strController + L") is not among them");
        return lines;
    }

    const std::wstring kIdHeading = L"vendor:product";
    const std::wstring kUsageHeading = L"page:usage";
    const std::wstring kUnnamed = L"(no name)";
    size_t nProductWidth = wcslen(L"product");
    for (const HidEntry& entry : entries)
        nProductWidth = std::max(nProductWidth, entry.strProduct.empty() ? kUnnamed.size() : entry.strProduct.size());

    lines.push_back(L"HID devices: " + std::to_wstring(entries.size()));
    lines.push_back(L"  " + PadRight(kIdHeading, kIdHeading.size() + 2) + PadRight(kUsageHeading, kUsageHeading.size() + 2) +
                    L"product");
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const HidEntry& entry = entries[i];
        std::wstring strLine = L"  " + PadRight(Hex4(entry.wVendorId) + L":" + Hex4(entry.wProductId), kIdHeading.size() + 2) +
                               PadRight(Hex4(entry.wUsagePage) + L":" + Hex4(entry.wUsage), kUsageHeading.size() + 2);
        const std::wstring strProduct = entry.strProduct.empty() ? kUnnamed : entry.strProduct;
        if (static_cast<int>(i) == nController)
            strLine += PadRight(strProduct, nProductWidth) + L"  <- Quivex opens this one: " +
                       (bOpened ? L"it opens" : L"it does not open");
        else
            strLine += strProduct;
        lines.push_back(strLine);
    }
    if (nController < 0)
        lines.push_back(L"  the controller (" + strController + L") is not among them");
    return lines;
}

std::vector<std::wstring> FormatPadListing(bool bLoaded, const PadSlot slots[XUSER_MAX_COUNT], int nDriven)
{
    std::vector<std::wstring> lines;
    if (!bLoaded)
    {
        lines.push_back(L"XInput pads: none, xinput9_1_0.dll does not load from the system folder");
        return lines;
    }
    lines.push_back(L"XInput pads:");
    for (int i = 0; i < static_cast<int>(XUSER_MAX_COUNT); ++i)
    {
        const PadSlot& slot = slots[i];
        std::wstring strWhat;
        if (!slot.bConnected)
            strWhat = L"not connected";
        else if (!slot.bCapabilities)
            strWhat = L"connected, kind unknown";
        else if (IsDrivableGamepad(slot.caps))
            strWhat = L"gamepad";
        else
            strWhat = L"connected, not a gamepad (type " + std::to_wstring(slot.caps.Type) + L", subtype " +
                      std::to_wstring(slot.caps.SubType) + L")";
        std::wstring strLine = L"  " + std::to_wstring(i) + L"  ";
        if (i == nDriven)
            strLine += PadRight(strWhat, 14) + L"<- Quivex drives this one";
        else
            strLine += strWhat;
        lines.push_back(strLine);
    }
    return lines;
}

std::wstring DescribeShape(const HidShape& shape)
{
    const auto Report = [](unsigned short nLength, bool bIds) -> std::wstring {
        if (nLength == 0)
            return L"none";
        // Less the id byte, which is the number 0 on a report without one.
        return std::to_wstring(nLength - 1) + L" bytes" + (bIds ? L" after a report id" : L"");
    };
    return L"The controller, as the system's HID parser describes it: input report " +
           Report(shape.nInputLength, shape.bInputIds) + L", output report " +
           Report(shape.nOutputLength, shape.bOutputIds);
}

std::vector<std::wstring> ShapeProblems(const HidShape& shape)
{
    std::vector<std::wstring> problems;
    const std::wstring strWrites = std::to_wstring(kVibrationReportSize);
    if (shape.nOutputLength == 0)
        problems.push_back(L"it has no output report, so it cannot take Quivex's " + strWrites +
                           L"-byte vibration report");
    else if (shape.bOutputIds)
        problems.push_back(L"its output reports carry report ids, and Quivex's vibration report goes out as report 0, "
                           L"which it does not have, so it will refuse them");
    else if (shape.nOutputLength < kVibrationReportSize)
        problems.push_back(L"its vibration report is " + std::to_wstring(shape.nOutputLength) +
                           L" bytes while Quivex writes " + strWrites + L", so it cannot take Quivex's report whole");
    // Bytes 8 to 11 hold the triggers and the six buttons.
    const size_t kBytesRead = 12;
    if (shape.nInputLength == 0)
        problems.push_back(L"it has no input report, so Quivex never sees its triggers and buttons");
    else if (shape.bInputIds)
        problems.push_back(L"its input reports carry report ids, so Quivex would read each one a byte off and find "
                           L"the triggers and buttons in the wrong places");
    else if (static_cast<size_t>(shape.nInputLength - 1) < kBytesRead)
        problems.push_back(L"its input report is " + std::to_wstring(shape.nInputLength - 1) +
                           L" bytes, too short for the triggers and buttons, which Quivex reads at bytes 8 to 11");
    return problems;
}

std::wstring UnfitAdvice()
{
    return L"Try another cable or USB port, or the wireless adapter instead of Bluetooth: that gives the XInput "
           L"mode, which Quivex uses when no HID controller opens. Then run QuivexCheck again.";
}

Verdict ChooseVerdict(bool bHidOpened, bool bShapeFits, int nPad)
{
    if (bHidOpened)
        return bShapeFits ? Verdict::Hid : Verdict::HidUnfit;
    return nPad != kNoGamepad ? Verdict::XInput : Verdict::Nothing;
}

std::wstring VerdictLine(Verdict verdict, int nPad)
{
    switch (verdict)
    {
    case Verdict::Hid:
        return L"Quivex would drive the trigger motors over HID";
    case Verdict::HidUnfit:
        return L"Quivex would open the controller over HID, but nothing would vibrate: the controller cannot answer "
               L"it";
    case Verdict::XInput:
        return L"Quivex would drive pad " + std::to_wstring(nPad) + L" over XInput (both motors, all-or-nothing)";
    case Verdict::Nothing:
        break;
    }
    return L"Quivex would find nothing and keep looking once a second";
}

int VerdictExitStatus(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::Nothing:
        return kExitNothing;
    case Verdict::HidUnfit:
        return kExitUnfit;
    default:
        return kExitOk;
    }
}

std::vector<RumbleStep> HidRumblePattern()
{
    // The strongest level Quivex itself writes to a trigger motor.
    const WORD wTop = ScaleTriggerLevel(0xFF);
    std::vector<RumbleStep> steps;
    AddRamp(&steps, 1, wTop, kRampSteps, kRampHoldMs, L"motor 1 (left trigger): up and down");
    AddRamp(&steps, 2, wTop, kRampSteps, kRampHoldMs, L"motor 2 (right trigger): up and down");
    AddPulses(&steps, 0, 0, 0xFF, kPulses, L"main motor: three pulses");
    return steps;
}

std::vector<RumbleStep> XInputRumblePattern()
{
    std::vector<RumbleStep> steps;
    AddRamp(&steps, 1, 0xFFFF, kRampSteps, kRampHoldMs, L"left motor: up and down");
    AddRamp(&steps, 2, 0xFFFF, kRampSteps, kRampHoldMs, L"right motor: up and down");
    AddPulses(&steps, 0xFFFF, 0xFFFF, 0, kPulses, L"both motors: three pulses, as Quivex drives them");
    return steps;
}

std::string RecordingHeader(const HidEntry& controller, const std::wstring& strWhen)
{
    const std::wstring strId = Hex4(controller.wVendorId) + L":" + Hex4(controller.wProductId);
    return "# What a controller sent, recorded by QuivexCheck --record" +
           (strWhen.empty() ? std::string() : " on " + Utf8(strWhen)) + ":\n"
           "# " + Utf8(strId) + " \"" + Utf8(controller.strProduct) + "\". Times are seconds from the start of\n"
           "# the recording; ./scripts/run.sh FILE replays it to Quivex under Wine.\n" +
           TimeColumn(0) + "plug\n" + TimeColumn(0) + "await-open\n";
}

std::string RecordedReportLine(double dSeconds, const BYTE* pbyBuffer, size_t nRead)
{
    std::string strLine = TimeColumn(dSeconds) + "report     raw";
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < nRead; ++i)
    {
        strLine += ' ';
        strLine += kDigits[pbyBuffer[i] >> 4];
        strLine += kDigits[pbyBuffer[i] & 0x0F];
    }
    InputLevels levels;
    if (!EvaluateInputReport(pbyBuffer, &levels))
        return strLine + "  # idle: nothing written\n";
    return strLine + "  # motors " + std::to_string(ScaleTriggerLevel(levels.byTrigger1)) + " " +
           std::to_string(ScaleTriggerLevel(levels.byTrigger2)) + ", main " + (levels.byMainLevel ? "on" : "off") +
           "\n";
}

std::string RecordingLostLine(double dSeconds)
{
    return TimeColumn(dSeconds) + "unplug     # the controller went away\n";
}

std::string RecordingEndLine(double dSeconds, size_t nReports)
{
    return TimeColumn(dSeconds) + "end        # " + std::to_string(nReports) + " reports\n";
}
