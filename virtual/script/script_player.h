// Plays a script, each event at its time on the program's clock:
// the one player of the virtual controller, for the session beneath Wine's
// HID stack and for the virtual XInput inside the program alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "script.h"

namespace vcontrol
{
inline bool IsPadEvent(EventKind kind)
{
    return kind == EventKind::PadConnect || kind == EventKind::PadState || kind == EventKind::PadLeave;
}

// Where the events reach the program: the bus beneath Wine's HID stack, or
// the virtual XInput's pad slots. The player logs each event's "play" line
// and has the target do the rest; a target does nothing for what it does not
// present.
class EventTarget
{
public:
    // Whether the events of this kind are this target's. The others are
    // played elsewhere: the player neither logs them nor waits for them.
    virtual bool Plays(EventKind kind) const = 0;

    virtual void Plug(int /*nController*/, uint32_t /*nShape*/) {}
    virtual void Unplug(int /*nController*/) {}
    // The program's next read fails, on the controller it holds.
    virtual void FailRead() {}
    virtual void HoldWrites(bool /*bHold*/) {}
    // The device the program holds open to read a report, 0 when none: a
    // report with none open is dropped.
    virtual int ReportReader() { return 0; }
    // The report goes out; nDev is ReportReader() as the play line has it.
    virtual void Report(const std::vector<uint8_t>& /*report*/, int /*nDev*/) {}
    // Each holds the player up until the program has done it, within its
    // bound (kAwaitOpenMs, kAwaitWriteMs); false when it did not.
    virtual bool AwaitOpen() { return true; }
    virtual bool AwaitWrite() { return true; }
    virtual void Measure() {}
    virtual void PadConnect(int /*nPad*/, uint8_t /*bySubType*/) {}
    virtual void PadState(const Event& /*event*/) {}
    virtual void PadLeave(int /*nPad*/) {}

protected:
    ~EventTarget() = default;
};

// Reads and parses the script at strPath; false with *pstrError saying
// why ("PATH: cannot be read", or the parser's one line).
bool LoadScript(const std::wstring& strPath, Script* pScript, std::string* pstrError);

// Logs the event's "play" line and has pTarget play it.
void PlayEvent(EventTarget* pTarget, const Event& event);

// Plays the target's events at time 0 up to the first await at once: what
// the program must find at its first look, so call it before the program
// runs (or while its loader holds it). Returns the first event not played.
size_t PlayTimeZero(const Script& script, EventTarget* pTarget);

// Plays the target's events from nFirst, each at its time on the program's
// clock; an await puts every later event off by its wait, and a time
// already past plays at once. False as soon as hQuit is set (null: never),
// true after the last event.
bool PlayFrom(const Script& script, size_t nFirst, EventTarget* pTarget, HANDLE hQuit);

// Inside the program: plays the script that QUIVEX_VIRTUAL_SCRIPT names on
// pTarget (which lives to the process's end), time 0 before it returns and
// the rest on a thread that nothing waits for. Returns false when no script
// is named, or when that thread cannot start. A script that cannot be read
// or parsed, or a thread that cannot start, is logged ("script error=...").
bool StartPlayer(EventTarget* pTarget);

}  // namespace vcontrol
