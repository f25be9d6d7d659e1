// Which cfgmgr32.dll stock hidapi runs over in the tests: Wine's own where it
// has the device-list calls, the stand-in beside the probe where it lacks
// them. Found by trying, so that a Wine that has them is tested as it is.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class Cfgmgr32
{
    WineOwn,
    StandIn,
    Neither,  // the real hidapi lists no HID device with either
};

// Runs the probe (the real hidapi listing Wine's built-in mouse) with Wine's
// own cfgmgr32 and, failing that, with the stand-in. *pstrReport gets one
// line per try: the load order and what the probe said.
Cfgmgr32 ChooseCfgmgr32(std::string* pstrReport);

// The load-order entry that gives a program the choice, where the stand-in
// may lie beside it: native first for the stand-in, built-in only otherwise.
const wchar_t* Cfgmgr32Override(Cfgmgr32 choice);

// The stand-in, as a Windows path.
std::wstring StandInCfgmgr32Path();

// This process's environment block with pszOverride added to Wine's load
// order, and pszName=pszValue set when pszName is given.
std::vector<wchar_t> EnvironmentWithOverride(const wchar_t* pszOverride, const wchar_t* pszName = nullptr,
                                             const wchar_t* pszValue = nullptr);
