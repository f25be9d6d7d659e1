#include "device_handles.h"

#include <winternl.h>

// MinGW's hid.dll header declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cwchar>

namespace
{
const ULONG kObjectNameInformation = 1;

// hidclass names the device objects of its collections \Device\HID#...
const wchar_t kHidDevicePrefix[] = L"\\Device\\HID#";
// As the virtual bus's driver names its second controller.
const wchar_t kSecondControllerSerial[] = L"VC-0002";
}  // namespace

int DeviceHandleWatch::WhichController(ULONGLONG ullHandle) const
{
    HANDLE hCopy = nullptr;
    if (!DuplicateHandle(m_hProcess, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ullHandle)), GetCurrentProcess(),
                         &hCopy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return 0;
    union
    {
        UNICODE_STRING name;
        BYTE byRoom[2048];
    } info = {};
    ULONG ulLength = 0;
    const NTSTATUS status = NtQueryObject(hCopy, static_cast<OBJECT_INFORMATION_CLASS>(kObjectNameInformation),
                                          &info, sizeof(info), &ulLength);
    const size_t nPrefix = wcslen(kHidDevicePrefix);
    const bool bHid = status >= 0 && info.name.Buffer != nullptr && info.name.Length / sizeof(WCHAR) >= nPrefix &&
                      _wcsnicmp(info.name.Buffer, kHidDevicePrefix, nPrefix) == 0;
    // The two controllers share their ids; the driver gives each its own
    // serial number.
    WCHAR szSerial[64] = {};
    const bool bSecond = bHid && HidD_GetSerialNumberString(hCopy, szSerial, sizeof(szSerial) - sizeof(WCHAR)) &&
                         wcscmp(szSerial, kSecondControllerSerial) == 0;
    CloseHandle(hCopy);
    return !bHid ? 0 : bSecond ? 2 : 1;
}

void DeviceHandleWatch::Look(std::vector<DeviceHandleChange>* pChanges)
{
    for (;;)
    {
        const HandleNote& note = m_pNotes->slots[(m_nNext - 1) % kHandleNoteSlots];
        // A plain read of the number set last: the view is read-only here.
        if (note.nSeq != m_nNext)
            return;
        MemoryBarrier();
        const bool bOpened = note.bOpened != 0;
        const ULONGLONG ullHandle = note.ullHandle;
        ++m_nNext;
        if (bOpened)
        {
            // Checked while the program still waits for this look, so the
            // handle cannot have been closed and reused yet.
            const int nController = WhichController(ullHandle);
            if (nController != 0 && m_open.insert({ullHandle, nController}).second)
                pChanges->push_back({true, ullHandle, nController});
        }
        else
        {
            const auto it = m_open.find(ullHandle);
            if (it != m_open.end())
            {
                pChanges->push_back({false, ullHandle, it->second});
                m_open.erase(it);
            }
        }
    }
}
