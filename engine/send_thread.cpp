// The send worker: one vibration report per wake of g_hVibEvent. Reports that
// arrive during a write coalesce into one more wake, because the event is
// auto-reset.
#include "engine.h"
#include "reports.h"

namespace
{
// Holding the lock across the handle read and the write keeps a report from
// ever reaching a device that the reader has just closed after a failed read.
void WriteToDevice(const BYTE byReport[kVibrationReportSize])
{
    EnterCriticalSection(&g_csDevice);
    if (g_hDevice != nullptr)
        hid_write(g_hDevice, byReport, kVibrationReportSize);
    LeaveCriticalSection(&g_csDevice);
}
}  // namespace

DWORD WINAPI SendThreadProc(LPVOID /*pParam*/)
{
    BYTE byReport[kVibrationReportSize] = {};

    if (!IsRunFlagSet())
        return 0;

    while (g_hVibEvent != INVALID_HANDLE_VALUE)
    {
        const DWORD dwWait = WaitForSingleObject(g_hVibEvent, INFINITE);
        if (!IsRunFlagSet())
            return 0;
        if (dwWait != WAIT_OBJECT_0)
            continue;

        // The scaled levels go back into the snapshot: a wake without a
        // fresh report in between scales them once more.
        const BYTE byLevel1 = ScaleTriggerLevel(g_byTrigger1);
        const BYTE byLevel2 = ScaleTriggerLevel(g_byTrigger2);
        g_byTrigger2 = byLevel2;
        const BYTE byMainLevel = g_byMainLevel;
        g_byTrigger1 = byLevel1;
        FillVibrationReport(byReport, byLevel1, byLevel2, byMainLevel);

        WriteToDevice(byReport);

        if (!IsRunFlagSet())
            return 0;
    }
    return 0;
}
