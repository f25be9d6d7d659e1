/*
 * Prints a session timeline as text, one row for each thing that happened, for reading or for
 * picking apart by key. A row is a kind word followed by key=value words, with "-" where a value
 * is absent. DescribeRows walks the timeline's lists one after another, so rows are grouped by
 * kind and not merged by time; the times and log line numbers tie them together. The small helpers
 * above it each turn one value into a single word without spaces.
 */
#include "session_rows.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "reports.h"
#include "xinput_fallback.h"

namespace
{
// One bit of the HID input report: the button is down when byte nByte has byMask set.
struct ButtonName
{
    const char* pszName;
    size_t nByte;
    uint8_t byMask;
};

// The six bits EvaluateInputReport reads, named as the session scripts name
// them: byte 10 bits 0-3, byte 11 bits 0-1.
const ButtonName kHidButtons[] = {
    {"A", 10, 0x01}, {"B", 10, 0x02}, {"X", 10, 0x04}, {"Y", 10, 0x08}, {"LS", 11, 0x01}, {"RS", 11, 0x02},
};

struct PadButtonName
{
    const char* pszName;
    WORD wMask;
};

// The order here is the order of names in the output: buttons 0x1001 print as "UP+A".
const PadButtonName kPadButtons[] = {
    {"UP", XINPUT_GAMEPAD_DPAD_UP},
    {"DOWN", XINPUT_GAMEPAD_DPAD_DOWN},
    {"LEFT", XINPUT_GAMEPAD_DPAD_LEFT},
    {"RIGHT", XINPUT_GAMEPAD_DPAD_RIGHT},
    {"START", XINPUT_GAMEPAD_START},
    {"BACK", XINPUT_GAMEPAD_BACK},
    {"LS", XINPUT_GAMEPAD_LEFT_THUMB},
    {"RS", XINPUT_GAMEPAD_RIGHT_THUMB},
    {"LB", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"RB", XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {"A", XINPUT_GAMEPAD_A},
    {"B", XINPUT_GAMEPAD_B},
    {"X", XINPUT_GAMEPAD_X},
    {"Y", XINPUT_GAMEPAD_Y},
};

// One call adds at most 511 characters, as vsnprintf cuts what does not fit, so longer rows are
// built from several calls.
void Append(std::string* pstrOut, const char* pszFormat, ...)
{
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

// A byte beyond the report's end counts as not pressed. With byte 10 at 0x05 and byte 11 at 0x02
// the result is "A+X+RS".
std::string HidButtons(const std::vector<uint8_t>& report)
{
    std::string strNames;
    for (const ButtonName& b : kHidButtons)
        if (b.nByte < report.size() && (report[b.nByte] & b.byMask) != 0)
            strNames += (strNames.empty() ? "" : "+") + std::string(b.pszName);
    return Joined(strNames);
}

std::string PadButtons(long nButtons)
{
    std::string strNames;
    for (const PadButtonName& b : kPadButtons)
        if ((nButtons & b.wMask) != 0)
            strNames += (strNames.empty() ? "" : "+") + std::string(b.pszName);
    return Joined(strNames);
}

// All three levels in decimal, such as "255/0/128", unlike Levels::Text, which gives the main
// level in hex.
std::string LevelsWord(const Levels& levels)
{
    return std::to_string(levels.by1) + "/" + std::to_string(levels.by2) + "/" + std::to_string(levels.byMain);
}

// A negative index means there is no such link, for instance a write outside any burst.
std::string Index(int n)
{
    return n < 0 ? "-" : std::to_string(n);
}

std::string Ms(double dMs)
{
    // kNever is a marker that is assigned, not computed, so an exact comparison finds it. Other
    // times keep three decimals: 1234.5 becomes "1234.500".
    if (dMs == kNever)
        return "-";
    char szText[32];
    snprintf(szText, sizeof(szText), "%.3f", dMs);
    return szText;
}

// What a report asks for, as the engine reads it into its buffer.
void AppendReportInputs(std::string* pstrOut, const std::vector<uint8_t>& buffer)
{
    // The buffer must reach past byte 9, since the triggers are read from bytes 8 and 9 unchecked.
    // An idle report prints held=0 whatever its levels hold.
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
        // The index is tested before it is used, and a write of the wrong size has no levels to
        // show, so both cases print "-".
        const std::string strWrote = r.nLastWrite >= 0 && t.writes[r.nLastWrite].bSized
                                         ? LevelsWord(t.writes[r.nLastWrite].levels)
                                         : std::string("-");
        Append(&strOut, " asks=%s wrote=%s burst=%s\n", r.bIdle ? "idle" : LevelsWord(r.asked).c_str(),
               strWrote.c_str(), Index(r.nBurst).c_str());
    }
    for (size_t n : t.droppedReports)
    {
        // Nothing took it in: what it says alone, as if into a clear buffer.
        std::vector<uint8_t> report(kInputReportSize, 0);
        // A short report keeps zeros in its tail and a long one is cut at kInputReportSize. If the
        // bytes cannot be read the row is still printed, from an all-zero report.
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
        // Only the buttons are filled in, so held comes from them alone, while active is the
        // timeline's own verdict on the pad's state.
        buttons.wButtons = static_cast<WORD>(e.Number("buttons", 0));
        Append(&strOut, "padstate line=%d ms=%s pad=%ld event=%s lt=%ld rt=%ld buttons=%s held=%d active=%d", e.nLine,
               Ms(p.dMs).c_str(), p.nPad, e.Field("event").c_str(), e.Number("lt", 0), e.Number("rt", 0),
               PadButtons(e.Number("buttons", 0)).c_str(), IsGamepadActive(buttons), p.bActive);
        // Either branch ends the row begun above, so the newline belongs in both.
        if (p.nSetting >= 0)
            Append(&strOut, " set=%ld/%ld of=%ld\n", t.settings[p.nSetting].nLeft, t.settings[p.nSetting].nRight,
                   kPadMotorFull);
        else
            strOut += " set=-\n";
    }
    for (const Write& w : t.writes)
        Append(&strOut, "write    line=%d ms=%s dev=%ld levels=%s burst=%s\n", t.At(w.nEntry).nLine, Ms(w.dMs).c_str(),
               w.nDev, w.bSized ? LevelsWord(w.levels).c_str() : "-", Index(w.nBurst).c_str());
    for (const PadSetting& s : t.settings)
        Append(&strOut, "setting  line=%d ms=%s pad=%ld left=%ld right=%ld of=%ld drive=%s\n", t.At(s.nEntry).nLine,
               Ms(s.dMs).c_str(), s.nPad, s.nLeft, s.nRight, kPadMotorFull, Index(s.nDriveRun).c_str());
    // The line given is that of the open; a span whose close time is kNever prints to=-.
    for (const OpenSpan& span : t.spans)
        Append(&strOut, "hidopen  from=%s to=%s dev=%ld line=%d\n", Ms(span.dOpenMs).c_str(), Ms(span.dCloseMs).c_str(),
               span.nDev, t.At(span.nOpen).nLine);
    for (const DriveRun& run : t.driveRuns)
    {
        // A run must hold at least one setting, as front and back are undefined on an empty list.
        const PadSetting& first = t.settings[run.settings.front()];
        const PadSetting& last = t.settings[run.settings.back()];
        const bool bLost = run.nLoss >= 0;
        // A lost pad's run lasts until the reading that found it gone, otherwise until its last
        // setting. With settings at 100 and 200 ms and a loss read at 300, to is 300.000; without
        // the loss it is 200.000 and lost is "-". The temporary strings behind c_str() live until
        // the whole call ends.
        Append(&strOut, "xinput   from=%s to=%s pad=%ld first=%d lost=%s\n", Ms(first.dMs).c_str(),
               Ms(bLost ? t.readings[run.nLoss].dMs : last.dMs).c_str(), run.nPad, t.At(first.nEntry).nLine,
               bLost ? std::to_string(t.At(t.readings[run.nLoss].nEntry).nLine).c_str() : "-");
    }
    return strOut;
}
