// The fake XInput, four empty slots, as a drop-in xinput9_1_0.dll that says
// in the virtual controller's section that it is the one loaded.
#include <windows.h>

#include "virtual_controller.h"

BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD dwReason, LPVOID /*pReserved*/)
{
    if (dwReason != DLL_PROCESS_ATTACH)
        return TRUE;
    HANDLE hSection = nullptr;
    ControllerSection* pSection = OpenControllerSection(&hSection);
    if (pSection == nullptr)
        return FALSE;
    InterlockedExchange(&pSection->nXInputAttached, 1);
    UnmapViewOfFile(pSection);
    CloseHandle(hSection);
    return TRUE;
}
