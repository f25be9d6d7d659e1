// What a correct session looks like, judged from the virtual controller's
// log alone plus when the run was stopped and started from outside. The one
// judge of the window tests and the demo (quivex-session-judge). The log is
// read once into a timeline (session_timeline.h); each rule is a few lines
// over it (session_judge.cpp).
#pragma once

#include <string>
#include <vector>

#include "log_reader.h"

// Each fault the judge can name, listed once: the enum, the names that the
// command-line judge prints and its tests expect, all from this list.
// X(enumerator, name).
#define QUIVEX_SESSION_FAULTS(X)                                                                                      \
    X(UnreadableLine, "unreadable-line")           /* the log has a line that is not one of its own */                \
    X(WriteBytes, "write-bytes")                   /* not a vibration report as the program builds one */             \
    X(WriteUnasked, "write-unasked")               /* levels that no report before it asked for */                    \
    X(WriteExtra, "write-extra")                   /* more writes in a burst than reports that wake the sender */     \
    X(WriteWithoutReport, "write-without-report")  /* a write with no report before it */                             \
    X(BurstLastWrite, "burst-last-write")          /* a burst's last write not as burst_end.h promises */             \
    X(BurstUnanswered, "burst-unanswered")         /* no write at all after a burst's last report */                  \
    X(ReportUnread, "report-unread")               /* a report the controller sent was not read in time */            \
    X(UnplugNotClosed, "unplug-not-closed")        /* an unplugged device left open */                                \
    X(LibraryNotShutDown, "library-not-shut-down") /* a close without hid_exit before the next open */                \
    X(OpenTooSoon, "open-too-soon")                /* looked for again before the reconnect pause was over */         \
    X(OpenTooLate, "open-too-late")                /* looked for again long after the reconnect pause */              \
    X(ReconnectLate, "reconnect-late")             /* a controller plugged back in opened late, or never */           \
    X(PadMotorsMixed, "pad-motors-mixed")          /* a pad's motors not both off or both full */                     \
    X(PadNotConnected, "pad-not-connected")        /* motors set on a pad that was not connected */                   \
    X(PadWrongState, "pad-wrong-state")            /* motors on or off against the state just read */                 \
    X(PadUnpolledSetting, "pad-unpolled-setting")  /* a setting that answers no state read */                         \
    X(PadNotGamepad, "pad-not-gamepad")            /* a pad driven that is not a gamepad */                           \
    X(PadWhileHidOpen, "pad-while-hid-open")       /* a pad driven with the HID device open or not tried */           \
    X(PadPollRate, "pad-poll-rate")                /* a driven pad not polled every 100 ms */                         \
    X(PadLeftAlone, "pad-left-alone")              /* a long silence while a pad is driven */                         \
    X(PadNotPickedUp, "pad-not-picked-up")         /* a pad that connected with no HID device not driven soon */      \
    X(OpenAfterStop, "open-after-stop")            /* a device still open after Stop */                               \
    X(IoAfterStop, "io-after-stop")                /* reads, writes or opens after Stop closed the device */          \
    X(PadAfterStop, "pad-after-stop")              /* pad settings after Stop other than the one that turns it off */ \
    X(PadLeftRunning, "pad-left-running")          /* a pad's motors left on after Stop */

enum class SessionFault
{
#define QUIVEX_FAULT_ENUMERATOR(name, text) name,
    QUIVEX_SESSION_FAULTS(QUIVEX_FAULT_ENUMERATOR)
#undef QUIVEX_FAULT_ENUMERATOR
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

SessionVerdict JudgeSession(const ParsedLog& log, const SessionFacts& facts);

// "1.052 s: text" lines, one per fault, for a test's failure message.
std::string DescribeFaults(const SessionVerdict& verdict);
