#include "recorder.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "check_options.h"
#include "console.h"
#include "engine.h"
#include "recording_rules.h"
#include "reports.h"
#include "write_spacing.h"

namespace
{
double SecondsSince(LONGLONG llStart)
{
    return static_cast<double>(CounterNow() - llStart) / static_cast<double>(CounterTicksPerSecond());
}

// On a failure, *pdwError gets the system's error at once: later calls may
// replace it.
bool WriteAll(HANDLE hFile, const std::string& strText, DWORD* pdwError)
{
    DWORD dwWritten = 0;
    if (!WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr))
    {
        *pdwError = GetLastError();
        return false;
    }
    if (dwWritten != strText.size())
    {
        *pdwError = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

std::wstring LocalTimeText()
{
    SYSTEMTIME st = {};
    GetLocalTime(&st);
    wchar_t sz[32] = {};
    swprintf(sz, 32, L"%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return sz;
}

std::wstring SecondsText(double dSeconds)
{
    wchar_t sz[32] = {};
    swprintf(sz, 32, L"%.1f", dSeconds);
    return sz;
}

std::wstring ReportsText(size_t nReports)
{
    return std::to_wstring(nReports) + (nReports == 1 ? L" report" : L" reports");
}

// GetFullPathNameW's answer: the path from the drive or share, with / read
// as \ and . and .. resolved.
bool FullPath(const std::wstring& strGiven, std::wstring* pstrFull, DWORD* pdwError)
{
    const DWORD dwNeeded = GetFullPathNameW(strGiven.c_str(), 0, nullptr, nullptr);
    if (dwNeeded == 0)
    {
        *pdwError = GetLastError();
        return false;
    }
    std::wstring strFull(dwNeeded, L'\0');
    const DWORD dwLen = GetFullPathNameW(strGiven.c_str(), dwNeeded, &strFull[0], nullptr);
    if (dwLen == 0 || dwLen >= dwNeeded)
    {
        *pdwError = dwLen == 0 ? GetLastError() : static_cast<DWORD>(ERROR_BUFFER_OVERFLOW);
        return false;
    }
    strFull.resize(dwLen);
    *pstrFull = strFull;
    return true;
}

// What ends a recording from outside its blocking read: Ctrl+C (or the
// console closing) or the time asked. The reading thread owns the device and
// closes it only after this thread has ended.
struct RecordingStop
{
    hid_device* hDevice;
    DWORD dwLengthMs;
    HANDLE hReadsEnded;             // set by the reading thread: nothing more to stop
    volatile LONG nStopped = 0;     // 1 once the read was released on purpose
};

DWORD WINAPI RecordingStopProc(LPVOID pParam)
{
    RecordingStop& stop = *static_cast<RecordingStop*>(pParam);
    HANDLE hWaits[] = {StopEvent(), stop.hReadsEnded};
    const DWORD dwWait = WaitForMultipleObjects(2, hWaits, FALSE, stop.dwLengthMs);
    if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_TIMEOUT)
    {
        // Marked before the release, so that the reader never takes the
        // read that hid_stop_IO ends for the controller going away.
        InterlockedExchange(&stop.nStopped, 1);
        hid_stop_IO(stop.hDevice);
    }
    return 0;
}
}  // namespace

bool CreateRecordingFile(const std::wstring& strGiven, RecordingFile* pFile, std::wstring* pstrError)
{
    std::wstring strFull;
    DWORD dwError = 0;
    if (!FullPath(strGiven, &strFull, &dwError))
    {
        *pstrError = L"cannot write " + strGiven + L": " + SystemMessage(dwError);
        return false;
    }
    const std::wstring strFault = RecordPathFault(strFull);
    if (!strFault.empty())
    {
        *pstrError = L"cannot record into " + strGiven + L" (" + strFull + L"): " + strFault;
        return false;
    }
    // CREATE_NEW: whatever is there, an earlier recording not yet sent or a
    // file named by a slip, stays as it is. DELETE, to take the file back when
    // nothing is recorded into it.
    HANDLE hFile = CreateFileW(strFull.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        dwError = GetLastError();
        if (dwError == ERROR_FILE_EXISTS || dwError == ERROR_ALREADY_EXISTS)
            *pstrError = strFull + L" is there already: QuivexCheck never replaces a file, so give --record a new name";
        else
            *pstrError = L"cannot write " + strFull + L": " + SystemMessage(dwError);
        return false;
    }
    // A reserved name (NUL, COM1...) that the full path did not show as one
    // opens its device.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
    {
        CloseHandle(hFile);
        *pstrError = L"cannot record into " + strGiven + L" (" + strFull + L"): it is a device, not a file";
        return false;
    }
    pFile->hFile = hFile;
    pFile->strPath = strFull;
    return true;
}

void CloseRecordingFile(RecordingFile* pFile, bool bKeep)
{
    if (pFile->hFile == INVALID_HANDLE_VALUE)
        return;
    if (!bKeep)
    {
        // Only this handle's own file goes: it was made new by this run.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(pFile->hFile, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(pFile->hFile);
    pFile->hFile = INVALID_HANDLE_VALUE;
}

// Reads as Quivex does (blocking mode, the same 16-byte buffer, kept between
// reads): the read blocks until a report comes, and Ctrl+C or the time asked
// releases it through hid_stop_IO from a thread of its own.
int Record(HidFindings* pFound, const RecordingFile& file, double dSeconds, bool* pbKeep)
{
    *pbKeep = false;
    if (pFound->hDevice == nullptr)
    {
        ReleaseHid(pFound);
        SayPadVerdict();
        Say(L"Nothing to record: --record reads the controller over HID.");
        return kExitNothing;
    }
    const int nVerdictStatus = SayHidVerdict(*pFound);

    const HANDLE hFile = file.hFile;
    const HidEntry controller = pFound->nController >= 0
                                    ? pFound->entries[static_cast<size_t>(pFound->nController)]
                                    : HidEntry{kControllerVendorId, kControllerProductId, 0, 0, L"", ""};
    DWORD dwWriteError = 0;
    bool bWriteFailed = !WriteAll(hFile, RecordingHeader(controller, LocalTimeText()), &dwWriteError);
    Say(L"Recording what the controller sends into " + file.strPath +
        (dSeconds > 0 ? L" for " + SecondsText(dSeconds) + L" s" : std::wstring()) + L" (Ctrl+C ends it):");

    hid_device* hDevice = pFound->hDevice;
    hid_set_nonblocking(hDevice, 0);
    RecordingStop stop = {hDevice, RecordingLengthMs(dSeconds), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (stop.hReadsEnded == nullptr)
    {
        const DWORD dwError = GetLastError();
        ReleaseHid(pFound);
        MarkDone();
        ComplainInternal(L"cannot create an event for the recording: " + SystemMessage(dwError));
        return kExitInternal;
    }
    HANDLE hStopThread = CreateThread(nullptr, 0, RecordingStopProc, &stop, 0, nullptr);
    if (hStopThread == nullptr)
    {
        const DWORD dwError = GetLastError();
        CloseHandle(stop.hReadsEnded);
        ReleaseHid(pFound);
        MarkDone();
        ComplainInternal(L"cannot start the thread that ends the recording: " + SystemMessage(dwError));
        return kExitInternal;
    }
    *pbKeep = true;

    BYTE byBuffer[kInputReportSize] = {};
    size_t nReports = 0;
    bool bLost = false;
    const LONGLONG llStart = CounterNow();
    double dElapsed = 0;
    while (!bWriteFailed)
    {
        const int nRead = hid_read(hDevice, byBuffer, kInputReportSize);
        dElapsed = SecondsSince(llStart);
        if (nRead < 0 && InterlockedCompareExchange(&stop.nStopped, 0, 0) != 0)
            break;
        if (nRead < 0)
        {
            bLost = true;
            bWriteFailed = !WriteAll(hFile, RecordingLostLine(dElapsed), &dwWriteError);
            break;
        }
        if (nRead > 0)
        {
            ++nReports;
            bWriteFailed = !WriteAll(hFile, RecordedReportLine(dElapsed, byBuffer, static_cast<size_t>(nRead)), &dwWriteError);
        }
    }
    // The stop thread ends before the device closes: hid_stop_IO on a
    // closed device would reach freed memory.
    SetEvent(stop.hReadsEnded);
    WaitForSingleObject(hStopThread, INFINITE);
    CloseHandle(hStopThread);
    CloseHandle(stop.hReadsEnded);
    ReleaseHid(pFound);
    dElapsed = SecondsSince(llStart);
    if (!bWriteFailed)
        bWriteFailed = !WriteAll(hFile, RecordingEndLine(dElapsed, nReports), &dwWriteError);
    MarkDone();

    if (bWriteFailed)
    {
        Complain(L"cannot write " + file.strPath + L": " + SystemMessage(dwWriteError));
        return kExitBadInput;
    }
    Say(L"Recorded " + ReportsText(nReports) + L" in " + SecondsText(dElapsed) + L" s" +
        (bLost ? L", until the controller went away," : L"") + L" into " + file.strPath +
        L": send that file with your report of the problem.");
    return RunExitStatus(nVerdictStatus, bLost ? kExitNothing : kExitOk);
}
