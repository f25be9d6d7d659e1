/*
 * Reads the parsed log once, front to back, and works out what each entry means from those before
 * it. Reader holds the running state, such as open devices, bursts going on, reports not yet read
 * and pads being driven; Take updates that state and hands each entry to the method for its kind.
 * Those methods append to the timeline's vectors and link items by index, and later entries fill
 * in earlier items, so the entries must come in log order. The small queries at the top answer
 * from the stop and start times, which Reader sorts first.
 */
#include "session_timeline.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

// The engine's own rules: which report asks for what and when a pad's
// motors go on. Its timings are not taken from it: those are what the judge
// measures the program against.
#include "reports.h"
#include "timing_bounds.h"
#include "xinput_fallback.h"

bool SessionTimeline::Running(double dMs) const
{
    // The last match wins, so both lists must be in ascending order. With a stop at 5000 and a
    // start at 8000, 6000 is stopped and 8000 is running again. A start at the very moment of a
    // stop does not undo it, and before the first stop the program counts as running.
    double dLastStopMs = -kNever, dLastStartMs = -kNever;
    for (double d : stopsMs)
        if (d <= dMs)
            dLastStopMs = d;
    for (double d : startsMs)
        if (d <= dMs)
            dLastStartMs = d;
    return dLastStopMs == -kNever || dLastStartMs > dLastStopMs;
}

double SessionTimeline::NextStop(double dMs) const
{
    // Strictly later: a stop at exactly dMs is not its own next stop. The binary search needs the
    // sorted list.
    const auto it = std::upper_bound(stopsMs.begin(), stopsMs.end(), dMs);
    return it == stopsMs.end() ? kNever : *it;
}

double SessionTimeline::NextStart(double dMs) const
{
    const auto it = std::upper_bound(startsMs.begin(), startsMs.end(), dMs);
    return it == startsMs.end() ? kNever : *it;
}

size_t SessionTimeline::FirstAtOrAfter(double dMs) const
{
    // Returns the number of entries when none is late enough, so check the result before using it
    // as an index.
    for (size_t i = 0; i < pEntries->size(); ++i)
        if ((*pEntries)[i].dMs >= dMs)
            return i;
    return pEntries->size();
}

namespace
{
std::string Lower(std::string strText)
{
    // tolower is undefined for a negative char, hence the step through unsigned char.
    for (char& ch : strText)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return strText;
}

bool IsPadActive(const LogEntry& state)
{
    // Fields missing from the entry count as zero, that is as let go. The same engine function
    // then decides for played inputs and for states the program read.
    XINPUT_GAMEPAD gamepad = {};
    gamepad.bLeftTrigger = static_cast<BYTE>(state.Number("lt", 0));
    gamepad.bRightTrigger = static_cast<BYTE>(state.Number("rt", 0));
    gamepad.wButtons = static_cast<WORD>(state.Number("buttons", 0));
    return IsGamepadActive(gamepad);
}

// The one pass: what each entry means given what came before it.
class Reader
{
public:
    Reader(const ParsedLog& log, const SessionFacts& facts)
    {
        // Only a pointer to the entries is kept, here and in the finished timeline.
        m_t.pEntries = &log.entries;
        m_t.stopsMs = facts.stopsMs;
        m_t.startsMs = facts.startsMs;
        // The times may arrive in any order, but Running, NextStop, NextStart and the run count in
        // Take all rely on ascending ones.
        std::sort(m_t.stopsMs.begin(), m_t.stopsMs.end());
        std::sort(m_t.startsMs.begin(), m_t.startsMs.end());
        m_t.dEndMs = log.entries.empty() ? 0 : log.entries.back().dMs;
    }

    SessionTimeline Read()
    {
        const std::vector<LogEntry>& entries = *m_t.pEntries;
        for (size_t i = 0; i < entries.size(); ++i)
            Take(i, entries[i]);
        // Bursts that nothing ended are cut off by the log itself; bLogEnds tells them apart from
        // bursts that a later report or a close ended.
        for (const auto& open : m_openBursts)
        {
            m_t.bursts[open.second].dEndMs = m_t.dEndMs;
            m_t.bursts[open.second].bLogEnds = true;
        }
        ReleaseWaiting();
        return m_t;
    }

private:
    void Take(size_t i, const LogEntry& e)
    {
        // The moment is taken before the entry has its effect: at a hid_open, nOpenDev does not
        // yet count the device being opened. With several devices open it is the lowest number, as
        // the set is ordered.
        Moment moment;
        moment.bRunning = m_t.Running(e.dMs);
        // The run number is the count of starts up to and including this time. With one start at
        // 8000, an entry at 7999 is in run 0 and one at 8000 in run 1.
        moment.nRun =
            static_cast<int>(std::upper_bound(m_t.startsMs.begin(), m_t.startsMs.end(), e.dMs) - m_t.startsMs.begin());
        moment.nOpenDev = m_open.empty() ? -1 : *m_open.begin();
        if (moment.nRun != m_nRun)
        {
            // A new run starts with a clear input buffer and drives nothing.
            m_nRun = moment.nRun;
            std::fill(m_byBuffer, m_byBuffer + kInputReportSize, 0);
            m_driving.clear();
        }
        if (!moment.bRunning)
        {
            // Stopped: reports then are nobody's to read, and no pad is driven.
            ReleaseWaiting();
            m_driving.clear();
        }
        // Added for every entry, also those no branch below handles, so that moments and entries
        // share the same index.
        m_t.moments.push_back(moment);

        if (e.Is("load"))
            m_t.loads[Lower(e.Field("module"))] = Lower(e.Field("path"));
        else if (e.Is("play"))
            TakePlay(i, e, moment);
        else if (e.Is("hid_open"))
            TakeOpen(i, e, moment);
        else if (e.Is("hid_close"))
            TakeClose(i, e, moment);
        else if (e.Is("hid_exit"))
        {
            // The exit belongs to the span closed last. An open in between clears m_nClosedSpan,
            // so a late hid_exit is not credited to the earlier close.
            if (m_nClosedSpan >= 0)
                m_t.spans[m_nClosedSpan].dExitMs = e.dMs;
            m_nClosedSpan = -1;
        }
        else if (e.Is("hid_read"))
            TakeRead(i, e, moment);
        else if (e.Is("hid_write"))
            TakeWrite(i, e);
        else if (e.Is("XInputGetState"))
            TakeReading(i, e, moment);
        else if (e.Is("XInputSetState"))
            TakeSetting(i, e, moment);
        // Updated only after the entry is handled. When the first entry after a stop releases the
        // waiting reports, this still holds the last moment of the run before it.
        if (moment.bRunning)
            m_dLastRunningMs = e.dMs;
    }

    void TakePlay(size_t i, const LogEntry& e, const Moment& moment)
    {
        const std::string strWhat = e.Field("event");
        // Matches "pad", "pad-connect" and "pad-leave" alike.
        m_t.bUsesPads = m_t.bUsesPads || strWhat.compare(0, 3, "pad") == 0;
        const bool bDropped = e.Field("dropped") == "1";
        m_t.nPlayedReports += strWhat == "report";
        m_t.nDroppedReports += strWhat == "report" && bDropped;
        if (strWhat == "report" && bDropped)
            m_t.droppedReports.push_back(i);
        if (strWhat == "report" && moment.bRunning && !bDropped)
        {
            // The index is taken before the push, so it names the delivery added on the next line.
            // That delivery starts with a wait of zero length, which a read or a release extends.
            m_waiting.push_back(m_t.deliveries.size());
            m_t.deliveries.push_back({e.dMs, e.dMs});
        }
        else if (strWhat == "unplug")
        {
            m_bHidPlugged = false;
            m_bUnplugged = true;
            ReleaseWaiting(e.dMs);
            if (moment.bRunning)
                m_t.unplugs.push_back(i);
        }
        else if (strWhat == "plug")
        {
            m_bHidPlugged = true;
            // The flag tells a controller plugged back in from one plugged in for the first time;
            // it must be stored before it is cleared.
            m_t.plugs.push_back({i, e.dMs, m_bUnplugged});
            m_bUnplugged = false;
            Interrupt(e.dMs);
        }
        else if (strWhat == "pad-connect")
        {
            const long nPad = e.Number("pad");
            // A connect event without a subtype counts as a gamepad. Other kinds are still
            // recorded as input, but get no PadConnect.
            const long nSubtype = e.Number("subtype", XINPUT_DEVSUBTYPE_GAMEPAD);
            m_subtypes[nPad] = nSubtype;
            TakePadInput(i, e);
            if (nSubtype != XINPUT_DEVSUBTYPE_GAMEPAD)
                return;
            m_gamepads.insert(nPad);
            PadConnect connect;
            connect.nEntry = i;
            connect.dMs = e.dMs;
            connect.nPad = nPad;
            connect.bHidPlugged = m_bHidPlugged;
            // The pad was inserted just above, so the count includes it: the first gamepad gives
            // 1.
            connect.nGamepads = m_gamepads.size();
            m_t.connects.push_back(connect);
        }
        else if (strWhat == "pad")
            TakePadInput(i, e);
        else if (strWhat == "pad-leave")
        {
            m_gamepads.erase(e.Number("pad"));
            Interrupt(e.dMs);
        }
    }

    void TakeOpen(size_t i, const LogEntry& e, const Moment& moment)
    {
        m_t.hidIo.push_back(i);
        const bool bOpened = e.Field("result") == "ok";
        // A closed span still remembered here has seen no hid_exit. The attempt alone marks it,
        // even if the open fails.
        if (m_nClosedSpan >= 0)
            m_t.spans[m_nClosedSpan].bReopenedFirst = true;
        m_nClosedSpan = -1;
        if (moment.bRunning)
        {
            // Looking for the controller is leaving XInput mode.
            m_driving.clear();
            Step(bOpened ? EngineStep::Found : EngineStep::FoundNothing, i, e, moment);
        }
        if (!bOpened)
            return;
        const long nDev = e.Number("dev");
        // An open for a device that is already open starts no second span; the first one goes on.
        if (!m_open.insert(nDev).second)
            return;
        OpenSpan span;
        span.nDev = nDev;
        span.nOpen = i;
        span.dOpenMs = e.dMs;
        m_spanOf[nDev] = static_cast<int>(m_t.spans.size());
        m_t.spans.push_back(span);
    }

    void TakeClose(size_t i, const LogEntry& e, const Moment& moment)
    {
        const long nDev = e.Number("dev");
        // Not at a failed read: a write under way then still lands before
        // the close, which waits for it.
        const auto burst = m_openBursts.find(nDev);
        if (burst != m_openBursts.end())
        {
            m_t.bursts[burst->second].dEndMs = e.dMs;
            m_openBursts.erase(burst);
        }
        ReleaseWaiting(e.dMs);
        // A close while stopped is part of stopping and no loss, so it makes no step.
        if (moment.bRunning)
            Step(EngineStep::DeviceLost, i, e, moment);
        m_nClosedSpan = -1;
        // Opening adds the device to m_open and m_spanOf together, so past this check the span
        // lookup below always finds a valid index.
        if (m_open.erase(nDev) == 0)
            return;
        OpenSpan& span = m_t.spans[m_spanOf[nDev]];
        span.nClose = i;
        span.dCloseMs = e.dMs;
        m_nClosedSpan = m_spanOf[nDev];
    }

    void TakeRead(size_t i, const LogEntry& e, const Moment& moment)
    {
        m_t.hidIo.push_back(i);
        const long nResult = e.Number("result", 0);
        if (nResult < 0)
            ReleaseWaiting(e.dMs);
        else if (nResult > 0 && moment.bRunning && !m_waiting.empty())
        {
            // Each successful read is matched with the oldest waiting report, first in, first out.
            m_t.deliveries[m_waiting.front()].dWaitEndMs = e.dMs;
            m_waiting.erase(m_waiting.begin());
        }
        std::vector<uint8_t> report;
        if (nResult <= 0 || !e.Bytes("report", &report))
            return;
        // The program's one input buffer: a short report overwrites only its
        // own bytes and leaves the rest of the previous one.
        std::copy_n(report.begin(), std::min(report.size(), kInputReportSize), m_byBuffer);
        ReportRead read;
        read.nEntry = i;
        read.dMs = e.dMs;
        read.nDev = e.Number("dev");
        read.buffer.assign(m_byBuffer, m_byBuffer + kInputReportSize);
        InputLevels levels;
        read.bIdle = !EvaluateInputReport(m_byBuffer, &levels);
        const int nRead = static_cast<int>(m_t.reads.size());
        m_lastReadOf[read.nDev] = nRead;
        const auto it = m_openBursts.find(read.nDev);
        if (read.bIdle)
        {
            // An idle report does not end the burst at once: writes after it still belong to that
            // burst. The mark only makes the next report that asks for something start a new one.
            if (it != m_openBursts.end())
                m_idleAfter.insert(it->second);
            m_t.reads.push_back(read);
            return;
        }
        read.asked = AskedBy(levels);
        if (it != m_openBursts.end())
        {
            Burst& burst = m_t.bursts[it->second];
            // The gap is measured from the burst's last report, not its first, and a gap of
            // exactly kBurstGapMs already splits. A burst gets its first report as soon as it is
            // created, so back() is valid.
            if (m_idleAfter.count(it->second) != 0 || e.dMs - m_t.reads[burst.reads.back()].dMs >= kBurstGapMs)
            {
                burst.dEndMs = e.dMs;
                m_openBursts.erase(it);
            }
        }
        if (m_openBursts.count(read.nDev) == 0)
        {
            m_openBursts[read.nDev] = static_cast<int>(m_t.bursts.size());
            Burst burst;
            burst.nDev = read.nDev;
            m_t.bursts.push_back(burst);
        }
        read.nBurst = m_openBursts[read.nDev];
        m_t.bursts[read.nBurst].reads.push_back(nRead);
        m_t.reads.push_back(read);
    }

    void TakeWrite(size_t i, const LogEntry& e)
    {
        m_t.hidIo.push_back(i);
        Write write;
        write.nEntry = i;
        write.dMs = e.dMs;
        write.nDev = e.Number("dev");
        write.bBytes = e.Bytes("report", &write.bytes);
        write.bSized = write.bBytes && write.bytes.size() == kVibrationReportSize;
        // Whether the two main bytes agree is the write-bytes rule's to say.
        if (write.bSized)
            ReadLevels(&write.bytes[2], &write.levels);
        const auto read = m_lastReadOf.find(write.nDev);
        // Each further write overwrites the link, so in the end it names the last write before the
        // device's next report. The index is that of the write pushed at the end of this method.
        if (read != m_lastReadOf.end())
            m_t.reads[read->second].nLastWrite = static_cast<int>(m_t.writes.size());
        const auto it = m_openBursts.find(write.nDev);
        if (it != m_openBursts.end())
        {
            write.nBurst = it->second;
            m_t.bursts[it->second].writes.push_back(static_cast<int>(m_t.writes.size()));
        }
        m_t.writes.push_back(write);
    }

    void TakeReading(size_t i, const LogEntry& e, const Moment& moment)
    {
        PadReading reading;
        reading.nEntry = i;
        reading.dMs = e.dMs;
        reading.nPad = e.Number("pad");
        reading.bConnected = e.Field("result") == "ok";
        reading.bActive = reading.bConnected && IsPadActive(e);
        // Failed reads are remembered too, so a later setting is compared with the failure and not
        // with an older good state.
        m_lastReading[reading.nPad] = static_cast<int>(m_t.readings.size());
        m_t.readings.push_back(reading);
        if (reading.bConnected)
            return;
        const auto it = m_driving.find(reading.nPad);
        if (it == m_driving.end())
            return;
        // The reading was already pushed, so its index is the size less one. Only a pad being
        // driven can be lost; for any other, a failed read is just a reading.
        m_t.driveRuns[it->second].nLoss = static_cast<int>(m_t.readings.size()) - 1;
        m_driving.erase(it);
        if (moment.bRunning)
            Step(EngineStep::PadLost, i, e, moment);
    }

    void TakeSetting(size_t i, const LogEntry& e, const Moment& moment)
    {
        PadSetting setting;
        setting.nEntry = i;
        setting.dMs = e.dMs;
        setting.nPad = e.Number("pad");
        setting.nLeft = e.Number("left");
        setting.nRight = e.Number("right");
        const auto subtype = m_subtypes.find(setting.nPad);
        // A pad the log never connected gets subtype -1 and passes as a gamepad, as nothing says
        // otherwise.
        setting.nSubtype = subtype == m_subtypes.end() ? -1 : subtype->second;
        setting.bGamepad = subtype == m_subtypes.end() || subtype->second == XINPUT_DEVSUBTYPE_GAMEPAD;
        const auto reading = m_lastReading.find(setting.nPad);
        const int nSetting = static_cast<int>(m_t.settings.size());
        if (reading != m_lastReading.end())
        {
            setting.nReading = reading->second;
            PadReading& read = m_t.readings[reading->second];
            // Only the first setting after a reading answers it. A second one before the next read
            // gets bAnswers false, though it still points to the same reading.
            setting.bAnswers = read.nAnswer < 0;
            if (setting.bAnswers)
                read.nAnswer = nSetting;
        }
        m_t.settings.push_back(setting);
        const auto input = m_padInputOf.find(setting.nPad);
        if (input != m_padInputOf.end() && m_t.padInputs[input->second].nSetting < 0)
            m_t.padInputs[input->second].nSetting = nSetting;
        // Runs before the check for running, so a setting made while stopped also counts as having
        // driven the pad. Only the first setting after a connect is kept.
        for (PadConnect& connect : m_t.connects)
            if (connect.nPad == setting.nPad && connect.dDrivenMs == kNever)
                connect.dDrivenMs = e.dMs;
        if (!moment.bRunning)
            return;
        if (m_driving.count(setting.nPad) == 0)
        {
            m_driving[setting.nPad] = static_cast<int>(m_t.driveRuns.size());
            DriveRun run;
            run.nPad = setting.nPad;
            m_t.driveRuns.push_back(run);
        }
        // back() is the setting pushed above; the local copy no longer reaches the timeline.
        m_t.settings.back().nDriveRun = m_driving[setting.nPad];
        m_t.driveRuns[m_driving[setting.nPad]].settings.push_back(nSetting);
        Step(EngineStep::Driving, i, e, moment);
    }

    void TakePadInput(size_t i, const LogEntry& e)
    {
        PadInput input;
        input.nEntry = i;
        input.dMs = e.dMs;
        input.nPad = e.Number("pad");
        input.bActive = IsPadActive(e);
        // The newest input replaces the previous one, so a later setting can no longer answer an
        // input that was overtaken.
        m_padInputOf[input.nPad] = static_cast<int>(m_t.padInputs.size());
        m_t.padInputs.push_back(input);
    }

    void Step(EngineStep::Kind kind, size_t i, const LogEntry& e, const Moment& moment)
    {
        m_t.steps.push_back({kind, i, e.dMs, moment.nRun});
    }

    void Interrupt(double dMs)
    {
        // Marks all connects so far that have no interruption yet; one already marked keeps its
        // first time.
        for (PadConnect& connect : m_t.connects)
            if (connect.dInterruptedMs == kNever)
                connect.dInterruptedMs = dMs;
    }

    // The reports still waiting stop waiting: read no more, they were last
    // waited for at dMs, or the last moment the engine ran.
    void ReleaseWaiting(double dMs = -1)
    {
        // A negative dMs means no time was given. The reports stay in deliveries with their end
        // time; only the waiting list is emptied.
        for (size_t n : m_waiting)
            m_t.deliveries[n].dWaitEndMs = dMs >= 0 ? dMs : m_dLastRunningMs;
        m_waiting.clear();
    }

    SessionTimeline m_t;
    // Matches the run number before the first start, so a log without starts never triggers the
    // reset in Take.
    int m_nRun = 0;
    double m_dLastRunningMs = 0;
    BYTE m_byBuffer[kInputReportSize] = {};
    std::set<long> m_open;
    std::map<long, int> m_spanOf;       // open device: its span
    int m_nClosedSpan = -1;             // the last span closed, until hid_exit or hid_open
    std::map<long, int> m_openBursts;   // device: its burst still going on
    std::set<int> m_idleAfter;          // bursts that an idle report followed
    std::vector<size_t> m_waiting;      // deliveries not read yet, oldest first
    std::map<long, int> m_lastReadOf;   // device: its last report read
    std::map<long, int> m_padInputOf;   // pad: its last input
    std::map<long, int> m_lastReading;  // pad: its last reading
    std::map<long, int> m_driving;      // pad: its drive run
    std::map<long, long> m_subtypes;    // pad: as it connected
    std::set<long> m_gamepads;          // connected
    // The controller counts as absent until a plug event is played.
    bool m_bHidPlugged = false;
    bool m_bUnplugged = false;
};
}  // namespace

SessionTimeline ReadTimeline(const ParsedLog& log, const SessionFacts& facts)
{
    // The timeline is returned by value and does not refer to the Reader, but it points into
    // log.entries: the log must outlive it and its entries must not be changed meanwhile.
    return Reader(log, facts).Read();
}
