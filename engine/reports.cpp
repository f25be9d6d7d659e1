/*
 * Turns an input report into three levels, and levels into a vibration report. Neither function
 * keeps state between calls; both work only on the caller's buffers.
 */
#include "reports.h"

bool EvaluateInputReport(const BYTE byReport[kInputReportSize], InputLevels* pLevels)
{
    const BYTE byTrigger1 = byReport[8];
    const BYTE byTrigger2 = byReport[9];
    // The two groups share bits 0 and 1, but only zero or not matters: 0x08 with 0x01 gives 0x09,
    // hence level 0xFF.
    const BYTE byButtons = (byReport[10] & 0x0F) | (byReport[11] & 0x03);
    if (byTrigger1 == 0 && byTrigger2 == 0 && byButtons == 0)
        return false;

    pLevels->byTrigger1 = byTrigger1;
    pLevels->byTrigger2 = byTrigger2;
    pLevels->byMainLevel = byButtons ? 0xFF : 0x00;
    return true;
}

void FillVibrationReport(BYTE byReport[kVibrationReportSize], BYTE byLevel1, BYTE byLevel2, BYTE byMainLevel)
{
    byReport[0] = 0x00;  // report number
    byReport[1] = 0x03;
    byReport[2] = byLevel1;
    byReport[3] = byLevel2;
    byReport[4] = byMainLevel;
    byReport[5] = byMainLevel;
    byReport[6] = 0x0A;
    byReport[7] = 0x00;
    byReport[8] = 0x00;
}
