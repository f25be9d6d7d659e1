// The vibration engine: the state shared by the window thread, the reader
// worker and the send worker, and the two thread procedures.
//
// Ownership: the window thread creates and deletes g_csDevice and
// g_hVibEvent and is the only writer of g_nRunning; the reader worker owns
// g_hDevice and the send worker (g_hSendThread). See docs/architecture.md.
#pragma once

#include <windows.h>

#include <atomic>

// Our build of hidapi: hid_stop_IO is declared beside its Windows calls.
#include <hidapi_winapi.h>

// Run flag: 1 while the engine is meant to run. Changed by the window thread
// only, with InterlockedCompareExchange; workers read it with IsRunFlagSet().
extern volatile LONG g_nRunning;

// Guards opening and closing the device and every assignment of g_hDevice,
// the creation of the send worker, and each vibration write.
extern CRITICAL_SECTION g_csDevice;

// The open controller; null when none is open. Assigned by the reader worker
// only, always under g_csDevice.
extern hid_device* volatile g_hDevice;

// Auto-reset wake event "VIB_EVENT1"; INVALID_HANDLE_VALUE until created.
extern HANDLE g_hVibEvent;

// The send worker; INVALID_HANDLE_VALUE when none exists.
extern HANDLE g_hSendThread;
extern DWORD g_dwSendThreadId;

// Input snapshot, written by the reader before it sets the wake event. Each
// cell is atomic on its own; nothing makes the three consistent together.
extern std::atomic<BYTE> g_byTrigger1;
extern std::atomic<BYTE> g_byTrigger2;
extern std::atomic<BYTE> g_byMainLevel;  // only ever 0x00 or 0xFF

// One atomic load of the run flag. Workers call it afresh at every test
// point and never keep the answer across a blocking call.
inline bool IsRunFlagSet()
{
    return InterlockedCompareExchange(&g_nRunning, 0, 0) != 0;
}

// The engine's main loop: connects, reads, wakes the send worker, and on a
// cleared run flag joins the send worker and closes the device.
DWORD WINAPI ReadThreadProc(LPVOID pParam);

// Writes one vibration report per wake of g_hVibEvent.
DWORD WINAPI SendThreadProc(LPVOID pParam);

// The first connected XInput gamepad (user index 0 to 3), or -1 for none.
int FindXInputGamepad();

