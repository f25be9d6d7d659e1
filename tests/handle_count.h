// The number of handles this process holds. GetProcessHandleCount answers 0
// under Wine, so this walks the system handle table instead.
#pragma once

#include <windows.h>

// -1 when the table cannot be read.
long CountProcessHandles();
