// The virtual controller's log read once into what the session judge's rules
// ask about: the runs between Stop and Start, which device is open when, the
// bursts of reports with the writes they caused, the reports waiting to be
// read, the pads' readings and settings, and the engine's looks for the
// controller. Each fact is found here, once; the rules only weigh them.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "burst_end.h"
#include "log_reader.h"
#include "session_judge.h"

const double kNever = std::numeric_limits<double>::infinity();
const size_t kNoEntry = static_cast<size_t>(-1);
// A pad motor's full speed, as XInput numbers it: the judge's all-or-nothing
// rule and the demo's scale alike.
const long kPadMotorFull = 0xFFFF;

// Where each entry falls: which run of the engine, whether it ran, and which
// device was open just before the entry (-1: none).
struct Moment
{
    int nRun = 0;
    bool bRunning = true;
    long nOpenDev = -1;
};

// From a successful hid_open to its device's hid_close.
struct OpenSpan
{
    long nDev = 0;
    size_t nOpen = 0;
    size_t nClose = kNoEntry;
    double dOpenMs = 0;
    double dCloseMs = kNever;
    // What came first after the close: hid_exit, or another hid_open.
    double dExitMs = kNever;
    bool bReopenedFirst = false;
};

// A report the program read, taken into its one input buffer.
struct ReportRead
{
    size_t nEntry = 0;
    double dMs = 0;
    long nDev = 0;
    std::vector<uint8_t> buffer;  // the buffer once the report is taken in
    bool bIdle = true;
    Levels asked;  // scaled as the engine writes them; when not idle
    int nBurst = -1;
    int nLastWrite = -1;  // into SessionTimeline::writes: the last on its device before its next report
};

struct Write
{
    size_t nEntry = 0;
    double dMs = 0;
    long nDev = 0;
    bool bBytes = false;  // readable hex
    std::vector<uint8_t> bytes;
    bool bSized = false;  // a vibration report's size, so its levels can be read
    Levels levels;
    int nBurst = -1;  // -1: no report on its device asked for anything before it
};

// Non-idle reports in a row on one device, and the writes after them until
// the next non-idle report that starts another burst.
struct Burst
{
    long nDev = 0;
    std::vector<int> reads;   // into SessionTimeline::reads
    std::vector<int> writes;  // into SessionTimeline::writes
    double dEndMs = 0;        // what ended it: the next burst's report, a close, or the log's end
    bool bLogEnds = false;
};

// A report the controller delivered while the engine ran, and how its wait
// to be read ended.
struct Delivery
{
    double dSentMs = 0;
    double dWaitEndMs = 0;  // the read that took it, or the last moment it could still have been
};

struct PadReading
{
    size_t nEntry = 0;
    double dMs = 0;
    long nPad = 0;
    bool bConnected = false;
    bool bActive = false;  // the engine's rule: motors on for this state
    int nAnswer = -1;      // into SessionTimeline::settings: the first setting after it
};

struct PadSetting
{
    size_t nEntry = 0;
    double dMs = 0;
    long nPad = 0;
    long nLeft = 0;
    long nRight = 0;
    int nReading = -1;      // into SessionTimeline::readings: the pad's last one before it
    bool bAnswers = false;  // the first setting after that reading
    long nSubtype = -1;     // as the pad announced itself when it connected; -1: unknown
    bool bGamepad = true;   // unless it announced itself as something else
    int nDriveRun = -1;     // into SessionTimeline::driveRuns; -1: not while the engine ran
};

// What a pad's state became as the script played it (a pad event, or the
// state it connected with), and the setting that answered it.
struct PadInput
{
    size_t nEntry = 0;
    double dMs = 0;
    long nPad = 0;
    bool bActive = false;  // the engine's rule: motors on for this state
    int nSetting = -1;     // into SessionTimeline::settings: the pad's first after it, before its next input
};

// Settings of one pad while the engine ran, with no loss and no look for the
// HID device in between.
struct DriveRun
{
    long nPad = 0;
    std::vector<int> settings;  // into SessionTimeline::settings
    int nLoss = -1;             // into SessionTimeline::readings: the one that found its pad gone
};

// What the engine did about finding the controller, in order, while it ran.
struct EngineStep
{
    enum Kind
    {
        Found,         // hid_open that opened a device
        FoundNothing,  // hid_open that failed
        DeviceLost,    // hid_close
        PadLost,       // the driven pad gone
        Driving,       // a pad setting: XInput mode, not looking
    };
    Kind kind;
    size_t nEntry;
    double dMs;
    int nRun;
    bool IsLook() const { return kind == Found || kind == FoundNothing; }
};

// A pad that connected, as the script played it.
struct PadConnect
{
    size_t nEntry = 0;
    double dMs = 0;
    long nPad = 0;
    bool bHidPlugged = false;        // a HID controller on the bus then
    size_t nGamepads = 0;            // gamepads connected then, this one included
    double dDrivenMs = kNever;       // its first setting after
    double dInterruptedMs = kNever;  // the first plug or pad-leave after
};

struct Plug
{
    size_t nEntry = 0;
    double dMs = 0;
    bool bReplug = false;  // the first plug since an unplug
};

struct SessionTimeline
{
    const std::vector<LogEntry>* pEntries = nullptr;
    std::vector<Moment> moments;  // one per entry
    double dEndMs = 0;
    std::vector<double> stopsMs;  // sorted
    std::vector<double> startsMs;

    std::map<std::string, std::string> loads;  // module: its path, both lowered
    bool bUsesPads = false;
    int nPlayedReports = 0;
    int nDroppedReports = 0;

    std::vector<OpenSpan> spans;
    std::vector<ReportRead> reads;
    std::vector<Write> writes;
    std::vector<Burst> bursts;
    std::vector<Delivery> deliveries;
    std::vector<PadReading> readings;
    std::vector<PadSetting> settings;
    std::vector<PadInput> padInputs;
    std::vector<size_t> droppedReports;  // entries: reports played with no device open
    std::vector<DriveRun> driveRuns;
    std::vector<EngineStep> steps;
    std::vector<PadConnect> connects;
    std::vector<Plug> plugs;
    std::vector<size_t> unplugs;     // entries, while the engine ran
    std::vector<size_t> hidIo;       // reads, writes and opens

    const LogEntry& At(size_t nEntry) const { return (*pEntries)[nEntry]; }
    bool Running(double dMs) const;
    double NextStop(double dMs) const;
    double NextStart(double dMs) const;
    size_t FirstAtOrAfter(double dMs) const;
};

SessionTimeline ReadTimeline(const ParsedLog& log, const SessionFacts& facts);
// The rules over a timeline already read (JudgeSession reads it first).
SessionVerdict JudgeTimeline(const ParsedLog& log, const SessionTimeline& timeline);
