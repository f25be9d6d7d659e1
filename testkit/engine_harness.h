// Plays the window thread's part for engine tests and the benchmark: sets up
// the lock and a wake event, starts the reader worker with the run flag set,
// and stops it the way the Stop button does. The tests' fixture over it is in
// engine_fixture.h, so that the benchmark needs no test framework.
#pragma once

#include "engine.h"
#include "fakes/fake_hidapi.h"
#include "fakes/fake_messagebox.h"
#include "fakes/fake_xinput.h"

// Generous bounds: Wine on a shared machine is slow and noisy.
const DWORD kWaitMs = 10000;

// The device lock and an unnamed wake event (so that runs side by side never
// share it), as the window thread makes them before any Start.
bool CreateEngineObjects();
void ReleaseEngineObjects();

// Sets the run flag and starts the reader worker; null when the thread
// cannot be made.
HANDLE StartEngineReader();
// Clears the run flag, releases a pending read and waits for the reader,
// closing its handle once it has ended. False, with the handle still open,
// when it did not end within dwBoundMs.
bool StopEngineReader(HANDLE hReader, DWORD dwBoundMs);
