// What can be seen from outside of a program's use of a HID device: the
// handles it holds open on one for reading and writing, read from the
// system's handle table. Below the HID stack nothing else tells when a
// program opens or closes the controller: hidclass opens and closes device
// files without a word to the driver beneath it.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

struct DeviceHandleChange
{
    bool bOpened;  // false: closed
    USHORT wHandle;
};

class DeviceHandleWatch
{
public:
    // hProcess needs PROCESS_DUP_HANDLE.
    explicit DeviceHandleWatch(HANDLE hProcess) : m_hProcess(hProcess), m_dwProcessId(GetProcessId(hProcess)) {}

    // One look at the table: the program's HID device handles opened for
    // reading and writing since the last look, and those gone. False when
    // the table cannot be read.
    bool Look(std::vector<DeviceHandleChange>* pChanges);

    size_t OpenCount() const { return m_open.size(); }

private:
    bool IsHidDevice(USHORT wHandle);

    HANDLE m_hProcess;
    DWORD m_dwProcessId;
    std::vector<BYTE> m_table;
    // Handle value to the access it was opened with: a value closed and
    // reused between two looks shows as another access, or is named again.
    std::map<USHORT, ULONG> m_open;
    std::map<USHORT, ULONG> m_notDevice;
};
