// The controller's two reports, as pure functions that tests call directly.
#pragma once

#include <windows.h>

const size_t kInputReportSize = 16;
const size_t kVibrationReportSize = 17;

const unsigned short kControllerVendorId = 0x045E;
const unsigned short kControllerProductId = 0x02FF;

// The controller's firmware updates its motors every 10 ms; rumble sent
// faster than that can make it drop the connection. Writes begin at least
// this far apart.
const LONGLONG kWriteSpacingMs = 10;

// What one input report asks for.
struct InputLevels
{
    BYTE byTrigger1;
    BYTE byTrigger2;
    BYTE byMainLevel;  // 0xFF when any of the six button bits is set
};

// Reads the triggers (bytes 8 and 9) and the six button bits (byte 10 bits
// 0-3, byte 11 bits 0-1). Returns false for an idle report: both triggers
// zero and no button bit set; *pLevels is then left alone.
bool EvaluateInputReport(const BYTE byReport[kInputReportSize], InputLevels* pLevels);

// Two thirds of a trigger value, remainder dropped: 0-255 becomes 0-170.
inline BYTE ScaleTriggerLevel(BYTE byTrigger)
{
    return static_cast<BYTE>((2 * byTrigger) / 3);
}

// Fills bytes 0 to 8 of a vibration report from already scaled levels.
// Bytes 9 to 16 are not touched: the sender clears them once.
void FillVibrationReport(BYTE byReport[kVibrationReportSize], BYTE byLevel1, BYTE byLevel2, BYTE byMainLevel);
