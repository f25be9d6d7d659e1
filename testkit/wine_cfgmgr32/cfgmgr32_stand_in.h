// The stand-in cfgmgr32.dll's one seam: whoever builds it into a DLL of its
// own (with its own DllMain) may be told of each look for devices.
#pragma once

#include <windows.h>

#include <string>

// Called with each interface list a caller asks the size of, which is where
// a look for devices begins (hidapi's hid_enumerate, and so its hid_open):
// the paths, each ended by a NUL, and one more NUL. Null: nobody listens.
extern void (*g_pfnOnInterfaceList)(const GUID& guid, const std::wstring& strList);
