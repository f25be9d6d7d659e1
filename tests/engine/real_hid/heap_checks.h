// The heap checks the two-threads probe runs under: the system's global
// flags for one program (gflags' htc, hfc and hpc on Windows; Wine 8.0
// honours them too), set in its Image File Execution Options before it
// starts. Freed blocks are filled with a pattern and blocks are checked as
// they are used, so that a write into a block another thread has just freed
// breaks the heap at once rather than now and then: without them, the
// 32-bit build of stock hidapi 0.13.1 lived through ten runs of 10 s under
// Wine 8.0 on a machine that runs 32-bit code itself (its 64-bit build
// crashed in each of five).
#pragma once

#include <windows.h>

const DWORD kFlagHeapTailCheck = 0x10;           // FLG_HEAP_ENABLE_TAIL_CHECK
const DWORD kFlagHeapFreeCheck = 0x20;           // FLG_HEAP_ENABLE_FREE_CHECK
const DWORD kFlagHeapValidateParameters = 0x40;  // FLG_HEAP_VALIDATE_PARAMETERS
const DWORD kHeapChecks = kFlagHeapTailCheck | kFlagHeapFreeCheck | kFlagHeapValidateParameters;

const wchar_t kImageOptionsKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";
