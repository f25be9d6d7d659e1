#include "engine_harness.h"

#include "stop_request.h"

bool CreateEngineObjects()
{
    InitializeCriticalSection(&g_csDevice);
    g_hVibEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (g_hVibEvent != nullptr)
        return true;
    g_hVibEvent = INVALID_HANDLE_VALUE;
    DeleteCriticalSection(&g_csDevice);
    return false;
}

void ReleaseEngineObjects()
{
    DeleteCriticalSection(&g_csDevice);
    CloseHandle(g_hVibEvent);
    g_hVibEvent = INVALID_HANDLE_VALUE;
}

HANDLE StartEngineReader()
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    HANDLE hReader = CreateThread(nullptr, 0, ReadThreadProc, nullptr, 0, nullptr);
    if (hReader == nullptr)
        InterlockedCompareExchange(&g_nRunning, 0, 1);
    return hReader;
}

bool StopEngineReader(HANDLE hReader, DWORD dwBoundMs)
{
    RequestEngineStop(nullptr, nullptr);
    if (WaitForSingleObject(hReader, dwBoundMs) != WAIT_OBJECT_0)
        return false;
    CloseHandle(hReader);
    return true;
}
