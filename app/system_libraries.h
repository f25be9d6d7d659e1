// The program runs as administrator, so no library that someone leaves
// beside it (in a Downloads folder, say) may load in place of a system one.
#pragma once

#include <windows.h>

// Makes every later load by name look in the system folder only, where the
// system offers that. hidapi.dll, imported, is loaded before this runs and
// stays beside the program; the libraries it loads by name at its first open
// (hid.dll, cfgmgr32.dll) then come from the system folder.
void RestrictDllSearchToSystem();

// Loads a library by name from the system folder only; null when it does
// not load from there. The caller frees it.
HMODULE LoadSystemLibrary(const wchar_t* pszName);

// Loads xinput9_1_0.dll from the system folder and takes its three
// functions by name; the program's XInputGetState, XInputGetCapabilities and
// XInputSetState call them. Without it they answer "not connected", so the
// fallback finds no pad. Call both before the engine starts and after it
// has ended.
bool LoadSystemXInput();
void FreeSystemXInput();
