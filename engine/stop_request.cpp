/*
 * Tells the reader to stop and frees its blocked read.
 */
#include "stop_request.h"

#include "engine.h"

void RequestEngineStop(void (*pfnWhileLocked)(void* pContext), void* pContext)
{
    // Cleared first, or the released reader could take -1 for a lost device.
    InterlockedCompareExchange(&g_nRunning, 0, 1);
    EnterCriticalSection(&g_csDevice);
    if (pfnWhileLocked != nullptr)
        pfnWhileLocked(pContext);
    if (g_hDevice != nullptr)
        hid_stop_IO(g_hDevice);
    LeaveCriticalSection(&g_csDevice);
}
