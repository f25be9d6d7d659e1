#include "recorder.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "console.h"
#include "hid_layer.h"
#include "recording_rules.h"
#include "reports.h"
#include "write_spacing.h"

namespace
{
double SecondsSince(LONGLONG llStart)
{
    return static_cast<double>(CounterNow() - llStart) / static_cast<double>(CounterTicksPerSecond());
}

bool WriteAll(HANDLE hFile, const std::string& strText)
{
    DWORD dwWritten = 0;
    return WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr) &&
           dwWritten == strText.size();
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
}  // namespace

// Reads as Quivex does (blocking mode, the same 16-byte buffer, kept between
// reads), in the engine's read slices, so that Ctrl+C and the time limit are
// seen promptly.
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
    bool bWriteFailed = !WriteAll(hFile, RecordingHeader(controller, LocalTimeText()));
    Say(L"Recording what the controller sends into " + strPath +
        (options.dRecordSeconds > 0 ? L" for " + SecondsText(options.dRecordSeconds) + L" s" : std::wstring()) +
        L" (Ctrl+C ends it):");

    hid_device* hDevice = pFound->hDevice;
    hid_set_nonblocking(hDevice, 0);
    BYTE byBuffer[kInputReportSize] = {};
    size_t nReports = 0;
    bool bLost = false;
    const LONGLONG llStart = CounterNow();
    double dElapsed = 0;
    while (!bWriteFailed && !IsStopped())
    {
        const int nSliceMs = RecordSliceMs(options.dRecordSeconds, SecondsSince(llStart));
        if (nSliceMs == 0)
            break;
        const int nRead = HidReadSlice(hDevice, byBuffer, kInputReportSize, nSliceMs);
        dElapsed = SecondsSince(llStart);
        if (nRead < 0)
        {
            bLost = true;
            bWriteFailed = !WriteAll(hFile, RecordingLostLine(dElapsed));
            break;
        }
        if (nRead > 0)
        {
            ++nReports;
            bWriteFailed = !WriteAll(hFile, RecordedReportLine(dElapsed, byBuffer, static_cast<size_t>(nRead)));
        }
    }
    ReleaseHid(pFound);
    dElapsed = SecondsSince(llStart);
    if (!bWriteFailed)
        bWriteFailed = !WriteAll(hFile, RecordingEndLine(dElapsed, nReports));
    const DWORD dwWriteError = GetLastError();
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
