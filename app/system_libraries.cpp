#include "system_libraries.h"

#include <windows.h>
#include <xinput.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace
{
typedef BOOL(WINAPI* PFN_SET_DEFAULT_DLL_DIRECTORIES)(DWORD);
typedef DWORD(WINAPI* PFN_XINPUT_GET_STATE)(DWORD, XINPUT_STATE*);
typedef DWORD(WINAPI* PFN_XINPUT_GET_CAPABILITIES)(DWORD, DWORD, XINPUT_CAPABILITIES*);
typedef DWORD(WINAPI* PFN_XINPUT_SET_STATE)(DWORD, XINPUT_VIBRATION*);

// Set before the engine's first thread starts and cleared after its last
// has ended, so the workers read them without a lock.
HMODULE s_hXInput = nullptr;
PFN_XINPUT_GET_STATE s_pfnGetState = nullptr;
PFN_XINPUT_GET_CAPABILITIES s_pfnGetCapabilities = nullptr;
PFN_XINPUT_SET_STATE s_pfnSetState = nullptr;

const wchar_t kXInputName[] = L"xinput9_1_0.dll";
}  // namespace

HMODULE LoadSystemLibrary(const wchar_t* pszName)
{
    HMODULE hModule = ::LoadLibraryExW(pszName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hModule != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER)
        return hModule;
    // A system without the search flags (Vista before its loader update)
    // still takes a full path, which is searched nowhere else.
    wchar_t szPath[MAX_PATH] = {};
    const UINT nLen = ::GetSystemDirectoryW(szPath, MAX_PATH);
    const size_t nName = wcslen(pszName);
    if (nLen == 0 || nLen + 1 + nName >= MAX_PATH)
        return nullptr;
    szPath[nLen] = L'\\';
    wcscpy(szPath + nLen + 1, pszName);
    return ::LoadLibraryExW(szPath, nullptr, 0);
}

void RestrictDllSearchToSystem()
{
    // Looked up, not imported: Vista without its loader update lacks it.
    PFN_SET_DEFAULT_DLL_DIRECTORIES pfnSetDefaultDllDirectories = reinterpret_cast<PFN_SET_DEFAULT_DLL_DIRECTORIES>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories"));
    if (pfnSetDefaultDllDirectories != nullptr)
        pfnSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool LoadSystemXInput()
{
    s_hXInput = LoadSystemLibrary(kXInputName);
    if (s_hXInput == nullptr)
        return false;
    s_pfnGetState = reinterpret_cast<PFN_XINPUT_GET_STATE>(::GetProcAddress(s_hXInput, "XInputGetState"));
    s_pfnGetCapabilities =
        reinterpret_cast<PFN_XINPUT_GET_CAPABILITIES>(::GetProcAddress(s_hXInput, "XInputGetCapabilities"));
    s_pfnSetState = reinterpret_cast<PFN_XINPUT_SET_STATE>(::GetProcAddress(s_hXInput, "XInputSetState"));
    if (s_pfnGetState != nullptr && s_pfnGetCapabilities != nullptr && s_pfnSetState != nullptr)
        return true;
    FreeSystemXInput();
    return false;
}

void FreeSystemXInput()
{
    s_pfnGetState = nullptr;
    s_pfnGetCapabilities = nullptr;
    s_pfnSetState = nullptr;
    if (s_hXInput != nullptr)
        ::FreeLibrary(s_hXInput);
    s_hXInput = nullptr;
}

// The three XInput functions the engine calls by name.
extern "C" {
DWORD WINAPI XInputGetState(DWORD dwUserIndex, XINPUT_STATE* pState)
{
    return s_pfnGetState != nullptr ? s_pfnGetState(dwUserIndex, pState) : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD WINAPI XInputGetCapabilities(DWORD dwUserIndex, DWORD dwFlags, XINPUT_CAPABILITIES* pCapabilities)
{
    return s_pfnGetCapabilities != nullptr ? s_pfnGetCapabilities(dwUserIndex, dwFlags, pCapabilities)
                                           : ERROR_DEVICE_NOT_CONNECTED;
}

DWORD WINAPI XInputSetState(DWORD dwUserIndex, XINPUT_VIBRATION* pVibration)
{
    return s_pfnSetState != nullptr ? s_pfnSetState(dwUserIndex, pVibration) : ERROR_DEVICE_NOT_CONNECTED;
}
}
