// The stack benchmark's floors: a bare program of Quivex.exe's bitness, run
// the same way beside the same hidapi.dll, doing the least that Quivex.exe's
// figure contains and nothing else. Runs until it is ended.
//   stack_bare echo   opens the controller through hidapi.dll as Quivex does,
//                     and answers each input report with one 17-byte write
//   stack_bare wait   a timed wait of 50 ms, over and over, as an idle read
//                     slice was before the reader blocked in hid_read: the
//                     old design's cost, for comparison
#include <windows.h>

#include <hidapi.h>

#include <cstring>

#include "reports.h"

namespace
{
// The controller may still be on its way into the device list when this
// starts; the benchmark gives up on it well before this.
const int kOpenTries = 600;
const DWORD kOpenPauseMs = 100;

int Echo()
{
    hid_device* pDevice = nullptr;
    for (int i = 0; i < kOpenTries && pDevice == nullptr; ++i)
    {
        pDevice = hid_open(kControllerVendorId, kControllerProductId, nullptr);
        if (pDevice == nullptr)
            Sleep(kOpenPauseMs);
    }
    if (pDevice == nullptr)
    {
        hid_exit();
        return 3;
    }
    // Report number 0, then the 16 bytes the controller takes.
    unsigned char byWrite[kVibrationReportSize] = {0x00, 0x03, 0x55, 0x55, 0x00, 0x00, 0x0A};
    unsigned char byRead[kInputReportSize];
    int nStatus = 0;
    while (nStatus == 0)
    {
        if (hid_read(pDevice, byRead, sizeof(byRead)) < 0)
            nStatus = 4;
        else if (hid_write(pDevice, byWrite, sizeof(byWrite)) < 0)
            nStatus = 5;
    }
    hid_close(pDevice);
    hid_exit();
    return nStatus;
}

const DWORD kOldSliceMs = 50;

int Wait()
{
    HANDLE hNever = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (hNever == nullptr)
        return 3;
    while (WaitForSingleObject(hNever, kOldSliceMs) == WAIT_TIMEOUT)
    {
    }
    CloseHandle(hNever);
    return 4;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "echo") == 0)
        return Echo();
    if (argc == 2 && strcmp(argv[1], "wait") == 0)
        return Wait();
    return 2;
}
