// A library that must never be loaded: copied beside the program under the
// name of a system library, it only logs that it was loaded, and from where.
#include <windows.h>

#include "log_writer.h"

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*pReserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        vcontrol::OpenLog();
        vcontrol::LogLoad(hInstance);
    }
    return TRUE;
}
