// The session judge over small hand-made logs: each change to a correct
// session is a way the program could misbehave, and must be named; or a
// quirk it may show without misbehaving, and must pass.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "burst_end.h"
#include "session_judge.h"
#include "session_rows.h"

namespace
{
// Input reports are 16 bytes: byte 8 is lt, byte 9 is rt, and bytes 10 and 11 carry the buttons.
// This report has nothing set there, so it asks for no levels, and HidSession() shows no write
// after the one at 1100 ms. AnIdleReportWakesTheSender adds such a write and expects it to be
// named.
const char kIdle[] = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
// Byte 10 is 0x01, which is button A, and byte 8 is 0xff. Because A lies beyond the ninth byte, it
// survives a 9-byte report that overwrites only bytes 0 to 8; the short-report cases rest on this.
const char kLt255A[] = "00 00 00 00 00 00 00 00 ff 00 01 00 00 00 00 00";  // lt=255, A
const char kRt90[] = "00 00 00 00 00 00 00 00 00 5a 00 00 00 00 00 00";    // rt=90
// A write is 17 bytes. Bytes 2 and 3 hold the levels for lt and rt, each scaled to two thirds, so
// lt=255 gives 170, or 0xaa. Bytes 4 and 5 hold the main level twice, 0xff while a button is held
// and 0x00 otherwise. The WriteBytes cases alter byte 5, 6 or 16, or cut the write short, so the
// fixed bytes here must stay exactly as the judge expects them.
const char kWrite170FF[] = "00 03 aa 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00";
// The answer to kRt90: 90 * 2 / 3 = 60, or 0x3c, in byte 3. No button is held, so both main level
// bytes are 00.
const char kWrite0_60[] = "00 03 00 3c 00 00 0a 00 00 00 00 00 00 00 00 00 00";
// The write-back's rescales: 0/60 once (0/40) and twice (0/26), 170/0/ff once.
const char kWrite0_40[] = "00 03 00 28 00 00 0a 00 00 00 00 00 00 00 00 00 00";
// Scaling drops the fraction: 60 becomes 40, and 40 * 2 / 3 = 26.67 becomes 26, or 0x1a.
const char kWrite0_26[] = "00 03 00 1a 00 00 0a 00 00 00 00 00 00 00 00 00 00";
// 170 * 2 / 3 = 113.33 becomes 113, or 0x71. The main level stays at ff, because a rescale touches
// the two trigger levels and leaves the main level alone.
const char kWrite113FF[] = "00 03 71 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00";

// One session with the controller: a press, a second press, a release; an
// unplug and a reconnect; an XInput pad driven on and off; Stop at 9010 ms.
std::string HidSession()
{
    // Starting from a std::string makes each + a string append; two character arrays could not be
    // added. The cases find their lines here by exact text, so a changed time or field must be
    // changed in their edits too. The pauses are part of the test: the close at 2002 and the open
    // at 3002 are exactly 1000 ms apart, and 4002 to 5003 and 5307 to 6308 are 1001 ms. Cases that
    // move the open to 2602 or 3702 make the pause 600 or 1700 ms, too soon and too late.
    return std::string() +
           "100 load module=hidapi.dll path=Z:\\demo\\hidapi.dll\n"
           "110 load module=xinput9_1_0.dll path=C:\\windows\\system32\\xinput9_1_0.dll\n"
           "120 play event=plug\n"
           "500 hid_open result=ok dev=1\n"
           "1000 play event=report report=" + kLt255A + "\n"
           "1001 hid_read dev=1 result=16 report=" + kLt255A + "\n"
           "1002 hid_write dev=1 result=17 report=" + kWrite170FF + "\n"
           "1050 play event=report report=" + kRt90 + "\n"
           "1051 hid_read dev=1 result=16 report=" + kRt90 + "\n"
           "1052 hid_write dev=1 result=17 report=" + kWrite0_60 + "\n"
           "1100 play event=report report=" + kIdle + "\n"
           "1101 hid_read dev=1 result=16 report=" + kIdle + "\n"
           "2000 play event=unplug\n"
           "2001 hid_read dev=1 result=-1\n"
           "2002 hid_close dev=1\n"
           "2003 hid_exit\n"
           "2500 play event=plug\n"
           "3002 hid_open result=ok dev=2\n"
           "4000 play event=unplug\n"
           "4001 hid_read dev=2 result=-1\n"
           "4002 hid_close dev=2\n"
           "4003 hid_exit\n"
           "4100 play event=pad-connect pad=0 subtype=1\n"
           "5003 hid_open result=fail\n"
           "5004 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x0000\n"
           "5005 XInputSetState pad=0 left=0 right=0\n"
           "5100 play event=pad pad=0 lt=0 rt=0 buttons=0x1000\n"
           "5105 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x1000\n"
           "5106 XInputSetState pad=0 left=65535 right=65535\n"
           "5206 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x1000\n"
           "5207 XInputSetState pad=0 left=65535 right=65535\n"
           "5300 play event=pad-leave pad=0\n"
           "5307 XInputGetState pad=0 result=not-connected\n"
           "5400 play event=plug\n"
           "6308 hid_open result=ok dev=3\n"
           "9000 play event=end\n"
           "9020 hid_close dev=3\n"
           "9021 hid_exit\n";
}

// nCount polls of pad nPad, dStepMs apart from dFromMs: the state read,
// then the motors set to what it asks for (65535 when pszState presses).
std::string Polls(int nPad, double dFromMs, double dStepMs, int nCount, const char* pszState, bool bOn)
{
    std::string strText;
    for (int i = 0; i < nCount; ++i)
    {
        // The time is cut to whole milliseconds because the next lines build on its text: ".5" is
        // appended for the setting. With the fraction std::to_string prints for a double, the
        // result would no longer be a number.
        const std::string strAt = std::to_string(static_cast<int>(dFromMs + i * dStepMs));
        const std::string strPad = std::to_string(nPad);
        strText.append(strAt).append(" XInputGetState pad=").append(strPad).append(" result=ok ").append(pszState).append("\n");
        // The setting follows its own state read by half a millisecond, so Polls(1, 1304, 100, 7,
        // ...) reads at 1304 to 1904 and sets at 1304.5 to 1904.5. bOn is not derived from
        // pszState; the caller must pass a matching pair, or the session shows a wrong motor
        // state.
        strText.append(strAt).append(".5 XInputSetState pad=").append(strPad).append(bOn ? " left=65535 right=65535\n" : " left=0 right=0\n");
    }
    return strText;
}

const char kPadAtRest[] = "lt=0 rt=0 buttons=0x0000";
// A light pull, lt=10 with no button, already asks for both motors at 65535. Pad motors are either
// full on or off, unlike the scaled levels of the HID writes.
const char kPadPressed[] = "lt=10 rt=0 buttons=0x0000";

// The loss is noticed at 3010 and the next attempt comes at 4011, 1001 ms later. That attempt
// tries HID first and then asks for pads 0 to 3 in order. The end at 5000 is the script's own; the
// time of Stop is not in the log and comes from SessionFacts.
const char kPadLeaves[] =
    "3000 play event=pad-leave pad=1\n"
    "3010 XInputGetState pad=1 result=not-connected\n"
    "4011 hid_open result=fail\n"
    "4012 XInputGetState pad=0 result=not-connected\n"
    "4013 XInputGetState pad=1 result=not-connected\n"
    "4014 XInputGetState pad=2 result=not-connected\n"
    "4015 XInputGetState pad=3 result=not-connected\n"
    "5000 play event=end\n";

// No HID device: pad 1 connects, is found on the second pass and driven
// every 100 ms, pressed from 2.0 s, until it leaves at 3.0 s; the next pass
// a second later finds nothing. Stop at 5010 ms.
std::string PadSession(const std::string& strPolls, const char* pszEnd = kPadLeaves)
{
    // Pad 1 connects at 400 ms, after the first pass at 300 to 304 has found nothing, so the pass
    // at 1300 is the first that can see it. The capabilities call at 1303 precedes the polling, so
    // strPolls has to start after that. The parts are joined as they are and not sorted, so
    // strPolls and pszEnd must be in time order themselves.
    return std::string() +
           "100 load module=hidapi.dll path=Z:\\demo\\hidapi.dll\n"
           "110 load module=xinput9_1_0.dll path=C:\\windows\\system32\\xinput9_1_0.dll\n"
           "300 hid_open result=fail\n"
           "301 XInputGetState pad=0 result=not-connected\n"
           "302 XInputGetState pad=1 result=not-connected\n"
           "303 XInputGetState pad=2 result=not-connected\n"
           "304 XInputGetState pad=3 result=not-connected\n"
           "400 play event=pad-connect pad=1 subtype=1\n"
           "1300 hid_open result=fail\n"
           "1301 XInputGetState pad=0 result=not-connected\n"
           "1302 XInputGetState pad=1 result=ok lt=0 rt=0 buttons=0x0000\n"
           "1303 XInputGetCapabilities pad=1 result=ok type=1 subtype=1\n" +
           strPolls + pszEnd;
}

std::string PadPolls()
{
    // Seven polls at rest run from 1304 to 1904 and ten pressed ones from 2004 to 2904. The press
    // at 1950 falls between two polls, so the next state read already shows it, and the last poll
    // comes before the pad leaves at 3000.
    return Polls(1, 1304, 100, 7, kPadAtRest, false) + "1950 play event=pad pad=1 lt=10\n" +
           Polls(1, 2004, 100, 10, kPadPressed, true);
}

// The driven pad still pressed when Stop comes at 2450 ms, and what
// follows it.
std::string PadStoppedSession(const std::string& strAfterStop)
{
    // The last of the five pressed polls is at 2404 and its setting at 2404.5, so the motors are
    // on when Stop comes at 2450. The end is replaced because kPadLeaves contains another poll of
    // the pad and a new search, which would be activity after Stop. With an empty strAfterStop
    // nothing turns the motors off, which is the PadLeftRunning case.
    return PadSession(Polls(1, 1304, 100, 7, kPadAtRest, false) + "1950 play event=pad pad=1 lt=10\n" +
                          Polls(1, 2004, 100, 5, kPadPressed, true) + strAfterStop,
                      "3000 play event=pad-leave pad=1\n5000 play event=end\n");
}

// "1001 hid_read dev=1 report=00 ff" as the log writes it: tab-separated,
// a field's value running on to the next key=.
std::string LogText(const std::string& strSpaced)
{
    std::string strLog;
    size_t nStart = 0;
    while (nStart < strSpaced.size())
    {
        // A last line without its newline is taken up to the end of the text and gets a newline
        // below, so the parser sees a finished line. An empty text skips the loop and stays an
        // empty log.
        size_t nEnd = strSpaced.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = strSpaced.size();
        const std::string strLine = strSpaced.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        std::string strOut;
        int nWord = 0;
        size_t nWordStart = 0;
        // The <= lets an empty line go through once with one empty word. After the last word
        // nWordStart is one past the size, which ends the loop.
        while (nWordStart <= strLine.size())
        {
            size_t nSpace = strLine.find(' ', nWordStart);
            if (nSpace == std::string::npos)
                nSpace = strLine.size();
            const std::string strWord = strLine.substr(nWordStart, nSpace - nWordStart);
            nWordStart = nSpace + 1;
            // nWord is raised by this test, so the branch below sees 2 for the second word. That
            // word, the event, gets a tab without needing an equals sign, which also lets a lone
            // word like "oops" or "hid_exit" through. From the third word on, a word with an
            // equals sign starts a field and one without it goes on with the value before it:
            // "report=00 ff" stays one field. A value with an equals sign after a space cannot be
            // written this way; kLineCases writes its tabs itself for that reason.
            if (nWord++ == 0)
                strOut = strWord;
            else if (nWord <= 2 || strWord.find('=') != std::string::npos)
                strOut += "\t" + strWord;
            else
                strOut += " " + strWord;
        }
        strLog += strOut + "\n";
    }
    return strLog;
}

// A change to a session: the first strOld becomes strNew (every one with bAll).
struct Edit
{
    // Plain text to find, not a pattern. It may span several lines, and when it occurs more than
    // once the first occurrence is taken.
    std::string strOld;
    std::string strNew;
    // Needed where one fact appears on several lines. Changing buttons=0x1000 to 0x0100 must reach
    // the played event and both state reads, or the log would contradict itself instead of showing
    // a shoulder button that drives the motors.
    bool bAll = false;
};

Edit InsertAfter(const std::string& strAnchor, const std::string& strLine)
{
    // The newline goes straight after the anchor, so the anchor must reach the end of its line;
    // one that stops midway would split the line in two. strLine may hold several lines but takes
    // no newline at its end, since the anchor's old one closes it.
    return {strAnchor, strAnchor + "\n" + strLine};
}

Edit Remove(const std::string& strLine)
{
    // The newline is removed along with the text, so no blank line is left behind. strLine must
    // therefore run to the end of a line; joined with newlines it can take out several
    // neighbouring lines at once.
    return {strLine + "\n", ""};
}

// The changed text; empty when a change does not apply, which the test
// reports rather than judging the unchanged session.
std::string Apply(std::string strText, const std::vector<Edit>& edits)
{
    // Edits apply in order, each to the result of the one before, so a later edit can change text
    // that an earlier one put in. One edit that finds nothing makes the whole result empty, even
    // if the others applied.
    for (const Edit& edit : edits)
    {
        size_t nAt = strText.find(edit.strOld);
        if (nAt == std::string::npos)
            return std::string();
        do
        {
            strText.replace(nAt, edit.strOld.size(), edit.strNew);
            // The search goes on behind the new text. An edit from InsertAfter contains its own
            // anchor, so searching from nAt again would find it without end when bAll is set.
            nAt = strText.find(edit.strOld, nAt + edit.strNew.size());
        } while (edit.bAll && nAt != std::string::npos);
    }
    return strText;
}

// Clean wants neither faults nor setup problems. Fault wants the given fault among those named and
// no setup problem, and lets other faults stand beside it. Setup wants at least one setup problem
// and does not look at the faults.
enum class Expect
{
    Clean,
    Fault,
    Setup,
};

struct JudgeCase
{
    // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string strName;
    std::string strSession;  // space-separated, as LogText takes it
    // What the log itself does not show: when Stop was pressed and when a run was started again.
    // Left empty, it describes a program that has not been stopped.
    SessionFacts facts;
    Expect expect;
    // Read by the test when expect is Fault; the other two kinds carry a filler value here.
    SessionFault fault;
};

// GoogleTest finds this through the parameter's namespace, so it must stay beside JudgeCase. It
// shows the case name in place of a dump of the object.
void PrintTo(const JudgeCase& tc, std::ostream* os)
{
    *os << tc.strName;
}

// With the default, the run is not started again after Stop, so device activity after the closing
// is a fault. Passing a start, as with 9150 after the Stop at 9010, makes an open at 9200 correct.
SessionFacts StoppedAt(double dStopMs, std::vector<double> startsMs = {})
{
    SessionFacts facts;
    facts.stopsMs.push_back(dStopMs);
    facts.startsMs = std::move(startsMs);
    return facts;
}

JudgeCase Clean(const char* pszName, const std::string& strSession, SessionFacts facts)
{
    // UnreadableLine is a filler for the field that a Clean case does not use.
    return {pszName, strSession, std::move(facts), Expect::Clean, SessionFault::UnreadableLine};
}

JudgeCase Faulty(const char* pszName, const std::string& strSession, SessionFacts facts, SessionFault fault)
{
    return {pszName, strSession, std::move(facts), Expect::Fault, fault};
}

// The cases are made by editing two correct sessions, mostly one change at a time, so that a fault
// named can be traced to that change. Both unchanged sessions are in the table as well; if one of
// them fails, the edited cases built on it say little until it is mended.
std::vector<JudgeCase> Cases()
{
    const std::string strHid = HidSession();
    // Stop lies between the script's end at 9000 and the close at 9020, so the close and the exit
    // count as the shutdown that Stop asks for.
    const SessionFacts hidStop = StoppedAt(9010);
    // These texts have no newline at their end, since they serve both as anchors for InsertAfter
    // and as parts joined with explicit newlines. They must match the lines of HidSession() to the
    // letter.
    const std::string strW2 = std::string("1052 hid_write dev=1 result=17 report=") + kWrite0_60;
    const std::string strW1 = std::string("1002 hid_write dev=1 result=17 report=") + kWrite170FF;
    const std::string strR2 = std::string("1050 play event=report report=") + kRt90 + "\n" +
                              "1051 hid_read dev=1 result=16 report=" + kRt90;
    // The second report landing 1 ms after the first, before its write.
    const std::string strR2Early = std::string("1001.5 play event=report report=") + kRt90 + "\n" +
                                   "1001.6 hid_read dev=1 result=16 report=" + kRt90;
    // With the early second report read at 1001.6, the first write at 1002 already carries 0/60.
    // The write-back at 1012 then sends 0/40, which is allowed as an ending. A further write at
    // 1022 with 0/26 has been scaled twice and must be named BurstLastWrite.
    const std::string strW2Early = std::string("1002 hid_write dev=1 result=17 report=") + kWrite0_60;
    const std::string strWriteBack = std::string("1012 hid_write dev=1 result=17 report=") + kWrite0_40;
    // The session is cut just before the second report's write, and a write of the first report's
    // levels at 1060 becomes its last line. This does not go through Apply, so strW2 has to be
    // present: on a miss find gives npos and substr keeps the whole session, without the empty
    // text that the test would report.
    const std::string strHidCut = strHid.substr(0, strHid.find(strW2)) + "1060 hid_write dev=1 result=17 report=" +
                                  kWrite170FF + "\n";
    const std::string strPad = PadSession(PadPolls());
    // The last pass queries pad 3 at 4015, so Stop at 5010 comes 995 ms later, before another
    // attempt is due. The case that moves the end to 6000 and Stop to 6010 leaves nearly two
    // seconds without an attempt and expects OpenTooLate.
    const SessionFacts padStop = StoppedAt(5010);

    // Both helpers edit a fresh copy, because Apply takes its text by value, so no case sees the
    // changes of another.
    auto hid = [&](const std::vector<Edit>& edits) { return Apply(strHid, edits); };
    auto pad = [&](const std::vector<Edit>& edits) { return Apply(strPad, edits); };

    // One change can break several rules. A Fault case checks for one of them, so where two matter
    // the session is listed twice, as with the stale write at 1053, which must be named both
    // WriteExtra and BurstLastWrite. Many cases come as neighbours on either side of a limit: pad
    // polls 100 ms apart pass while 30 and 200 do not, and one turn-off after Stop passes while
    // two do not. When a rule changes, look at both sides.
    return {
        Clean("HidSessionAsItShouldBe", strHid, hidStop),
        // Read while the program runs: the log stops with the first report's
        // write landing after the second report, whose own is on its way ...
        Clean("ALogReadWhileTheLastWriteIsOnItsWay", strHidCut, SessionFacts()),
        // ... until the log goes on past the burst without it.
        Faulty("ALogThatGoesOnWithoutTheLastWrite",
               strHidCut + "1600 play event=report report=" + kIdle + "\n1601 hid_read dev=1 result=16 report=" + kIdle +
                   "\n",
               SessionFacts(), SessionFault::BurstLastWrite),
        Faulty("LevelsNotScaledToTwoThirds",
               hid({{strW2, "1052 hid_write dev=1 result=17 report=00 03 00 5a 00 00 0a 00 00 00 00 00 00 00 00 00 00"}}),
               hidStop, SessionFault::WriteUnasked),
        Faulty("MainLevelOffWhileAIsHeld",
               hid({{kWrite170FF, "00 03 aa 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"}}), hidStop,
               SessionFault::WriteUnasked),
        Faulty("AStaleWriteLandsLast",
               hid({InsertAfter(strW2, std::string("1053 hid_write dev=1 result=17 report=") + kWrite170FF)}),
               hidStop, SessionFault::WriteExtra),
        Faulty("AStaleWriteLandsLastIsNotTheBurstsLevels",
               hid({InsertAfter(strW2, std::string("1053 hid_write dev=1 result=17 report=") + kWrite170FF)}),
               hidStop, SessionFault::BurstLastWrite),
        // How a burst may end (burst_end.h). The second report lands as the
        // sender, woken by the first, takes the snapshot: that write carries
        // the second's levels, and the wake the second left sends them
        // scaled once more (0/60 to 0/40). A second wake so would scale
        // them twice; and a report stored just after the snapshot was taken
        // is lost to the write-back, which ends on the first's levels.
        Clean("TheWriteBackEndsABurstOnItsLastLevelsScaledOnceMore",
              hid({{strW1 + "\n" + strR2 + "\n" + strW2, strR2Early + "\n" + strW2Early + "\n" + strWriteBack}}),
              hidStop),
        Faulty("ABurstEndsOnItsLastLevelsScaledTwice",
               hid({{strW1 + "\n" + strR2 + "\n" + strW2, strR2Early + "\n" + strW2Early + "\n" + strWriteBack +
                                                              "\n1022 hid_write dev=1 result=17 report=" + kWrite0_26}}),
               hidStop, SessionFault::BurstLastWrite),
        Faulty("ABurstEndsOnAnEarlierReportsLevelsScaledOnceMore",
               hid({{strW1 + "\n" + strR2 + "\n" + strW2,
                     strR2Early + "\n" + strW1 + "\n1012 hid_write dev=1 result=17 report=" + kWrite113FF}}),
               hidStop, SessionFault::BurstLastWrite),
        // A report lands while the sender reads the snapshot for the one
        // before: its wake then sends the levels just written scaled once
        // more (170 to 113), and the burst's last write follows.
        Clean("TheWriteBackScalesAWriteOnceMoreMidBurst",
              hid({InsertAfter(strW1, std::string("1003 play event=report report=") + kLt255A + "\n" +
                                          "1004 hid_read dev=1 result=16 report=" + kLt255A + "\n" +
                                          "1005 hid_write dev=1 result=17 report=00 03 71 00 ff ff 0a 00 00 00 00 "
                                          "00 00 00 00 00 00")}),
              hidStop),
        // A write so scaled that no write before it explains is still unasked.
        Faulty("ALevelScaledTwiceWithoutAWriteBefore",
               hid({{kWrite170FF, "00 03 71 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00"}}), hidStop,
               SessionFault::WriteUnasked),
        // Merged with the next press it would look like one write a report.
        Faulty("AnIdleReportWakesTheSender",
               hid({InsertAfter(std::string("1101 hid_read dev=1 result=16 report=") + kIdle,
                                std::string("1102 hid_write dev=1 result=17 report=") + kWrite0_60 + "\n" +
                                    "1150 play event=report report=" + kRt90 + "\n" +
                                    "1151 hid_read dev=1 result=16 report=" + kRt90 + "\n" +
                                    "1160 play event=report report=" + kRt90 + "\n" +
                                    "1161 hid_read dev=1 result=16 report=" + kRt90 + "\n" +
                                    "1162 hid_write dev=1 result=17 report=" + kWrite0_60)}),
               hidStop, SessionFault::WriteExtra),
        Faulty("NoWriteAfterTheBurstsLastReport", hid({Remove(strW2)}), hidStop, SessionFault::BurstUnanswered),
        Faulty("ByteSixWrong", hid({{kWrite170FF, "00 03 aa 00 ff ff 0b 00 00 00 00 00 00 00 00 00 00"}}), hidStop,
               SessionFault::WriteBytes),
        Faulty("ATrailingByteSet", hid({{kWrite170FF, "00 03 aa 00 ff ff 0a 00 00 00 00 00 00 00 00 00 01"}}),
               hidStop, SessionFault::WriteBytes),
        Faulty("MainLevelBytesDiffer", hid({{kWrite170FF, "00 03 aa 00 ff 00 0a 00 00 00 00 00 00 00 00 00 00"}}),
               hidStop, SessionFault::WriteBytes),
        Faulty("AShortWrite", hid({{kWrite170FF, "00 03 aa 00 ff ff 0a 00 00"}}), hidStop, SessionFault::WriteBytes),
        Faulty("AWriteWithNoReportBeforeIt",
               hid({InsertAfter("500 hid_open result=ok dev=1", std::string("600 hid_write dev=1 result=17 report=") +
                                                                     kWrite170FF)}),
               hidStop, SessionFault::WriteWithoutReport),
        Clean("TwoReportsShareOneWrite", hid({Remove(strW1)}), hidStop),
        Clean("AWriteBegunBeforeTheNextReportLandsAfterIt",
               hid({{strW1 + "\n" + strR2, strR2 + "\n1051.5 hid_write dev=1 result=17 report=" + kWrite170FF}}),
               hidStop),
        Clean("AShortReportKeepsTheRestOfThePreviousOne",
              hid({{std::string("1051 hid_read dev=1 result=16 report=") + kRt90,
                    "1051 hid_read dev=1 result=9 report=00 00 00 00 00 00 00 00 00"},
                   {strW2, "1052 hid_write dev=1 result=17 report=00 03 00 00 ff ff 0a 00 00 00 00 00 00 00 00 00 00"}}),
              hidStop),
        Clean("AWriteUnderWayWhenTheReadFailsLandsBeforeTheClose",
              hid({{"2000 play event=unplug\n2001 hid_read dev=1 result=-1\n",
                    std::string("1900 play event=report report=") + kRt90 + "\n" +
                        "1901 hid_read dev=1 result=16 report=" + kRt90 + "\n" +
                        "2000 play event=unplug\n2001 hid_read dev=1 result=-1\n" +
                        "2001.5 hid_write dev=1 result=-1 report=" + kWrite0_60 + "\n"}}),
              hidStop),
        Faulty("AReportNotRead", hid({InsertAfter("6308 hid_open result=ok dev=3",
                                                  std::string("6500 play event=report report=") + kRt90)}),
               hidStop, SessionFault::ReportUnread),
        Faulty("UnplugLeftTheDeviceOpen", hid({Remove("2002 hid_close dev=1\n2003 hid_exit")}), hidStop,
               SessionFault::UnplugNotClosed),
        Faulty("UnplugClosedTheDeviceLate",
               hid({Remove("4002 hid_close dev=2\n4003 hid_exit"),
                    {"5003 hid_open result=fail", "5002 hid_close dev=2\n5002.5 hid_exit\n5003 hid_open result=fail"}}),
               hidStop, SessionFault::UnplugNotClosed),
        Faulty("ClosedWithoutShuttingTheLibraryDown", hid({Remove("2003 hid_exit")}), hidStop,
               SessionFault::LibraryNotShutDown),
        Faulty("TheLibraryNotShutDownAfterStop", hid({Remove("9021 hid_exit")}), hidStop,
               SessionFault::LibraryNotShutDown),
        // The session's own pauses are a second to the millisecond: a
        // floor above that fails it, and one at half misses this.
        Faulty("LookedForAgainTooSoon",
               hid({{"3002 hid_open result=ok dev=2", "2602 hid_open result=fail\n3602 hid_open result=ok dev=2"}}),
               hidStop, SessionFault::OpenTooSoon),
        Faulty("LookedForAgainLateAfterALoss",
               hid({{"3002 hid_open result=ok dev=2", "3702 hid_open result=ok dev=2"}}), hidStop,
               SessionFault::OpenTooLate),
        Faulty("ReconnectedLate",
               hid({{"2500 play event=plug", "2050 play event=plug"},
                    {"3002 hid_open result=ok dev=2", "3002 hid_open result=fail\n3990 hid_open result=ok dev=2"}}),
               hidStop, SessionFault::ReconnectLate),
        Faulty("NeverReconnected",
               hid({{"6308 hid_open result=ok dev=3", "6308 hid_open result=fail"}, Remove("9020 hid_close dev=3")}),
               hidStop, SessionFault::ReconnectLate),
        Faulty("PadDrivenFullWhileOnlyAShoulderButtonIsHeld", hid({{"buttons=0x1000", "buttons=0x0100", true}}),
               hidStop, SessionFault::PadWrongState),
        Faulty("PadLeftOffWhileATriggerIsPressed",
               hid({{"5004 XInputGetState pad=0 result=ok lt=0", "5004 XInputGetState pad=0 result=ok lt=1"}}),
               hidStop, SessionFault::PadWrongState),
        Faulty("PadMotorsSetHalfWay",
               hid({{"5106 XInputSetState pad=0 left=65535 right=65535", "5106 XInputSetState pad=0 left=32768 right=32768"}}),
               hidStop, SessionFault::PadMotorsMixed),
        Faulty("PadMotorsSetApart",
               hid({{"5106 XInputSetState pad=0 left=65535 right=65535", "5106 XInputSetState pad=0 left=65535 right=0"}}),
               hidStop, SessionFault::PadMotorsMixed),
        Faulty("PadMotorsSetAfterThePadWasGone",
               hid({InsertAfter("5307 XInputGetState pad=0 result=not-connected", "5308 XInputSetState pad=0 left=0 right=0")}),
               hidStop, SessionFault::PadNotConnected),
        Faulty("PadSetTwiceForOneStateRead",
               hid({InsertAfter("5106 XInputSetState pad=0 left=65535 right=65535",
                                "5150 XInputSetState pad=0 left=65535 right=65535")}),
               hidStop, SessionFault::PadUnpolledSetting),
        Faulty("APadThatIsNotAGamepadIsDriven",
               hid({{"pad-connect pad=0 subtype=1", "pad-connect pad=0 subtype=2"}}), hidStop,
               SessionFault::PadNotGamepad),
        Faulty("PadDrivenWithoutTryingHidFirst", hid({Remove("5003 hid_open result=fail")}), hidStop,
               SessionFault::PadWhileHidOpen),
        Faulty("PadDrivenWhileTheDeviceIsOpen",
               hid({InsertAfter("6308 hid_open result=ok dev=3",
                                "6400 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x0000\n"
                                "6401 XInputSetState pad=0 left=0 right=0")}),
               hidStop, SessionFault::PadWhileHidOpen),
        Faulty("DeviceLeftOpenAtStop", hid({Remove("9020 hid_close dev=3\n9021 hid_exit")}), hidStop,
               SessionFault::OpenAfterStop),
        Faulty("ReadAfterStopClosedTheDevice",
               hid({InsertAfter("9021 hid_exit", std::string("9030 hid_read dev=3 result=16 report=") + kRt90)}),
               hidStop, SessionFault::IoAfterStop),
        Faulty("WriteAfterStopClosedTheDevice",
               hid({InsertAfter("9020 hid_close dev=3", std::string("9020.5 hid_write dev=3 result=17 report=") +
                                                            kWrite0_60)}),
               hidStop, SessionFault::IoAfterStop),
        Faulty("OpenedWhileStopped", hid({InsertAfter("9021 hid_exit", "9500 hid_open result=ok dev=4")}), hidStop,
               SessionFault::IoAfterStop),
        Faulty("ALineThatIsNotALogLine", hid({InsertAfter("2003 hid_exit", "oops")}), hidStop,
               SessionFault::UnreadableLine),
        // Start opens at once: no reconnect pause after a Stop.
        Clean("StoppedAndStartedAgain",
              hid({InsertAfter("9021 hid_exit", std::string("9200 hid_open result=ok dev=4\n") +
                                                    "9300 play event=report report=" + kRt90 + "\n" +
                                                    "9301 hid_read dev=4 result=16 report=" + kRt90 + "\n" +
                                                    "9302 hid_write dev=4 result=17 report=" + kWrite0_60)}),
              StoppedAt(9010, {9150})),
        // The input buffer is cleared when a run starts: A, held when the
        // run stopped, is no longer.
        Faulty("AfterStartAShortReportDoesNotKeepTheOldRun",
               hid({InsertAfter("6308 hid_open result=ok dev=3",
                                std::string("6400 play event=report report=") + kLt255A + "\n" +
                                    "6401 hid_read dev=3 result=16 report=" + kLt255A + "\n" +
                                    "6402 hid_write dev=3 result=17 report=" + kWrite170FF),
                    InsertAfter("9021 hid_exit", std::string("9200 hid_open result=ok dev=4\n") +
                                                     "9300 play event=report report=00 00 00 00 00 00 00 00 00\n" +
                                                     "9301 hid_read dev=4 result=9 report=00 00 00 00 00 00 00 00 00\n" +
                                                     "9302 hid_write dev=4 result=17 report=00 03 00 00 ff ff 0a 00 00 "
                                                     "00 00 00 00 00 00 00 00")}),
               StoppedAt(9010, {9150}), SessionFault::WriteWithoutReport),

        // Stop comes too soon after the plug for a reconnect to be due.
        Clean("PluggedBackJustBeforeStop",
              hid({{"9000 play event=end\n9020 hid_close dev=3\n9021 hid_exit\n",
                    "8500 play event=unplug\n8501 hid_read dev=3 result=-1\n8502 hid_close dev=3\n8503 hid_exit\n"
                    "8800 play event=plug\n9000 play event=end\n"
                    "11000 play event=report report=" + std::string(kRt90) + " dropped=1\n"}}),
              hidStop),

        Clean("PadSessionAsItShouldBe", strPad, padStop),
        // Driving a pad is looking no more: no next attempt is due.
        Clean("APadStillDrivenWhenTheLogEnds", PadSession(PadPolls(), "2950 play event=end\n"), SessionFacts()),
        Faulty("PadPolledTooFast",
               PadSession(Polls(1, 1304, 30, 7, kPadAtRest, false) + Polls(1, 2004, 30, 10, kPadPressed, true)),
               padStop, SessionFault::PadPollRate),
        Faulty("PadPolledHalfAsFast",
               PadSession(Polls(1, 1304, 200, 4, kPadAtRest, false) + Polls(1, 2004, 200, 5, kPadPressed, true)),
               padStop, SessionFault::PadPollRate),
        Faulty("PadLeftAloneWhileDriven",
               PadSession(Polls(1, 1304, 100, 1, kPadAtRest, false) + Polls(1, 2004, 100, 10, kPadPressed, true)),
               padStop, SessionFault::PadLeftAlone),
        Faulty("PadNotPickedUp",
               PadSession(Polls(1, 2304, 100, 7, kPadPressed, true)), padStop, SessionFault::PadNotPickedUp),
        Faulty("LookedForAgainAtOnceAfterThePadLeft",
               pad({{"4011 hid_open result=fail", "3300 hid_open result=fail"}}), padStop,
               SessionFault::OpenTooSoon),
        Faulty("LookedForAgainLateAfterThePadLeft",
               pad({{"4011 hid_open result=fail", "4611 hid_open result=fail"}}), padStop,
               SessionFault::OpenTooLate),
        Faulty("NotLookedForAgainAfterAnAttemptThatFoundNothing",
               pad({{"5000 play event=end", "6000 play event=end"}}), StoppedAt(6010), SessionFault::OpenTooLate),
        Faulty("PadSetToZeroTwiceAfterStop",
               PadStoppedSession("2500 XInputSetState pad=1 left=0 right=0\n2600 XInputSetState pad=1 left=0 right=0\n"),
               StoppedAt(2450), SessionFault::PadAfterStop),
        Faulty("PadStillPolledAfterStop",
               PadStoppedSession(Polls(1, 2504, 100, 2, kPadPressed, true) +
                                 "2700 XInputSetState pad=1 left=0 right=0\n"),
               StoppedAt(2450), SessionFault::PadAfterStop),
        Faulty("PadLeftRunningAfterStop", PadStoppedSession(""), StoppedAt(2450), SessionFault::PadLeftRunning),
        Clean("PadTurnedOffOnceAfterStop", PadStoppedSession("2500 XInputSetState pad=1 left=0 right=0\n"),
              StoppedAt(2450)),
        // A poll under way when Stop came still completes.
        Clean("APollUnderWayAtStopThenTheTurnOff",
              PadStoppedSession(Polls(1, 2460, 100, 1, kPadPressed, true) +
                                "2500 XInputSetState pad=1 left=0 right=0\n"),
              StoppedAt(2450)),

        {"HidapiFromElsewhere", hid({{"load module=hidapi.dll", "load module=other.dll"}}), hidStop, Expect::Setup,
         SessionFault::UnreadableLine},
        {"VirtualXInputNotFromTheSystemFolder",
         hid({{"C:\\windows\\system32\\xinput9_1_0.dll", "Z:\\demo\\xinput9_1_0.dll"}}), hidStop, Expect::Setup,
         SessionFault::UnreadableLine},
    };
}

// Empty on purpose: it gives the table's cases a suite to run in, with one separate test for each,
// so one failing does not keep the next from running.
class SessionJudgeTest : public ::testing::TestWithParam<JudgeCase>
{
};

TEST_P(SessionJudgeTest, NamesTheFaultOrPasses)
{
    const JudgeCase& tc = GetParam();
    // An empty session means that Apply found no match. Judged as it is, it could let a case pass
    // or fail for a reason that has nothing to do with its name.
    ASSERT_FALSE(tc.strSession.empty()) << "the change does not apply to the session";
    const ParsedLog log = ParseLog(LogText(tc.strSession));
    // A slip in a handwritten session must not pass for the fault a case is after, so unreadable
    // lines are refused except in the one case that wants them. That case is known by its name, so
    // renaming it means changing this line too. The message is built when the assertion fails, and
    // then there is at least one unreadable line, so index 0 exists.
    ASSERT_TRUE(tc.strName == "ALineThatIsNotALogLine" || log.unreadable.empty()) << log.unreadable[0].strText;
    const SessionVerdict verdict = JudgeSession(log, tc.facts);
    switch (tc.expect)
    {
    case Expect::Clean:
        EXPECT_TRUE(verdict.faults.empty() && verdict.setupProblems.empty()) << DescribeFaults(verdict);
        break;
    case Expect::Fault:
        // The faults that were named are printed with the failure, which shows whether the judge
        // saw nothing or called the change something else.
        EXPECT_TRUE(verdict.Names(tc.fault)) << SessionFaultName(tc.fault) << " not named; named:\n"
                                             << DescribeFaults(verdict);
        // A setup problem concerns how the session was run, such as a library loaded from the
        // wrong place, and not what the program did, so a case about a fault must come without
        // one.
        EXPECT_TRUE(verdict.setupProblems.empty()) << DescribeFaults(verdict);
        break;
    case Expect::Setup:
        // Here the faults are left unchecked, since a log from a wrong setup need not say anything
        // about the program.
        EXPECT_FALSE(verdict.setupProblems.empty()) << DescribeFaults(verdict);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Logs, SessionJudgeTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<JudgeCase>& info) { return info.param.strName; });

// The rule itself, as the engine's pacing test and the flood row ask it:
// the last report asked for 0/60/main 00, or 170/0/main ff.
struct BurstEndCase
{
    // The three fixed tables keep their names as pointers to string literals, which live as long
    // as the program.
    const char* pszName;
    // In the order lt level, rt level, main level, already scaled: rt=90 stands here as 60.
    Levels lastAsked;
    Levels lastWritten;
    // True for the asked levels themselves and for the same levels scaled exactly once more, with
    // the main level unchanged.
    bool bPromised;
};

void PrintTo(const BurstEndCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// From 0/60 the accepted endings are 0/60 and 0/40; 0/26 is one scaling too many. The last row has
// both trigger levels right and the main level wrong, so comparing the triggers alone would let it
// through. The third row pins the reverse: the main level must not be scaled along with them.
const BurstEndCase kBurstEndCases[] = {
    {"TheLastReportsLevels", {0, 60, 0x00}, {0, 60, 0x00}, true},
    {"TheLastReportsLevelsScaledOnceMore", {0, 60, 0x00}, {0, 40, 0x00}, true},
    {"BothTriggersScaledOnceMoreAndTheMainLevelKept", {170, 0, 0xFF}, {113, 0, 0xFF}, true},
    {"TheLastReportsLevelsScaledTwice", {0, 60, 0x00}, {0, 26, 0x00}, false},
    {"AnEarlierReportsLevels", {0, 60, 0x00}, {170, 0, 0xFF}, false},
    {"AnEarlierReportsLevelsScaledOnceMore", {0, 60, 0x00}, {113, 0, 0xFF}, false},
    {"TheTriggersButNotTheMainLevel", {170, 0, 0xFF}, {170, 0, 0x00}, false},
};

class BurstEndTest : public ::testing::TestWithParam<BurstEndCase>
{
};

TEST_P(BurstEndTest, IsAsPromisedOrNot)
{
    const BurstEndCase& tc = GetParam();
    // The judge's table reaches this rule through a whole log; here it is asked directly, so a
    // failure in both points to the rule and a failure there alone points to how the burst is
    // read.
    EXPECT_EQ(IsBurstEndAsPromised(tc.lastAsked, tc.lastWritten), tc.bPromised)
        << "last asked " << tc.lastAsked.Text() << ", last written " << tc.lastWritten.Text();
}

INSTANTIATE_TEST_SUITE_P(Ends, BurstEndTest, ::testing::ValuesIn(kBurstEndCases),
                         [](const ::testing::TestParamInfo<BurstEndCase>& info) { return info.param.pszName; });

// The counts the demo prints come from the same reading.
TEST(SessionJudgeCountTest, CountsWhatTheSessionDid)
{
    // The expected numbers can be counted off HidSession(), so a line added there may need a new
    // number here. Reports are those at 1000, 1050 and 1100 ms.
    const SessionVerdict verdict = JudgeSession(ParseLog(LogText(HidSession())), StoppedAt(9010));
    EXPECT_EQ(verdict.counts.nReports, 3);
    // The failed reads at 2001 and 4001, with result=-1, do not count.
    EXPECT_EQ(verdict.counts.nRead, 3);
    EXPECT_EQ(verdict.counts.nWrites, 2);
    // The opens at 3002 and 6308, which follow the plugs at 2500 and 5400. The first open at 500
    // is not a reconnect.
    EXPECT_EQ(verdict.counts.nReconnects, 2);
    // The settings at 5005, 5106 and 5207. The first one sets zero and counts all the same.
    EXPECT_EQ(verdict.counts.nPadSettings, 3);
}

// The log as it grows: a last line without its end is not an entry yet.
TEST(SessionLogReaderTest, LeavesAnUnfinishedLastLineApart)
{
    // The first line ends in a carriage return and a newline, and the number in its last field
    // must still come out as 1. The second line breaks off inside a field key.
    const ParsedLog log = ParseLog("1.5\thid_open\tresult=ok\tdev=1\r\n2\thid_read\tdev=1\tres");
    // An assertion and not an expectation, because the next lines index the first entry.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].Number("dev"), 1);
    EXPECT_EQ(log.entries[0].dMs, 1.5);
    // The broken-off line must not be called unreadable, since the rest of it may still be on its
    // way; a log read while the program runs would otherwise show faults that vanish on the next
    // read.
    EXPECT_TRUE(log.unreadable.empty());
    // Kept unchanged, tabs included, so that the next piece can be joined to it.
    EXPECT_EQ(log.strUnfinished, "2\thid_read\tdev=1\tres");
}

TEST(SessionLogReaderTest, ReadsALogInPiecesAsItGrowsAsItWouldWhole)
{
    // Four finished lines and the start of a fifth: an entry, a blank line, an unreadable line, an
    // entry, and "3\thid_cl" without its end.
    const std::string strText = "1.5\thid_open\tresult=ok\tdev=1\n\noops\n2\tplay\tevent=end\n3\thid_cl";
    const ParsedLog whole = ParseLog(strText);
    // The <= includes the cut behind the last character, so both an empty first piece and an empty
    // second one are tried. The cuts between them split times, keys, tabs and the newlines' own
    // surroundings.
    for (size_t nCut = 0; nCut <= strText.size(); ++nCut)
    {
        ParsedLog pieces;
        AppendToParsedLog(&pieces, strText.substr(0, nCut));
        // For a cut inside "oops" the first call leaves "oo" as unfinished text, and this call has
        // to join "ps" to it. Treating the pieces apart would give two wrong lines and shift the
        // numbers behind them.
        AppendToParsedLog(&pieces, strText.substr(nCut));
        ASSERT_EQ(pieces.entries.size(), whole.entries.size()) << "cut at " << nCut;
        for (size_t i = 0; i < whole.entries.size(); ++i)
        {
            EXPECT_EQ(pieces.entries[i].nLine, whole.entries[i].nLine) << "cut at " << nCut;
            EXPECT_EQ(pieces.entries[i].strEvent, whole.entries[i].strEvent) << "cut at " << nCut;
        }
        ASSERT_EQ(pieces.unreadable.size(), 1u) << "cut at " << nCut;
        EXPECT_EQ(pieces.unreadable[0].nLine, 3) << "cut at " << nCut;
        EXPECT_EQ(pieces.strUnfinished, "3\thid_cl") << "cut at " << nCut;
    }
    EXPECT_EQ(whole.entries.back().nLine, 4);
    // Finished lines are counted, so the broken-off fifth is left out. Counting it before its end
    // arrives would number it twice when the log grows.
    EXPECT_EQ(whole.nLines, 4);
}

struct PlayedCase
{
    const char* pszName;
    // Space-separated, since the test passes it through LogText.
    const char* pszLog;
    // The sum of the waited= values. The rows before show 250.5 + 4.5 = 255, with the report
    // played between the two awaits adding nothing.
    double dWaitedMs;
    bool bEnded;
};

// A wait that ran out still put the session off, so its full 60000 ms count. bEnded follows the
// played end event, which adds no waiting time of its own.
const PlayedCase kPlayedCases[] = {
    {"NothingPlayedYet", "", 0, false},
    {"EachAwaitPutsTheRestOff",
     "10 play event=await-open waited=250.5\n20 play event=report report=00\n30 play event=await-write waited=4.5\n",
     255, false},
    {"AnAwaitThatRanOutCountsItsWholeWait", "10 play event=await-open waited=60000.000 result=timeout\n", 60000,
     false},
    {"TheEndPlayed", "10 play event=end\n", 0, true},
};

void PrintTo(const PlayedCase& tc, std::ostream* pOs)
{
    *pOs << tc.pszName;
}

class SessionPlayedTest : public ::testing::TestWithParam<PlayedCase>
{
};

TEST_P(SessionPlayedTest, SaysHowTheSessionWasPutOffAndWhetherItEnded)
{
    const PlayedCase& tc = GetParam();
    // The parsed log is a temporary that is gone after this statement, so the result must hold its
    // own values and not refer back to the entries.
    const PlayedSoFar played = ReadPlayedSoFar(ParseLog(LogText(tc.pszLog)).entries);
    EXPECT_DOUBLE_EQ(played.dWaitedMs, tc.dWaitedMs);
    EXPECT_EQ(played.bEnded, tc.bEnded);
}

INSTANTIATE_TEST_SUITE_P(Played, SessionPlayedTest, ::testing::ValuesIn(kPlayedCases),
                         [](const ::testing::TestParamInfo<PlayedCase>& info) { return info.param.pszName; });

struct LineCase
{
    const char* pszName;
    // One raw line with its tabs written out and without the newline, which the test adds.
    const char* pszLine;
    bool bReadable;
};

// A line needs a numeric time, a tab and an event that is not empty; fields may be missing
// altogether. Each field needs a key and an equals sign, and a value may hold spaces and further
// equals signs, as the path with "b=c.dll" does.
const LineCase kLineCases[] = {
    {"AnEventWithFields", "1.5\thid_open\tresult=ok\tdev=1", true},
    {"AnEventAlone", "2\thid_exit", true},
    {"AValueWithSpacesAndEquals", "3\tload\tpath=C:\\a b=c.dll", true},
    {"NoEvent", "oops", false},
    {"TimeNotANumber", "soon\thid_exit", false},
    {"EmptyEvent", "1\t\tdev=1", false},
    {"FieldWithoutEquals", "1\thid_open\tresult", false},
    {"FieldWithoutKey", "1\thid_open\t=ok", false},
};

class SessionLogLineTest : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(SessionLogLineTest, IsReadOrSetApart)
{
    const LineCase& tc = GetParam();
    // Without the newline the line would count as unfinished and land in neither list.
    const ParsedLog log = ParseLog(std::string(tc.pszLine) + "\n");
    EXPECT_EQ(log.entries.size(), tc.bReadable ? 1u : 0u);
    // Checked together with the entries, so a bad line must be set apart and not silently dropped,
    // and a good one must not show up in both lists.
    EXPECT_EQ(log.unreadable.size(), tc.bReadable ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, SessionLogLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.pszName; });

// What the demo draws is the judge's word on each report and pad state: the
// buttons named as the scripts name them, exactly the bits the engine reads,
// and what was written for it.
struct RowCase
{
    const char* pszName;
    std::string strSession;  // after the loads and an open of device 1, space-separated
    // Searched for as it stands, with the padding after the row's first word. Where it ends in a
    // newline it also fixes how the row ends, so a field added there breaks the case.
    std::string strRow;      // part of one row line
};

void PrintTo(const RowCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

std::string Read(int nMs, const std::string& strReport)
{
    const std::string strAt = std::to_string(nMs);
    // The played event comes at nMs and the read half a millisecond later. A report's row carries
    // the time of its read: Read(1000, ...) is expected as ms=1000.500.
    return strAt + " play event=report report=" + strReport + "\n" + strAt +
           ".5 hid_read dev=1 result=16 report=" + strReport + "\n";
}

std::vector<RowCase> RowCases()
{
    // At 1002 this follows the reads from Read(1000, ...) and Read(1001, ...), at 1000.5 and
    // 1001.5. In the merged case it carries the second report's 170/0/255, so the first report's
    // row shows wrote=-.
    const std::string strWrite = std::string("1002 hid_write dev=1 result=17 report=") + kWrite170FF + "\n";
    // Byte 10 gives A, B, X and Y in its low four bits, and byte 11 gives LS and RS in its low
    // two, so "0f 03" names all six and asks for 0/0/255. With "f0 fc" the remaining bits are set
    // and the report is still idle. Byte 8 at 0x1e is lt=30, which asks for 20. The 9-byte read
    // clears lt but leaves byte 10 from the report before, so its row still shows A. On a pad, a
    // shoulder button is named but leaves active=0.
    return {
        {"TheSixButtonsByName", Read(1000, "00 00 00 00 00 00 00 00 00 00 0f 03 00 00 00 00"),
         "buttons=A+B+X+Y+LS+RS held=1 asks=0/0/255"},
        {"TheStickButtonOfByteEleven", Read(1000, "00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00"),
         "buttons=RS held=1"},
        {"BitsBesideTheSixAreIdle", Read(1000, "00 00 00 00 00 00 00 00 00 00 f0 fc ff ff ff ff"),
         "lt=0 rt=0 buttons=- held=0 asks=idle wrote=-"},
        {"ATriggerAsksTwoThirds", Read(1000, "00 00 00 00 00 00 00 00 1e 00 00 00 00 00 00 00"),
         "lt=30 rt=0 buttons=- held=0 asks=20/0/0"},
        {"TheWriteThatAnsweredIt", Read(1000, kLt255A) + strWrite, "asks=170/0/255 wrote=170/0/255 burst=0"},
        {"AReportMergedIntoTheNextWrite", Read(1000, kRt90) + Read(1001, kLt255A) + strWrite,
         "ms=1000.500 dev=1 lt=0 rt=90 buttons=- held=0 asks=0/60/0 wrote=- burst=0"},
        {"AShortReportShowsTheBufferItLeaves",
         Read(1000, kLt255A) + "1100 hid_read dev=1 result=9 report=00 00 00 00 00 00 00 00 00\n",
         "ms=1100.000 dev=1 lt=0 rt=0 buttons=A held=1 asks=0/0/255"},
        {"APadStateAndTheSettingThatAnsweredIt",
         "1000 play event=pad pad=0 lt=0 rt=0 buttons=0x1040\n"
         "1005 XInputGetState pad=0 result=ok lt=0 rt=0 buttons=0x1040\n"
         "1006 XInputSetState pad=0 left=65535 right=65535\n",
         "pad=0 event=pad lt=0 rt=0 buttons=LS+A held=1 active=1 set=65535/65535 of=65535 answer=5"},
        {"AShoulderButtonDrivesNothing", "1000 play event=pad pad=0 lt=0 rt=0 buttons=0x0100\n",
         "buttons=LB held=0 active=0 set=-"},
        {"ATriggerDrivesThePadWithNoButtonHeld", "1000 play event=pad pad=0 lt=200 rt=0 buttons=0x0000\n",
         "lt=200 rt=0 buttons=- held=0 active=1"},
        {"AStretchClosedWithNoReadFailed", "2000 hid_close dev=1\n",
         "hidopen  from=500.000 to=2000.000 dev=1 line=2 closed=3 failed=0\n"},
        {"AStretchClosedAfterItsReadFailed", "1000 hid_read dev=1 result=-1\n1001 hid_close dev=1\n",
         "hidopen  from=500.000 to=1001.000 dev=1 line=2 closed=4 failed=1\n"},
        {"AStretchStillOpen", "1000 hid_read dev=1 result=-1\n", "to=- dev=1 line=2 closed=- failed=1\n"},
        {"TheScriptsOwnEventAsPlayed", "1000 play event=unplug controller=2\n",
         "play     line=3 ms=1000.000 event=unplug controller=2 timeout=0\n"},
        {"AnAwaitThatRanOut", "1000 play event=await-open waited=60000.000 result=timeout\n",
         "play     line=3 ms=1000.000 event=await-open waited=60000.000 timeout=1\n"},
        {"ThePadThatLeft", "1000 play event=pad-leave pad=2\n", "play     line=3 ms=1000.000 event=pad-leave pad=2 timeout=0\n"},
        {"TheLogsExtent", "1000 hid_close dev=1\n", "log      entries=3 last=1000.000\n"},
    };
}

class SessionRowTest : public ::testing::TestWithParam<RowCase>
{};

TEST_P(SessionRowTest, SaysWhatItWas)
{
    const RowCase& tc = GetParam();
    // The load and the open at 500 ms give the case an open device 1, so a session can start with
    // reads straight away. An added line here would shift the line numbers and the entry count
    // that the cases expect.
    const ParsedLog log =
        ParseLog(LogText("100 load module=hidapi.dll path=Z:\\demo\\hidapi.dll\n"
                                "500 hid_open result=ok dev=1\n" +
                                tc.strSession));
    ASSERT_TRUE(log.unreadable.empty()) << log.unreadable[0].strText;
    // No Stop or start is given, so the rows come from the log alone, and a device without a close
    // is shown as still open, with to=- and closed=-.
    const std::string strRows = DescribeRows(ReadTimeline(log, SessionFacts()));
    // The rows are printed in full on a miss, so a changed field or changed padding can be read
    // off the failure.
    EXPECT_NE(strRows.find(tc.strRow), std::string::npos) << "no row with \"" << tc.strRow << "\" in:\n" << strRows;
}

INSTANTIATE_TEST_SUITE_P(Rows, SessionRowTest, ::testing::ValuesIn(RowCases()),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.pszName; });
}  // namespace
