#include "device_handles.h"

#include <winternl.h>

#include <cwchar>

namespace
{
// SystemHandleInformation, as ntdll lays it out (Wine too).
const ULONG kSystemHandleInformation = 16;
const ULONG kObjectNameInformation = 1;
const NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct HandleEntry
{
    USHORT wProcessId;
    USHORT wCreatorBackTraceIndex;
    UCHAR byObjectType;
    UCHAR byAttributes;
    USHORT wHandle;
    PVOID pObject;
    ULONG ulGrantedAccess;
};

struct HandleTable
{
    ULONG ulCount;
    HandleEntry entries[1];
};

// hidapi opens the device it reads and writes with both rights; while it
// looks devices over it opens each with neither.
const ULONG kReadWrite = FILE_READ_DATA | FILE_WRITE_DATA;

// hidclass names the device objects of its collections \Device\HID#...
const wchar_t kHidDevicePrefix[] = L"\\Device\\HID#";
}  // namespace

bool DeviceHandleWatch::IsHidDevice(USHORT wHandle)
{
    HANDLE hCopy = nullptr;
    if (!DuplicateHandle(m_hProcess, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wHandle)), GetCurrentProcess(),
                         &hCopy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    union
    {
        UNICODE_STRING name;
        BYTE byRoom[2048];
    } info = {};
    ULONG ulLength = 0;
    const NTSTATUS status = NtQueryObject(hCopy, static_cast<OBJECT_INFORMATION_CLASS>(kObjectNameInformation),
                                          &info, sizeof(info), &ulLength);
    CloseHandle(hCopy);
    const size_t nPrefix = wcslen(kHidDevicePrefix);
    return status >= 0 && info.name.Buffer != nullptr && info.name.Length / sizeof(WCHAR) >= nPrefix &&
           _wcsnicmp(info.name.Buffer, kHidDevicePrefix, nPrefix) == 0;
}

bool DeviceHandleWatch::Look(std::vector<DeviceHandleChange>* pChanges)
{
    if (m_table.empty())
        m_table.resize(1 << 16);
    NTSTATUS status = 0;
    for (;;)
    {
        ULONG ulNeeded = 0;
        status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemHandleInformation),
                                          m_table.data(), static_cast<ULONG>(m_table.size()), &ulNeeded);
        if (status != kStatusInfoLengthMismatch || m_table.size() >= (64u << 20))
            break;
        m_table.resize(m_table.size() * 2);
    }
    if (status < 0)
        return false;

    const HandleTable* pTable = reinterpret_cast<const HandleTable*>(m_table.data());
    std::map<USHORT, ULONG> now;
    for (ULONG i = 0; i < pTable->ulCount; ++i)
    {
        const HandleEntry& e = pTable->entries[i];
        if (e.wProcessId == static_cast<USHORT>(m_dwProcessId) && (e.ulGrantedAccess & kReadWrite) == kReadWrite)
            now[e.wHandle] = e.ulGrantedAccess;
    }

    for (auto it = m_open.begin(); it != m_open.end();)
    {
        const auto found = now.find(it->first);
        if (found == now.end() || found->second != it->second)
        {
            pChanges->push_back({false, it->first});
            it = m_open.erase(it);
        }
        else
            ++it;
    }
    for (auto it = m_notDevice.begin(); it != m_notDevice.end();)
    {
        const auto found = now.find(it->first);
        it = found == now.end() || found->second != it->second ? m_notDevice.erase(it) : std::next(it);
    }
    for (const auto& handle : now)
    {
        if (m_open.count(handle.first) != 0 || m_notDevice.count(handle.first) != 0)
            continue;
        if (IsHidDevice(handle.first))
        {
            m_open[handle.first] = handle.second;
            pChanges->push_back({true, handle.first});
        }
        else
            m_notDevice[handle.first] = handle.second;
    }
    return true;
}
