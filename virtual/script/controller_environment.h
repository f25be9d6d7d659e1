// The environment through which a run tells the virtual controller inside
// the program where its log, its script and its section are: the one list
// of the names. The C++ sides include it; the demo's runner (demo/runner)
// reads it, one name a line, by the constants' names.
#pragma once

// QUIVEX_CONTROLLER_VARIABLE(constant, "NAME")
#define QUIVEX_CONTROLLER_VARIABLES(QUIVEX_CONTROLLER_VARIABLE)                                      \
    /* the log the virtual DLLs and the session outside write (log_writer.h) */                      \
    QUIVEX_CONTROLLER_VARIABLE(kVirtualLogVar, "QUIVEX_VIRTUAL_LOG")                                 \
    /* the script the virtual XInput plays (script_player.h) */                                     \
    QUIVEX_CONTROLLER_VARIABLE(kVirtualScriptVar, "QUIVEX_VIRTUAL_SCRIPT")                           \
    /* the name of the XInput's section (controller_section.h); a default without it */              \
    QUIVEX_CONTROLLER_VARIABLE(kControllerSectionVar, "QUIVEX_VIRTUAL_CONTROLLER")                   \
    /* set (to anything) when the pads are plugged beneath Wine's HID stack: the virtual */          \
    /* XInput then passes the program's calls to Wine's own and only logs them */                    \
    QUIVEX_CONTROLLER_VARIABLE(kPadsThroughWineVar, "QUIVEX_PADS_THROUGH_WINE")

#define QUIVEX_CONTROLLER_VARIABLE_NAME(constant, name) const wchar_t constant[] = L"" name;
QUIVEX_CONTROLLER_VARIABLES(QUIVEX_CONTROLLER_VARIABLE_NAME)
#undef QUIVEX_CONTROLLER_VARIABLE_NAME
