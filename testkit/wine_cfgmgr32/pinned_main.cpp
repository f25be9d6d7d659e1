// The stand-in as the real-HID tests load it: for good.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD dwReason, LPVOID /*pReserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        // Loaded for good: hid_exit frees the library, and each reload makes
        // Wine 8.0 load setupapi afresh, which leaks about 2 KB every time.
        HMODULE hSelf = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&DllMain), &hSelf);
    }
    return TRUE;
}
