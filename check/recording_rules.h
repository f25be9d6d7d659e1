// What QuivexCheck --record writes, and how long each read of it may wait:
// pure, so that tests call them with tables. The lines are in the virtual
// controller's script format.
#pragma once

#include <windows.h>

#include <string>

#include "listing_rules.h"

std::string RecordingHeader(const HidEntry& controller, const std::wstring& strWhen);
// One report read dSeconds after the recording began, with a comment saying
// what Quivex makes of it; byBuffer is the 16-byte read buffer after the
// read (a short report leaves the rest of the previous one, as in Quivex).
std::string RecordedReportLine(double dSeconds, const BYTE* pbyBuffer, size_t nRead);
std::string RecordingLostLine(double dSeconds);
std::string RecordingEndLine(double dSeconds, size_t nReports);

// How long a recording of dRecordSeconds (0: until Ctrl+C) lasts, as a wait:
// INFINITE for none; rounded up, so that a time asked is never cut short.
DWORD RecordingLengthMs(double dRecordSeconds);
