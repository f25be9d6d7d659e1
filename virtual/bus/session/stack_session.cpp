#include "stack_session.h"

#include <setupapi.h>
#include <xinput.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bus_client.h"
#include "device_handles.h"
#include "log_writer.h"
#include "process_figures.h"
#include "qpc_clock.h"
#include "script_player.h"
#include "text_files.h"

// The bus as the player's target: what the script's events do beneath the
// stack (script_player.h).
struct StackSession final : vcontrol::EventTarget
{
    bool Plays(vcontrol::EventKind kind) const override;
    void Plug(int nController, uint32_t nShape) override;
    void Unplug(int nController) override;
    void FailRead() override;
    void HoldWrites(bool bHold) override;
    int ReportReader() override;
    void Report(const std::vector<uint8_t>& report, int nDev) override;
    bool AwaitOpen() override;
    bool AwaitWrite() override;
    void Measure() override;
    void PadConnect(int nPad, uint8_t bySubType) override;
    void PadState(const vcontrol::Event& event) override;
    void PadLeave(int nPad) override;

    HANDLE hProcess = nullptr;
    vcontrol::Script script;
    size_t nNext = 0;  // the first event the player thread plays
    CVirtualBusClient bus;
    HANDLE hQuit = nullptr;  // manual reset: every thread ends
    HANDLE hOpened = nullptr;  // auto reset: the watch saw the device opened
    HANDLE hWritten = nullptr; // auto reset: the event pump logged a write
    HANDLE hLook = nullptr;    // auto reset: the program asks for a look now
    HANDLE hLooked = nullptr;  // auto reset: that look is logged
    HANDLE hNotesSection = nullptr;
    HandleNotes* pNotes = nullptr;  // the program's notes of its device handles
    HANDLE hPlayer = nullptr;
    HANDLE hWatch = nullptr;
    HANDLE hEvents = nullptr;
    volatile LONG bOver = 0;
    bool bPads = false;  // the script's pads are played on the bus

    // What the watch has seen, for the player and the event pump.
    CRITICAL_SECTION csDevice;
    int nOpenDev = 0;  // the device the program holds open, 0 when none
    int nOpenController = 0;  // which controller that is, 1 or 2
    std::vector<uint8_t> padReport;  // the plugged pad's state, empty when none
    int nDevs = 0;     // devices opened so far
    int nWrites = 0;   // vibration reports the driver has received

    int nWritesAtReport = 0;  // the player's: nWrites when it sent its last report
    // The player's: each controller's last plugged shape, and whether it is
    // plugged in.
    uint32_t shapes[2] = {QVB_SHAPE_EXPECTED, QVB_SHAPE_EXPECTED};
    bool bPlugged[2] = {false, false};
};

namespace
{
// Plugging waits while the PnP manager still takes the last one away.
const DWORD kPlugWaitMs = 10000;
const DWORD kEventWaitMs = 100;
// A report the driver's queue has no room for waits, as a device's report
// waits for the host to take it; this long at most.
const DWORD kQueueFullWaitMs = 5000;

int OpenDevice(StackSession* pSession)
{
    EnterCriticalSection(&pSession->csDevice);
    const int nDev = pSession->nOpenDev;
    LeaveCriticalSection(&pSession->csDevice);
    return nDev;
}

int WritesSoFar(StackSession* pSession)
{
    EnterCriticalSection(&pSession->csDevice);
    const int nWrites = pSession->nWrites;
    LeaveCriticalSection(&pSession->csDevice);
    return nWrites;
}

uint32_t ControllerChild(int nController)
{
    return nController == 2 ? QVB_CHILD_CONTROLLER_2 : QVB_CHILD_CONTROLLER;
}

// The controller the program holds open, 0 when none.
int OpenController(StackSession* pSession)
{
    EnterCriticalSection(&pSession->csDevice);
    const int nController = pSession->nOpenDev != 0 ? pSession->nOpenController : 0;
    LeaveCriticalSection(&pSession->csDevice);
    return nController;
}

// What a pulled cable does to a program that has the device open: its read
// fails. Logged before the removal, which the read cannot outrun.
void TakeAway(StackSession* pSession, int nController)
{
    const int nDev = OpenDevice(pSession);
    if (nDev != 0 && OpenController(pSession) == nController)
        vcontrol::LogLine("hid_read", "dev=" + std::to_string(nDev) + "\tresult=-1");
    pSession->bPlugged[nController - 1] = false;
    if (!pSession->bus.Unplug(ControllerChild(nController)))
        vcontrol::LogLine("bus", "error=unplug\tcode=" + std::to_string(GetLastError()));
}

// One input report into a controller's driver. Its queue fills when hidclass
// falls behind (a loaded machine starves winedevice.exe); the report then
// waits for room instead of being lost after its read was logged.
void Inject(StackSession* pSession, uint32_t nChild, const std::vector<uint8_t>& report)
{
    const ULONGLONG ullDeadline = GetTickCount64() + kQueueFullWaitMs;
    while (!pSession->bus.Input(nChild, report.data(), static_cast<uint32_t>(report.size())))
    {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_NO_SYSTEM_RESOURCES || GetTickCount64() >= ullDeadline ||
            WaitForSingleObject(pSession->hQuit, 1) == WAIT_OBJECT_0)
        {
            vcontrol::LogLine("bus", "error=input\tcode=" + std::to_string(dwError));
            return;
        }
    }
}

// How many HID interfaces of the controller's ids are listed, as hidapi
// looks for them.
int CountListedControllers()
{
    static const GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    HDEVINFO hSet = SetupDiGetClassDevsW(&kHidInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hSet == INVALID_HANDLE_VALUE)
        return 0;
    int nListed = 0;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(hSet, nullptr, &kHidInterface, i, &data); ++i)
    {
        union
        {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            BYTE byRoom[1024];
        } info = {};
        info.detail.cbSize = sizeof(info.detail);
        if (SetupDiGetDeviceInterfaceDetailW(hSet, &data, &info.detail, sizeof(info), nullptr, nullptr) &&
            wcsstr(_wcslwr(info.detail.DevicePath), L"vid_045e&pid_02ff") != nullptr)
            ++nListed;
    }
    SetupDiDestroyDeviceInfoList(hSet);
    return nListed;
}

// Plugged means listed: a program that looks right after must find it.
void Plug(StackSession* pSession, int nController)
{
    const ULONGLONG ullDeadline = GetTickCount64() + kPlugWaitMs;
    if (!pSession->bus.Plug(ControllerChild(nController), kPlugWaitMs, pSession->shapes[nController - 1]))
    {
        vcontrol::LogLine("bus", "error=plug\tcode=" + std::to_string(GetLastError()));
        return;
    }
    pSession->bPlugged[nController - 1] = true;
    const int nPlugged = (pSession->bPlugged[0] ? 1 : 0) + (pSession->bPlugged[1] ? 1 : 0);
    while (CountListedControllers() < nPlugged)
    {
        if (GetTickCount64() >= ullDeadline)
        {
            vcontrol::LogLine("bus", "error=plug\tcode=not-listed");
            return;
        }
        Sleep(1);
    }
}

// XINPUT_DEVSUBTYPE_GAMEPAD, as the script numbers it: what the bus's pad is.
const uint8_t kPadSubtype = 1;

// The bus pad's input report 1 for a pad state: the id, eleven button bits
// (A, B, X, Y, LB, RB, BACK, START, LS, RS, guide), the hat (1 up, then
// clockwise; 0 centred), both sticks centred, the two triggers. Wine's
// XInput reads it back as the same buttons and triggers.
std::vector<uint8_t> PadReport(const vcontrol::Event& event)
{
    static const WORD kButtonBits[] = {XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X,
                                       XINPUT_GAMEPAD_Y, XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER,
                                       XINPUT_GAMEPAD_BACK, XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_LEFT_THUMB,
                                       XINPUT_GAMEPAD_RIGHT_THUMB};
    WORD wBits = 0;
    for (size_t i = 0; i < sizeof(kButtonBits) / sizeof(kButtonBits[0]); ++i)
        if (event.wButtons & kButtonBits[i])
            wBits = static_cast<WORD>(wBits | (1u << i));
    const bool bUp = (event.wButtons & XINPUT_GAMEPAD_DPAD_UP) != 0;
    const bool bDown = (event.wButtons & XINPUT_GAMEPAD_DPAD_DOWN) != 0;
    const bool bLeft = (event.wButtons & XINPUT_GAMEPAD_DPAD_LEFT) != 0;
    const bool bRight = (event.wButtons & XINPUT_GAMEPAD_DPAD_RIGHT) != 0;
    uint8_t byHat = 0;
    if (bUp)
        byHat = bRight ? 2 : bLeft ? 8 : 1;
    else if (bDown)
        byHat = bRight ? 4 : bLeft ? 6 : 5;
    else if (bRight)
        byHat = 3;
    else if (bLeft)
        byHat = 7;
    std::vector<uint8_t> report(14, 0);
    report[0] = 1;
    report[1] = static_cast<uint8_t>(wBits & 0xFF);
    report[2] = static_cast<uint8_t>(wBits >> 8);
    report[3] = byHat;
    report[12] = event.byLeftTrigger;
    report[13] = event.byRightTrigger;
    return report;
}

DWORD WINAPI PlayerProc(LPVOID pParam)
{
    StackSession* pSession = static_cast<StackSession*>(pParam);
    if (vcontrol::PlayFrom(pSession->script, pSession->nNext, pSession, pSession->hQuit))
        InterlockedExchange(&pSession->bOver, 1);
    return 0;
}

DWORD WINAPI WatchProc(LPVOID pParam)
{
    StackSession* pSession = static_cast<StackSession*>(pParam);
    DeviceHandleWatch watch(pSession->hProcess, pSession->pNotes);
    std::vector<DeviceHandleChange> changes;
    const HANDLE hWait[] = {pSession->hQuit, pSession->hLook};
    // Every note the program makes is followed by its ask for a look.
    while (WaitForMultipleObjects(2, hWait, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    {
        changes.clear();
        watch.Look(&changes);
        for (const DeviceHandleChange& change : changes)
        {
            EnterCriticalSection(&pSession->csDevice);
            if (change.bOpened)
            {
                pSession->nOpenDev = ++pSession->nDevs;
                pSession->nOpenController = change.nController;
                vcontrol::LogLine("hid_open", "result=ok\tdev=" + std::to_string(pSession->nOpenDev) +
                                                 vcontrol::ControllerField(change.nController));
            }
            else
            {
                vcontrol::LogLine("hid_close", "dev=" + std::to_string(pSession->nOpenDev));
                pSession->nOpenDev = 0;
            }
            LeaveCriticalSection(&pSession->csDevice);
            if (change.bOpened)
                SetEvent(pSession->hOpened);
        }
        SetEvent(pSession->hLooked);
    }
    return 0;
}

// A plugged pad sends its state again and again, as pads do: XInput opens
// the pad some time after it appears, and reads only what comes after.
// Sent here, between two waits for the driver's events (at most
// kEventWaitMs apart); a refusal only means the pad is going.
void RepeatPadState(StackSession* pSession)
{
    EnterCriticalSection(&pSession->csDevice);
    const std::vector<uint8_t> report = pSession->padReport;
    LeaveCriticalSection(&pSession->csDevice);
    if (!report.empty())
        pSession->bus.Input(QVB_CHILD_PAD, report.data(), static_cast<uint32_t>(report.size()));
}

DWORD WINAPI EventsProc(LPVOID pParam)
{
    StackSession* pSession = static_cast<StackSession*>(pParam);
    std::vector<QVB_EVENT> events;
    while (WaitForSingleObject(pSession->hQuit, 0) == WAIT_TIMEOUT)
    {
        events.clear();
        uint32_t nLost = 0;
        if (!pSession->bus.NextEvents(kEventWaitMs, &events, &nLost))
        {
            vcontrol::LogLine("bus", "error=events\tcode=" + std::to_string(GetLastError()));
            return 1;
        }
        if (nLost != 0)
            vcontrol::LogLine("bus", "error=events-lost\tcount=" + std::to_string(nLost));
        RepeatPadState(pSession);
        for (const QVB_EVENT& e : events)
        {
            if (e.nChild == QVB_CHILD_PAD && e.nKind == QVB_EVENT_OUTPUT_SET && e.nLength >= 5)
            {
                // Wine's XInput sets report 3, the two motors' intensities,
                // only when they change.
                vcontrol::LogLine("pad_motors", "pad=0\tleft=" + std::to_string(e.byData[1] | (e.byData[2] << 8)) +
                                                   "\tright=" + std::to_string(e.byData[3] | (e.byData[4] << 8)));
                continue;
            }
            if (!QVB_IS_CONTROLLER(e.nChild) || e.nKind != QVB_EVENT_OUTPUT_WRITTEN)
                continue;
            // The driver gets the report without its number, which the
            // program wrote first: report 0, as the device has no ids.
            std::vector<uint8_t> report(1, 0);
            report.insert(report.end(), e.byData, e.byData + std::min<uint32_t>(e.nLength, QVB_MAX_REPORT));
            // The line's time is when this thread got to the write, which
            // may be a batch later; the driver's receipt is the write's pace.
            char szReceived[32] = {};
            snprintf(szReceived, sizeof(szReceived), "%.3f",
                     vcontrol::MsSinceProgramStart() - QpcToMs(QpcNow() - e.nTime));
            EnterCriticalSection(&pSession->csDevice);
            const int nDev = pSession->nOpenDev != 0 ? pSession->nOpenDev : pSession->nDevs;
            vcontrol::LogLine("hid_write", "dev=" + std::to_string(nDev) + "\tresult=" +
                                              std::to_string(report.size()) +
                                              "\treport=" + vcontrol::HexBytes(report.data(), report.size()) +
                                              vcontrol::ControllerField(e.nChild == QVB_CHILD_CONTROLLER_2 ? 2 : 1) +
                                              "\treceived=" + szReceived);
            ++pSession->nWrites;
            LeaveCriticalSection(&pSession->csDevice);
            SetEvent(pSession->hWritten);
        }
    }
    return 0;
}

// Every child of the bus unplugged and every write mode back to complete:
// how a session finds the bus and how it leaves it.
void TakeEverythingAway(StackSession* pSession)
{
    for (uint32_t nChild = 0; nChild < QVB_CHILD_COUNT; ++nChild)
    {
        pSession->bus.Unplug(nChild);
        pSession->bus.SetWriteMode(nChild, QVB_WRITE_COMPLETE);
    }
}

// Each thread ends within a slice of its own wait once told to; the bound
// only catches a bus that stopped answering.
const DWORD kThreadEndMs = 10000;

bool Release(StackSession* pSession, std::string* pstrStall)
{
    // The threads first: they use the bus, the log and the lock.
    SetEvent(pSession->hQuit);
    const char* const pszNames[] = {"player", "handle watch", "bus events"};
    const HANDLE hThreads[] = {pSession->hPlayer, pSession->hWatch, pSession->hEvents};
    for (int i = 0; i < 3; ++i)
    {
        if (hThreads[i] == nullptr)
            continue;
        if (WaitForSingleObject(hThreads[i], kThreadEndMs) != WAIT_OBJECT_0)
        {
            // Still using the session: leaving it is all that is safe.
            *pstrStall = std::string("the stack session's ") + pszNames[i] + " thread did not end within " +
                         std::to_string(kThreadEndMs) + " ms";
            return false;
        }
        CloseHandle(hThreads[i]);
    }
    if (pSession->bus.IsOpen())
    {
        TakeEverythingAway(pSession);
        pSession->bus.Close();
    }
    vcontrol::CloseLog();
    if (pSession->pNotes != nullptr)
        UnmapViewOfFile(pSession->pNotes);
    if (pSession->hNotesSection != nullptr)
        CloseHandle(pSession->hNotesSection);
    DeleteCriticalSection(&pSession->csDevice);
    CloseHandle(pSession->hLooked);
    CloseHandle(pSession->hLook);
    CloseHandle(pSession->hWritten);
    CloseHandle(pSession->hOpened);
    CloseHandle(pSession->hQuit);
    delete pSession;
    return true;
}
}  // namespace

bool StackSession::Plays(vcontrol::EventKind kind) const
{
    // Without bPads the virtual XInput inside the program plays the pads.
    return bPads || !vcontrol::IsPadEvent(kind);
}

void StackSession::Plug(int nController, uint32_t nShape)
{
    shapes[nController - 1] = nShape;
    ::Plug(this, nController);
}

void StackSession::Unplug(int nController)
{
    TakeAway(this, nController);
}

void StackSession::FailRead()
{
    // Below the stack a read fails only with the device gone: the
    // controller drops off and comes straight back, in the same shape. The
    // read that fails is the program's, on the controller it holds.
    const int nOpen = OpenController(this);
    const int nController = nOpen != 0 ? nOpen : 1;
    TakeAway(this, nController);
    ::Plug(this, nController);
}

void StackSession::HoldWrites(bool bHold)
{
    for (int nController = 1; nController <= 2; ++nController)
    {
        if (bHold ? bus.SetWriteMode(ControllerChild(nController), QVB_WRITE_HOLD)
                  : bus.SetWriteMode(ControllerChild(nController), QVB_WRITE_COMPLETE) &&
                        bus.ReleaseWrites(ControllerChild(nController)))
            continue;
        vcontrol::LogLine("bus", std::string(bHold ? "error=hold-writes" : "error=release-writes") +
                                    "\tcode=" + std::to_string(GetLastError()));
    }
}

int StackSession::ReportReader()
{
    // hidclass hands a report to every open file of the device, so one that
    // the program holds open is the program's; with none open it is
    // dropped, as a real device's would be.
    return OpenDevice(this);
}

void StackSession::Report(const std::vector<uint8_t>& report, int nDev)
{
    if (nDev != 0)
        vcontrol::LogLine("hid_read", "dev=" + std::to_string(nDev) + "\tresult=" + std::to_string(report.size()) +
                                         "\treport=" + vcontrol::HexBytes(report.data(), report.size()));
    nWritesAtReport = WritesSoFar(this);
    // Both hands on both controllers: each plugged one sends it.
    for (int nController = 1; nController <= 2; ++nController)
        if (bPlugged[nController - 1])
            Inject(this, ControllerChild(nController), report);
}

bool StackSession::AwaitWrite()
{
    const HANDLE hWait[] = {hWritten, hQuit};
    bool bWritten = WritesSoFar(this) > nWritesAtReport;
    while (!bWritten && WaitForMultipleObjects(2, hWait, FALSE, vcontrol::kAwaitWriteMs) == WAIT_OBJECT_0)
        bWritten = WritesSoFar(this) > nWritesAtReport;
    return bWritten;
}

bool StackSession::AwaitOpen()
{
    const HANDLE hWait[] = {hOpened, hQuit};
    bool bOpen = OpenDevice(this) != 0;
    while (!bOpen && WaitForMultipleObjects(2, hWait, FALSE, vcontrol::kAwaitOpenMs) == WAIT_OBJECT_0)
        bOpen = OpenDevice(this) != 0;
    return bOpen;
}

void StackSession::Measure()
{
    vcontrol::LogMeasure(CountHandlesOf(hProcess), CommittedPrivateBytesOf(hProcess));
}

// The bus has one pad, pad 0 (PadsFitBeneathTheStack).
void StackSession::PadConnect(int /*nPad*/, uint8_t /*bySubType*/)
{
    if (!bus.Plug(QVB_CHILD_PAD, kPlugWaitMs))
        vcontrol::LogLine("bus", "error=plug\tcode=" + std::to_string(GetLastError()));
    vcontrol::Event idle;
    EnterCriticalSection(&csDevice);
    padReport = PadReport(idle);
    LeaveCriticalSection(&csDevice);
}

void StackSession::PadState(const vcontrol::Event& event)
{
    const std::vector<uint8_t> report = PadReport(event);
    EnterCriticalSection(&csDevice);
    padReport = report;
    LeaveCriticalSection(&csDevice);
    if (!bus.Input(QVB_CHILD_PAD, report.data(), static_cast<uint32_t>(report.size())))
        vcontrol::LogLine("bus", "error=pad-input\tcode=" + std::to_string(GetLastError()));
}

void StackSession::PadLeave(int /*nPad*/)
{
    EnterCriticalSection(&csDevice);
    padReport.clear();
    LeaveCriticalSection(&csDevice);
    if (!bus.Unplug(QVB_CHILD_PAD))
        vcontrol::LogLine("bus", "error=unplug\tcode=" + std::to_string(GetLastError()));
}

bool PadsFitBeneathTheStack(const vcontrol::Script& script, const std::string& strName, std::string* pstrFailure)
{
    for (const vcontrol::Event& event : script.events)
    {
        if (!vcontrol::IsPadEvent(event.kind))
            continue;
        if (event.nPad != 0 || (event.kind == vcontrol::EventKind::PadConnect && event.bySubType != kPadSubtype))
        {
            *pstrFailure = strName + ":" + std::to_string(event.nLine) +
                           ": beneath the HID stack the bus has one pad, pad 0, a gamepad";
            return false;
        }
    }
    return true;
}

bool FitsBeneathTheStack(const vcontrol::Script& script, const std::string& strName, std::string* pstrFailure)
{
    for (const vcontrol::Event& event : script.events)
    {
        if (event.kind == vcontrol::EventKind::Report && event.report.size() != vcontrol::kReportSize)
        {
            *pstrFailure = strName + ":" + std::to_string(event.nLine) + ": a " + std::to_string(event.report.size()) +
                           "-byte report cannot travel beneath the HID stack, where the controller sends all " +
                           std::to_string(vcontrol::kReportSize) + " bytes of its report";
            return false;
        }
    }
    return true;
}

bool StartStackSession(HANDLE hProcess, const vcontrol::Script& script, const std::wstring& strLog,
                       StackSession** ppSession, std::string* pstrFailure, bool bPads)
{
    *ppSession = nullptr;
    StackSession* pSession = new StackSession;
    pSession->hProcess = hProcess;
    pSession->bPads = bPads;
    pSession->script = script;
    InitializeCriticalSection(&pSession->csDevice);
    pSession->hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pSession->hOpened = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    pSession->hWritten = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    WCHAR szName[64] = {};
    _snwprintf(szName, 63, QUIVEX_STACK_LOOK_EVENT, GetProcessId(hProcess));
    pSession->hLook = CreateEventW(nullptr, FALSE, FALSE, szName);
    _snwprintf(szName, 63, QUIVEX_STACK_LOOKED_EVENT, GetProcessId(hProcess));
    pSession->hLooked = CreateEventW(nullptr, FALSE, FALSE, szName);
    _snwprintf(szName, 63, QUIVEX_STACK_NOTES_SECTION, GetProcessId(hProcess));
    pSession->hNotesSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(HandleNotes), szName);
    if (pSession->hNotesSection != nullptr)
        pSession->pNotes = static_cast<HandleNotes*>(MapViewOfFile(pSession->hNotesSection, FILE_MAP_READ, 0, 0, 0));
    if (pSession->hQuit == nullptr || pSession->hOpened == nullptr || pSession->hWritten == nullptr ||
        pSession->hLook == nullptr ||
        pSession->hLooked == nullptr || pSession->pNotes == nullptr)
    {
        *pstrFailure = "cannot make the session's events and notes section";
        std::string strStall;
        Release(pSession, &strStall);
        return false;
    }
    if (!pSession->bus.Open())
    {
        *pstrFailure = "the virtual bus is not installed in this prefix (\\\\.\\QuivexVirtualBus does not open)";
        std::string strStall;
        Release(pSession, &strStall);
        return false;
    }
    if (!vcontrol::OpenProgramLog(hProcess, strLog))
    {
        *pstrFailure = "cannot open the log " + Utf8(strLog);
        std::string strStall;
        Release(pSession, &strStall);
        return false;
    }
    // A controller or pad left plugged by a session before this one is taken
    // away.
    TakeEverythingAway(pSession);

    pSession->nNext = vcontrol::PlayTimeZero(pSession->script, pSession);
    pSession->hWatch = CreateThread(nullptr, 0, WatchProc, pSession, 0, nullptr);
    pSession->hEvents = CreateThread(nullptr, 0, EventsProc, pSession, 0, nullptr);
    pSession->hPlayer = CreateThread(nullptr, 0, PlayerProc, pSession, 0, nullptr);
    if (pSession->hWatch == nullptr || pSession->hEvents == nullptr || pSession->hPlayer == nullptr)
    {
        *pstrFailure = "cannot start the session's threads";
        std::string strStall;
        Release(pSession, &strStall);
        return false;
    }
    *ppSession = pSession;
    return true;
}

bool StopStackSession(StackSession* pSession, std::string* pstrStall)
{
    return pSession == nullptr || Release(pSession, pstrStall);
}

bool IsStackSessionOver(const StackSession* pSession)
{
    return pSession->bOver != 0;
}
