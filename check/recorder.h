// QuivexCheck --record: what the controller sends, into a script the virtual controller plays.
#pragma once

#include <windows.h>

#include <string>

#include "listing.h"

// The file a recording goes to, made before anything else starts.
struct RecordingFile
{
    HANDLE hFile = INVALID_HANDLE_VALUE;
    std::wstring strPath;  // the full path, as the person is told it
};

// Creates the file named on the command line, as a Windows path of any
// form a person types (relative, from the drive's root, on a share), never
// over a file that is there and never on a device. False, with one line in
// *pstrError, when it cannot.
bool CreateRecordingFile(const std::wstring& strGiven, RecordingFile* pFile, std::wstring* pstrError);
// The pair to CreateRecordingFile: bKeep false takes the file away again.
void CloseRecordingFile(RecordingFile* pFile, bool bKeep);

// Records over HID into the file until Ctrl+C, dSeconds (0: none) or the
// controller going away, and releases the findings. *pbKeep says whether
// the file holds anything to keep. Returns the exit status.
int Record(HidFindings* pFound, const RecordingFile& file, double dSeconds, bool* pbKeep);
