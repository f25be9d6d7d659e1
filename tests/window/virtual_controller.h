// What the virtual controller (a drop-in hidapi.dll built from the fake
// controller) publishes for the window tests: its counters, in a named
// shared section that the tests read from outside the program.
#pragma once

#include <windows.h>

// The environment variable naming the section; the default name is used
// when it is unset.
#define QUIVEX_CONTROLLER_SECTION_VAR L"QUIVEX_VIRTUAL_CONTROLLER"
#define QUIVEX_CONTROLLER_SECTION_DEFAULT L"QuivexVirtualController"

struct ControllerView
{
    LONG nAttached;  // 1 once the controller is loaded in the program
    LONG nOpenAttempts;
    LONG nOpens;
    LONG nCloses;
    LONG nExits;
    LONG nReadsPending;
    LONG nWrites;
    LONG nIoOnClosed;
    LONG nCloseWhileBusy;
};

// One writer at a time (the controller serialises its own); readers retry
// while the sequence is odd or moved under them.
struct ControllerSection
{
    volatile LONG nSequence;
    ControllerView view;
};

inline void WriteControllerView(ControllerSection* pSection, const ControllerView& view)
{
    InterlockedIncrement(&pSection->nSequence);
    CopyMemory(&pSection->view, &view, sizeof(view));
    InterlockedIncrement(&pSection->nSequence);
}

// Reads only: the tests map the section read-only.
inline ControllerView ReadControllerView(const ControllerSection* pSection)
{
    for (;;)
    {
        const LONG nBefore = pSection->nSequence;
        MemoryBarrier();
        ControllerView view;
        CopyMemory(&view, &pSection->view, sizeof(view));
        MemoryBarrier();
        const LONG nAfter = pSection->nSequence;
        if (nBefore == nAfter && (nBefore & 1) == 0)
            return view;
        YieldProcessor();
    }
}
