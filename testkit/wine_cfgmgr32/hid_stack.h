// Which cfgmgr32.dll hidapi runs over in the tests: Wine's own where it
// has the device-list calls, the stand-in beside the probe where it lacks
// them. Found by trying, so that a Wine that has them is tested as it is.
#pragma once

#include <windows.h>

#include <string>

enum class Cfgmgr32
{
    WineOwn,
    StandIn,
};

// Runs the probe (the real hidapi listing Wine's built-in mouse, from a
// folder without the stand-in) with Wine's own cfgmgr32: the stand-in is
// needed where that fails. *pstrReport gets what the probe said.
Cfgmgr32 ChooseCfgmgr32(std::string* pstrReport);

// Gives the program named pszExe ("Quivex.exe") the choice for cfgmgr32, in
// Wine's load order for that program alone: native first for the stand-in,
// built-in only for Wine's own. Wine reads it at each library load, so it
// holds for programs started later and for this one's later loads.
bool SetCfgmgr32LoadOrder(const wchar_t* pszExe, Cfgmgr32 choice);

// The stand-in, as a Windows path.
std::wstring StandInCfgmgr32Path();

// Where this process's cfgmgr32.dll was loaded from, or "" when it is not loaded.
std::wstring LoadedCfgmgr32Path();

// For a test program over the real hidapi, which Wine gives the load order
// its registry holds as the program starts. On the first run: chooses the
// cfgmgr32 (printing what the probe said), sets it for pszExe alone, runs
// this program again under it (the entry stays, for runs side by side) and
// returns true with *pnStatus the second run's exit status. On the second
// run: returns false with *pstrChosen "stand-in" or "Wine's own", and the
// caller goes on.
bool RunAgainUnderChosenCfgmgr32(const wchar_t* pszExe, int* pnStatus, std::wstring* pstrChosen);

// What a test program over the real hidapi asks of its start.
struct HidStackTests
{
    const wchar_t* pszExe;  // this program's file name, for its load order entry
    // hidapi.dll's calls counted (hidapi_calls.h) from before the first test.
    bool bCountHidapiCalls;
    // hidapi kept initialised through the tests, and ended after them; left
    // ended otherwise, for tests that start and end it themselves.
    bool bHidapiOpenThroughout;
};

// The main() of a GoogleTest program over the real hidapi: lists the tests
// as they are; otherwise runs itself again under the chosen cfgmgr32
// (RunAgainUnderChosenCfgmgr32), checks in that second run that hidapi
// starts over the cfgmgr32 chosen, and runs the tests. Returns the
// program's exit status.
int RunTestsOverHidStack(int argc, char** argv, const HidStackTests& tests);
