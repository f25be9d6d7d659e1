// What the virtual controller (drop-in hidapi.dll and xinput9_1_0.dll built
// from the fakes) publishes for the window tests, in a named shared section
// that the tests read from outside the program.
#pragma once

#include <windows.h>

#include "controller_environment.h"
#include "fakes/fake_hidapi.h"

// The section's name while kControllerSectionVar is unset.
#define QUIVEX_CONTROLLER_SECTION_DEFAULT L"QuivexVirtualController"

// What the window tests see of the program: whether the virtual hidapi.dll
// is loaded, and the fake controller's own counters.
struct ControllerView
{
    LONG nAttached;  // 1 once the virtual hidapi.dll is loaded in the program
    fakehid::Counters counters;
};

struct ControllerSection
{
    // The view has one writer at a time; readers retry while the sequence
    // is odd or moved under them.
    volatile LONG nSequence;
    ControllerView view;
    // 1 once the virtual xinput9_1_0.dll is loaded: Wine's own would be
    // loaded silently if the override were missing.
    volatile LONG nXInputAttached;
};

// Opens the section the tests made, or makes it; null when neither works.
inline ControllerSection* OpenControllerSection(HANDLE* phSection)
{
    WCHAR szName[MAX_PATH] = {};
    const DWORD dwLen = GetEnvironmentVariableW(kControllerSectionVar, szName, MAX_PATH);
    if (dwLen == 0 || dwLen >= MAX_PATH)
        lstrcpyW(szName, QUIVEX_CONTROLLER_SECTION_DEFAULT);
    *phSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ControllerSection), szName);
    if (*phSection == nullptr)
        return nullptr;
    void* pView = MapViewOfFile(*phSection, FILE_MAP_WRITE, 0, 0, sizeof(ControllerSection));
    if (pView == nullptr)
    {
        CloseHandle(*phSection);
        *phSection = nullptr;
    }
    return static_cast<ControllerSection*>(pView);
}

inline void WriteControllerView(ControllerSection* pSection, const ControllerView& view)
{
    InterlockedIncrement(&pSection->nSequence);
    CopyMemory(&pSection->view, &view, sizeof(view));
    InterlockedIncrement(&pSection->nSequence);
}

// Reads only: the tests map the section read-only. A writer that stays
// mid-update this long has died there (the program crashed or was ended
// while publishing), and waiting longer would hang the reader: *pbWhole is
// then false and the view is what was read, possibly torn.
const DWORD kControllerViewBoundMs = 1000;

inline ControllerView ReadControllerView(const ControllerSection* pSection, bool* pbWhole = nullptr)
{
    const ULONGLONG ullDeadline = GetTickCount64() + kControllerViewBoundMs;
    for (;;)
    {
        const LONG nBefore = pSection->nSequence;
        MemoryBarrier();
        ControllerView view;
        CopyMemory(&view, &pSection->view, sizeof(view));
        MemoryBarrier();
        const LONG nAfter = pSection->nSequence;
        const bool bWhole = nBefore == nAfter && (nBefore & 1) == 0;
        if (bWhole || GetTickCount64() >= ullDeadline)
        {
            if (pbWhole != nullptr)
                *pbWhole = bWhole;
            return view;
        }
        YieldProcessor();
    }
}
