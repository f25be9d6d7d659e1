#include "device_handles.h"

#include <winternl.h>

#include <cwchar>

namespace
{
const ULONG kObjectNameInformation = 1;

// hidclass names the device objects of its collections \Device\HID#...
const wchar_t kHidDevicePrefix[] = L"\\Device\\HID#";
}  // namespace

bool DeviceHandleWatch::IsHidDevice(ULONGLONG ullHandle) const
{
    HANDLE hCopy = nullptr;
    if (!DuplicateHandle(m_hProcess, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ullHandle)), GetCurrentProcess(),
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
            if (IsHidDevice(ullHandle) && m_open.insert(ullHandle).second)
                pChanges->push_back({true, ullHandle});
        }
        else if (m_open.erase(ullHandle) != 0)
            pChanges->push_back({false, ullHandle});
    }
}
