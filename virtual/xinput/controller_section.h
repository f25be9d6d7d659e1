// What the virtual XInput publishes for the program tests, in a named shared
// section that the tests read from outside the program: that it is the
// XInput the program loaded.
#pragma once

#include <windows.h>

#include "controller_environment.h"

// The section's name while kControllerSectionVar is unset.
#define QUIVEX_CONTROLLER_SECTION_DEFAULT L"QuivexVirtualController"

struct ControllerSection
{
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
