// The first half of every stop of the engine, one sequence for the Stop
// button, EXIT and the tests that stand in for the window thread.
#pragma once

#include <windows.h>

// Clears the run flag (1 to 0), then, holding g_csDevice, calls
// pfnWhileLocked (null: nothing) and releases a read pending on the open
// device with hid_stop_IO, so that the reader sees the cleared flag at once.
// The caller then waits for the reader, without the lock:
// nothing waits for a thread while holding it. Window thread only.
void RequestEngineStop(void (*pfnWhileLocked)(void* pContext), void* pContext);
