// The exit statuses of the demo's launcher (demo_host.cpp), the one list of
// them: the launcher is built from it and the demo script (scripts/demo)
// reads it, so that both know each status by the same name.
//
// QUIVEX_HOST_STATUS(constant, status, "name", whose fault): "none" for
// success, "demo" for a fault around the program (the demo could not run),
// "program" for Quivex misbehaving. One status a line, as the script reads
// it line by line.
QUIVEX_HOST_STATUS(kDone, 0, "done", none)
QUIVEX_HOST_STATUS(kUsage, 2, "usage", demo)
QUIVEX_HOST_STATUS(kCannotStart, 3, "cannot-start", demo)
QUIVEX_HOST_STATUS(kEndedEarly, 4, "ended-early", program)
QUIVEX_HOST_STATUS(kNoWindow, 5, "no-window", program)
QUIVEX_HOST_STATUS(kStopIgnored, 6, "stop-ignored", program)
QUIVEX_HOST_STATUS(kExitIgnored, 7, "exit-ignored", program)
QUIVEX_HOST_STATUS(kExitFailed, 8, "exit-failed", program)
