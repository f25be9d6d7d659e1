// The send worker: one vibration report per wake of g_hVibEvent, and writes at
// least kWriteSpacingMs apart. Reports that arrive during a write or during
// the wait for the spacing coalesce into one more write, because the event is
// auto-reset and the wait for the spacing absorbs its sets.
#include "engine.h"
#include "reports.h"
#include "write_spacing.h"

namespace
{
// Holding the lock across the handle read and the write keeps a report from
// ever reaching a device that the reader has just closed after a failed read.
// Returns false, with *pllBegan untouched, when no device is open.
bool WriteToDevice(const BYTE byReport[kVibrationReportSize], LONGLONG* pllBegan)
{
    EnterCriticalSection(&g_csDevice);
    const bool bWritten = g_hDevice != nullptr;
    if (bWritten)
    {
        *pllBegan = CounterNow();
        hid_write(g_hDevice, byReport, kVibrationReportSize);
    }
    LeaveCriticalSection(&g_csDevice);
    return bWritten;
}

// Waits until the spacing since the write that began at llLastWrite has
// passed. A set of the wake event meanwhile is taken here on purpose: the
// coming write is built afterwards and carries the snapshot it announced.
// Returns false when the run flag is found clear.
bool WaitOutSpacing(LONGLONG llLastWrite)
{
    for (;;)
    {
        const DWORD dwLeftMs = WriteSpacingLeftMs(llLastWrite, CounterNow());
        if (dwLeftMs == 0)
            return true;
        // A timed wait ends at the system's timer tick, which may be coarser
        // than a millisecond: the spacing is then longer, never shorter.
        WaitForSingleObject(g_hVibEvent, dwLeftMs);
        if (!IsRunFlagSet())
            return false;
    }
}
}  // namespace

DWORD WINAPI SendThreadProc(LPVOID /*pParam*/)
{
    BYTE byReport[kVibrationReportSize] = {};
    bool bWrote = false;
    LONGLONG llLastWrite = 0;  // when the last write began; valid once bWrote

    if (!IsRunFlagSet())
        return 0;

    while (g_hVibEvent != INVALID_HANDLE_VALUE)
    {
        const DWORD dwWait = WaitForSingleObject(g_hVibEvent, INFINITE);
        if (!IsRunFlagSet())
            return 0;
        if (dwWait != WAIT_OBJECT_0)
            continue;
        if (bWrote && !WaitOutSpacing(llLastWrite))
            return 0;

        // The scaled levels go back into the snapshot: a wake without a
        // fresh report in between scales them once more.
        const BYTE byLevel1 = ScaleTriggerLevel(g_byTrigger1);
        const BYTE byLevel2 = ScaleTriggerLevel(g_byTrigger2);
        g_byTrigger2 = byLevel2;
        const BYTE byMainLevel = g_byMainLevel;
        g_byTrigger1 = byLevel1;
        FillVibrationReport(byReport, byLevel1, byLevel2, byMainLevel);

        if (WriteToDevice(byReport, &llLastWrite))
            bWrote = true;

        if (!IsRunFlagSet())
            return 0;
    }
    return 0;
}
