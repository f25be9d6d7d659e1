// A cfgmgr32.dll for the tests, for a Wine whose own lacks what hidapi
// needs to list HID devices: Wine 8.0 has no CM_Get_Device_Interface_PropertyW
// (so hid_init fails), its CM_Get_Device_Interface_List_SizeW fails and its
// CM_Get_Device_Interface_ListW is a stub that aborts. Those three are here;
// everything Wine's own cfgmgr32 has, it forwards to setupapi as Wine does
// (cfgmgr32.def). Never shipped.
#include "cfgmgr32_stand_in.h"

#include <setupapi.h>

namespace
{
typedef DWORD CONFIGRET;
const CONFIGRET kCrSuccess = 0x00;
const CONFIGRET kCrInvalidPointer = 0x03;
const CONFIGRET kCrInvalidFlag = 0x04;
const CONFIGRET kCrBufferSmall = 0x1A;
const CONFIGRET kCrNoSuchValue = 0x25;
const ULONG kListAllDevices = 0x01;  // CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES
const ULONG kPropertyTypeEmpty = 0;  // DEVPROP_TYPE_EMPTY

// The interface paths of the class, each ended by a NUL, and one more NUL
// at the end (so an empty list is a single NUL).
CONFIGRET BuildInterfaceList(const GUID* pGuid, const WCHAR* pszDeviceId, ULONG ulFlags, std::wstring* pstrList)
{
    if (pGuid == nullptr)
        return kCrInvalidPointer;
    if ((ulFlags & ~kListAllDevices) != 0)
        return kCrInvalidFlag;
    pstrList->clear();
    const DWORD dwFlags = DIGCF_DEVICEINTERFACE | ((ulFlags & kListAllDevices) ? 0 : DIGCF_PRESENT);
    HDEVINFO hSet = SetupDiGetClassDevsW(pGuid, pszDeviceId, nullptr, dwFlags);
    if (hSet == INVALID_HANDLE_VALUE)
    {
        pstrList->push_back(L'\0');
        return kCrSuccess;
    }
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(hSet, nullptr, pGuid, i, &data); ++i)
    {
        DWORD cbNeeded = 0;
        SetupDiGetDeviceInterfaceDetailW(hSet, &data, nullptr, 0, &cbNeeded, nullptr);
        if (cbNeeded < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
            continue;
        std::string buffer(cbNeeded, '\0');
        auto* pDetail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(&buffer[0]);
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(hSet, &data, pDetail, cbNeeded, nullptr, nullptr))
            continue;
        pstrList->append(pDetail->DevicePath);
        pstrList->push_back(L'\0');
    }
    SetupDiDestroyDeviceInfoList(hSet);
    pstrList->push_back(L'\0');
    return kCrSuccess;
}
}  // namespace

void (*g_pfnOnInterfaceList)(const GUID& guid, const std::wstring& strList) = nullptr;

extern "C" {

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID pGuid, WCHAR* pszDeviceId, ULONG ulFlags)
{
    if (pulLen == nullptr)
        return kCrInvalidPointer;
    *pulLen = 0;
    std::wstring strList;
    const CONFIGRET cr = BuildInterfaceList(pGuid, pszDeviceId, ulFlags, &strList);
    if (cr == kCrSuccess)
    {
        *pulLen = static_cast<ULONG>(strList.size());
        if (g_pfnOnInterfaceList != nullptr)
            g_pfnOnInterfaceList(*pGuid, strList);
    }
    return cr;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID pGuid, WCHAR* pszDeviceId, WCHAR* pBuffer, ULONG ulBufferLen,
                                               ULONG ulFlags)
{
    if (pBuffer == nullptr || ulBufferLen == 0)
        return kCrInvalidPointer;
    std::wstring strList;
    const CONFIGRET cr = BuildInterfaceList(pGuid, pszDeviceId, ulFlags, &strList);
    if (cr != kCrSuccess)
        return cr;
    // A device may have come since the caller asked for the size: it asks again.
    if (strList.size() > ulBufferLen)
    {
        pBuffer[0] = L'\0';
        return kCrBufferSmall;
    }
    memcpy(pBuffer, strList.data(), strList.size() * sizeof(WCHAR));
    return kCrSuccess;
}

// hidapi asks for the instance id here, to find the bus type; without one
// it leaves the bus type unknown and needs nothing else.
CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(const WCHAR* pszInterface, const void* pKey, ULONG* pType,
                                                   BYTE* /*pBuffer*/, PULONG pulSize, ULONG ulFlags)
{
    if (pszInterface == nullptr || pKey == nullptr || pType == nullptr || pulSize == nullptr)
        return kCrInvalidPointer;
    if (ulFlags != 0)
        return kCrInvalidFlag;
    *pType = kPropertyTypeEmpty;
    *pulSize = 0;
    return kCrNoSuchValue;
}

}  // extern "C"
