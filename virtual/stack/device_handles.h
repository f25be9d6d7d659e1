// What can be seen of a program's use of HID devices beneath the stack: the
// devices hidapi opens for reading and writing and closes, as the program's
// observing cfgmgr32 notes them (handle_notes.h), each open checked from
// outside to be a HID device handle of that program. Below the HID stack
// nothing else tells: hidclass opens and closes device files without a word
// to the driver beneath it.
#pragma once

#include <windows.h>

#include <set>
#include <vector>

#include "handle_notes.h"

struct DeviceHandleChange
{
    bool bOpened;  // false: closed
    ULONGLONG ullHandle;
};

class DeviceHandleWatch
{
public:
    // hProcess needs PROCESS_DUP_HANDLE; pNotes is the program's section.
    DeviceHandleWatch(HANDLE hProcess, const HandleNotes* pNotes) : m_hProcess(hProcess), m_pNotes(pNotes) {}

    // The HID devices opened for reading and writing since the last look,
    // and those closed, in the program's order.
    void Look(std::vector<DeviceHandleChange>* pChanges);

private:
    bool IsHidDevice(ULONGLONG ullHandle) const;

    HANDLE m_hProcess;
    const HandleNotes* m_pNotes;
    LONG m_nNext = 1;  // the next note to read
    std::set<ULONGLONG> m_open;
};
