// The virtual controller's XInput side: the fake XInput's four pad slots as
// a drop-in xinput9_1_0.dll. The session player plays the script's pad
// events into them (script_player.h), for the pads that the bus beneath
// Wine's HID stack cannot be (more than one, or one that is not a
// gamepad). It logs every call the program makes, and says in the
// controller's section that it is the XInput the program loaded. With the
// pads beneath Wine's HID stack (kPadsThroughWineVar) it passes each call to
// Wine's own XInput and only logs it.
#include <windows.h>

#include <cstdio>

#include "controller_section.h"
#include "fakes/fake_xinput.h"
#include "log_writer.h"
#include "script_player.h"

namespace
{
std::string PadField(DWORD dwUser)
{
    return "pad=" + std::to_string(dwUser);
}

void LogCall(const fakexinput::Call& call)
{
    const std::string strPad = PadField(call.dwUser);
    const std::string strResult = call.dwResult == ERROR_SUCCESS ? "result=ok" : "result=not-connected";
    if (call.pVibration != nullptr)
        vcontrol::LogLine(call.pszName, strPad + "\tleft=" + std::to_string(call.pVibration->wLeftMotorSpeed) +
                                           "\tright=" + std::to_string(call.pVibration->wRightMotorSpeed));
    else if (call.pGamepad != nullptr)
        vcontrol::LogLine(call.pszName, strPad + "\t" + strResult + "\t" +
                                            vcontrol::GamepadFields(call.pGamepad->bLeftTrigger,
                                                                    call.pGamepad->bRightTrigger, call.pGamepad->wButtons));
    else if (call.pCaps != nullptr)
        vcontrol::LogLine(call.pszName, strPad + "\t" + strResult + "\ttype=" + std::to_string(call.pCaps->Type) +
                                           "\tsubtype=" + std::to_string(call.pCaps->SubType));
    else
        vcontrol::LogLine(call.pszName, strPad + "\t" + strResult);
}

// Wine's own XInput, from the system folder: loaded once, never freed, as
// the program may call in until its end.
bool PassToWinesXInput()
{
    static fakexinput::Source source = {};
    WCHAR szPath[MAX_PATH] = {};
    const UINT nLength = GetSystemDirectoryW(szPath, MAX_PATH);
    if (nLength == 0 || nLength + 16 >= MAX_PATH)
        return false;
    lstrcatW(szPath, L"\\xinput1_4.dll");
    HMODULE hXInput = LoadLibraryW(szPath);
    if (hXInput == nullptr)
        return false;
    source.pfnGetState = reinterpret_cast<decltype(source.pfnGetState)>(
        reinterpret_cast<void*>(GetProcAddress(hXInput, "XInputGetState")));
    source.pfnGetCapabilities = reinterpret_cast<decltype(source.pfnGetCapabilities)>(
        reinterpret_cast<void*>(GetProcAddress(hXInput, "XInputGetCapabilities")));
    source.pfnSetState = reinterpret_cast<decltype(source.pfnSetState)>(
        reinterpret_cast<void*>(GetProcAddress(hXInput, "XInputSetState")));
    if (source.pfnGetState == nullptr || source.pfnGetCapabilities == nullptr || source.pfnSetState == nullptr)
        return false;
    fakexinput::SetSource(&source);
    return true;
}

// The pads in the fake XInput's slots, for the program to find through this
// library.
class CPadSlots final : public vcontrol::EventTarget
{
public:
    bool Plays(vcontrol::EventKind kind) const override { return vcontrol::IsPadEvent(kind); }

    void PadConnect(int nPad, uint8_t bySubType) override
    {
        fakexinput::Slot slot;
        slot.bConnected = true;
        slot.bySubType = bySubType;
        fakexinput::SetSlot(static_cast<DWORD>(nPad), slot);
    }

    void PadState(const vcontrol::Event& event) override
    {
        XINPUT_GAMEPAD gamepad = {};
        gamepad.bLeftTrigger = event.byLeftTrigger;
        gamepad.bRightTrigger = event.byRightTrigger;
        gamepad.wButtons = event.wButtons;
        fakexinput::SetGamepad(static_cast<DWORD>(event.nPad), gamepad);
    }

    void PadLeave(int nPad) override { fakexinput::Disconnect(static_cast<DWORD>(nPad)); }
};

// The player may play into it until the process's end.
CPadSlots g_padSlots;
}  // namespace

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*pReserved*/)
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

    vcontrol::OpenLog();
    vcontrol::LogLoad(hInstance);
    fakexinput::SetObserver(LogCall);
    if (GetEnvironmentVariableW(kPadsThroughWineVar, nullptr, 0) != 0)
    {
        // A load inside DllMain: the loader's lock is this thread's own, so
        // the nested load goes through. This library only runs under Wine.
        if (!PassToWinesXInput())
            vcontrol::LogLine("load", "module=xinput1_4.dll\tresult=fail");
        return TRUE;
    }
    // The player keeps running while the program may free the library:
    // pinned, it stays loaded to the process's end.
    HMODULE hSelf = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(hInstance), &hSelf);
    vcontrol::StartPlayer(&g_padSlots);
    return TRUE;
}
