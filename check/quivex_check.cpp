// QuivexCheck: a console program that answers "what would Quivex do here?"
// It opens the controller and finds the XInput pad the way Quivex does, with
// the engine's own code, and writes to a device only for --rumble.
#include <windows.h>
#include <xinput.h>

#include <cmath>
#include <string>
#include <vector>

#include <hidapi.h>

#include "check_rules.h"
#include "engine.h"
#include "hid_shape.h"
#include "hid_layer.h"
#include "reports.h"
#include "system_libraries.h"
#include "xinput_fallback.h"

namespace
{
// Set by Ctrl+C (or the console closing); manual-reset, so every later
// wait sees it.
HANDLE g_hStopEvent = nullptr;
// Set once every motor is off or the recording is closed.
HANDLE g_hDoneEvent = nullptr;

// Closing the console ends the process as soon as the handler returns (or
// after about five seconds): it waits for the motors to go off first.
const DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleCtrl(DWORD dwCtrlType)
{
    SetEvent(g_hStopEvent);
    if (dwCtrlType != CTRL_C_EVENT && dwCtrlType != CTRL_BREAK_EVENT)
        WaitForSingleObject(g_hDoneEvent, kCloseGraceMs);
    return TRUE;
}

bool IsStopped()
{
    return WaitForSingleObject(g_hStopEvent, 0) == WAIT_OBJECT_0;
}

// A console takes the text as it is; a pipe or a file gets UTF-8 with
// Windows line ends.
void WriteText(DWORD dwStdHandle, const std::wstring& strText)
{
    HANDLE hOut = GetStdHandle(dwStdHandle);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE)
        return;
    DWORD dwMode = 0;
    DWORD dwWritten = 0;
    if (GetConsoleMode(hOut, &dwMode))
    {
        WriteConsoleW(hOut, strText.c_str(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
        return;
    }
    std::wstring strCrLf;
    for (wchar_t ch : strText)
    {
        if (ch == L'\n')
            strCrLf += L'\r';
        strCrLf += ch;
    }
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strCrLf.c_str(), static_cast<int>(strCrLf.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string strUtf8(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, strCrLf.c_str(), static_cast<int>(strCrLf.size()), &strUtf8[0], nBytes, nullptr,
                        nullptr);
    WriteFile(hOut, strUtf8.data(), static_cast<DWORD>(strUtf8.size()), &dwWritten, nullptr);
}

void Say(const std::wstring& strLine)
{
    WriteText(STD_OUTPUT_HANDLE, strLine + L"\n");
}

void SayAll(const std::vector<std::wstring>& lines)
{
    for (const std::wstring& strLine : lines)
        Say(strLine);
}

void Complain(const std::wstring& strLine)
{
    WriteText(STD_ERROR_HANDLE, L"QuivexCheck: " + strLine + L"\n");
}

std::wstring SystemMessage(DWORD dwError)
{
    wchar_t szText[256] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, szText, 256,
                       nullptr) == 0)
        return L"error " + std::to_wstring(dwError);
    std::wstring str = szText;
    while (!str.empty() && (str.back() == L'\n' || str.back() == L'\r' || str.back() == L' ' || str.back() == L'.'))
        str.pop_back();
    return str;
}

LONGLONG Now()
{
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

double SecondsSince(LONGLONG llStart)
{
    LARGE_INTEGER liFrequency;
    QueryPerformanceFrequency(&liFrequency);
    return static_cast<double>(Now() - llStart) / static_cast<double>(liFrequency.QuadPart);
}

// What Quivex's first connection pass would find: the HID devices, and the
// controller opened with the same call Quivex makes. Owns the open device.
struct HidFindings
{
    std::vector<HidEntry> entries;
    std::wstring strProblem;
    int nController = -1;
    hid_device* hDevice = nullptr;
    // The opened controller as the system's HID parser describes it.
    bool bShapeKnown = false;
    HidShape shape;
    std::wstring strShapeProblem;  // why it is not known
};

bool ShapeFits(const HidFindings& found)
{
    return !found.bShapeKnown || ShapeProblems(found.shape).empty();
}

// What the parser says of the controller, and why it cannot answer Quivex.
// Nothing when the controller did not open.
void SayShape(const HidFindings& found)
{
    if (!found.bShapeKnown && found.strShapeProblem.empty())
        return;
    if (!found.bShapeKnown)
    {
        Say(L"The controller's reports are not known: " + found.strShapeProblem);
        return;
    }
    Say(DescribeShape(found.shape));
    const std::vector<std::wstring> problems = ShapeProblems(found.shape);
    for (const std::wstring& strProblem : problems)
        Say(L"  - " + strProblem);
    if (!problems.empty())
        Say(L"  " + UnfitAdvice());
}

// The verdict when the controller opened, as --rumble and --record begin:
// the reasons follow it only when nothing would vibrate.
void SayHidVerdict(const HidFindings& found)
{
    const Verdict verdict = ChooseVerdict(true, ShapeFits(found), kNoGamepad);
    Say(VerdictLine(verdict, kNoGamepad));
    if (verdict == Verdict::HidUnfit)
        SayShape(found);
}

void FindHid(HidFindings* pFound)
{
    // hid_enumerate would start the library itself; started here, a failure
    // can be told apart from an empty list.
    if (hid_init() != 0)
    {
        const wchar_t* pszError = hid_error(nullptr);
        pFound->strProblem = pszError != nullptr ? pszError : L"it does not start";
    }
    else
    {
        hid_device_info* pList = hid_enumerate(0, 0);
        for (const hid_device_info* p = pList; p != nullptr; p = p->next)
        {
            HidEntry entry;
            entry.wVendorId = p->vendor_id;
            entry.wProductId = p->product_id;
            entry.wUsagePage = p->usage_page;
            entry.wUsage = p->usage;
            if (p->product_string != nullptr)
                entry.strProduct = p->product_string;
            if (p->path != nullptr)
                entry.strPath = p->path;
            pFound->entries.push_back(entry);
        }
        hid_free_enumeration(pList);
    }
    pFound->nController = FindControllerEntry(pFound->entries);
    pFound->hDevice = hid_open(kControllerVendorId, kControllerProductId, nullptr);
    // hid_open takes the first device listed with the ids: that one.
    if (pFound->hDevice != nullptr && pFound->nController >= 0)
        pFound->bShapeKnown = ReadHidShape(pFound->entries[static_cast<size_t>(pFound->nController)].strPath.c_str(),
                                           &pFound->shape, &pFound->strShapeProblem);
    else if (pFound->hDevice != nullptr)
        pFound->strShapeProblem = L"the controller opened but was not listed";
}

// The pair to FindHid: closes the device the way Quivex does, or shuts the
// library down when none opened.
void ReleaseHid(HidFindings* pFound)
{
    if (pFound->hDevice != nullptr)
        HidCloseAndExit(pFound->hDevice);
    else
        hid_exit();
    pFound->hDevice = nullptr;
}

void QueryPads(PadSlot slots[XUSER_MAX_COUNT])
{
    for (DWORD dwUser = 0; dwUser < XUSER_MAX_COUNT; ++dwUser)
    {
        XINPUT_STATE state = {};
        slots[dwUser].bConnected = XInputGetState(dwUser, &state) == ERROR_SUCCESS;
        if (slots[dwUser].bConnected)
            slots[dwUser].bCapabilities =
                XInputGetCapabilities(dwUser, XINPUT_FLAG_GAMEPAD, &slots[dwUser].caps) == ERROR_SUCCESS;
    }
}

int Report(HidFindings* pFound, bool bXInputLoaded)
{
    const bool bOpened = pFound->hDevice != nullptr;
    // Quivex looks for a pad only when no HID device opens.
    const int nPad = bOpened ? kNoGamepad : FindXInputGamepad();
    PadSlot slots[XUSER_MAX_COUNT] = {};
    QueryPads(slots);
    ReleaseHid(pFound);

    const Verdict verdict = ChooseVerdict(bOpened, ShapeFits(*pFound), nPad);
    SayAll(FormatHidListing(pFound->entries, pFound->nController, bOpened, pFound->strProblem));
    SayShape(*pFound);
    SayAll(FormatPadListing(bXInputLoaded, slots, nPad));
    Say(VerdictLine(verdict, nPad));
    return VerdictExitStatus(verdict);
}

// Waits, Ctrl+C or not, until kWriteSpacingMs have passed since the write
// that began at llLastWrite (0: none yet).
void WaitOutSpacing(LONGLONG llLastWrite)
{
    if (llLastWrite == 0)
        return;
    for (;;)
    {
        const double dLeftMs = kWriteSpacingMs - SecondsSince(llLastWrite) * 1000.0;
        if (dLeftMs <= 0)
            return;
        Sleep(static_cast<DWORD>(std::ceil(dLeftMs)));
    }
}

using WriteLevels = bool (*)(const RumbleStep& step, void* pCtx);

bool WriteHidLevels(const RumbleStep& step, void* pCtx)
{
    BYTE byReport[kVibrationReportSize] = {};
    FillVibrationReport(byReport, static_cast<BYTE>(step.wMotor1), static_cast<BYTE>(step.wMotor2),
                        static_cast<BYTE>(step.wMotor3));
    return hid_write(static_cast<hid_device*>(pCtx), byReport, kVibrationReportSize) >= 0;
}

bool WritePadLevels(const RumbleStep& step, void* pCtx)
{
    XINPUT_VIBRATION vibration = {};
    vibration.wLeftMotorSpeed = step.wMotor1;
    vibration.wRightMotorSpeed = step.wMotor2;
    return XInputSetState(static_cast<DWORD>(reinterpret_cast<INT_PTR>(pCtx)), &vibration) == ERROR_SUCCESS;
}

// Plays the steps, each write at least kWriteSpacingMs after the one
// before, and always ends with all motors off, also after Ctrl+C or a
// failed write.
int PlayPattern(const std::vector<RumbleStep>& steps, WriteLevels pfnWrite, void* pCtx)
{
    DWORD dwTotalMs = 0;
    for (const RumbleStep& step : steps)
        dwTotalMs += step.dwHoldMs;
    Say(L"Playing the test pattern (about " + std::to_wstring((dwTotalMs + 999) / 1000) +
        L" s; Ctrl+C stops it):");

    LONGLONG llLastWrite = 0;
    bool bLost = false;
    for (const RumbleStep& step : steps)
    {
        if (IsStopped())
            break;
        if (step.pszPhase != nullptr)
            Say(std::wstring(L"  ") + step.pszPhase);
        WaitOutSpacing(llLastWrite);
        llLastWrite = Now();
        if (!pfnWrite(step, pCtx))
        {
            bLost = true;
            break;
        }
        WaitForSingleObject(g_hStopEvent, step.dwHoldMs);
    }

    const RumbleStep off = {0, 0, 0, 0, nullptr};
    WaitOutSpacing(llLastWrite);
    pfnWrite(off, pCtx);
    if (bLost)
    {
        Say(L"A vibration setting failed: the controller went away or refused it.");
        return kExitNothing;
    }
    Say(IsStopped() ? L"Stopped: every motor is off." : L"Done: every motor is off.");
    return kExitOk;
}

int Rumble(HidFindings* pFound)
{
    int nStatus = kExitNothing;
    if (pFound->hDevice != nullptr)
    {
        // Played even on a controller that cannot take it: its refusal is
        // what the person sees said.
        SayHidVerdict(*pFound);
        nStatus = PlayPattern(HidRumblePattern(), WriteHidLevels, pFound->hDevice);
        ReleaseHid(pFound);
    }
    else
    {
        ReleaseHid(pFound);
        const int nPad = FindXInputGamepad();
        const Verdict verdict = ChooseVerdict(false, true, nPad);
        Say(VerdictLine(verdict, nPad));
        if (verdict == Verdict::XInput)
            nStatus = PlayPattern(XInputRumblePattern(), WritePadLevels, reinterpret_cast<void*>(static_cast<INT_PTR>(nPad)));
        else
            Say(L"Nothing to rumble.");
    }
    SetEvent(g_hDoneEvent);
    return nStatus;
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

// Reads as Quivex does (blocking mode, the same 16-byte buffer, kept between
// reads) in slices, so that Ctrl+C and the time limit are seen promptly.
int Record(HidFindings* pFound, const CheckOptions& options)
{
    if (pFound->hDevice == nullptr)
    {
        ReleaseHid(pFound);
        const int nPad = FindXInputGamepad();
        Say(VerdictLine(ChooseVerdict(false, true, nPad), nPad));
        Say(L"Nothing to record: --record reads the controller over HID.");
        return kExitNothing;
    }
    SayHidVerdict(*pFound);

    const std::wstring& strPath = options.strRecordPath;
    HANDLE hFile =
        CreateFileW(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
    {
        const DWORD dwError = GetLastError();
        ReleaseHid(pFound);
        Complain(L"cannot write " + strPath + L": " + SystemMessage(dwError));
        return kExitBadInput;
    }

    const HidEntry controller =
        pFound->nController >= 0 ? pFound->entries[static_cast<size_t>(pFound->nController)] : HidEntry{kControllerVendorId, kControllerProductId, 0, 0, L"", ""};
    bool bWriteFailed = !WriteAll(hFile, RecordingHeader(controller, LocalTimeText()));
    Say(L"Recording what the controller sends into " + strPath +
        (options.dRecordSeconds > 0 ? L" for " + SecondsText(options.dRecordSeconds) + L" s" : std::wstring()) +
        L" (Ctrl+C ends it):");

    hid_device* hDevice = pFound->hDevice;
    hid_set_nonblocking(hDevice, 0);
    BYTE byBuffer[kInputReportSize] = {};
    size_t nReports = 0;
    bool bLost = false;
    const LONGLONG llStart = Now();
    double dElapsed = 0;
    while (!bWriteFailed && !IsStopped())
    {
        int nSliceMs = kReadSliceMs;
        if (options.dRecordSeconds > 0)
        {
            const double dLeftMs = (options.dRecordSeconds - SecondsSince(llStart)) * 1000.0;
            if (dLeftMs <= 0)
                break;
            if (dLeftMs < nSliceMs)
                nSliceMs = static_cast<int>(std::ceil(dLeftMs));
        }
        const int nRead = hid_read_timeout(hDevice, byBuffer, kInputReportSize, nSliceMs);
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
    SetEvent(g_hDoneEvent);

    if (bWriteFailed)
    {
        Complain(L"cannot write " + strPath + L": " + SystemMessage(dwWriteError));
        return kExitBadInput;
    }
    Say(L"Recorded " + std::to_wstring(nReports) + L" reports in " + SecondsText(dElapsed) + L" s" +
        (bLost ? L", until the controller went away" : L"") + L". Replay: ./scripts/run.sh FILE");
    return bLost ? kExitNothing : kExitOk;
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Before anything loads a library by name, as in Quivex.
    RestrictDllSearchToSystem();

    CheckOptions options;
    std::wstring strError;
    if (!ParseArguments(std::vector<std::wstring>(argv + 1, argv + argc), &options, &strError))
    {
        Complain(strError);
        return kExitBadInput;
    }
    if (options.mode == CheckMode::Help)
    {
        WriteText(STD_OUTPUT_HANDLE, UsageText());
        return kExitOk;
    }

    g_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hStopEvent == nullptr || g_hDoneEvent == nullptr)
    {
        Complain(L"cannot create an event: " + SystemMessage(GetLastError()));
        return kExitNothing;
    }
    if (options.mode != CheckMode::Report)
        SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);

    const bool bXInputLoaded = LoadSystemXInput();
    HidFindings found;
    FindHid(&found);
    int nStatus = kExitOk;
    switch (options.mode)
    {
    case CheckMode::Rumble:
        nStatus = Rumble(&found);
        break;
    case CheckMode::Record:
        nStatus = Record(&found, options);
        break;
    default:
        nStatus = Report(&found, bXInputLoaded);
        break;
    }
    FreeSystemXInput();

    if (options.mode != CheckMode::Report)
        SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
    CloseHandle(g_hDoneEvent);
    CloseHandle(g_hStopEvent);
    return nStatus;
}
