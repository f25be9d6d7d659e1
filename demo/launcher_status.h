// The exit statuses of the demo's launcher (launcher.cpp), the one list of
// them: the launcher is built from it and the demo's runner (demo/runner)
// reads it, so that both know each status by the same name.
//
// QUIVEX_LAUNCHER_STATUS(constant, status, "name", whose fault): "none" for
// success, "demo" for a fault around the program (the demo could not run),
// "program" for Quivex misbehaving. One status a line, as the script reads
// it line by line.
QUIVEX_LAUNCHER_STATUS(kDone, 0, "done", none)
QUIVEX_LAUNCHER_STATUS(kUsage, 2, "usage", demo)
QUIVEX_LAUNCHER_STATUS(kCannotStart, 3, "cannot-start", demo)
QUIVEX_LAUNCHER_STATUS(kEndedEarly, 4, "ended-early", program)
QUIVEX_LAUNCHER_STATUS(kNoWindow, 5, "no-window", program)
QUIVEX_LAUNCHER_STATUS(kStopIgnored, 6, "stop-ignored", program)
QUIVEX_LAUNCHER_STATUS(kExitIgnored, 7, "exit-ignored", program)
QUIVEX_LAUNCHER_STATUS(kExitFailed, 8, "exit-failed", program)
