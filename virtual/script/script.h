// The virtual controller's script: what the controller does, and
// when. The format is in docs/virtual-controller.md. Plain standard C++, so
// that the same parser checks a script on the build machine before anything
// starts and plays it inside the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vcontrol
{
enum class EventKind
{
    Plug,
    AwaitOpen,   // until the program has the device open and is reading
    AwaitWrite,  // until the program has written since the last report
    Unplug,
    Report,
    FailRead,
    HoldWrites,     // the controller keeps each write pending, until a removal or release-writes
    ReleaseWrites,  // completes the held writes; later ones complete at once
    PadConnect,
    PadState,
    PadLeave,
    Measure,  // the program's handles and private memory, into the log
    End,
};

// The events that hold the player up until the program has done something:
// every later event is put off by the wait.
inline bool IsAwait(EventKind kind)
{
    return kind == EventKind::AwaitOpen || kind == EventKind::AwaitWrite;
}

// How long each wait lasts at most, for every player. Long enough for the
// slowest start of the program under Wine (a program that never opens the
// device shows in the log as a failed wait); a program that answers a
// report at all does so well within the second, even emulated and loaded.
const unsigned kAwaitOpenMs = 60000;
const unsigned kAwaitWriteMs = 5000;

// HID report buttons as the script names them: byte 10 in the low byte,
// byte 11 in the high byte.
const uint16_t kHidButtonA = 0x0001;
const uint16_t kHidButtonB = 0x0002;
const uint16_t kHidButtonX = 0x0004;
const uint16_t kHidButtonY = 0x0008;
const uint16_t kHidButtonLS = 0x0100;
const uint16_t kHidButtonRS = 0x0200;

const size_t kReportSize = 16;
const int kPadCount = 4;

struct Event
{
    double dAtMs = 0;  // since the program started
    EventKind kind = EventKind::End;
    int nLine = 0;
    std::vector<uint8_t> report;  // Report: 1 to 16 bytes as sent
    int nPad = -1;                // pad events
    uint8_t byLeftTrigger = 0;    // PadState
    uint8_t byRightTrigger = 0;
    uint16_t wButtons = 0;        // PadState: XInput's button mask
    uint8_t bySubType = 1;        // PadConnect
    uint32_t nShape = 0;          // Plug: the controller's shape, QVB_SHAPE_* (0: as expected)
    int nController = 1;          // Plug, Unplug: the first controller or the second
};

struct Script
{
    std::vector<Event> events;  // in time order
    double dEndMs = 0;          // the "end" line, or a second after the last event
};

// Parses a whole script. On a mistake returns false and sets *pstrError to
// one line: "NAME:LINE: what is wrong".
bool ParseScript(const std::string& strText, const std::string& strName, Script* pScript, std::string* pstrError);

// The 16-byte report that "report lt=.. rt=.. buttons=.." sends.
std::vector<uint8_t> BuildReport(uint8_t byLeftTrigger, uint8_t byRightTrigger, uint16_t wHidButtons);

// The names a script gives the buttons set in a mask, joined by "+" in the
// order the script's own tables list them; empty for none. HID buttons as
// BuildReport takes them, pad buttons as XInput's mask.
std::string HidButtonNames(uint16_t wHidButtons);
std::string PadButtonNames(uint16_t wPadButtons);

// "00 03 aa ..." for the log.
std::string HexBytes(const uint8_t* pbyData, size_t nLength);

const char* EventName(EventKind kind);

// The name a script gives a controller shape ("report-ids"), or null.
const char* ShapeName(uint32_t nShape);
}  // namespace vcontrol
