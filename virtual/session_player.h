// Plays the session script that QUIVEX_VIRTUAL_SCRIPT names, on a thread of
// its own, each event at its time on the program's clock.
#pragma once

#include <string>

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

// Applies one event. It may hold the player up (await-open): the later
// events of its side then keep their distance from it, not their time.
using ApplyEvent = void (*)(const Event& event);

// Reads and parses the script at strPath; false with *pstrError saying
// why ("PATH: cannot be read", or the parser's one line).
bool LoadScript(const std::wstring& strPath, Script* pScript, std::string* pstrError);

// Returns false when no script is named. A script that cannot be read or
// parsed is logged ("script error=...") and nothing of it is played.
bool StartPlayer(Side side, ApplyEvent pfnApply);
}  // namespace session
