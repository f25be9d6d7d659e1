/*
 * Turns a script's text into a time-ordered list of events, and turns button masks, bytes, shapes
 * and event kinds back into the words used in the log. ParseScript goes through the text line by
 * line, works out the line's time and hands the remaining words to the parser for that event,
 * which fills one Event or, for a sweep, appends a run of them. A LineParser made afresh for each
 * line carries the first fault found; parsing stops there and the caller's Script stays untouched.
 * The button and shape tables serve both directions, so a name read from a script is also the name
 * printed.
 */
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "virtual_bus_ioctl.h"

namespace vcontrol
{
namespace
{
// A sweep of a millisecond a step for an hour is the most anyone needs;
// beyond that a typo is more likely than a plan.
const size_t kMaxEvents = 4000000;

// The two tables below give the same name different bits: "A" is 0x0001 in a HID report but 0x1000
// in a pad state. A caller must pass the table that goes with the event it is parsing.
struct ButtonName
{
    const char* pszName;
    uint16_t wMask;
};

// NamesOf walks a table from top to bottom, so the order here is also the order of the names in
// the log.
const ButtonName kHidButtons[] = {
    {"A", kHidButtonA}, {"B", kHidButtonB}, {"X", kHidButtonX},
    {"Y", kHidButtonY}, {"LS", kHidButtonLS}, {"RS", kHidButtonRS},
};

// XInput's own masks (XINPUT_GAMEPAD_*).
const ButtonName kPadButtons[] = {
    {"UP", 0x0001}, {"DOWN", 0x0002}, {"LEFT", 0x0004}, {"RIGHT", 0x0008}, {"START", 0x0010},
    {"BACK", 0x0020}, {"LS", 0x0040}, {"RS", 0x0080}, {"LB", 0x0100}, {"RB", 0x0200},
    {"A", 0x1000}, {"B", 0x2000}, {"X", 0x4000}, {"Y", 0x8000},
};

// The controller shapes of the virtual bus, as scripts name them.
struct NamedShape
{
    const char* pszName;
    uint32_t nShape;
};

// ParseShape reads this from name to value and ShapeName from value to name, so both columns must
// stay free of duplicates; the first match wins.
const NamedShape kShapes[] = {
    {"expected", QVB_SHAPE_EXPECTED},         {"report-ids", QVB_SHAPE_REPORT_IDS},
    {"no-output", QVB_SHAPE_NO_OUTPUT},       {"output-8", QVB_SHAPE_SHORT_OUTPUT},
    {"output-32", QVB_SHAPE_LONG_OUTPUT},     {"input-64", QVB_SHAPE_LONG_INPUT},
    {"input-8", QVB_SHAPE_SHORT_INPUT},
};

// The fault on the current line, if any; the first one found is reported.
class LineParser
{
public:
    LineParser(const std::string& strName, int nLine) : m_strName(strName), m_nLine(nLine) {}

    // Returns false in every case, so that a parser can leave with "return p.Fail(...)". A second
    // call keeps the earlier message.
    bool Fail(const std::string& strWhat)
    {
        if (m_strError.empty())
            m_strError = m_strName + ":" + std::to_string(m_nLine) + ": " + strWhat;
        return false;
    }
    const std::string& Error() const { return m_strError; }

    // Takes a finite decimal number that is not negative and uses up the whole text; *pd is
    // written only on success. strtod by itself would also accept "0x10", "inf" and "nan", which
    // the search for x and n shuts out. errno is cleared first because strtod sets it on overflow
    // but does not reset it.
    bool ParseNumber(const std::string& strText, const char* pszWhat, double* pd)
    {
        char* pEnd = nullptr;
        errno = 0;
        const double d = strtod(strText.c_str(), &pEnd);
        if (strText.empty() || *pEnd != '\0' || errno != 0 || !std::isfinite(d) || d < 0 ||
            strText.find_first_of("xXnN") != std::string::npos)
            return Fail(std::string("bad ") + pszWhat + " \"" + strText + "\"");
        *pd = d;
        return true;
    }

    // Reads 0 to 255 in decimal or, after "0x", in hex. The base is chosen here because strtol's
    // own guess would read "010" as octal 8; this gives 10. A bare "0x" is too short to count as
    // hex and fails at the "x", and a sign such as in "+5" fails the first-digit test.
    bool ParseByte(const std::string& strKey, const std::string& strText, uint8_t* pby)
    {
        char* pEnd = nullptr;
        const bool bHex = strText.size() > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X');
        errno = 0;
        const long n = strtol(strText.c_str(), &pEnd, bHex ? 16 : 10);
        if (strText.empty() || *pEnd != '\0' || errno != 0 || (!bHex && !isdigit(static_cast<unsigned char>(strText[0]))))
            return Fail("bad " + strKey + " value \"" + strText + "\"");
        if (n < 0 || n > 255)
            return Fail(strKey + " value " + strText + " is out of range 0 to 255");
        *pby = static_cast<uint8_t>(n);
        return true;
    }

    // "A..B" or a single value held.
    bool ParseRange(const std::string& strKey, const std::string& strText, uint8_t* pbyFrom, uint8_t* pbyTo)
    {
        // "10..200" splits into "10" and "200"; a plain "10" is parsed into both ends. In "10.."
        // the second part is empty, which ParseByte refuses. The first value may be the larger
        // one, for a falling sweep.
        const size_t nDots = strText.find("..");
        if (nDots == std::string::npos)
            return ParseByte(strKey, strText, pbyFrom) && ParseByte(strKey, strText, pbyTo);
        return ParseByte(strKey, strText.substr(0, nDots), pbyFrom) &&
               ParseByte(strKey, strText.substr(nDots + 2), pbyTo);
    }

    bool ParseButtons(const std::string& strText, const ButtonName* pNames, size_t nNames, uint16_t* pwMask)
    {
        *pwMask = 0;
        // The word counts only when it stands alone: in "A+none" it is looked up as a button and
        // refused.
        if (strText == "none")
            return true;
        std::string strName;
        std::istringstream in(strText);
        while (std::getline(in, strName, '+'))
        {
            const ButtonName* pFound = std::find_if(pNames, pNames + nNames, [&](const ButtonName& b) {
                return strName == b.pszName;
            });
            if (pFound == pNames + nNames)
                return Fail("unknown button \"" + strName + "\"");
            *pwMask |= pFound->wMask;
        }
        // getline yields no empty last piece for "A+" and no piece at all for an empty text, so
        // the loop lets both through. The empty name inside "A++B" is already refused by the
        // lookup.
        if (strText.empty() || strText.back() == '+')
            return Fail("unknown button \"\"");
        return true;
    }

    // "20ms", "2s" or "2" (seconds).
    bool ParseDuration(const std::string& strText, double* pdMs)
    {
        std::string strNumber = strText;
        double dScale = 1000.0;
        // "ms" has to be tried before "s", since "20ms" ends in both. "20ms" gives 20 * 1, while
        // "2s" and "2" both give 2 * 1000.
        if (strNumber.size() > 2 && strNumber.compare(strNumber.size() - 2, 2, "ms") == 0)
        {
            strNumber.resize(strNumber.size() - 2);
            dScale = 1.0;
        }
        else if (!strNumber.empty() && strNumber.back() == 's')
        {
            strNumber.pop_back();
        }
        double d = 0;
        if (!ParseNumber(strNumber, "duration", &d))
        {
            // ParseNumber has just recorded a fault that quotes the text without its unit. As the
            // first message would win, it is cleared to make room for one that quotes the duration
            // as written.
            m_strError.clear();
            return Fail("bad duration \"" + strText + "\"");
        }
        *pdMs = d * dScale;
        return true;
    }

private:
    std::string m_strName;
    int m_nLine;
    std::string m_strError;
};

// Splits at white space, which includes a carriage return, so a script with CRLF line ends parses
// like one without.
std::vector<std::string> Tokens(const std::string& strLine)
{
    std::vector<std::string> tokens;
    std::istringstream in(strLine);
    std::string strToken;
    while (in >> strToken)
        tokens.push_back(strToken);
    return tokens;
}

// Splits at the first "=". Without one the outputs are left alone; "lt=" gives an empty value,
// which is for the value's own parser to refuse.
bool SplitKeyValue(const std::string& strToken, std::string* pstrKey, std::string* pstrValue)
{
    const size_t nEq = strToken.find('=');
    if (nEq == std::string::npos)
        return false;
    *pstrKey = strToken.substr(0, nEq);
    *pstrValue = strToken.substr(nEq + 1);
    return true;
}

// lt=, rt= and buttons= after the event word; anything else is a fault.
struct Levels
{
    // The zeros have a meaning: a level the line does not mention is sent as released, not carried
    // over from the event before.
    uint8_t byLtFrom = 0, byLtTo = 0, byRtFrom = 0, byRtTo = 0;
    uint16_t wButtons = 0;
};

// Fills *pLevels from the arguments in whatever order they come; a key given twice keeps its last
// value. With bRanges false, "lt=0..255" goes to ParseByte, which refuses it at the dots.
bool ParseLevelArgs(LineParser& p, const std::vector<std::string>& args, bool bRanges, const ButtonName* pNames,
                    size_t nNames, Levels* pLevels)
{
    for (const std::string& strArg : args)
    {
        std::string strKey, strValue;
        if (!SplitKeyValue(strArg, &strKey, &strValue))
            return p.Fail("unexpected \"" + strArg + "\"");
        if (strKey == "lt" || strKey == "rt")
        {
            uint8_t* pbyFrom = strKey == "lt" ? &pLevels->byLtFrom : &pLevels->byRtFrom;
            uint8_t* pbyTo = strKey == "lt" ? &pLevels->byLtTo : &pLevels->byRtTo;
            if (bRanges ? !p.ParseRange(strKey, strValue, pbyFrom, pbyTo) : !p.ParseByte(strKey, strValue, pbyFrom))
                return false;
            // Keeps both ends equal, so that a single value reads the same from either.
            if (!bRanges)
                *pbyTo = *pbyFrom;
        }
        else if (strKey == "buttons")
        {
            if (!p.ParseButtons(strValue, pNames, nNames, &pLevels->wButtons))
                return false;
        }
        else
        {
            return p.Fail("unknown argument \"" + strArg + "\"");
        }
    }
    return true;
}

const size_t kHidButtonCount = sizeof(kHidButtons) / sizeof(kHidButtons[0]);
const size_t kPadButtonCount = sizeof(kPadButtons) / sizeof(kPadButtons[0]);

bool ParseShape(LineParser& p, const std::string& strName, Event* pEvent)
{
    for (const NamedShape& shape : kShapes)
        if (strName == shape.pszName)
        {
            pEvent->nShape = shape.nShape;
            return true;
        }
    // The message lists the names from the table, so a new shape shows up in it without a change
    // here.
    std::string strNames;
    for (const NamedShape& shape : kShapes)
        strNames += std::string(strNames.empty() ? "" : ", ") + shape.pszName;
    return p.Fail("unknown shape \"" + strName + "\" (one of " + strNames + ")");
}

// A plug may name the controller's shape and which controller; an unplug
// which controller; nothing else takes arguments here.
bool ParsePlugArguments(LineParser& p, const std::string& strEvent, const std::vector<std::string>& args,
                        Event* pEvent)
{
    // Also called for the kinds that take no arguments, such as "measure" and "end"; for those the
    // first argument falls through to the last branch and is a fault.
    const bool bPlug = pEvent->kind == EventKind::Plug;
    const bool bUnplug = pEvent->kind == EventKind::Unplug;
    for (const std::string& strArg : args)
    {
        if (bPlug && strArg.compare(0, 6, "shape=") == 0)
        {
            if (!ParseShape(p, strArg.substr(6), pEvent))
                return false;
        }
        else if ((bPlug || bUnplug) && strArg.compare(0, 11, "controller=") == 0)
        {
            if (strArg != "controller=1" && strArg != "controller=2")
                return p.Fail("controller \"" + strArg.substr(11) + "\" is not 1 or 2");
            // "controller=" is 11 characters long, so index 11 is the digit. The comparison above
            // has already limited it to 1 or 2.
            pEvent->nController = strArg[11] - '0';
        }
        else
            return p.Fail("\"" + strEvent + "\" takes " +
                          (bPlug ? "only shape=NAME and controller=N" : bUnplug ? "only controller=N" : "no arguments"));
    }
    return true;
}

bool ParseReport(LineParser& p, const std::vector<std::string>& args, Event* pEvent)
{
    if (!args.empty() && args[0] == "raw")
    {
        // args still holds the word "raw" itself, hence the 2 and the 1 + kReportSize: 16 bytes
        // make 17 arguments.
        if (args.size() < 2 || args.size() > 1 + kReportSize)
            return p.Fail("a raw report has 1 to 16 bytes, not " + std::to_string(args.size() - 1));
        for (size_t i = 1; i < args.size(); ++i)
        {
            const std::string& strByte = args[i];
            char* pEnd = nullptr;
            const long n = strtol(strByte.c_str(), &pEnd, 16);
            // One or two hex digits per byte. The length limit stops "0x5", and the first-digit
            // test stops a sign, which strtol would accept.
            if (strByte.empty() || strByte.size() > 2 || *pEnd != '\0' || !isxdigit(static_cast<unsigned char>(strByte[0])))
                return p.Fail("bad byte \"" + strByte + "\"");
            // A raw report keeps the length the script gave it; it is not padded to 16 bytes as
            // the named form is.
            pEvent->report.push_back(static_cast<uint8_t>(n));
        }
        return true;
    }
    Levels levels;
    if (!ParseLevelArgs(p, args, false, kHidButtons, kHidButtonCount, &levels))
        return false;
    pEvent->report = BuildReport(levels.byLtFrom, levels.byRtFrom, levels.wButtons);
    return true;
}

// "sweep lt=A..B rt=C..D buttons=.. every Nms for S": reports at even steps.
bool ParseSweep(LineParser& p, const std::vector<std::string>& args, const Event& first, std::vector<Event>* pEvents,
                double* pdEndMs)
{
    std::vector<std::string> levelArgs;
    // -1 marks a duration not given yet. ParseDuration yields no negative value, so the tests
    // after the loop can tell a missing word from a zero.
    double dEveryMs = -1, dForMs = -1;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "every" || args[i] == "for")
        {
            if (i + 1 >= args.size())
                return p.Fail("\"" + args[i] + "\" needs a duration");
            if (!p.ParseDuration(args[i + 1], args[i] == "every" ? &dEveryMs : &dForMs))
                return false;
            // Steps over the duration just used. Since the pairs are picked out wherever they
            // stand, "every" and "for" may come in either order, before or after the levels.
            ++i;
        }
        else
        {
            levelArgs.push_back(args[i]);
        }
    }
    if (dEveryMs < 0)
        return p.Fail("a sweep needs \"every\" and a step, such as \"every 20ms\"");
    if (dForMs < 0)
        return p.Fail("a sweep needs \"for\" and a length, such as \"for 2s\"");
    if (dEveryMs < 1)
        return p.Fail("a sweep's step is at least 1ms");
    Levels levels;
    if (!ParseLevelArgs(p, levelArgs, true, kHidButtons, kHidButtonCount, &levels))
        return false;

    // Rounds down: "every 20ms for 2s" gives 100 reports, at 0, 20 and so on to 1980 ms after the
    // sweep's start. None falls on the 2000 ms mark itself.
    const size_t nSteps = static_cast<size_t>(dForMs / dEveryMs);
    if (nSteps == 0)
        return p.Fail("a sweep shorter than its step sends nothing");
    // Checked before the loop, so that an oversized sweep is refused without first filling memory
    // with its events.
    if (pEvents->size() + nSteps > kMaxEvents)
        return p.Fail("too many reports");
    for (size_t k = 0; k < nSteps; ++k)
    {
        // Divides by nSteps - 1 so that the last report carries the end value exactly. For
        // lt=0..255 in 100 steps, k=50 gives 255 * 50 / 99 = 128.8, sent as 129, and k=99 gives
        // 255. A single step would divide by zero, so it sends the start value.
        const double dPart = nSteps > 1 ? static_cast<double>(k) / (nSteps - 1) : 0.0;
        auto lerp = [dPart](uint8_t byFrom, uint8_t byTo) {
            return static_cast<uint8_t>(std::lround(byFrom + (byTo - byFrom) * dPart));
        };
        // The copy brings along the kind and the script line, so that each report of the sweep
        // still points to the line it came from.
        Event ev = first;
        ev.dAtMs = first.dAtMs + k * dEveryMs;
        ev.report = BuildReport(lerp(levels.byLtFrom, levels.byLtTo), lerp(levels.byRtFrom, levels.byRtTo),
                                levels.wButtons);
        pEvents->push_back(ev);
    }
    *pdEndMs = first.dAtMs + dForMs;
    return true;
}

// Sets the event's kind itself, unlike the other parsers here, because the word after the slot
// decides it: "connect", "leave", or otherwise a state.
bool ParsePad(LineParser& p, const std::vector<std::string>& args, Event* pEvent)
{
    if (args.empty())
        return p.Fail("\"pad\" needs a slot, 0 to 3");
    const std::string& strPad = args[0];
    if (strPad.size() != 1 || strPad[0] < '0' || strPad[0] >= '0' + kPadCount)
        return p.Fail("pad \"" + strPad + "\" is not 0 to 3");
    pEvent->nPad = strPad[0] - '0';

    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (!rest.empty() && rest[0] == "connect")
    {
        pEvent->kind = EventKind::PadConnect;
        for (size_t i = 1; i < rest.size(); ++i)
        {
            std::string strKey, strValue;
            if (!SplitKeyValue(rest[i], &strKey, &strValue) || strKey != "subtype")
                return p.Fail("unknown argument \"" + rest[i] + "\"");
            if (!p.ParseByte(strKey, strValue, &pEvent->bySubType))
                return false;
        }
        return true;
    }
    if (!rest.empty() && rest[0] == "leave")
    {
        pEvent->kind = EventKind::PadLeave;
        if (rest.size() > 1)
            return p.Fail("unexpected \"" + rest[1] + "\"");
        return true;
    }
    // A state is complete, not a change to the last one: "pad 0 lt=255" also releases the right
    // trigger and the buttons, and "pad 0" alone releases everything.
    pEvent->kind = EventKind::PadState;
    Levels levels;
    if (!ParseLevelArgs(p, rest, false, kPadButtons, kPadButtonCount, &levels))
        return false;
    pEvent->byLeftTrigger = levels.byLtFrom;
    pEvent->byRightTrigger = levels.byRtFrom;
    pEvent->wButtons = levels.wButtons;
    return true;
}
}  // namespace

std::vector<uint8_t> BuildReport(uint8_t byLeftTrigger, uint8_t byRightTrigger, uint16_t wHidButtons)
{
    // Bytes not set below stay zero. With left trigger 255, right trigger 0 and A+LS (0x0101),
    // bytes 8 to 11 become ff 00 01 01.
    std::vector<uint8_t> report(kReportSize, 0);
    report[8] = byLeftTrigger;
    report[9] = byRightTrigger;
    report[10] = static_cast<uint8_t>(wHidButtons & 0xFF);
    report[11] = static_cast<uint8_t>(wHidButtons >> 8);
    return report;
}

std::string HexBytes(const uint8_t* pbyData, size_t nLength)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(nLength * 3);
    for (size_t i = 0; i < nLength; ++i)
    {
        if (i > 0)
            str += ' ';
        str += kDigits[pbyData[i] >> 4];
        str += kDigits[pbyData[i] & 0x0F];
    }
    return str;
}

namespace
{
// Bits without an entry in the table are left out silently. In the pad table 0x1001 gives "UP+A".
std::string NamesOf(const ButtonName* pButtons, size_t nCount, uint16_t wMask)
{
    std::string strNames;
    for (size_t i = 0; i < nCount; ++i)
        if ((wMask & pButtons[i].wMask) != 0)
            strNames += (strNames.empty() ? "" : "+") + std::string(pButtons[i].pszName);
    return strNames;
}
}  // namespace

std::string HidButtonNames(uint16_t wHidButtons)
{
    return NamesOf(kHidButtons, kHidButtonCount, wHidButtons);
}

std::string PadButtonNames(uint16_t wPadButtons)
{
    return NamesOf(kPadButtons, kPadButtonCount, wPadButtons);
}

const char* ShapeName(uint32_t nShape)
{
    for (const NamedShape& shape : kShapes)
        if (shape.nShape == nShape)
            return shape.pszName;
    return nullptr;
}

// These are the log's words and not in each case the script's: a script writes "pad 0 connect"
// where the log has "pad-connect".
const char* EventName(EventKind kind)
{
    switch (kind)
    {
    case EventKind::Plug: return "plug";
    case EventKind::AwaitOpen: return "await-open";
    case EventKind::AwaitWrite: return "await-write";
    case EventKind::Unplug: return "unplug";
    case EventKind::Report: return "report";
    case EventKind::FailRead: return "fail-read";
    case EventKind::HoldWrites: return "hold-writes";
    case EventKind::ReleaseWrites: return "release-writes";
    case EventKind::PadConnect: return "pad-connect";
    case EventKind::PadState: return "pad";
    case EventKind::PadLeave: return "pad-leave";
    case EventKind::Measure: return "measure";
    case EventKind::End: return "end";
    }
    return "?";
}

bool ParseScript(const std::string& strText, const std::string& strName, Script* pScript, std::string* pstrError)
{
    Script script;
    double dPreviousMs = 0;  // where a "+S" time counts from
    // Lines must be in order of their start only. After "1 sweep ... for 2s" a line at 1.5 is
    // accepted although the sweep runs on to 3 s, while "+0.5" counts from the sweep's end and
    // means 3.5 s.
    double dLastStartMs = 0;
    bool bEnded = false;
    double dEndLineMs = 0;
    std::istringstream in(strText);
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); ++nLine)
    {
        LineParser p(strName, nLine);
        const size_t nHash = strLine.find('#');
        // Cuts off a comment. A line left empty is skipped but still counted, so the numbers in
        // messages match the file.
        if (nHash != std::string::npos)
            strLine.resize(nHash);
        const std::vector<std::string> tokens = Tokens(strLine);
        if (tokens.empty())
            continue;

        Event ev;
        ev.nLine = nLine;
        const std::string& strTime = tokens[0];
        const bool bRelative = strTime[0] == '+';
        double dTime = 0;
        // A lone "+" leaves an empty text and is a bad time. Negative numbers are refused too, so
        // a relative time cannot go back.
        if (!p.ParseNumber(bRelative ? strTime.substr(1) : strTime, "time", &dTime))
        {
            *pstrError = p.Error();
            return false;
        }
        ev.dAtMs = bRelative ? dPreviousMs + dTime * 1000.0 : dTime * 1000.0;
        if (ev.dAtMs < dLastStartMs)
        {
            p.Fail("time " + strTime + " is before the previous line's");
            *pstrError = p.Error();
            return false;
        }
        if (bEnded)
        {
            p.Fail("nothing may follow \"end\"");
            *pstrError = p.Error();
            return false;
        }
        if (tokens.size() < 2)
        {
            p.Fail("an event must follow the time");
            *pstrError = p.Error();
            return false;
        }

        const std::string& strEvent = tokens[1];
        const std::vector<std::string> args(tokens.begin() + 2, tokens.end());
        double dEndOfLineMs = ev.dAtMs;
        bool bOk = true;
        if (strEvent == "plug" || strEvent == "await-open" || strEvent == "await-write" || strEvent == "unplug" ||
            strEvent == "fail-read" || strEvent == "hold-writes" || strEvent == "release-writes" ||
            strEvent == "measure" || strEvent == "end")
        {
            ev.kind = strEvent == "plug" ? EventKind::Plug
                      : strEvent == "await-open" ? EventKind::AwaitOpen
                      : strEvent == "await-write" ? EventKind::AwaitWrite
                      : strEvent == "unplug" ? EventKind::Unplug
                      : strEvent == "fail-read" ? EventKind::FailRead
                      : strEvent == "hold-writes" ? EventKind::HoldWrites
                      : strEvent == "release-writes" ? EventKind::ReleaseWrites
                      : strEvent == "measure" ? EventKind::Measure
                                                     : EventKind::End;
            bOk = ParsePlugArguments(p, strEvent, args, &ev);
            if (ev.kind == EventKind::End)
            {
                bEnded = true;
                dEndLineMs = ev.dAtMs;
            }
            if (bOk)
                script.events.push_back(ev);
        }
        else if (strEvent == "report")
        {
            ev.kind = EventKind::Report;
            bOk = ParseReport(p, args, &ev);
            if (bOk)
                script.events.push_back(ev);
        }
        else if (strEvent == "sweep")
        {
            ev.kind = EventKind::Report;
            bOk = ParseSweep(p, args, ev, &script.events, &dEndOfLineMs);
        }
        else if (strEvent == "pad")
        {
            bOk = ParsePad(p, args, &ev);
            if (bOk)
                script.events.push_back(ev);
        }
        else
        {
            bOk = p.Fail("unknown event \"" + strEvent + "\"");
        }
        if (!bOk)
        {
            *pstrError = p.Error();
            return false;
        }
        // A sweep checks the limit before it adds its reports; this covers the events added one at
        // a time.
        if (script.events.size() > kMaxEvents)
        {
            p.Fail("too many reports");
            *pstrError = p.Error();
            return false;
        }
        dLastStartMs = ev.dAtMs;
        // For a sweep this is its full length, past its last report; for other events it is the
        // same as the start.
        dPreviousMs = dEndOfLineMs;
    }

    // A sweep's reports may overlap later lines: play everything in time order.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const Event& a, const Event& b) { return a.dAtMs < b.dAtMs; });
    // An "end" line sets the length even if a sweep runs past it. Otherwise it is one second after
    // the later of the last line's end and the last event. A sweep from 0 for 2s ends at 3000;
    // followed by "1 unplug" it ends at 2980, from the last report at 1980. A script without
    // events gets 1000.
    if (bEnded)
        script.dEndMs = dEndLineMs;
    else
        script.dEndMs = (script.events.empty() ? 0.0 : std::max(dPreviousMs, script.events.back().dAtMs)) + 1000.0;
    *pScript = script;
    return true;
}
}  // namespace vcontrol
