/*
 * Builds the text of a recording script and works out how long the recording may last; nothing
 * here reads a device or writes a file. The line builders return text that already ends in a
 * newline, so the pieces can be joined as they are: header, reports, then a closing line. Script
 * lines start with the same time column, and what follows a # is for the reader.
 */
#include "recording_rules.h"

#include <cmath>
#include <cstdio>

#include "reports.h"

namespace
{
std::string Format(const char* pszFormat, double d)
{
    char sz[64] = {};
    snprintf(sz, sizeof(sz), pszFormat, d);
    return sz;
}

std::string Utf8(const std::wstring& str)
{
    // WideCharToMultiByte fails when given a length of 0, so an empty string is answered here.
    if (str.empty())
        return std::string();
    // This first call only measures. With the length passed explicitly, n counts no terminating
    // null.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), nullptr, 0, nullptr, nullptr);
    std::string strOut(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), &strOut[0], n, nullptr, nullptr);
    return strOut;
}

// The script's time column, wide enough for a day of recording.
std::string TimeColumn(double dSeconds)
{
    return Format("%-9.3f", dSeconds);
}
}  // namespace

std::string RecordingHeader(const HidEntry& controller, const std::wstring& strWhen)
{
    const std::wstring strId = DeviceIdText(controller.wVendorId, controller.wProductId);
    return "# What a controller sent, recorded by QuivexCheck --record" +
           (strWhen.empty() ? std::string() : " on " + Utf8(strWhen)) +
           ":\n"
           "# " +
           Utf8(strId) + " \"" + Utf8(controller.strProduct) +
           "\". Times are seconds from the start of\n"
           "# the recording; ./scripts/run.sh FILE replays it to Quivex under Wine.\n" +
           TimeColumn(0) + "plug\n" + TimeColumn(0) + "await-open\n";
}

std::string RecordedReportLine(double dSeconds, const BYTE* pbyBuffer, size_t nRead)
{
    std::string strLine = TimeColumn(dSeconds) + "report     raw";
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < nRead; ++i)
    {
        // Only the nRead bytes that arrived are written, high digit first: 0xA5 becomes " a5".
        strLine += ' ';
        strLine += kDigits[pbyBuffer[i] >> 4];
        strLine += kDigits[pbyBuffer[i] & 0x0F];
    }
    InputLevels levels;
    // Evaluated from the whole buffer, without nRead, so after a short report the levels can rest
    // on older bytes that this line does not list.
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

DWORD RecordingLengthMs(double dRecordSeconds)
{
    if (dRecordSeconds <= 0)
        return INFINITE;
    // For example, 0.0125 s is 12.5 ms and becomes 13; a plain cast would give 12.
    return static_cast<DWORD>(std::ceil(dRecordSeconds * 1000.0));
}
