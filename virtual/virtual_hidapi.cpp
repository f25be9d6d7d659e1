// The virtual controller's HID side: the fake controller built as a drop-in
// hidapi.dll (its hid_* functions are the exports). It plays the session
// script's HID events, or is plugged from the start when there is none, logs
// every call the program makes, and publishes its counters for the window
// tests. Beside the fake's calls it lists the controller, for the check tool.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <hidapi.h>

#include "controller_section.h"
#include "fakes/fake_hidapi.h"
#include "log_writer.h"
#include "process_figures.h"
#include "session_player.h"

namespace
{
CRITICAL_SECTION s_csPublish;
HANDLE s_hSection = nullptr;
ControllerSection* s_pSection = nullptr;

// Snapshots are taken under the publishing lock, so a later one never
// overwrites a newer one.
fakehid::Counters Publish()
{
    EnterCriticalSection(&s_csPublish);
    const fakehid::Counters c = fakehid::GetCounters();
    ControllerView view = {};
    view.nAttached = 1;
    view.counters = c;
    WriteControllerView(s_pSection, view);
    LeaveCriticalSection(&s_csPublish);
    return c;
}

DWORD WINAPI PublisherProc(LPVOID /*pParam*/)
{
    fakehid::Counters last = Publish();
    for (;;)
    {
        // Woken by every change; the bound only covers a change the fake
        // made without waking its waiters.
        fakehid::WaitFor([&last](const fakehid::Counters& c) { return c != last; }, 20);
        last = Publish();
    }
}

void LogCall(const fakehid::Call& call)
{
    const std::string strDev = "dev=" + std::to_string(call.nDev);
    const std::string strResult = "result=" + std::to_string(call.nResult);
    const std::string strReport =
        call.pbyData != nullptr ? "\treport=" + session::HexBytes(call.pbyData, call.nLength) : std::string();
    const std::string strName = call.pszName;
    if (strName == "hid_open")
        session::LogLine(call.pszName, call.nDev != 0 ? "result=ok\t" + strDev : "result=fail");
    else if (strName == "hid_set_nonblocking")
        session::LogLine(call.pszName, strDev + "\tnonblock=" + std::to_string(call.nResult));
    else if (strName == "hid_read" || strName == "hid_write")
        session::LogLine(call.pszName, strDev + "\t" + strResult + strReport);
    else if (strName == "hid_close")
        session::LogLine(call.pszName, strDev);
    else if (strName == "push")
        session::LogLine("play", "event=report\treport=" + session::HexBytes(call.pbyData, call.nLength) +
                                     (call.nResult != 0 ? "" : "\tdropped=1"));
    else if (strName == "io_on_closed")
        session::LogLine(call.pszName, std::string("call=") + call.pszOnClosed + "\t" + strDev);
    else
        session::LogLine(call.pszName);
}

// The player's: writes completed when it sent its last report.
int s_nWritesAtReport = 0;

void PlayEvent(const session::Event& event)
{
    const std::string strEvent = std::string("event=") + session::EventName(event.kind);
    switch (event.kind)
    {
    case session::EventKind::Plug:
        session::LogLine("play", strEvent);
        fakehid::Plug();
        break;
    case session::EventKind::Unplug:
        session::LogLine("play", strEvent);
        fakehid::Unplug();
        break;
    case session::EventKind::Report:
        // Logged by LogCall as the fake takes it, before any read can.
        s_nWritesAtReport = fakehid::GetCounters().nWrites;
        fakehid::PushReportIfOpen(event.report.data(), event.report.size());
        break;
    case session::EventKind::FailRead:
        session::LogLine("play", strEvent);
        fakehid::FailNextRead();
        break;
    case session::EventKind::HoldWrites:
    case session::EventKind::ReleaseWrites:
        session::LogLine("play", strEvent);
        fakehid::HoldWrites(event.kind == session::EventKind::HoldWrites);
        break;
    case session::EventKind::AwaitOpen:
    {
        const double dStartMs = session::MsSinceProcessStart();
        const bool bOpen = fakehid::WaitFor(
            [](const fakehid::Counters& c) { return c.nOpens > c.nCloses && c.nReadsPending > 0; },
            session::kAwaitOpenMs);
        session::LogAwait(session::EventName(event.kind), session::MsSinceProcessStart() - dStartMs, bOpen);
        break;
    }
    case session::EventKind::AwaitWrite:
    {
        const double dStartMs = session::MsSinceProcessStart();
        const int nBefore = s_nWritesAtReport;
        const bool bWritten =
            fakehid::WaitFor([nBefore](const fakehid::Counters& c) { return c.nWrites > nBefore; },
                             session::kAwaitWriteMs);
        session::LogAwait(session::EventName(event.kind), session::MsSinceProcessStart() - dStartMs, bWritten);
        break;
    }
    case session::EventKind::Measure:
        session::LogLine("play", strEvent);
        session::LogMeasure(CountProcessHandles(), CommittedPrivateBytesOf(GetCurrentProcess()));
        break;
    default:
        session::LogLine("play", strEvent);
        break;
    }
}
}  // namespace

extern "C" {

int HID_API_CALL hid_init(void)
{
    session::LogLine("hid_init", "result=0");
    return 0;
}

const wchar_t* HID_API_CALL hid_error(hid_device* /*dev*/)
{
    return L"Success";
}

// The controller while it is plugged in, as hidapi's Windows backend lists
// a wired one; nothing otherwise.
struct hid_device_info* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    const bool bListed = fakehid::IsPlugged() && (vendor_id == 0 || vendor_id == 0x045E) &&
                         (product_id == 0 || product_id == 0x02FF);
    session::LogLine("hid_enumerate", "devices=" + std::to_string(bListed ? 1 : 0));
    if (!bListed)
        return nullptr;
    hid_device_info* pInfo = static_cast<hid_device_info*>(calloc(1, sizeof(hid_device_info)));
    if (pInfo == nullptr)
        return nullptr;
    pInfo->path = _strdup("\\\\?\\HID#VID_045E&PID_02FF#virtual");
    pInfo->vendor_id = 0x045E;
    pInfo->product_id = 0x02FF;
    pInfo->serial_number = _wcsdup(L"");
    pInfo->release_number = 0x0100;
    pInfo->manufacturer_string = _wcsdup(L"Quivex");
    pInfo->product_string = _wcsdup(L"Quivex virtual controller");
    pInfo->usage_page = 0x0001;  // generic desktop
    pInfo->usage = 0x0005;       // game pad
    pInfo->interface_number = -1;
    pInfo->bus_type = HID_API_BUS_USB;
    return pInfo;
}

void HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs != nullptr)
    {
        hid_device_info* pNext = devs->next;
        free(devs->path);
        free(devs->serial_number);
        free(devs->manufacturer_string);
        free(devs->product_string);
        free(devs);
        devs = pNext;
    }
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*pReserved*/)
{
    switch (dwReason)
    {
    case DLL_PROCESS_ATTACH:
    {
        s_pSection = OpenControllerSection(&s_hSection);
        if (s_pSection == nullptr)
            return FALSE;
        InitializeCriticalSection(&s_csPublish);
        session::OpenLog();
        session::LogLoad(hInstance);
        fakehid::SetObserver(LogCall);
        if (!session::StartPlayer(session::Side::Hid, PlayEvent))
            fakehid::Plug();
        // The publisher runs to the process's end: never unloaded under it.
        HMODULE hSelf = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(hInstance), &hSelf);
        // It starts once the loader lets go; nothing here waits for it.
        HANDLE hThread = CreateThread(nullptr, 0, PublisherProc, nullptr, 0, nullptr);
        if (hThread == nullptr)
            return FALSE;
        CloseHandle(hThread);
        break;
    }
    case DLL_THREAD_DETACH:
        // A worker ending publishes what it left behind before anyone who
        // joins it wakes, so a stop that waits for its reader is seen
        // complete at once. Threads killed at the process's end never get
        // here, which is why nothing is published at process detach: a
        // killed thread may have held the fake's lock.
        Publish();
        break;
    default:
        break;
    }
    return TRUE;
}
