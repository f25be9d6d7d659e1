#include "engine.h"

volatile LONG g_nRunning = 0;
CRITICAL_SECTION g_csDevice;
hid_device* volatile g_hDevice = nullptr;
HANDLE g_hVibEvent = INVALID_HANDLE_VALUE;
HANDLE g_hSendThread = INVALID_HANDLE_VALUE;
DWORD g_dwSendThreadId = 0;
std::atomic<BYTE> g_byTrigger1{0};
std::atomic<BYTE> g_byTrigger2{0};
std::atomic<BYTE> g_byMainLevel{0};
