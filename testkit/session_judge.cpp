#include "session_judge.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

// The engine's own rules: which report asks for what, how a vibration
// report is built, and when a pad is driven. Its timings are not taken from
// it: those are what the judge measures the program against.
#include "reports.h"
#include "timing_bounds.h"
#include "xinput_fallback.h"

namespace
{
// Timing bounds, in ms. Wine on a shared machine is noisy: generous, but
// tight enough to tell "once a second" from "never" or "all the time".
const double kBurstGapMs = 500;        // a pause this long between two reports ends a burst
const double kReadWaitMs = 1000;       // a report the program has not read by then was missed
const double kCloseLateMs = 1000;      // a failed read closes the device at once
const double kPadPickupLateMs = 1600;  // a new pad is driven within a pass and a pause
// A driven pad is never left alone long (its pace: timing_bounds.h).
const double kPollGapMaxMs = 600;

const long kPadMotorFull = 0xFFFF;
const long kGamepadSubtype = 1;  // XINPUT_DEVSUBTYPE_GAMEPAD, as the script numbers it
const double kNever = std::numeric_limits<double>::infinity();

const struct
{
    SessionFault fault;
    const char* pszName;
} kFaultNames[] = {
    {SessionFault::UnreadableLine, "unreadable-line"},
    {SessionFault::IoOnClosed, "io-on-closed"},
    {SessionFault::WriteBytes, "write-bytes"},
    {SessionFault::WriteUnasked, "write-unasked"},
    {SessionFault::WriteExtra, "write-extra"},
    {SessionFault::WriteWithoutReport, "write-without-report"},
    {SessionFault::BurstLastWrite, "burst-last-write"},
    {SessionFault::BurstUnanswered, "burst-unanswered"},
    {SessionFault::ReportUnread, "report-unread"},
    {SessionFault::UnplugNotClosed, "unplug-not-closed"},
    {SessionFault::LibraryNotShutDown, "library-not-shut-down"},
    {SessionFault::OpenTooSoon, "open-too-soon"},
    {SessionFault::OpenTooLate, "open-too-late"},
    {SessionFault::ReconnectLate, "reconnect-late"},
    {SessionFault::PadMotorsMixed, "pad-motors-mixed"},
    {SessionFault::PadNotConnected, "pad-not-connected"},
    {SessionFault::PadWrongState, "pad-wrong-state"},
    {SessionFault::PadUnpolledSetting, "pad-unpolled-setting"},
    {SessionFault::PadNotGamepad, "pad-not-gamepad"},
    {SessionFault::PadWhileHidOpen, "pad-while-hid-open"},
    {SessionFault::PadPollRate, "pad-poll-rate"},
    {SessionFault::PadLeftAlone, "pad-left-alone"},
    {SessionFault::PadNotPickedUp, "pad-not-picked-up"},
    {SessionFault::OpenAfterStop, "open-after-stop"},
    {SessionFault::IoAfterStop, "io-after-stop"},
    {SessionFault::PadAfterStop, "pad-after-stop"},
    {SessionFault::PadLeftRunning, "pad-left-running"},
};

std::string Lower(std::string strText)
{
    for (char& ch : strText)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return strText;
}

std::string Format(const char* pszFormat, ...)
{
    char szText[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    return szText;
}

// (motor 1, motor 2, main) as a vibration report carries them.
struct Levels
{
    BYTE by1 = 0;
    BYTE by2 = 0;
    BYTE byMain = 0;
    bool operator==(const Levels& other) const
    {
        return by1 == other.by1 && by2 == other.by2 && byMain == other.byMain;
    }
    bool operator!=(const Levels& other) const { return !(*this == other); }
    std::string Text() const { return Format("%u/%u/main %02x", by1, by2, byMain); }
};

// The levels of a written report as the sender's write-back leaves them
// for its next wake: the triggers scaled once more, the main level as it was.
Levels Rescaled(const Levels& written)
{
    Levels levels = written;
    levels.by1 = ScaleTriggerLevel(written.by1);
    levels.by2 = ScaleTriggerLevel(written.by2);
    return levels;
}

// The program's one input buffer: a short report overwrites only its own
// bytes and leaves the rest of the previous one. Cleared when a run starts.
class ReportBuffer
{
public:
    void Clear() { std::fill(m_byData, m_byData + kInputReportSize, 0); }
    // What the report asks for once taken into the buffer; false when idle.
    bool Take(const std::vector<uint8_t>& report, Levels* pLevels)
    {
        std::copy_n(report.begin(), std::min(report.size(), kInputReportSize), m_byData);
        InputLevels levels;
        if (!EvaluateInputReport(m_byData, &levels))
            return false;
        pLevels->by1 = ScaleTriggerLevel(levels.byTrigger1);
        pLevels->by2 = ScaleTriggerLevel(levels.byTrigger2);
        pLevels->byMain = levels.byMainLevel;
        return true;
    }

private:
    BYTE m_byData[kInputReportSize] = {};
};

Levels WrittenLevels(const std::vector<uint8_t>& report)
{
    Levels levels;
    levels.by1 = report[2];
    levels.by2 = report[3];
    levels.byMain = report[4];
    return levels;
}

bool IsSuccessfulRead(const LogEntry& e)
{
    return e.Is("hid_read") && e.Number("result") > 0 && !e.Field("report").empty();
}

bool IsFailedRead(const LogEntry& e)
{
    return e.Is("hid_read") && e.Number("result", 0) < 0;
}

bool IsOpened(const LogEntry& e)
{
    return e.Is("hid_open", "result", "ok");
}

bool IsPadLost(const LogEntry& e)
{
    return e.Is("XInputGetState") && e.Field("result") != "ok";
}

bool IsPadActive(const LogEntry& state)
{
    XINPUT_GAMEPAD gamepad = {};
    gamepad.bLeftTrigger = static_cast<BYTE>(state.Number("lt", 0));
    gamepad.bRightTrigger = static_cast<BYTE>(state.Number("rt", 0));
    gamepad.wButtons = static_cast<WORD>(state.Number("buttons", 0));
    return IsGamepadActive(gamepad);
}

class Judge
{
public:
    Judge(const SessionLog& log, const SessionFacts& facts) : m_log(log), m_e(log.entries)
    {
        for (double dMs : facts.stopsMs)
            m_switches.push_back({dMs, false});
        for (double dMs : facts.startsMs)
            m_switches.push_back({dMs, true});
        std::sort(m_switches.begin(), m_switches.end(),
                  [](const Switch& a, const Switch& b) { return a.dMs < b.dMs; });
        m_dEndMs = m_e.empty() ? 0 : m_e.back().dMs;
    }

    SessionVerdict Run()
    {
        CheckSetup();
        CheckUnreadable();
        CheckIoOnClosed();
        CheckWriteBytes();
        CheckBursts();
        CheckReadsPrompt();
        CheckUnplugs();
        CheckCloseThenExit();
        CheckOpenPacing();
        CheckReconnects();
        CheckPadSettings();
        CheckPadIsGamepad();
        CheckPadOnlyWithoutHid();
        CheckPadPolling();
        CheckPadPickup();
        CheckStops();
        Count();
        return m_verdict;
    }

private:
    struct Switch
    {
        double dMs;
        bool bRunning;
    };

    void Add(SessionFault fault, double dMs, const std::string& strText)
    {
        m_verdict.faults.push_back({fault, dMs, strText});
    }

    // The engine runs from the start until a stop, and again after a start.
    bool Running(double dMs) const
    {
        bool bRunning = true;
        for (const Switch& s : m_switches)
            if (s.dMs <= dMs)
                bRunning = s.bRunning;
        return bRunning;
    }
    double NextStop(double dMs) const
    {
        for (const Switch& s : m_switches)
            if (!s.bRunning && s.dMs > dMs)
                return s.dMs;
        return kNever;
    }
    // Which run of the engine dMs falls in: a new one after each start.
    int RunNumber(double dMs) const
    {
        int nRun = 0;
        for (const Switch& s : m_switches)
            if (s.bRunning && s.dMs <= dMs)
                ++nRun;
        return nRun;
    }

    // The virtual controller must be what the program loaded, or the log
    // says nothing about the program.
    void CheckSetup()
    {
        std::map<std::string, std::string> loads;
        bool bUsesPads = false;
        for (const LogEntry& e : m_e)
        {
            if (e.Is("load"))
            {
                loads[Lower(e.Field("module"))] = e.Field("path");
            }
            bUsesPads = bUsesPads || (e.Is("play") && e.Field("event").compare(0, 3, "pad") == 0);
        }
        if (loads.count("hidapi.dll") == 0)
            m_verdict.setupProblems.push_back("the program did not load the virtual hidapi.dll");
        if (bUsesPads)
        {
            const auto it = loads.find("xinput9_1_0.dll");
            if (it == loads.end() || Lower(it->second).find("system32") == std::string::npos)
                m_verdict.setupProblems.push_back(
                    "the virtual xinput9_1_0.dll was not loaded from the prefix's system folder");
        }
    }

    void CheckUnreadable()
    {
        for (const UnreadableLine& line : m_log.unreadable)
            Add(SessionFault::UnreadableLine, -1,
                Format("log line %d is not a log line: \"%.200s\"", line.nLine, line.strText.c_str()));
    }

    void CheckIoOnClosed()
    {
        for (const LogEntry& e : m_e)
            if (e.Is("io_on_closed"))
                Add(SessionFault::IoOnClosed, e.dMs,
                    Format("%s on device %s after its close", e.Field("call").c_str(), e.Field("dev").c_str()));
    }

    // Every write is a vibration report as the engine builds it from the
    // levels it carries: the rest of its bytes are fixed.
    void CheckWriteBytes()
    {
        for (const LogEntry& e : m_e)
        {
            if (!e.Is("hid_write"))
                continue;
            std::vector<uint8_t> written;
            if (!e.Bytes("report", &written))
            {
                Add(SessionFault::WriteBytes, e.dMs, "vibration report with no readable bytes");
                continue;
            }
            if (written.size() != kVibrationReportSize)
            {
                Add(SessionFault::WriteBytes, e.dMs,
                    Format("vibration report %s: %u bytes, not %u", e.Field("report").c_str(),
                           static_cast<unsigned>(written.size()), static_cast<unsigned>(kVibrationReportSize)));
                continue;
            }
            BYTE byBuilt[kVibrationReportSize] = {};
            const Levels levels = WrittenLevels(written);
            FillVibrationReport(byBuilt, levels.by1, levels.by2, levels.byMain);
            for (size_t i = 0; i < kVibrationReportSize; ++i)
            {
                if (written[i] != byBuilt[i])
                {
                    Add(SessionFault::WriteBytes, e.dMs,
                        Format("vibration report %s: byte %u is %02x, not %02x", e.Field("report").c_str(),
                               static_cast<unsigned>(i),
                               written[i], byBuilt[i]));
                    break;
                }
            }
        }
    }

    // Non-idle reports in a row on one device, and the writes after them
    // until the next non-idle report.
    struct Burst
    {
        std::vector<std::pair<size_t, Levels>> reads;  // entry index, what it asked for
        std::vector<size_t> writes;
        bool bIdleAfter = false;
    };

    // bLogEnds: nothing after the burst ended it but the end of the log.
    void JudgeBurst(const Burst& burst, double dEndMs, bool bLogEnds)
    {
        const LogEntry& first = m_e[burst.reads.front().first];
        const LogEntry& last = m_e[burst.reads.back().first];
        if (burst.writes.size() > burst.reads.size())
            Add(SessionFault::WriteExtra, first.dMs,
                Format("%u vibration reports for %u non-idle reports up to %.3f s: something other than a "
                       "report woke the sender",
                       static_cast<unsigned>(burst.writes.size()), static_cast<unsigned>(burst.reads.size()),
                       last.dMs / 1000));
        std::vector<uint8_t> written;
        bool bWrotePrevious = false;
        Levels previous;
        for (size_t nWrite : burst.writes)
        {
            if (!m_e[nWrite].Bytes("report", &written) || written.size() != kVibrationReportSize)
                continue;  // a fault of its own (CheckWriteBytes)
            const Levels levels = WrittenLevels(written);
            bool bAsked = false;
            const Levels* pLastAsked = nullptr;
            for (const auto& read : burst.reads)
            {
                if (read.first < nWrite)
                {
                    bAsked = bAsked || read.second == levels;
                    pLastAsked = &read.second;
                }
            }
            // The sender writes the scaled levels back into the snapshot, so a
            // wake left by a report that landed while it read the snapshot
            // sends the levels it just wrote scaled once more: the engine's
            // own write-back, not a fault here. A last write so scaled is
            // still the burst's fault (BurstLastWrite).
            bAsked = bAsked || (bWrotePrevious && levels == Rescaled(previous));
            bWrotePrevious = true;
            previous = levels;
            if (!bAsked)
                Add(SessionFault::WriteUnasked, m_e[nWrite].dMs,
                    Format("vibration report carries %s, which no report before it asked for (last asked: %s)",
                           levels.Text().c_str(),
                           pLastAsked != nullptr ? pLastAsked->Text().c_str() : "nothing"));
        }
        const Levels expected = burst.reads.back().second;
        const size_t nLastRead = burst.reads.back().first;
        size_t nTail = 0;
        for (size_t nWrite : burst.writes)
            if (nWrite > nLastRead)
                nTail = nWrite;
        if (nTail == 0)
        {
            if (dEndMs - last.dMs >= kBurstGapMs)
                Add(SessionFault::BurstUnanswered, last.dMs,
                    Format("no vibration report after the last report of a burst (%s expected)",
                           expected.Text().c_str()));
        }
        // A log read while the program runs may stop just after a report
        // whose write is still on its way: like a missing answer, a last
        // write is judged once the log has gone on past the burst.
        else if (!bLogEnds || dEndMs - last.dMs >= kBurstGapMs)
        {
            if (m_e[nTail].Bytes("report", &written) && written.size() == kVibrationReportSize &&
                WrittenLevels(written) != expected)
                Add(SessionFault::BurstLastWrite, m_e[nTail].dMs,
                    Format("the last vibration report of a burst carries %s, expected %s for the report at %.3f s",
                           WrittenLevels(written).Text().c_str(), expected.Text().c_str(), last.dMs / 1000));
        }
    }

    // The last write of each burst carries its last report's levels; every
    // write carries levels some report of its burst asked for; nothing else
    // writes (an idle report never does).
    void CheckBursts()
    {
        ReportBuffer buffer;
        int nRun = 0;
        std::map<long, Burst> bursts;
        auto end = [&](long nDev, double dMs, bool bLogEnds) {
            const auto it = bursts.find(nDev);
            if (it == bursts.end())
                return;
            JudgeBurst(it->second, dMs, bLogEnds);
            bursts.erase(it);
        };
        for (size_t i = 0; i < m_e.size(); ++i)
        {
            const LogEntry& e = m_e[i];
            const long nDev = e.Number("dev");
            if (RunNumber(e.dMs) != nRun)
            {
                nRun = RunNumber(e.dMs);
                buffer.Clear();
            }
            std::vector<uint8_t> report;
            if (IsSuccessfulRead(e) && e.Bytes("report", &report))
            {
                Levels levels;
                const auto it = bursts.find(nDev);
                if (!buffer.Take(report, &levels))
                {
                    if (it != bursts.end())
                        it->second.bIdleAfter = true;
                    continue;
                }
                if (it != bursts.end() &&
                    (it->second.bIdleAfter || e.dMs - m_e[it->second.reads.back().first].dMs >= kBurstGapMs))
                    end(nDev, e.dMs, false);
                bursts[nDev].reads.push_back({i, levels});
            }
            else if (e.Is("hid_close"))
            {
                // Not at a failed read: a write under way then still lands
                // before the close, which waits for it.
                end(nDev, e.dMs, false);
            }
            else if (e.Is("hid_write"))
            {
                const auto it = bursts.find(nDev);
                if (it == bursts.end())
                    Add(SessionFault::WriteWithoutReport, e.dMs,
                        Format("vibration report %s written with no non-idle report before it",
                               e.Field("report").c_str()));
                else
                    it->second.writes.push_back(i);
            }
        }
        while (!bursts.empty())
            end(bursts.begin()->first, m_dEndMs, true);
    }

    // Every report the controller sends while the device is open and the
    // engine runs is read promptly.
    void CheckReadsPrompt()
    {
        std::vector<double> waiting;  // reports sent and not read yet
        auto judge = [&](double dNowMs) {
            if (!waiting.empty() && dNowMs - waiting.front() > kReadWaitMs)
            {
                Add(SessionFault::ReportUnread, waiting.front(),
                    Format("a report the controller sent was not read within %.1f s", kReadWaitMs / 1000));
                waiting.clear();
            }
        };
        for (const LogEntry& e : m_e)
        {
            if (!Running(e.dMs))
            {
                // Stopped: reports then are nobody's to read.
                waiting.clear();
                continue;
            }
            judge(e.dMs);
            if (e.IsPlay("report") && e.Field("dropped") != "1")
                waiting.push_back(e.dMs);
            else if (e.Is("hid_read") && e.Number("result") > 0)
            {
                if (!waiting.empty())
                    waiting.erase(waiting.begin());
            }
            else if (e.Is("hid_close") || e.IsPlay("unplug") || IsFailedRead(e))
                waiting.clear();
        }
        if (Running(m_dEndMs))
            judge(m_dEndMs);
    }

    // An unplug fails the pending read and closes the device at once.
    void CheckUnplugs()
    {
        std::set<long> open;
        for (size_t i = 0; i < m_e.size(); ++i)
        {
            const LogEntry& e = m_e[i];
            if (IsOpened(e))
                open.insert(e.Number("dev"));
            else if (e.Is("hid_close"))
                open.erase(e.Number("dev"));
            else if (e.IsPlay("unplug") && Running(e.dMs))
            {
                for (long nDev : open)
                {
                    const LogEntry* pClosed = nullptr;
                    for (size_t j = i + 1; j < m_e.size() && pClosed == nullptr; ++j)
                        if (m_e[j].Is("hid_close") && m_e[j].Number("dev") == nDev)
                            pClosed = &m_e[j];
                    if (pClosed == nullptr || pClosed->dMs - e.dMs > kCloseLateMs)
                        Add(SessionFault::UnplugNotClosed, e.dMs,
                            Format("unplugged, but device %ld was not closed within %.1f s", nDev,
                                   kCloseLateMs / 1000));
                }
            }
        }
    }

    // Every close is followed by hid_exit before the next open. A close
    // just before the log's end may still be waiting for its hid_exit.
    void CheckCloseThenExit()
    {
        for (size_t i = 0; i < m_e.size(); ++i)
        {
            if (!m_e[i].Is("hid_close"))
                continue;
            bool bExited = false, bReopened = false;
            for (size_t j = i + 1; j < m_e.size() && !bExited && !bReopened; ++j)
            {
                bExited = m_e[j].Is("hid_exit");
                bReopened = m_e[j].Is("hid_open");
            }
            if (bReopened)
                Add(SessionFault::LibraryNotShutDown, m_e[i].dMs,
                    Format("device %s closed, but the library was not shut down before the next open",
                           m_e[i].Field("dev").c_str()));
            else if (!bExited && m_dEndMs - m_e[i].dMs > kCloseLateMs)
                Add(SessionFault::LibraryNotShutDown, m_e[i].dMs,
                    Format("device %s closed, but the library was never shut down", m_e[i].Field("dev").c_str()));
        }
    }

    // After a loss (a closed device or a pad gone) and after an attempt
    // that found nothing, the engine pauses a second and looks again: never
    // sooner, and not much later.
    void CheckOpenPacing()
    {
        const LogEntry* pLast = nullptr;  // the last open attempt or loss
        const LogEntry* pDue = nullptr;   // the last loss or fruitless attempt: a look is due after it
        long nDrivenPad = -1;
        int nRun = 0;
        auto what = [](const LogEntry* p) { return p->Is("hid_open") ? "attempt" : "loss"; };
        for (const LogEntry& e : m_e)
        {
            if (!Running(e.dMs))
                continue;
            if (RunNumber(e.dMs) != nRun)
            {
                // A new run looks at once.
                nRun = RunNumber(e.dMs);
                pLast = pDue = nullptr;
                nDrivenPad = -1;
            }
            if (e.Is("hid_open"))
            {
                if (pLast != nullptr && e.dMs - pLast->dMs < kReconnectPauseMinMs)
                    Add(SessionFault::OpenTooSoon, e.dMs,
                        Format("hid_open only %.2f s after the previous %s (once a second expected)",
                               (e.dMs - pLast->dMs) / 1000, what(pLast)));
                if (pDue != nullptr && e.dMs - pDue->dMs > kReconnectPauseMaxMs)
                    Add(SessionFault::OpenTooLate, e.dMs,
                        Format("hid_open %.2f s after the previous %s (once a second expected)",
                               (e.dMs - pDue->dMs) / 1000, what(pDue)));
                pLast = &e;
                pDue = IsOpened(e) ? nullptr : &e;
                nDrivenPad = -1;
            }
            else if (e.Is("hid_close"))
                pLast = pDue = &e;
            else if (e.Is("XInputSetState"))
            {
                nDrivenPad = e.Number("pad");
                pDue = nullptr;
            }
            else if (IsPadLost(e) && e.Number("pad") == nDrivenPad)
            {
                pLast = pDue = &e;
                nDrivenPad = -1;
            }
        }
        // Only a log that goes on long enough, with the engine running, can tell.
        if (pDue != nullptr && std::min(m_dEndMs, NextStop(pDue->dMs)) - pDue->dMs > kReconnectPauseMaxMs)
            Add(SessionFault::OpenTooLate, pDue->dMs,
                Format("not looked for again within %.1f s of this %s", kReconnectPauseMaxMs / 1000, what(pDue)));
    }

    // A controller plugged back in is opened again within about a second.
    void CheckReconnects()
    {
        bool bUnplugged = false;
        for (size_t i = 0; i < m_e.size(); ++i)
        {
            const LogEntry& e = m_e[i];
            if (e.IsPlay("unplug"))
                bUnplugged = true;
            if (!e.IsPlay("plug") || !bUnplugged)
                continue;
            bUnplugged = false;
            const double dStopMs = NextStop(e.dMs);
            if (!Running(e.dMs) || dStopMs - e.dMs < kReconnectPauseMaxMs + 500)
                continue;
            size_t nOpened = i + 1;
            while (nOpened < m_e.size() && !IsOpened(m_e[nOpened]))
                ++nOpened;
            if (nOpened == m_e.size() || m_e[nOpened].dMs > dStopMs)
            {
                // Only a log that goes on long enough can tell.
                if (std::min(m_dEndMs, dStopMs) - e.dMs > kReconnectPauseMaxMs)
                    Add(SessionFault::ReconnectLate, e.dMs, "plugged back in, but never opened again");
                continue;
            }
            // The engine looks again a second after its last loss or XInput poll.
            double dFreeMs = e.dMs;
            for (size_t j = 0; j < nOpened; ++j)
                if (m_e[j].Is("hid_close") || m_e[j].Is("XInputGetState"))
                    dFreeMs = std::max(dFreeMs, m_e[j].dMs);
            if (m_e[nOpened].dMs - dFreeMs > kReconnectPauseMaxMs)
                Add(SessionFault::ReconnectLate, e.dMs,
                    Format("plugged back in, opened only at %.3f s", m_e[nOpened].dMs / 1000));
        }
    }

    // Each motor setting is all or nothing, and answers the state read just
    // before it. Once the run is stopped one more setting may turn the pad
    // off; CheckStops judges that one.
    void CheckPadSettings()
    {
        std::map<long, const LogEntry*> states;
        std::map<long, bool> answered;
        for (const LogEntry& e : m_e)
        {
            const long nPad = e.Number("pad");
            if (e.Is("XInputGetState"))
            {
                states[nPad] = &e;
                answered[nPad] = false;
                continue;
            }
            if (!e.Is("XInputSetState"))
                continue;
            const long nLeft = e.Number("left"), nRight = e.Number("right");
            if (nLeft != nRight || (nLeft != 0 && nLeft != kPadMotorFull))
            {
                Add(SessionFault::PadMotorsMixed, e.dMs,
                    Format("pad %ld motors set to %ld and %ld: not both off or both full", nPad, nLeft, nRight));
                continue;
            }
            const LogEntry* pState = states[nPad];
            if (pState == nullptr || pState->Field("result") != "ok")
            {
                Add(SessionFault::PadNotConnected, e.dMs,
                    Format("motors of pad %ld set while the pad was not connected", nPad));
                continue;
            }
            if (answered[nPad])
            {
                if (Running(e.dMs))
                    Add(SessionFault::PadUnpolledSetting, e.dMs,
                        Format("pad %ld set again without its state read in between", nPad));
                continue;
            }
            answered[nPad] = true;
            const bool bActive = IsPadActive(*pState);
            if ((nLeft == kPadMotorFull) != bActive)
                Add(SessionFault::PadWrongState, e.dMs,
                    Format("pad %ld motors %s, but its state (lt=%s rt=%s buttons=%s) asks for %s", nPad,
                           nLeft != 0 ? "on" : "off", pState->Field("lt").c_str(), pState->Field("rt").c_str(),
                           pState->Field("buttons").c_str(), bActive ? "on" : "off"));
        }
    }

    // Only a pad that says it is a gamepad is driven.
    void CheckPadIsGamepad()
    {
        std::map<long, long> subtypes;
        for (const LogEntry& e : m_e)
        {
            if (e.IsPlay("pad-connect"))
                subtypes[e.Number("pad")] = e.Number("subtype", kGamepadSubtype);
            else if (e.Is("XInputSetState"))
            {
                const auto it = subtypes.find(e.Number("pad"));
                if (it != subtypes.end() && it->second != kGamepadSubtype)
                    Add(SessionFault::PadNotGamepad, e.dMs,
                        Format("pad %ld driven, but it is not a gamepad (subtype %ld)", it->first, it->second));
            }
        }
    }

    // A pad is driven only when the HID device is not open, and only after
    // a pass has tried to open it first.
    void CheckPadOnlyWithoutHid()
    {
        std::set<long> open;
        bool bHidTried = false;
        bool bDriving = false;
        int nRun = 0;
        for (const LogEntry& e : m_e)
        {
            if (RunNumber(e.dMs) != nRun)
            {
                nRun = RunNumber(e.dMs);
                bHidTried = false;
                bDriving = false;
            }
            if (e.Is("hid_open"))
            {
                bHidTried = true;
                if (IsOpened(e))
                {
                    open.insert(e.Number("dev"));
                    bDriving = false;
                }
            }
            else if (e.Is("hid_close"))
            {
                open.erase(e.Number("dev"));
                bHidTried = false;
            }
            else if (IsPadLost(e) && bDriving)
            {
                bHidTried = false;
                bDriving = false;
            }
            else if (e.Is("XInputSetState") && Running(e.dMs))
            {
                if (!open.empty())
                    Add(SessionFault::PadWhileHidOpen, e.dMs,
                        Format("pad %s driven while device %ld is open", e.Field("pad").c_str(), *open.begin()));
                else if (!bDriving && !bHidTried)
                    Add(SessionFault::PadWhileHidOpen, e.dMs,
                        Format("pad %s driven without trying the HID device first", e.Field("pad").c_str()));
                bDriving = true;
            }
        }
    }

    // Runs of motor settings of one pad while the engine runs, with no loss
    // in between.
    std::vector<std::vector<const LogEntry*>> DriveRuns() const
    {
        std::vector<std::vector<const LogEntry*>> runs;
        std::map<long, std::vector<const LogEntry*>> current;
        auto close = [&](long nPad) {
            if (!current[nPad].empty())
                runs.push_back(current[nPad]);
            current.erase(nPad);
        };
        int nRun = 0;
        for (const LogEntry& e : m_e)
        {
            const bool bNewRun = RunNumber(e.dMs) != nRun;
            nRun = RunNumber(e.dMs);
            if (IsOpened(e) || bNewRun || !Running(e.dMs))
            {
                while (!current.empty())
                    close(current.begin()->first);
            }
            if (!Running(e.dMs))
                continue;
            if (e.Is("XInputSetState"))
                current[e.Number("pad")].push_back(&e);
            else if (IsPadLost(e))
                close(e.Number("pad"));
        }
        while (!current.empty())
            close(current.begin()->first);
        return runs;
    }

    void CheckPadPolling()
    {
        for (const auto& run : DriveRuns())
        {
            if (run.size() < 2)
                continue;
            double dMaxGapMs = 0;
            for (size_t i = 1; i < run.size(); ++i)
                dMaxGapMs = std::max(dMaxGapMs, run[i]->dMs - run[i - 1]->dMs);
            const double dMeanMs = (run.back()->dMs - run.front()->dMs) / static_cast<double>(run.size() - 1);
            const long nPad = run.front()->Number("pad");
            if (dMeanMs < kPadPollMeanMinMs || dMeanMs > kPadPollMeanMaxMs)
                Add(SessionFault::PadPollRate, run.front()->dMs,
                    Format("pad %ld polled every %.0f ms on average (every 100 ms expected)", nPad, dMeanMs));
            if (dMaxGapMs > kPollGapMaxMs)
                Add(SessionFault::PadLeftAlone, run.front()->dMs,
                    Format("pad %ld left alone for %.2f s while driven", nPad, dMaxGapMs / 1000));
        }
    }

    // With no HID device, a gamepad that connects (the only one) is driven
    // soon after the engine is free to look.
    void CheckPadPickup()
    {
        bool bHidPlugged = false;
        std::set<long> pads;
        for (size_t i = 0; i < m_e.size(); ++i)
        {
            const LogEntry& e = m_e[i];
            if (e.IsPlay("plug"))
                bHidPlugged = true;
            else if (e.IsPlay("unplug"))
                bHidPlugged = false;
            else if (e.IsPlay("pad-leave"))
                pads.erase(e.Number("pad"));
            else if (e.IsPlay("pad-connect") && e.Number("subtype", kGamepadSubtype) == kGamepadSubtype)
            {
                const long nPad = e.Number("pad");
                pads.insert(nPad);
                if (bHidPlugged || pads.size() > 1 || !Running(e.dMs))
                    continue;
                // Not before the engine's first look, nor before the pause
                // after the last loss.
                double dReadyMs = e.dMs;
                bool bLooked = false;
                for (size_t j = 0; j < m_e.size(); ++j)
                {
                    if (m_e[j].Is("hid_open") && !bLooked)
                    {
                        dReadyMs = std::max(dReadyMs, m_e[j].dMs);
                        bLooked = true;
                    }
                    if (j < i && m_e[j].Is("hid_close"))
                        dReadyMs = std::max(dReadyMs, m_e[j].dMs);
                }
                const double dDeadlineMs = dReadyMs + kPadPickupLateMs;
                if (!bLooked || dDeadlineMs > NextStop(e.dMs) || dDeadlineMs > m_dEndMs)
                    continue;
                bool bInterrupted = false, bDriven = false;
                for (size_t j = i + 1; j < m_e.size() && m_e[j].dMs <= dDeadlineMs; ++j)
                {
                    bInterrupted = bInterrupted || m_e[j].IsPlay("pad-leave") || m_e[j].IsPlay("plug");
                    bDriven = bDriven || (m_e[j].Is("XInputSetState") && m_e[j].Number("pad") == nPad);
                }
                if (!bInterrupted && !bDriven)
                    Add(SessionFault::PadNotPickedUp, e.dMs,
                        Format("pad %ld connected with no HID device, but was not driven within %.1f s", nPad,
                               kPadPickupLateMs / 1000));
            }
        }
    }

    // After Stop the device is closed, and then nothing is read, written or
    // opened until Start. A pad driven at Stop gets its motors turned off
    // once: at most one poll that was under way, then one setting to zero.
    void CheckStops()
    {
        for (const Switch& stop : m_switches)
        {
            if (stop.bRunning)
                continue;
            double dSpanEndMs = kNever;
            for (const Switch& s : m_switches)
                if (s.bRunning && s.dMs > stop.dMs)
                    dSpanEndMs = std::min(dSpanEndMs, s.dMs);
            CheckStopSpan(stop.dMs, dSpanEndMs);
        }
    }

    void CheckStopSpan(double dStopMs, double dSpanEndMs)
    {
        std::set<long> open;
        std::map<long, const LogEntry*> lastSetting;  // per pad, up to the span's end
        std::map<long, int> polls, unpolled;
        std::map<long, bool> answered;
        bool bClosed = false;
        const LogEntry* pLastClose = nullptr;  // in the span
        bool bExitedAfterClose = false;
        for (const LogEntry& e : m_e)
        {
            if (e.dMs >= dSpanEndMs)
                break;
            const bool bInSpan = e.dMs >= dStopMs;
            const long nPad = e.Number("pad");
            if (bInSpan && !bClosed && open.empty())
                bClosed = true;
            if (IsOpened(e))
                open.insert(e.Number("dev"));
            else if (e.Is("hid_close"))
            {
                open.erase(e.Number("dev"));
                if (bInSpan)
                {
                    pLastClose = &e;
                    bExitedAfterClose = false;
                }
            }
            else if (e.Is("hid_exit"))
                bExitedAfterClose = true;
            else if (e.Is("XInputGetState"))
            {
                answered[nPad] = false;
                if (IsPadLost(e))
                    lastSetting.erase(nPad);
                if (bInSpan && ++polls[nPad] == 2)
                    Add(SessionFault::PadAfterStop, e.dMs,
                        Format("pad %ld still polled after Stop at %.3f s", nPad, dStopMs / 1000));
            }
            else if (e.Is("XInputSetState"))
            {
                lastSetting[nPad] = &e;
                if (bInSpan && answered[nPad])
                {
                    if (++unpolled[nPad] > 1 || e.Number("left") != 0 || e.Number("right") != 0)
                        Add(SessionFault::PadAfterStop, e.dMs,
                            Format("pad %ld set to %s/%s after Stop at %.3f s: only one setting to 0/0 expected",
                                   nPad, e.Field("left").c_str(), e.Field("right").c_str(), dStopMs / 1000));
                }
                answered[nPad] = true;
            }
            if (bInSpan && bClosed && (e.Is("hid_read") || e.Is("hid_write") || e.Is("hid_open")))
                Add(SessionFault::IoAfterStop, e.dMs,
                    Format("%s after Stop at %.3f s closed the device", e.strEvent.c_str(), dStopMs / 1000));
        }
        // The program has stopped or ended here: no more time to wait for it.
        if (pLastClose != nullptr && !bExitedAfterClose)
            Add(SessionFault::LibraryNotShutDown, pLastClose->dMs,
                Format("after Stop at %.3f s device %s was closed, but the library was not shut down", dStopMs / 1000,
                       pLastClose->Field("dev").c_str()));
        for (long nDev : open)
            Add(SessionFault::OpenAfterStop, dStopMs,
                Format("device %ld was still open after Stop at %.3f s", nDev, dStopMs / 1000));
        for (const auto& setting : lastSetting)
            if (setting.second->Number("left") != 0 || setting.second->Number("right") != 0)
                Add(SessionFault::PadLeftRunning, dStopMs,
                    Format("pad %ld left with its motors on after Stop at %.3f s", setting.first, dStopMs / 1000));
    }

    void Count()
    {
        SessionCounts& c = m_verdict.counts;
        int nOpens = 0;
        for (const LogEntry& e : m_e)
        {
            if (e.IsPlay("report"))
            {
                ++c.nReports;
                c.nDropped += e.Field("dropped") == "1";
            }
            c.nRead += IsSuccessfulRead(e);
            c.nWrites += e.Is("hid_write");
            c.nPadSettings += e.Is("XInputSetState");
            nOpens += IsOpened(e);
        }
        c.nReconnects = std::max(0, nOpens - 1);
    }

    const SessionLog& m_log;
    const std::vector<LogEntry>& m_e;
    std::vector<Switch> m_switches;
    double m_dEndMs = 0;
    SessionVerdict m_verdict;
};
}  // namespace

const char* SessionFaultName(SessionFault fault)
{
    for (const auto& name : kFaultNames)
        if (name.fault == fault)
            return name.pszName;
    return "unknown";
}

bool SessionVerdict::Names(SessionFault fault) const
{
    return std::any_of(faults.begin(), faults.end(), [&](const SessionFaultFound& f) { return f.fault == fault; });
}

SessionVerdict JudgeSession(const SessionLog& log, const SessionFacts& facts)
{
    return Judge(log, facts).Run();
}

std::string DescribeFaults(const SessionVerdict& verdict)
{
    std::string strText;
    for (const std::string& strProblem : verdict.setupProblems)
        strText += "setup: " + strProblem + "\n";
    for (const SessionFaultFound& f : verdict.faults)
    {
        strText += SessionFaultName(f.fault);
        strText += f.dMs >= 0 ? Format(" %.3f s: ", f.dMs / 1000) : std::string(": ");
        strText += f.strText + "\n";
    }
    return strText;
}
