// The stand-in cfgmgr32.dll as the program runs it beneath Wine's HID stack,
// where it is also the virtual controller's eye inside the program: hidapi
// loads it in hid_init and frees it in hid_exit, and asks it for the device
// list at each look. So it is not pinned here (the few kilobytes Wine keeps
// per reload do not matter over a session), and it logs:
//   load module=hidapi.dll and module=cfgmgr32.dll with their paths;
//   hid_open result=fail for a look whose list holds no controller (hidapi's
//     hid_open then opens nothing; a look that finds one shows as the
//     device opened, seen from outside);
//   hid_exit when the library lets it go.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "cfgmgr32_stand_in.h"
#include "session_log.h"
#include "stack_session.h"

namespace
{
const GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

void OnInterfaceList(const GUID& guid, const std::wstring& strList)
{
    if (guid != kHidInterface)
        return;
    std::wstring strLower(strList);
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); });
    if (strLower.find(L"vid_045e&pid_02ff") == std::wstring::npos)
        session::LogLine("hid_open", "result=fail");
}

// hidapi closed the device just before it freed the library: the session
// outside logs that close first. Bounded, for a program run without one.
const DWORD kLookWaitMs = 500;

void WaitForTheCloseToBeLogged()
{
    WCHAR szName[64] = {};
    _snwprintf(szName, 63, QUIVEX_STACK_LOOK_EVENT, GetCurrentProcessId());
    HANDLE hLook = OpenEventW(EVENT_MODIFY_STATE, FALSE, szName);
    _snwprintf(szName, 63, QUIVEX_STACK_LOOKED_EVENT, GetCurrentProcessId());
    HANDLE hLooked = OpenEventW(SYNCHRONIZE, FALSE, szName);
    if (hLook != nullptr && hLooked != nullptr)
    {
        SetEvent(hLook);
        WaitForSingleObject(hLooked, kLookWaitMs);
    }
    if (hLooked != nullptr)
        CloseHandle(hLooked);
    if (hLook != nullptr)
        CloseHandle(hLook);
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH)
    {
        session::OpenLog();
        HMODULE hHidapi = GetModuleHandleW(L"hidapi.dll");
        if (hHidapi != nullptr)
            session::LogLoad(hHidapi);
        session::LogLoad(hInstance);
        g_pfnOnInterfaceList = OnInterfaceList;
    }
    else if (dwReason == DLL_PROCESS_DETACH)
    {
        // Freed by the library, not the process ending.
        if (pReserved == nullptr)
        {
            WaitForTheCloseToBeLogged();
            session::LogLine("hid_exit");
        }
        g_pfnOnInterfaceList = nullptr;
        session::CloseLog();
    }
    return TRUE;
}
