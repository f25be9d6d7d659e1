// The virtual controller's side of one run of a program: a section of the
// run's own (where the virtual XInput says it was loaded), and the log and
// the session it is pointed to through the program's environment.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "controller_section.h"

struct ControllerRun
{
    // Made before the program starts, so that the section outlives it.
    HANDLE hSection = nullptr;
    const ControllerSection* pSection = nullptr;
    std::wstring strLog;
    // For the program's environment (LaunchOptions::environment): the
    // section's name, the log, and the session to play.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
};

// A section named for this run alone, so that runs side by side never share
// it, and strLog emptied of a run before. Without a session
// (strScript empty) the controller is plugged in from the start and sends
// nothing. False, with *pstrFailure saying why and nothing left open, when
// the section cannot be made.
bool OpenControllerRun(const std::wstring& strLog, const std::wstring& strScript, ControllerRun* pRun,
                       std::string* pstrFailure);
void CloseControllerRun(ControllerRun* pRun);
