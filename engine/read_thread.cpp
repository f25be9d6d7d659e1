// The reader worker: connection passes, blocking reads in HID mode, polling
// in XInput mode, and the shutdown that joins the send worker and closes the
// device.
#include <afxwin.h>

#include "engine.h"
#include "reports.h"
#include "xinput_fallback.h"

namespace
{
const DWORD kReconnectPauseMs = 1000;

enum class Link
{
    None,
    Hid,
    XInput,
};

enum class ServiceEnd
{
    Lost,      // failed read or lost pad: pause, then a new connection pass
    Shutdown,  // run flag cleared
};

// Opens the controller, creating the send worker if none exists yet; failing
// that, looks for an XInput pad and stores its index in *pnPad.
Link Connect(int* pnPad)
{
    bool bSendThreadFailed = false;

    EnterCriticalSection(&g_csDevice);
    g_hDevice = hid_open(kControllerVendorId, kControllerProductId, nullptr);
    const bool bOpened = g_hDevice != nullptr;
    if (bOpened)
    {
        hid_set_nonblocking(g_hDevice, 0);
        if (g_hSendThread == INVALID_HANDLE_VALUE)
        {
            HANDLE hThread = CreateThread(nullptr, 0, SendThreadProc, nullptr, 0, &g_dwSendThreadId);
            if (hThread != nullptr)
                g_hSendThread = hThread;
            else
                bSendThreadFailed = true;
        }
    }
    LeaveCriticalSection(&g_csDevice);

    if (bOpened)
    {
        // Shown after the lock is released: a Stop click takes the same lock
        // and must not wait on a message box.
        if (bSendThreadFailed)
            AfxMessageBox(_T("Create Send Thread Error!"));
        return Link::Hid;
    }

    *pnPad = FindXInputGamepad();
    return *pnPad != kNoGamepad ? Link::XInput : Link::None;
}

// Closes the open device under the lock, if one is open.
void CloseDevice()
{
    EnterCriticalSection(&g_csDevice);
    if (g_hDevice != nullptr)
    {
        hid_close(g_hDevice);
        hid_exit();
        g_hDevice = nullptr;
    }
    LeaveCriticalSection(&g_csDevice);
}

const DWORD kSendWorkerNudgeMs = 50;

// Wakes the send worker with the run flag clear, so that it ends without
// writing, and joins it. The wake event's name is shared with every other
// running copy, whose send worker may take a wake meant for ours: so the
// event is set again for as long as ours has not ended.
void StopSendWorker()
{
    if (g_hSendThread == INVALID_HANDLE_VALUE)
        return;
    do
        SetEvent(g_hVibEvent);
    while (WaitForSingleObject(g_hSendThread, kSendWorkerNudgeMs) == WAIT_TIMEOUT);
    CloseHandle(g_hSendThread);
    g_hSendThread = INVALID_HANDLE_VALUE;
}

// Evaluates one report; a report that is not idle becomes the snapshot, and
// the send worker is woken only after all three cells are stored.
void PublishReport(const BYTE byReport[kInputReportSize])
{
    InputLevels levels;
    if (!EvaluateInputReport(byReport, &levels))
        return;
    g_byTrigger1 = levels.byTrigger1;
    g_byTrigger2 = levels.byTrigger2;
    g_byMainLevel = levels.byMainLevel;
    SetEvent(g_hVibEvent);
}

ServiceEnd Serve(BYTE byReport[kInputReportSize], int nPad)
{
    for (;;)
    {
        if (!IsRunFlagSet())
        {
            // A lost pad is gone; a stopped one would keep its last speeds.
            if (g_hDevice == nullptr)
                StopXInputGamepad(nPad);
            return ServiceEnd::Shutdown;
        }

        if (g_hDevice == nullptr)
        {
            if (!PollXInputGamepad(nPad))
                return ServiceEnd::Lost;
            continue;
        }

        // Blocks until a report comes, the device fails, or a Stop's
        // hid_stop_IO releases it.
        const int nRead = hid_read(g_hDevice, byReport, kInputReportSize);
        // A released read may have returned anything: the flag decides first.
        if (!IsRunFlagSet())
            return ServiceEnd::Shutdown;
        if (nRead == -1)
        {
            CloseDevice();
            return ServiceEnd::Lost;
        }
        PublishReport(byReport);
    }
}
}  // namespace

DWORD WINAPI ReadThreadProc(LPVOID /*pParam*/)
{
    // Cleared once: a short report leaves the rest of the previous one.
    BYTE byReport[kInputReportSize] = {};
    int nPad = kNoGamepad;

    for (;;)
    {
        const Link link = Connect(&nPad);
        if (link == Link::None)
        {
            if (!IsRunFlagSet())
            {
                // A send worker from an earlier connection of this run must
                // not outlive the run: the teardown closes its event.
                StopSendWorker();
                return 0;
            }
            Sleep(kReconnectPauseMs);
            continue;
        }

        if (Serve(byReport, nPad) == ServiceEnd::Shutdown)
            break;
        Sleep(kReconnectPauseMs);
    }

    StopSendWorker();
    CloseDevice();
    return 0;
}
