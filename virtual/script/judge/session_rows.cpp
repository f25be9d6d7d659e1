/*
 * Turns a finished SessionTimeline into text rows, all appended to one string. DescribeRows walks
 * the timeline's lists one after another, so rows are grouped by kind and a reader who wants them
 * by time must sort on their ms or from values. The timeline links its items by index, and the
 * rows follow those links back to log line numbers, so that a report can name its last write and a
 * pad state its answer. A value that does not exist is written as "-", which keeps every key in
 * place.
 */
#include "session_rows.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "reports.h"
#include "script.h"
#include "xinput_fallback.h"

namespace
{
void Append(std::string* pstrOut, const char* pszFormat, ...)
{
    // One call adds at most 511 characters: vsnprintf cuts the rest and still ends the text with a
    // null. A row that may grow long has to be put together from several calls, as the play rows
    // are.
    char szText[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    *pstrOut += szText;
}

// "A+X", or "-" for none: one word, so that a line stays key=value words.
std::string Joined(const std::string& strNames)
{
    return strNames.empty() ? "-" : strNames;
}

// Byte 10 is the low half and byte 11 the high half: 0x10 and 0x20 give 0x2010. A byte that a
// short report lacks counts as zero.
std::string HidButtons(const std::vector<uint8_t>& report)
{
    // The six bits EvaluateInputReport reads lie in bytes 10 and 11.
    const uint16_t wButtons = static_cast<uint16_t>((report.size() > 10 ? report[10] : 0) |
                                                    (report.size() > 11 ? report[11] << 8 : 0));
    return Joined(vcontrol::HidButtonNames(wButtons));
}

std::string PadButtons(long nButtons)
{
    return Joined(vcontrol::PadButtonNames(static_cast<uint16_t>(nButtons)));
}

std::string LevelsWord(const Levels& levels)
{
    return std::to_string(levels.by1) + "/" + std::to_string(levels.by2) + "/" + std::to_string(levels.byMain);
}

// The timeline's int links are negative when there is nothing to point to; 0 is a real index and
// is printed.
std::string Index(int n)
{
    return n < 0 ? "-" : std::to_string(n);
}

// kNever is a marker that is assigned and not calculated, so comparing a double with == is exact
// here. 1052.5 becomes "1052.500".
std::string Ms(double dMs)
{
    if (dMs == kNever)
        return "-";
    char szText[32];
    snprintf(szText, sizeof(szText), "%.3f", dMs);
    return szText;
}

// Whether a read on the span's device failed before its close: the close
// answers the loss.
bool ReadFailedBeforeClose(const SessionTimeline& t, const OpenSpan& span)
{
    // A span that was never closed is searched up to the end of the log. A read without a result
    // field counts as 0, which is no failure.
    const size_t nEnd = span.nClose != kNoEntry ? span.nClose : t.pEntries->size();
    for (size_t n = span.nOpen + 1; n < nEnd; ++n)
        if (t.At(n).Is("hid_read") && t.At(n).Number("dev") == span.nDev && t.At(n).Number("result", 0) < 0)
            return true;
    return false;
}

// The script's own events as the player played them, but the reports and
// pad states, which have rows of their own.
void AppendPlays(std::string* pstrOut, const SessionTimeline& t)
{
    for (const LogEntry& e : *t.pEntries)
    {
        if (!e.Is("play") || e.IsPlay("report") || e.IsPlay("pad"))
            continue;
        Append(pstrOut, "play     line=%d ms=%s event=%s", e.nLine, Ms(e.dMs).c_str(), e.Field("event").c_str());
        for (const char* pszKey : {"controller", "pad", "waited"})
            if (!e.Field(pszKey).empty())
                Append(pstrOut, " %s=%s", pszKey, e.Field(pszKey).c_str());
        Append(pstrOut, " timeout=%d\n", e.Field("result") == "timeout");
    }
}

// What a report asks for, as the engine reads it into its buffer.
void AppendReportInputs(std::string* pstrOut, const std::vector<uint8_t>& buffer)
{
    // The buffer must hold a full kInputReportSize bytes, since bytes 8 and 9 are read without a
    // size check; both callers pass one of that size. An idle report is never shown as held,
    // whatever its levels say.
    InputLevels levels = {};
    const bool bIdle = !EvaluateInputReport(buffer.data(), &levels);
    Append(pstrOut, " lt=%u rt=%u buttons=%s held=%d", buffer[8], buffer[9], HidButtons(buffer).c_str(),
           !bIdle && levels.byMainLevel != 0);
}
}  // namespace

std::string DescribeRows(const SessionTimeline& t)
{
    std::string strOut;
    for (const ReportRead& r : t.reads)
    {
        Append(&strOut, "report   line=%d ms=%s dev=%ld", t.At(r.nEntry).nLine, Ms(r.dMs).c_str(), r.nDev);
        AppendReportInputs(&strOut, r.buffer);
        // The last write on this device before its next report. With no such write, or one of the
        // wrong size whose levels were not read, the row shows "-".
        const std::string strWrote = r.nLastWrite >= 0 && t.writes[r.nLastWrite].bSized
                                         ? LevelsWord(t.writes[r.nLastWrite].levels)
                                         : std::string("-");
        // The strings made inside the call live until the whole statement ends, so their c_str()
        // pointers stay valid while Append formats them.
        Append(&strOut, " asks=%s wrote=%s burst=%s\n", r.bIdle ? "idle" : LevelsWord(r.asked).c_str(),
               strWrote.c_str(), Index(r.nBurst).c_str());
    }
    for (size_t n : t.droppedReports)
    {
        // Nothing took it in: what it says alone, as if into a clear buffer.
        std::vector<uint8_t> report(kInputReportSize, 0);
        // If the bytes cannot be parsed, the cleared buffer stays as it is and the row shows
        // zeros.
        std::vector<uint8_t> bytes;
        if (t.At(n).Bytes("report", &bytes))
            std::copy_n(bytes.begin(), std::min(bytes.size(), kInputReportSize), report.begin());
        Append(&strOut, "dropped  line=%d ms=%s", t.At(n).nLine, Ms(t.At(n).dMs).c_str());
        AppendReportInputs(&strOut, report);
        strOut += "\n";
    }
    for (const PadInput& p : t.padInputs)
    {
        const LogEntry& e = t.At(p.nEntry);
        // Held: a button that would drive the motors with the triggers let go.
        XINPUT_GAMEPAD buttons = {};
        buttons.wButtons = static_cast<WORD>(e.Number("buttons", 0));
        Append(&strOut, "padstate line=%d ms=%s pad=%ld event=%s lt=%ld rt=%ld buttons=%s held=%d active=%d", e.nLine,
               Ms(p.dMs).c_str(), p.nPad, e.Field("event").c_str(), e.Number("lt", 0), e.Number("rt", 0),
               PadButtons(e.Number("buttons", 0)).c_str(), IsGamepadActive(buttons), p.bActive);
        // The answer is the first setting logged for the pad after this input and before its next
        // one. An input overtaken by another before any setting keeps "-".
        if (p.nSetting >= 0)
            Append(&strOut, " set=%ld/%ld of=%ld answer=%d\n", t.settings[p.nSetting].nLeft,
                   t.settings[p.nSetting].nRight, kPadMotorFull, t.At(t.settings[p.nSetting].nEntry).nLine);
        else
            strOut += " set=- answer=-\n";
    }
    for (const Write& w : t.writes)
        Append(&strOut, "write    line=%d ms=%s dev=%ld levels=%s burst=%s\n", t.At(w.nEntry).nLine, Ms(w.dMs).c_str(),
               w.nDev, w.bSized ? LevelsWord(w.levels).c_str() : "-", Index(w.nBurst).c_str());
    for (const PadSetting& s : t.settings)
        Append(&strOut, "setting  line=%d ms=%s pad=%ld left=%ld right=%ld of=%ld drive=%s\n", t.At(s.nEntry).nLine,
               Ms(s.dMs).c_str(), s.nPad, s.nLeft, s.nRight, kPadMotorFull, Index(s.nDriveRun).c_str());
    for (const OpenSpan& span : t.spans)
        Append(&strOut, "hidopen  from=%s to=%s dev=%ld line=%d closed=%s failed=%d\n", Ms(span.dOpenMs).c_str(),
               Ms(span.dCloseMs).c_str(), span.nDev, t.At(span.nOpen).nLine,
               span.nClose != kNoEntry ? std::to_string(t.At(span.nClose).nLine).c_str() : "-",
               ReadFailedBeforeClose(t, span));
    for (const DriveRun& run : t.driveRuns)
    {
        // A drive run is created together with its first setting, so front() and back() always
        // have something to return.
        const PadSetting& first = t.settings[run.settings.front()];
        const PadSetting& last = t.settings[run.settings.back()];
        const bool bLost = run.nLoss >= 0;
        // A lost run lasts until the state read that failed, any other until its last setting.
        // With settings at 1000 and 1100 ms and a failed read at 1200, "to" is 1200.000; without
        // that failure it is 1100.000.
        Append(&strOut, "xinput   from=%s to=%s pad=%ld first=%d lost=%s\n", Ms(first.dMs).c_str(),
               Ms(bLost ? t.readings[run.nLoss].dMs : last.dMs).c_str(), run.nPad, t.At(first.nEntry).nLine,
               bLost ? std::to_string(t.At(t.readings[run.nLoss].nEntry).nLine).c_str() : "-");
    }
    AppendPlays(&strOut, t);
    // Takes the largest time instead of the last entry's, so it does not depend on the entries'
    // order; an empty log gives 0.000.
    double dLastMs = 0;
    for (const LogEntry& e : *t.pEntries)
        dLastMs = std::max(dLastMs, e.dMs);
    Append(&strOut, "log      entries=%zu last=%s\n", t.pEntries->size(), Ms(dLastMs).c_str());
    return strOut;
}
