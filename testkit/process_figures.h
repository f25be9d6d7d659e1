// What this process holds: its handles and its private memory, for runs that
// must leave both where they found them.
#pragma once

#include <windows.h>

// The number of handles. GetProcessHandleCount answers 0 under Wine, so this
// walks the system handle table instead. -1 when the table cannot be read.
long CountProcessHandles();

// Private bytes: memory committed for this process alone (under Wine, its
// resident anonymous memory). -1 when it cannot be read.
long long ProcessPrivateBytes();
