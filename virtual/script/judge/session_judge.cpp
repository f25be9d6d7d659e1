#include "session_judge.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

// The engine's own rule for how a vibration report is built; how its
// write-back rescales levels and how a burst may end are burst_end.h's. Its
// timings are not taken from it: those are what the judge measures the
// program against.
#include "burst_end.h"
#include "reports.h"
#include "session_timeline.h"
#include "timing_bounds.h"

namespace
{
// The judge's own bounds, in ms. Wine on a shared machine is noisy: generous,
// but tight enough to tell "once a second" from "never" or "all the time".
const double kReadWaitMs = 1000;       // a report the program has not read by then was missed
const double kCloseLateMs = 1000;      // a failed read closes the device at once
const double kPadPickupLateMs = 1600;  // a new pad is driven within a pass and a pause
const double kPollGapMaxMs = 600;      // a driven pad is never left alone this long
// A plug this close to Stop may fairly wait for the next Start.
const double kReconnectBeforeStopMs = kReconnectPauseMaxMs + 500;

const char* const kFaultNames[] = {
#define QUIVEX_FAULT_NAME(name, text) text,
    QUIVEX_SESSION_FAULTS(QUIVEX_FAULT_NAME)
#undef QUIVEX_FAULT_NAME
};

std::string Format(const char* pszFormat, ...)
{
    char szText[512];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szText, sizeof(szText), pszFormat, args);
    va_end(args);
    return szText;
}

class Rules
{
public:
    Rules(const ParsedLog& log, const SessionTimeline& t) : m_log(log), m_t(t) {}

    SessionVerdict Run()
    {
        Setup();
        Unreadable();
        WriteBytes();
        Bursts();
        ReadsPrompt();
        Unplugs();
        CloseThenExit();
        OpenPacing();
        Reconnects();
        PadSettings();
        PadOnlyWithoutHid();
        PadPolling();
        PadPickup();
        Stops();
        Count();
        return m_verdict;
    }

private:
    void Add(SessionFault fault, double dMs, const std::string& strText)
    {
        m_verdict.faults.push_back({fault, dMs, strText});
    }

    std::string Field(size_t nEntry, const char* pszKey) const { return m_t.At(nEntry).Field(pszKey); }

    // The virtual controller must be what the program loaded, or the log
    // says nothing about the program.
    void Setup()
    {
        if (m_t.loads.count("hidapi.dll") == 0)
            m_verdict.setupProblems.push_back("the log has no load of hidapi.dll: the observing cfgmgr32.dll was not loaded");
        const auto it = m_t.loads.find("xinput9_1_0.dll");
        if (m_t.bUsesPads && (it == m_t.loads.end() || it->second.find("system32") == std::string::npos))
            m_verdict.setupProblems.push_back(
                "the virtual xinput9_1_0.dll was not loaded from the prefix's system folder");
    }

    void Unreadable()
    {
        for (const UnreadableLine& line : m_log.unreadable)
            Add(SessionFault::UnreadableLine, -1,
                Format("log line %d is not a log line: \"%.200s\"", line.nLine, line.strText.c_str()));
    }

    // Every write is a vibration report as the engine builds it from the
    // levels it carries: the rest of its bytes are fixed.
    void WriteBytes()
    {
        for (const Write& w : m_t.writes)
        {
            const std::string strReport = Field(w.nEntry, "report");
            if (!w.bSized)
            {
                Add(SessionFault::WriteBytes, w.dMs,
                    w.bBytes
                        ? Format("vibration report %s: %u bytes, not %u", strReport.c_str(),
                                 static_cast<unsigned>(w.bytes.size()), static_cast<unsigned>(kVibrationReportSize))
                        : std::string("vibration report with no readable bytes"));
                continue;
            }
            BYTE byBuilt[kVibrationReportSize] = {};
            FillVibrationReport(byBuilt, w.levels.by1, w.levels.by2, w.levels.byMain);
            const auto diff = std::mismatch(w.bytes.begin(), w.bytes.end(), byBuilt).first;
            if (diff != w.bytes.end())
                Add(SessionFault::WriteBytes, w.dMs,
                    Format("vibration report %s: byte %u is %02x, not %02x", strReport.c_str(),
                           static_cast<unsigned>(diff - w.bytes.begin()), *diff, byBuilt[diff - w.bytes.begin()]));
        }
    }

    // The last write of each burst ends it as promised (IsBurstEndAsPromised);
    // every write carries levels some report of its burst asked for; nothing
    // else writes (an idle report never does).
    void Bursts()
    {
        for (const Write& w : m_t.writes)
            if (w.nBurst < 0)
                Add(SessionFault::WriteWithoutReport, w.dMs,
                    Format("vibration report %s written with no non-idle report before it",
                           Field(w.nEntry, "report").c_str()));
        for (const Burst& burst : m_t.bursts)
        {
            BurstWrites(burst);
            BurstEnd(burst);
        }
    }

    void BurstWrites(const Burst& burst)
    {
        const ReportRead& first = m_t.reads[burst.reads.front()];
        if (burst.writes.size() > burst.reads.size())
            Add(SessionFault::WriteExtra, first.dMs,
                Format("%u vibration reports for %u non-idle reports up to %.3f s: something other than a "
                       "report woke the sender",
                       static_cast<unsigned>(burst.writes.size()), static_cast<unsigned>(burst.reads.size()),
                       m_t.reads[burst.reads.back()].dMs / 1000));
        const Write* pPrevious = nullptr;
        for (int nWrite : burst.writes)
        {
            const Write& w = m_t.writes[nWrite];
            if (!w.bSized)
                continue;  // a fault of its own (WriteBytes)
            const Levels* pLastAsked = nullptr;
            bool bAsked = false;
            for (int nRead : burst.reads)
            {
                if (m_t.reads[nRead].nEntry > w.nEntry)
                    break;
                pLastAsked = &m_t.reads[nRead].asked;
                bAsked = bAsked || *pLastAsked == w.levels;
            }
            // The sender writes the scaled levels back into the snapshot, so a
            // wake left by a report that landed while it read the snapshot
            // sends the levels it just wrote scaled once more: the engine's
            // own write-back, not a fault here. Whether the last write may be
            // so scaled is BurstEnd's to say.
            bAsked = bAsked || (pPrevious != nullptr && w.levels == Rescaled(pPrevious->levels));
            pPrevious = &w;
            if (!bAsked)
                Add(SessionFault::WriteUnasked, w.dMs,
                    Format("vibration report carries %s, which no report before it asked for (last asked: %s)",
                           w.levels.Text().c_str(), pLastAsked != nullptr ? pLastAsked->Text().c_str() : "nothing"));
        }
    }

    void BurstEnd(const Burst& burst)
    {
        const ReportRead& last = m_t.reads[burst.reads.back()];
        const Write* pTail = nullptr;
        for (int nWrite : burst.writes)
            if (m_t.writes[nWrite].nEntry > last.nEntry)
                pTail = &m_t.writes[nWrite];
        const bool bWentOn = burst.dEndMs - last.dMs >= kBurstGapMs;
        if (pTail == nullptr)
        {
            if (bWentOn)
                Add(SessionFault::BurstUnanswered, last.dMs,
                    Format("no vibration report after the last report of a burst (%s expected)",
                           last.asked.Text().c_str()));
        }
        // A log read while the program runs may stop just after a report
        // whose write is still on its way: like a missing answer, a last
        // write is judged once the log has gone on past the burst.
        else if ((!burst.bLogEnds || bWentOn) && pTail->bSized && !IsBurstEndAsPromised(last.asked, pTail->levels))
            Add(SessionFault::BurstLastWrite, pTail->dMs,
                Format("the last vibration report of a burst carries %s, expected %s (or %s, scaled once more) for "
                       "the report at %.3f s",
                       pTail->levels.Text().c_str(), last.asked.Text().c_str(), Rescaled(last.asked).Text().c_str(),
                       last.dMs / 1000));
    }

    // Every report the controller sends while the device is open and the
    // engine runs is read promptly; one fault for each stretch of waiting.
    void ReadsPrompt()
    {
        double dNamedUntilMs = -kNever;
        for (const Delivery& d : m_t.deliveries)
        {
            if (d.dSentMs < dNamedUntilMs || d.dWaitEndMs - d.dSentMs <= kReadWaitMs)
                continue;
            Add(SessionFault::ReportUnread, d.dSentMs,
                Format("a report the controller sent was not read within %.1f s", kReadWaitMs / 1000));
            dNamedUntilMs = d.dWaitEndMs;
        }
    }

    // An unplug fails the pending read and closes the device at once.
    void Unplugs()
    {
        for (size_t nUnplug : m_t.unplugs)
            for (const OpenSpan& span : m_t.spans)
                if (span.nOpen < nUnplug && (span.nClose == kNoEntry || span.nClose > nUnplug) &&
                    span.dCloseMs - m_t.At(nUnplug).dMs > kCloseLateMs)
                    Add(SessionFault::UnplugNotClosed, m_t.At(nUnplug).dMs,
                        Format("unplugged, but device %ld was not closed within %.1f s", span.nDev,
                               kCloseLateMs / 1000));
    }

    // Every close is followed by hid_exit before the next open. A close just
    // before the log's end may still be waiting for its hid_exit.
    void CloseThenExit()
    {
        for (const OpenSpan& span : m_t.spans)
        {
            if (span.bReopenedFirst)
                Add(SessionFault::LibraryNotShutDown, span.dCloseMs,
                    Format("device %ld closed, but the library was not shut down before the next open", span.nDev));
            else if (span.nClose != kNoEntry && span.dExitMs == kNever && m_t.dEndMs - span.dCloseMs > kCloseLateMs)
                Add(SessionFault::LibraryNotShutDown, span.dCloseMs,
                    Format("device %ld closed, but the library was never shut down", span.nDev));
        }
    }

    // After a loss (a closed device or a pad gone) and after an attempt that
    // found nothing, the engine pauses a second and looks again: never
    // sooner, and not much later. A new run looks at once.
    void OpenPacing()
    {
        const EngineStep* pLast = nullptr;  // the last look or loss
        const EngineStep* pDue = nullptr;   // the last loss or fruitless look: a look is due after it
        auto what = [](const EngineStep* p) { return p->IsLook() ? "attempt" : "loss"; };
        for (const EngineStep& step : m_t.steps)
        {
            if (pLast != nullptr && pLast->nRun != step.nRun)
                pLast = pDue = nullptr;
            if (step.IsLook() && pLast != nullptr && step.dMs - pLast->dMs < kReconnectPauseMinMs)
                Add(SessionFault::OpenTooSoon, step.dMs,
                    Format("hid_open only %.2f s after the previous %s (once a second expected)",
                           (step.dMs - pLast->dMs) / 1000, what(pLast)));
            if (step.IsLook() && pDue != nullptr && step.dMs - pDue->dMs > kReconnectPauseMaxMs)
                Add(SessionFault::OpenTooLate, step.dMs,
                    Format("hid_open %.2f s after the previous %s (once a second expected)",
                           (step.dMs - pDue->dMs) / 1000, what(pDue)));
            if (step.kind != EngineStep::Driving)
                pLast = &step;
            pDue = step.kind == EngineStep::Found || step.kind == EngineStep::Driving ? nullptr : &step;
        }
        // Only a log that goes on long enough, with the engine running, can tell.
        if (pDue != nullptr && pDue->nRun == m_t.moments.back().nRun &&
            std::min(m_t.dEndMs, m_t.NextStop(pDue->dMs)) - pDue->dMs > kReconnectPauseMaxMs)
            Add(SessionFault::OpenTooLate, pDue->dMs,
                Format("not looked for again within %.1f s of this %s", kReconnectPauseMaxMs / 1000, what(pDue)));
    }

    // A controller plugged back in is opened again within about a second of
    // the engine being free to look: after its last loss or XInput poll.
    void Reconnects()
    {
        for (const Plug& plug : m_t.plugs)
        {
            const double dStopMs = m_t.NextStop(plug.dMs);
            if (!plug.bReplug || !m_t.moments[plug.nEntry].bRunning || dStopMs - plug.dMs < kReconnectBeforeStopMs)
                continue;
            const auto opened = std::find_if(m_t.spans.begin(), m_t.spans.end(),
                                             [&](const OpenSpan& s) { return s.nOpen > plug.nEntry; });
            if (opened == m_t.spans.end() || opened->dOpenMs > dStopMs)
            {
                if (std::min(m_t.dEndMs, dStopMs) - plug.dMs > kReconnectPauseMaxMs)
                    Add(SessionFault::ReconnectLate, plug.dMs, "plugged back in, but never opened again");
                continue;
            }
            double dFreeMs = plug.dMs;
            for (const OpenSpan& span : m_t.spans)
                if (span.nClose < opened->nOpen)
                    dFreeMs = std::max(dFreeMs, span.dCloseMs);
            for (const PadReading& reading : m_t.readings)
                if (reading.nEntry < opened->nOpen)
                    dFreeMs = std::max(dFreeMs, reading.dMs);
            if (opened->dOpenMs - dFreeMs > kReconnectPauseMaxMs)
                Add(SessionFault::ReconnectLate, plug.dMs,
                    Format("plugged back in, opened only at %.3f s", opened->dOpenMs / 1000));
        }
    }

    // Each motor setting is all or nothing, goes to a connected gamepad, and
    // answers the state read just before it. Once the run is stopped one
    // more setting may turn the pad off; Stops judges that one.
    void PadSettings()
    {
        for (const PadSetting& s : m_t.settings)
        {
            if (!s.bGamepad)
                Add(SessionFault::PadNotGamepad, s.dMs,
                    Format("pad %ld driven, but it is not a gamepad (subtype %ld)", s.nPad, s.nSubtype));
            const PadReading* pReading = s.nReading >= 0 ? &m_t.readings[s.nReading] : nullptr;
            if (s.nLeft != s.nRight || (s.nLeft != 0 && s.nLeft != kPadMotorFull))
                Add(SessionFault::PadMotorsMixed, s.dMs,
                    Format("pad %ld motors set to %ld and %ld: not both off or both full", s.nPad, s.nLeft, s.nRight));
            else if (pReading == nullptr || !pReading->bConnected)
                Add(SessionFault::PadNotConnected, s.dMs,
                    Format("motors of pad %ld set while the pad was not connected", s.nPad));
            else if (!s.bAnswers && m_t.moments[s.nEntry].bRunning)
                Add(SessionFault::PadUnpolledSetting, s.dMs,
                    Format("pad %ld set again without its state read in between", s.nPad));
            else if (s.bAnswers && (s.nLeft == kPadMotorFull) != pReading->bActive)
            {
                const LogEntry& state = m_t.At(pReading->nEntry);
                Add(SessionFault::PadWrongState, s.dMs,
                    Format("pad %ld motors %s, but its state (lt=%s rt=%s buttons=%s) asks for %s", s.nPad,
                           s.nLeft != 0 ? "on" : "off", state.Field("lt").c_str(), state.Field("rt").c_str(),
                           state.Field("buttons").c_str(), pReading->bActive ? "on" : "off"));
            }
        }
    }

    // A pad is driven only when the HID device is not open, and only after a
    // look for it since the last loss.
    void PadOnlyWithoutHid()
    {
        for (const DriveRun& run : m_t.driveRuns)
        {
            for (int nSetting : run.settings)
            {
                const PadSetting& s = m_t.settings[nSetting];
                if (m_t.moments[s.nEntry].nOpenDev >= 0)
                    Add(SessionFault::PadWhileHidOpen, s.dMs,
                        Format("pad %ld driven while device %ld is open", s.nPad, m_t.moments[s.nEntry].nOpenDev));
                else if (nSetting == run.settings.front() && !LookedBefore(s.nEntry))
                    Add(SessionFault::PadWhileHidOpen, s.dMs,
                        Format("pad %ld driven without trying the HID device first", s.nPad));
            }
        }
    }

    // Whether the engine's last step before nEntry in its run, driving aside,
    // was a look for the HID device.
    bool LookedBefore(size_t nEntry) const
    {
        const EngineStep* pLast = nullptr;
        for (const EngineStep& step : m_t.steps)
            if (step.nEntry < nEntry && step.kind != EngineStep::Driving)
                pLast = &step;
        return pLast != nullptr && pLast->IsLook() && pLast->nRun == m_t.moments[nEntry].nRun;
    }

    void PadPolling()
    {
        for (const DriveRun& run : m_t.driveRuns)
        {
            if (run.settings.size() < 2)
                continue;
            double dMaxGapMs = 0;
            for (size_t i = 1; i < run.settings.size(); ++i)
                dMaxGapMs =
                    std::max(dMaxGapMs, m_t.settings[run.settings[i]].dMs - m_t.settings[run.settings[i - 1]].dMs);
            const double dFromMs = m_t.settings[run.settings.front()].dMs;
            const double dMeanMs =
                (m_t.settings[run.settings.back()].dMs - dFromMs) / static_cast<double>(run.settings.size() - 1);
            if (dMeanMs < kPadPollMeanMinMs || dMeanMs > kPadPollMeanMaxMs)
                Add(SessionFault::PadPollRate, dFromMs,
                    Format("pad %ld polled every %.0f ms on average (every 100 ms expected)", run.nPad, dMeanMs));
            if (dMaxGapMs > kPollGapMaxMs)
                Add(SessionFault::PadLeftAlone, dFromMs,
                    Format("pad %ld left alone for %.2f s while driven", run.nPad, dMaxGapMs / 1000));
        }
    }

    // With no HID device, a gamepad that connects (the only one) is driven
    // soon after the engine is free to look: not before its first look, nor
    // before the pause after the last loss.
    void PadPickup()
    {
        const auto firstLook =
            std::find_if(m_t.hidIo.begin(), m_t.hidIo.end(), [&](size_t n) { return m_t.At(n).Is("hid_open"); });
        for (const PadConnect& c : m_t.connects)
        {
            if (c.bHidPlugged || c.nGamepads > 1 || !m_t.moments[c.nEntry].bRunning || firstLook == m_t.hidIo.end())
                continue;
            double dReadyMs = std::max(c.dMs, m_t.At(*firstLook).dMs);
            for (const OpenSpan& span : m_t.spans)
                if (span.nClose < c.nEntry)
                    dReadyMs = std::max(dReadyMs, span.dCloseMs);
            const double dDeadlineMs = dReadyMs + kPadPickupLateMs;
            if (dDeadlineMs > m_t.NextStop(c.dMs) || dDeadlineMs > m_t.dEndMs)
                continue;
            if (c.dInterruptedMs > dDeadlineMs && c.dDrivenMs > dDeadlineMs)
                Add(SessionFault::PadNotPickedUp, c.dMs,
                    Format("pad %ld connected with no HID device, but was not driven within %.1f s", c.nPad,
                           kPadPickupLateMs / 1000));
        }
    }

    // After Stop the device is closed, and then nothing is read, written or
    // opened until Start. A pad driven at Stop gets its motors turned off
    // once: at most one poll that was under way, then one setting to zero.
    void Stops()
    {
        for (double dStopMs : m_t.stopsMs)
            Stop(dStopMs, m_t.NextStart(dStopMs));
    }

    void Stop(double dStopMs, double dSpanEndMs)
    {
        const double dStopS = dStopMs / 1000;
        size_t nClosedFrom = m_t.FirstAtOrAfter(dStopMs);
        while (nClosedFrom < m_t.moments.size() && m_t.moments[nClosedFrom].nOpenDev >= 0)
            ++nClosedFrom;
        for (size_t n : m_t.hidIo)
            if (n >= nClosedFrom && m_t.At(n).dMs < dSpanEndMs)
                Add(SessionFault::IoAfterStop, m_t.At(n).dMs,
                    Format("%s after Stop at %.3f s closed the device", m_t.At(n).strEvent.c_str(), dStopS));
        const OpenSpan* pLastClose = nullptr;
        for (const OpenSpan& span : m_t.spans)
        {
            if (span.dOpenMs < dSpanEndMs && span.dCloseMs >= dSpanEndMs)
                Add(SessionFault::OpenAfterStop, dStopMs,
                    Format("device %ld was still open after Stop at %.3f s", span.nDev, dStopS));
            if (span.dCloseMs >= dStopMs && span.dCloseMs < dSpanEndMs &&
                (pLastClose == nullptr || span.nClose > pLastClose->nClose))
                pLastClose = &span;
        }
        // The program has stopped or ended here: no more time to wait for it.
        if (pLastClose != nullptr && pLastClose->dExitMs >= dSpanEndMs)
            Add(SessionFault::LibraryNotShutDown, pLastClose->dCloseMs,
                Format("after Stop at %.3f s device %ld was closed, but the library was not shut down", dStopS,
                       pLastClose->nDev));
        StopPads(dStopMs, dSpanEndMs);
    }

    void StopPads(double dStopMs, double dSpanEndMs)
    {
        const double dStopS = dStopMs / 1000;
        std::map<long, int> polls, unpolled;
        for (const PadReading& r : m_t.readings)
            if (r.dMs >= dStopMs && r.dMs < dSpanEndMs && ++polls[r.nPad] == 2)
                Add(SessionFault::PadAfterStop, r.dMs,
                    Format("pad %ld still polled after Stop at %.3f s", r.nPad, dStopS));
        std::map<long, const PadSetting*> lastSettings;
        for (const PadSetting& s : m_t.settings)
        {
            if (s.dMs >= dSpanEndMs)
                break;
            lastSettings[s.nPad] = &s;
            if (s.dMs < dStopMs || s.bAnswers || s.nReading < 0)
                continue;
            if (++unpolled[s.nPad] > 1 || s.nLeft != 0 || s.nRight != 0)
                Add(SessionFault::PadAfterStop, s.dMs,
                    Format("pad %ld set to %ld/%ld after Stop at %.3f s: only one setting to 0/0 expected", s.nPad,
                           s.nLeft, s.nRight, dStopS));
        }
        for (const auto& last : lastSettings)
        {
            const PadSetting& s = *last.second;
            // A pad gone since keeps nothing running.
            const bool bLost = std::any_of(m_t.readings.begin(), m_t.readings.end(), [&](const PadReading& r) {
                return r.nPad == s.nPad && !r.bConnected && r.nEntry > s.nEntry && r.dMs < dSpanEndMs;
            });
            if (!bLost && (s.nLeft != 0 || s.nRight != 0))
                Add(SessionFault::PadLeftRunning, dStopMs,
                    Format("pad %ld left with its motors on after Stop at %.3f s", s.nPad, dStopS));
        }
    }

    void Count()
    {
        SessionCounts& c = m_verdict.counts;
        c.nReports = m_t.nPlayedReports;
        c.nDropped = m_t.nDroppedReports;
        c.nRead = static_cast<int>(m_t.reads.size());
        c.nWrites = static_cast<int>(m_t.writes.size());
        c.nPadSettings = static_cast<int>(m_t.settings.size());
        c.nReconnects = std::max(0, static_cast<int>(m_t.spans.size()) - 1);
    }

    const ParsedLog& m_log;
    const SessionTimeline& m_t;
    SessionVerdict m_verdict;
};
}  // namespace

const char* SessionFaultName(SessionFault fault)
{
    const size_t n = static_cast<size_t>(fault);
    return n < sizeof(kFaultNames) / sizeof(kFaultNames[0]) ? kFaultNames[n] : "unknown";
}

bool SessionVerdict::Names(SessionFault fault) const
{
    return std::any_of(faults.begin(), faults.end(), [&](const SessionFaultFound& f) { return f.fault == fault; });
}

SessionVerdict JudgeTimeline(const ParsedLog& log, const SessionTimeline& timeline)
{
    return Rules(log, timeline).Run();
}

SessionVerdict JudgeSession(const ParsedLog& log, const SessionFacts& facts)
{
    return JudgeTimeline(log, ReadTimeline(log, facts));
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
