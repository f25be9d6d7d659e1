#include "recorder.h"

#include <windows.h>

#include <cwchar>
#include <string>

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

// Reads as Quivex does (blocking mode, the same 16-byte buffer, kept between
// reads): the read blocks until a report comes, and Ctrl+C or the time asked
// releases it through hid_stop_IO from a thread of its own.
int Record(HidFindings* pFound, const CheckOptions& options)
{
    if (pFound->hDevice == nullptr)
    {
        ReleaseHid(pFound);
        SayPadVerdict();
        Say(L"Nothing to record: --record reads the controller over HID.");
        return kExitNothing;
    }
    SayHidVerdict(*pFound);

    const std::wstring& strPath = options.strRecordPath;
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        ReleaseHid(pFound);
        Complain(L"cannot write " + strPath + L": " + SystemMessage(dwError));
        return kExitBadInput;
    }

    const HidEntry controller = pFound->nController >= 0
                                    ? pFound->entries[static_cast<size_t>(pFound->nController)]
                                    : HidEntry{kControllerVendorId, kControllerProductId, 0, 0, L"", ""};
    DWORD dwWriteError = 0;
    bool bWriteFailed = !WriteAll(hFile, RecordingHeader(controller, LocalTimeText()), &dwWriteError);
    Say(L"Recording what the controller sends into " + strPath +
        (options.dRecordSeconds > 0 ? L" for " + SecondsText(options.dRecordSeconds) + L" s" : std::wstring()) +
        L" (Ctrl+C ends it):");

    hid_device* hDevice = pFound->hDevice;
    hid_set_nonblocking(hDevice, 0);
    RecordingStop stop = {hDevice, RecordingLengthMs(options.dRecordSeconds),
                          CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE hStopThread =
        stop.hReadsEnded != nullptr ? CreateThread(nullptr, 0, RecordingStopProc, &stop, 0, nullptr) : nullptr;
    if (hStopThread == nullptr)
    {
        const DWORD dwError = GetLastError();
        if (stop.hReadsEnded != nullptr)
            CloseHandle(stop.hReadsEnded);
        ReleaseHid(pFound);
        CloseHandle(hFile);
        MarkDone();
        Complain(L"cannot start the recording: " + SystemMessage(dwError));
        return kExitNothing;
    }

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
    CloseHandle(hFile);
    MarkDone();

    if (bWriteFailed)
    {
        Complain(L"cannot write " + strPath + L": " + SystemMessage(dwWriteError));
        return kExitBadInput;
    }
    Say(L"Recorded " + std::to_wstring(nReports) + L" reports in " + SecondsText(dElapsed) + L" s" +
        (bLost ? L", until the controller went away" : L"") + L". Replay: ./scripts/run.sh FILE");
    return bLost ? kExitNothing : kExitOk;
}
