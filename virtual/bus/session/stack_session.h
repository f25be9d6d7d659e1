// The virtual controller beneath Wine's HID stack, for one run of a program:
// it plays the HID side of a script through the virtual bus (plug
// and unplug a child, inject input reports), and writes into the program's
// log the device opened and closed (as the observing cfgmgr32.dll inside
// the program notes its handles, each checked from outside), the reports
// that reached its open device, and every output report the driver
// received. Inside the program, the virtual XInput plays the pads and the
// observing cfgmgr32.dll adds the looks that found no controller and the
// library's shutdown (docs/virtual-controller.md).
#pragma once

#include <windows.h>

#include <string>

#include "script.h"

struct StackSession;

// Events, named by the program's id, through which the observing cfgmgr32
// inside the program asks the session for a look at its notes
// (handle_notes.h) and waits until they have been logged: hidapi closes the device and then
// frees the library at once, and the log must keep that order.
#define QUIVEX_STACK_LOOK_EVENT L"QuivexStackLook.%lu"
#define QUIVEX_STACK_LOOKED_EVENT L"QuivexStackLooked.%lu"

// Whether every report of the script can travel beneath the stack, where a
// device with no report ids always sends its whole report. False, with
// *pstrFailure naming strName's line, when one is shorter.
bool FitsBeneathTheStack(const vcontrol::Script& script, const std::string& strName, std::string* pstrFailure);

// Call with the program still suspended: the script's events at time 0
// before its first await-open are played before this returns, so that the
// program's first look finds them; a thread plays the rest on the program's
// clock. hProcess needs PROCESS_DUP_HANDLE and PROCESS_QUERY_INFORMATION.
// False, with *pstrFailure saying why and nothing left running, when the
// bus or the log cannot be opened. StopStackSession is its pair.
// With bPads, the script's pads are played beneath the stack too, as the
// bus's one pad (pad 0, a gamepad), for the program's XInput to find through
// Wine's own (the virtual XInput then only logs the calls).
bool StartStackSession(HANDLE hProcess, const vcontrol::Script& script, const std::wstring& strLog,
                       StackSession** ppSession, std::string* pstrFailure, bool bPads = false);

// Whether every pad event of the script fits the bus's one pad. False, with
// *pstrFailure naming strName's line, when one does not.
bool PadsFitBeneathTheStack(const vcontrol::Script& script, const std::string& strName, std::string* pstrFailure);

// Ends the session's threads, takes the controller away and closes the log.
// False, with *pstrStall saying what, when a thread did not end within its
// bound (a bus that stopped answering): it is then left behind.
bool StopStackSession(StackSession* pSession, std::string* pstrStall);

// Whether the session has played its last event.
bool IsStackSessionOver(const StackSession* pSession);
