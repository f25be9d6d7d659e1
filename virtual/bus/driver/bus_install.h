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

// Generous: the driver's service starts in another process, and Wine on a
// shared two-core machine is slow.
const DWORD kVirtualBusWaitMs = 30000;

// Installs from the folder that holds quivex_virtual_bus.sys and
// quivex_virtual_bus.inf, then waits for \\.\QuivexVirtualBus to open. A bus
// left by a run that was cut short is removed first, so that every install
// starts from nothing.
bool InstallVirtualBus(const std::wstring& strSourceFolder, std::wstring* pstrError);

// Removes whatever of the bus is there (nothing is fine): the root device
// (the PnP manager removes the children first), the children's device
// instances, the service, the driver file and the copied INF.
bool RemoveVirtualBus(std::wstring* pstrError);

// Whether the root device is registered.
bool IsVirtualBusInstalled();

// How a run takes the bus.
enum class BusUse
{
    // Installed afresh for the run, which has the prefix to itself (the
    // demo, the stack benchmark).
    Afresh,
    // The one installed already, the test suite's that every program test
    // shares, used as it is and left; where there is none (a test program
    // run by hand), one installed for this run alone.
    Shared,
};

// A run's bus: HoldVirtualBus and ReleaseVirtualBus are its pair, and only
// a bus the hold installed is removed.
struct VirtualBusHold
{
    bool bInstalled = false;
};
bool HoldVirtualBus(const std::wstring& strSourceFolder, BusUse use, VirtualBusHold* pHold, std::wstring* pstrError);
bool ReleaseVirtualBus(VirtualBusHold* pHold, std::wstring* pstrError);
