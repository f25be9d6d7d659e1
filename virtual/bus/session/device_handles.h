// What can be seen of a program's use of HID devices beneath the stack: the
// devices hidapi opens for reading and writing and closes, as the program's
// observing cfgmgr32 notes them (handle_notes.h), each open checked from
// outside to be a HID device handle of that program. Below the HID stack
// nothing else tells: hidclass opens and closes device files without a word
// to the driver beneath it.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

#include "handle_notes.h"

struct DeviceHandleChange
{
    bool bOpened;  // false: closed
    ULONGLONG ullHandle;
    int nController;  // which of the bus's controllers, by its serial number: 1 or 2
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
    // Which controller the handle is open on (1 or 2), or 0 when it is not
    // a HID device.
    int WhichController(ULONGLONG ullHandle) const;

    HANDLE m_hProcess;
    const HandleNotes* m_pNotes;
    LONG m_nNext = 1;  // the next note to read
    std::map<ULONGLONG, int> m_open;  // handle, controller
};
