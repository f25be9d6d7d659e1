// What a correct session looks like, judged from the virtual controller's
// log alone plus when the run was stopped and started from outside. The one
// judge of the window tests and the demo (quivex-session-judge); the timing
// bounds are in session_judge.cpp, each rule in one function there.
#pragma once

#include <string>
#include <vector>

#include "session_log_reader.h"

// Each fault the judge can name. The names (SessionFaultName) are what the
// command-line judge prints and what its tests expect.
enum class SessionFault
{
    UnreadableLine,       // the log has a line that is not one of its own
    IoOnClosed,           // a read, write or close on a handle no longer open
    WriteBytes,           // not a vibration report as the program builds one
    WriteUnasked,         // levels that no report before it asked for
    WriteExtra,           // more writes in a burst than reports that wake the sender
    WriteWithoutReport,   // a write with no report before it
    BurstLastWrite,       // a burst's last write is not its last report's levels
    BurstUnanswered,      // no write at all after a burst's last report
    ReportUnread,         // a report the controller sent was not read in time
    UnplugNotClosed,      // an unplugged device left open
    LibraryNotShutDown,   // a close without hid_exit before the next open
    OpenTooSoon,          // looked for again before the reconnect pause was over
    OpenTooLate,          // looked for again long after the reconnect pause
    ReconnectLate,        // a controller plugged back in opened late, or never
    PadMotorsMixed,       // a pad's motors not both off or both full
    PadNotConnected,      // motors set on a pad that was not connected
    PadWrongState,        // motors on or off against the state just read
    PadUnpolledSetting,   // a setting that answers no state read
    PadNotGamepad,        // a pad driven that is not a gamepad
    PadWhileHidOpen,      // a pad driven with the HID device open or not tried
    PadPollRate,          // a driven pad not polled every 100 ms
    PadLeftAlone,         // a long silence while a pad is driven
    PadNotPickedUp,       // a pad that connected with no HID device not driven soon
    OpenAfterStop,        // a device still open after Stop
    IoAfterStop,          // reads, writes or opens after Stop closed the device
    PadAfterStop,         // pad settings after Stop other than the one that turns it off
    PadLeftRunning,       // a pad's motors left on after Stop
};

const char* SessionFaultName(SessionFault fault);

struct SessionFaultFound
{
    SessionFault fault;
    double dMs;  // where in the session; negative when nowhere in particular
    std::string strText;
};

// What the log cannot tell: when the run was stopped (Stop or EXIT) and
// started again (Start), on the log's clock. Empty: it ran throughout.
struct SessionFacts
{
    std::vector<double> stopsMs;
    std::vector<double> startsMs;
};

struct SessionCounts
{
    int nReports = 0;
    int nDropped = 0;
    int nRead = 0;
    int nWrites = 0;
    int nReconnects = 0;
    int nPadSettings = 0;
};

struct SessionVerdict
{
    std::vector<SessionFaultFound> faults;
    // The virtual controller was not what the program loaded: the log then
    // says nothing about the program.
    std::vector<std::string> setupProblems;
    SessionCounts counts;

    bool Names(SessionFault fault) const;
};

SessionVerdict JudgeSession(const SessionLog& log, const SessionFacts& facts);

// "1.052 s: text" lines, one per fault, for a test's failure message.
std::string DescribeFaults(const SessionVerdict& verdict);
