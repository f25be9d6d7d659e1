// Puts the virtual bus into the current Wine prefix and takes it away again:
// the driver in system32\drivers, its root device, the device's driver from
// quivex_virtual_bus.inf (which starts the service) and, on removal, every
// device instance the bus's children left behind. Test-only, never shipped.
#pragma once

#include <windows.h>

#include <string>

// The root device's instance id and hardware id.
extern const wchar_t kVirtualBusInstanceId[];
extern const wchar_t kVirtualBusHardwareId[];

// Installs from the folder that holds quivex_virtual_bus.sys and
// quivex_virtual_bus.inf, then waits up to dwTimeoutMs for \\.\QuivexVirtualBus
// to open. A bus already installed is refused: remove it first.
bool InstallVirtualBus(const std::wstring& strSourceFolder, DWORD dwTimeoutMs, std::wstring* pstrError);

// Removes whatever of the bus is there (nothing is fine): the root device
// (the PnP manager removes the children first), the children's device
// instances, the service, the driver file and the copied INF.
bool RemoveVirtualBus(DWORD dwTimeoutMs, std::wstring* pstrError);

// Whether the root device is registered.
bool IsVirtualBusInstalled();
