// Plays the session script that QUIVEX_VIRTUAL_SCRIPT names, on a thread of
// its own, each event at its time on the program's clock.
#pragma once

#include "session_script.h"

namespace session
{
// The HID side plays plug, unplug, reports, failed reads and the end; the
// XInput side plays the pads. Each virtual DLL plays its own side.
enum class Side
{
    Hid,
    XInput,
};

// Applies one event; returns how many milliseconds it held the player up
// (await-open), by which every later event of this side is put off.
using ApplyEvent = double (*)(const Event& event);

// Returns false when no script is named. A script that cannot be read or
// parsed is logged ("script error=...") and nothing of it is played.
bool StartPlayer(Side side, ApplyEvent pfnApply);
}  // namespace session
