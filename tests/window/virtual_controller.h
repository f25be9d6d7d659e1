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

inline ControllerView ReadControllerView(const ControllerSection* pSection)
{
    ControllerSection* p = const_cast<ControllerSection*>(pSection);
    for (;;)
    {
        const LONG nBefore = InterlockedCompareExchange(&p->nSequence, 0, 0);
        ControllerView view;
        CopyMemory(&view, &p->view, sizeof(view));
        const LONG nAfter = InterlockedCompareExchange(&p->nSequence, 0, 0);
        if (nBefore == nAfter && (nBefore & 1) == 0)
            return view;
        YieldProcessor();
    }
}
