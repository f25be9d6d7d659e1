#include "bus_install.h"

#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>

#include <cwctype>
#include <vector>

#include "virtual_bus_ioctl.h"

const wchar_t kVirtualBusInstanceId[] = L"ROOT\\QUIVEX_VIRTUAL_BUS\\0000";
const wchar_t kVirtualBusHardwareId[] = L"root\\quivex_virtual_bus";

namespace
{
const wchar_t kDriverFile[] = L"quivex_virtual_bus.sys";
const wchar_t kInfFile[] = L"quivex_virtual_bus.inf";
const wchar_t kServiceName[] = L"quivex_virtual_bus";
// The children's instance ids (virtual_bus.c) start so, under every
// enumerator they appear in: WINEBUS\, WINEXINPUT\ and hidclass's HID\.
const wchar_t kChildInstanceMark[] = L"\\QUIVEX&";
// The class comes from the INF, as for Wine's own root buses.
const GUID kNoClass = {};

std::wstring ErrorText(const wchar_t* pszWhat, DWORD dwError)
{
    return std::wstring(pszWhat) + L": error " + std::to_wstring(dwError);
}

std::wstring DriverPath()
{
    WCHAR szSystem[MAX_PATH] = {};
    const UINT nLength = GetSystemDirectoryW(szSystem, MAX_PATH);
    if (nLength == 0 || nLength >= MAX_PATH)
        return std::wstring();
    return std::wstring(szSystem) + L"\\drivers\\" + kDriverFile;
}

bool WaitForControlDevice(DWORD dwTimeoutMs)
{
    const ULONGLONG nEnd = GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        HANDLE hBus = CreateFileW(QVB_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hBus != INVALID_HANDLE_VALUE)
        {
            CloseHandle(hBus);
            return true;
        }
        if (GetTickCount64() >= nEnd)
            return false;
        // The driver's service starts in another process, which tells no one
        // when its device is there.
        Sleep(5);
    }
}

// The device's instance id, upper case as setupapi keeps it.
std::wstring InstanceId(HDEVINFO hSet, SP_DEVINFO_DATA* pDevice)
{
    WCHAR szId[MAX_DEVICE_ID_LEN] = {};
    if (!SetupDiGetDeviceInstanceIdW(hSet, pDevice, szId, MAX_DEVICE_ID_LEN, nullptr))
        return std::wstring();
    std::wstring strId = szId;
    for (wchar_t& ch : strId)
        ch = static_cast<wchar_t>(std::towupper(ch));
    return strId;
}

// The copied INF (oemNN.inf) that the device's driver was installed from.
std::wstring InstalledInfName(HDEVINFO hSet, SP_DEVINFO_DATA* pDevice)
{
    HKEY hKey = SetupDiOpenDevRegKey(hSet, pDevice, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (hKey == INVALID_HANDLE_VALUE)
        return std::wstring();
    WCHAR szInf[MAX_PATH] = {};
    DWORD dwSize = sizeof(szInf) - sizeof(WCHAR);
    DWORD dwType = 0;
    const LONG nResult = RegQueryValueExW(hKey, L"InfPath", nullptr, &dwType, reinterpret_cast<BYTE*>(szInf), &dwSize);
    RegCloseKey(hKey);
    if (nResult != ERROR_SUCCESS || dwType != REG_SZ)
        return std::wstring();
    return szInf;
}

// Removes the registered devices whose instance id passes isOurs; the first
// found INF name goes to *pstrInf.
template <class Pred>
bool RemoveDevices(const wchar_t* pszEnumerator, Pred isOurs, std::wstring* pstrInf, std::wstring* pstrError)
{
    HDEVINFO hSet = SetupDiGetClassDevsW(nullptr, pszEnumerator, nullptr, DIGCF_ALLCLASSES);
    if (hSet == INVALID_HANDLE_VALUE)
    {
        *pstrError = ErrorText(L"SetupDiGetClassDevs", GetLastError());
        return false;
    }
    bool bOk = true;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(hSet, i, &device); ++i)
    {
        const std::wstring strId = InstanceId(hSet, &device);
        if (!isOurs(strId))
            continue;
        if (pstrInf && pstrInf->empty())
            *pstrInf = InstalledInfName(hSet, &device);
        if (!SetupDiRemoveDevice(hSet, &device))
        {
            *pstrError = ErrorText((L"SetupDiRemoveDevice " + strId).c_str(), GetLastError());
            bOk = false;
        }
    }
    SetupDiDestroyDeviceInfoList(hSet);
    return bOk;
}

// setupapi takes the pad's interface away but leaves the class key of Wine's
// XInput interface, which only the pad brought; an empty one says nothing.
void DeleteEmptyXInputClassKey()
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE,
                  L"System\\CurrentControlSet\\Control\\DeviceClasses\\{6c53d5fd-6480-440f-b618-476750c5e1a6}");
}

bool StopAndDeleteService(DWORD dwTimeoutMs, std::wstring* pstrError)
{
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!hManager)
    {
        *pstrError = ErrorText(L"OpenSCManager", GetLastError());
        return false;
    }
    bool bOk = true;
    SC_HANDLE hService = OpenServiceW(hManager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (hService)
    {
        SERVICE_STATUS status = {};
        ControlService(hService, SERVICE_CONTROL_STOP, &status);
        const ULONGLONG nEnd = GetTickCount64() + dwTimeoutMs;
        while (QueryServiceStatus(hService, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount64() < nEnd)
            Sleep(5);  // services.exe reports the stop only when asked
        if (status.dwCurrentState != SERVICE_STOPPED)
        {
            *pstrError = L"the driver's service did not stop";
            bOk = false;
        }
        if (!DeleteService(hService) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        {
            *pstrError = ErrorText(L"DeleteService", GetLastError());
            bOk = false;
        }
        CloseServiceHandle(hService);
    }
    else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
    {
        *pstrError = ErrorText(L"OpenService", GetLastError());
        bOk = false;
    }
    CloseServiceHandle(hManager);
    return bOk;
}

bool DeleteDriverFile(DWORD dwTimeoutMs, std::wstring* pstrError)
{
    const std::wstring strPath = DriverPath();
    const ULONGLONG nEnd = GetTickCount64() + dwTimeoutMs;
    for (;;)
    {
        if (DeleteFileW(strPath.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            return true;
        if (GetTickCount64() >= nEnd)
        {
            *pstrError = ErrorText((L"cannot delete " + strPath).c_str(), GetLastError());
            return false;
        }
        // The stopped driver's process may still hold the image a moment.
        Sleep(10);
    }
}
}  // namespace

bool IsVirtualBusInstalled()
{
    HDEVINFO hSet = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (hSet == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    const bool bFound = SetupDiOpenDeviceInfoW(hSet, kVirtualBusInstanceId, nullptr, 0, &device) != FALSE;
    SetupDiDestroyDeviceInfoList(hSet);
    return bFound;
}

bool InstallVirtualBus(const std::wstring& strSourceFolder, std::wstring* pstrError)
{
    const std::wstring strDriver = DriverPath();
    const std::wstring strSourceDriver = strSourceFolder + L"\\" + kDriverFile;
    const std::wstring strInf = strSourceFolder + L"\\" + kInfFile;
    if (strDriver.empty())
    {
        *pstrError = L"no system folder";
        return false;
    }
    std::wstring strError;
    if (IsVirtualBusInstalled() && !RemoveVirtualBus(&strError))
    {
        *pstrError = L"a virtual bus left from before would not go: " + strError;
        return false;
    }
    if (!CopyFileW(strSourceDriver.c_str(), strDriver.c_str(), FALSE))
    {
        *pstrError = ErrorText((L"cannot copy " + strSourceDriver).c_str(), GetLastError());
        return false;
    }

    HDEVINFO hSet = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (hSet == INVALID_HANDLE_VALUE)
    {
        *pstrError = ErrorText(L"SetupDiCreateDeviceInfoList", GetLastError());
        return false;
    }
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    // A list of one: the id, its terminator and the list's.
    std::vector<wchar_t> hardwareIds(kVirtualBusHardwareId, kVirtualBusHardwareId + wcslen(kVirtualBusHardwareId));
    hardwareIds.push_back(0);
    hardwareIds.push_back(0);
    bool bOk = false;
    if (!SetupDiCreateDeviceInfoW(hSet, kVirtualBusInstanceId, &kNoClass, nullptr, nullptr, 0, &device))
        *pstrError = ErrorText(L"SetupDiCreateDeviceInfo", GetLastError());
    else if (!SetupDiSetDeviceRegistryPropertyW(hSet, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(hardwareIds.data()),
                                                static_cast<DWORD>(hardwareIds.size() * sizeof(wchar_t))))
        *pstrError = ErrorText(L"SetupDiSetDeviceRegistryProperty", GetLastError());
    else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, hSet, &device))
        *pstrError = ErrorText(L"DIF_REGISTERDEVICE", GetLastError());
    else
        bOk = true;
    SetupDiDestroyDeviceInfoList(hSet);
    if (!bOk)
        return false;

    // Installs the service from the INF, starts it and has the PnP manager
    // enumerate the root device, as wineboot does for Wine's own buses.
    BOOL bReboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kVirtualBusHardwareId, strInf.c_str(), INSTALLFLAG_FORCE, &bReboot))
    {
        *pstrError = ErrorText(L"UpdateDriverForPlugAndPlayDevices", GetLastError());
        return false;
    }
    if (!WaitForControlDevice(kVirtualBusWaitMs))
    {
        *pstrError = L"the bus's control device did not appear";
        return false;
    }
    return true;
}

bool RemoveVirtualBus(std::wstring* pstrError)
{
    bool bOk = true;
    std::wstring strError;
    std::wstring strInf;
    // The root device first: its removal has the PnP manager remove the
    // children and the bus's FDO before setupapi returns.
    const std::wstring strRootId = kVirtualBusInstanceId;
    if (!RemoveDevices(L"ROOT", [&](const std::wstring& strId) { return strId == strRootId; }, &strInf, &strError))
        bOk = false;
    // What the children left: their device keys, drivers and interfaces.
    if (!RemoveDevices(nullptr, [](const std::wstring& strId) { return strId.find(kChildInstanceMark) != std::wstring::npos; },
                       nullptr, &strError))
        bOk = false;
    DeleteEmptyXInputClassKey();
    if (!StopAndDeleteService(kVirtualBusWaitMs, &strError))
        bOk = false;
    if (!DeleteDriverFile(kVirtualBusWaitMs, &strError))
        bOk = false;
    if (!strInf.empty() && !SetupUninstallOEMInfW(strInf.c_str(), SUOI_FORCEDELETE, nullptr))
    {
        strError = ErrorText((L"SetupUninstallOEMInf " + strInf).c_str(), GetLastError());
        bOk = false;
    }
    if (!bOk)
        *pstrError = strError;
    return bOk;
}

bool HoldVirtualBus(const std::wstring& strSourceFolder, BusUse use, VirtualBusHold* pHold, std::wstring* pstrError)
{
    *pHold = VirtualBusHold();
    if (use == BusUse::Shared && IsVirtualBusInstalled())
        return true;
    if (!InstallVirtualBus(strSourceFolder, pstrError))
    {
        // What the install did make goes again.
        std::wstring strIgnored;
        RemoveVirtualBus(&strIgnored);
        *pstrError = L"cannot install the virtual bus: " + *pstrError;
        return false;
    }
    pHold->bInstalled = true;
    return true;
}

bool ReleaseVirtualBus(VirtualBusHold* pHold, std::wstring* pstrError)
{
    const bool bInstalled = pHold->bInstalled;
    *pHold = VirtualBusHold();
    if (!bInstalled || RemoveVirtualBus(pstrError))
        return true;
    *pstrError = L"cannot remove the virtual bus: " + *pstrError;
    return false;
}
