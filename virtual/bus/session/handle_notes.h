// The observing cfgmgr32 inside the program notes here each HID device that
// hidapi opens for reading and writing and each it closes, in a small
// section that the session outside makes before the program runs, named by
// the program's id. The session reads the notes when the program asks for a
// look (QUIVEX_STACK_LOOK_EVENT).
//
// Why notes and not the system's handle table: Wine 8.0's server crashed
// within seconds when one program read the whole table every millisecond
// while others started and ended, and every program of the prefix then hung
// on the dead server.
#pragma once

#include <windows.h>

#define QUIVEX_STACK_NOTES_SECTION L"QuivexStackNotes.%lu"

// More than the program can note between two looks: each open and close
// waits for its look.
const LONG kHandleNoteSlots = 64;

struct HandleNote
{
    volatile LONG nSeq;  // the note's number from 1, set last: the note is whole
    LONG bOpened;        // 0: closed
    ULONGLONG ullHandle;
};

struct HandleNotes
{
    volatile LONG nClaimed;  // notes begun so far
    LONG nUnused;
    HandleNote slots[kHandleNoteSlots];
};

// The writer's side; any thread of the program may call it.
inline void NoteHandle(HandleNotes* pNotes, bool bOpened, HANDLE hDevice)
{
    const LONG nSeq = InterlockedIncrement(&pNotes->nClaimed);
    HandleNote& note = pNotes->slots[(nSeq - 1) % kHandleNoteSlots];
    note.bOpened = bOpened ? 1 : 0;
    note.ullHandle = static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(hDevice));
    InterlockedExchange(&note.nSeq, nSeq);
}
