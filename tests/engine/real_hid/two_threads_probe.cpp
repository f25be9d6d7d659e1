// One device, two threads, as Quivex's reader and send worker use it: one
// thread reads in 0 ms slices and the other writes a vibration report, each
// as fast as it can, on Wine's built-in HID mouse, which never sends input
// and has no output report, so every write fails. Then both stop, the
// device closes, and every heap of the process must validate.
//
// Stock hidapi's calls only, so that it runs beside any hidapi.dll of 0.13
// on: the one it runs beside is the one tested.
//
//   two_threads_probe SECONDS [--heap-checks]
//
// SECONDS is 1 to 600. --heap-checks: run only under the heap checks that
// two_threads_runs sets for it (heap_checks.h), which make a write into
// freed memory break the heap at once.
// Exit status: 0 the run ended and every heap is whole; 1 it did not (a
// heap that does not validate, a thread that would not end, a read that
// failed, no read or no write at all, or the heap checks asked for are
// off); 2 a bad command line; 3 no mouse (hid_init or hid_open failed). A
// crash ends it with the exception's code.
#include <windows.h>

#include <hidapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "heap_checks.h"
#include "reports.h"
#include "wine_mouse.h"

extern "C" ULONG NTAPI RtlGetNtGlobalFlags(void);

namespace
{
const unsigned long kMaxSeconds = 600;

// Neither loop waits on anything but a call, and a stock hid_write gives up
// after a second: far above that, a thread still running is stuck.
const DWORD kJoinBoundMs = 30000;

const int kStatusWell = 0;
const int kStatusNotWell = 1;
const int kStatusUsage = 2;
const int kStatusNoMouse = 3;

// The reading thread owns the device and the writing thread, as Quivex's
// reader worker owns its device: it opens the mouse, starts the writer,
// reads until the stop, waits for the writer's end and closes the device on
// its own thread, where hidapi wants a device with a read pending closed.
// Each thread writes its own fields; the main thread reads them once the
// reader has ended.
struct TwoThreads
{
    volatile LONG nStop = 0;
    hid_device* hDevice = nullptr;  // the writer's, while it runs
    bool bOpened = false;
    wchar_t szOpenError[160] = {};
    bool bWriterStarted = false;
    bool bWriterEnded = false;
    bool bReadFailed = false;
    unsigned long nReads = 0;
    unsigned long nWrites = 0;
    unsigned long nFailedWrites = 0;
};

bool IsStopped(TwoThreads* pRun)
{
    return InterlockedCompareExchange(&pRun->nStop, 0, 0) != 0;
}

DWORD WINAPI WriteProc(LPVOID pParam)
{
    TwoThreads* pRun = static_cast<TwoThreads*>(pParam);
    BYTE byReport[kVibrationReportSize] = {};
    FillVibrationReport(byReport, 0x55, 0x55, 0xFF);
    while (!IsStopped(pRun))
    {
        if (hid_write(pRun->hDevice, byReport, sizeof(byReport)) < 0)
            ++pRun->nFailedWrites;
        ++pRun->nWrites;
    }
    return 0;
}

DWORD WINAPI ReadProc(LPVOID pParam)
{
    TwoThreads* pRun = static_cast<TwoThreads*>(pParam);
    hid_device* hDevice = OpenWineMouse();
    pRun->bOpened = hDevice != nullptr;
    if (hDevice == nullptr)
    {
        // Copied while no other thread is in the library.
        lstrcpynW(pRun->szOpenError, hid_error(nullptr), sizeof(pRun->szOpenError) / sizeof(pRun->szOpenError[0]));
        return 1;
    }
    pRun->hDevice = hDevice;
    HANDLE hWriter = CreateThread(nullptr, 0, WriteProc, pRun, 0, nullptr);
    pRun->bWriterStarted = hWriter != nullptr;
    unsigned char byReport[kInputReportSize] = {};
    while (hWriter != nullptr && !IsStopped(pRun))
    {
        // hid_error must not be asked here: with stock hidapi it reads the
        // very string the writer frees.
        if (hid_read_timeout(hDevice, byReport, sizeof(byReport), 0) < 0)
        {
            pRun->bReadFailed = true;
            InterlockedExchange(&pRun->nStop, 1);
            break;
        }
        ++pRun->nReads;
    }
    if (hWriter != nullptr)
    {
        pRun->bWriterEnded = WaitForSingleObject(hWriter, kJoinBoundMs) == WAIT_OBJECT_0;
        // A writer still inside hid_write keeps the device open: closing it
        // would free what that call uses.
        if (!pRun->bWriterEnded)
            return 1;
        CloseHandle(hWriter);
    }
    hid_close(hDevice);
    return 0;
}

// How many of the process's heaps validate, of *pnHeaps.
DWORD CountWholeHeaps(DWORD* pnHeaps)
{
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
    // A heap made between the two calls is left out: nothing else runs now.
    const DWORD nHeaps = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    *pnHeaps = nHeaps < heaps.size() ? nHeaps : static_cast<DWORD>(heaps.size());
    DWORD nWhole = 0;
    for (DWORD i = 0; i < *pnHeaps; ++i)
        if (HeapValidate(heaps[i], 0, nullptr))
            ++nWhole;
    return nWhole;
}

bool ParseArguments(int argc, char** argv, unsigned long* pnSeconds, bool* pbHeapChecks)
{
    if (argc < 2 || argc > 3)
        return false;
    *pbHeapChecks = argc == 3;
    if (*pbHeapChecks && strcmp(argv[2], "--heap-checks") != 0)
        return false;
    char* pszEnd = nullptr;
    *pnSeconds = strtoul(argv[1], &pszEnd, 10);
    return argv[1][0] >= '0' && argv[1][0] <= '9' && *pszEnd == '\0' && *pnSeconds >= 1 && *pnSeconds <= kMaxSeconds;
}
}  // namespace

int main(int argc, char** argv)
{
    unsigned long nSeconds = 0;
    bool bHeapChecksAsked = false;
    if (!ParseArguments(argc, argv, &nSeconds, &bHeapChecksAsked))
    {
        printf("usage: two_threads_probe SECONDS [--heap-checks] (SECONDS a whole number from 1 to %lu)\n",
               kMaxSeconds);
        return kStatusUsage;
    }
    const ULONG nGlobalFlags = RtlGetNtGlobalFlags();
    const bool bHeapChecks = (nGlobalFlags & kHeapChecks) == kHeapChecks;
    if (bHeapChecksAsked && !bHeapChecks)
    {
        printf("two_threads_probe: the heap checks asked for are off (global flags 0x%08lx, not 0x%08lx)\n",
               nGlobalFlags, kHeapChecks);
        return kStatusNotWell;
    }
    if (hid_init() != 0)
    {
        printf("two_threads_probe: hid_init failed: %ls\n", hid_error(nullptr));
        return kStatusNoMouse;
    }
    // What a crash leaves of this run's output is this line.
    printf("two_threads_probe: reading and writing on Wine's HID mouse for %lu s, heap checks %s\n", nSeconds,
           bHeapChecks ? "on" : "off");
    fflush(stdout);

    TwoThreads run;
    const ULONGLONG ullStart = GetTickCount64();
    HANDLE hReader = CreateThread(nullptr, 0, ReadProc, &run, 0, nullptr);
    if (hReader == nullptr)
    {
        printf("two_threads_probe: cannot start the reading thread: error %lu\n", GetLastError());
        hid_exit();
        return kStatusNotWell;
    }
    // A reader that ends early (no mouse, a read that failed) ends the run.
    WaitForSingleObject(hReader, nSeconds * 1000);
    InterlockedExchange(&run.nStop, 1);
    const bool bReaderEnded = WaitForSingleObject(hReader, 2 * kJoinBoundMs) == WAIT_OBJECT_0;
    const double dSeconds = static_cast<double>(GetTickCount64() - ullStart) / 1000.0;
    if (!bReaderEnded || (run.bWriterStarted && !run.bWriterEnded))
    {
        // The library stays as it is: a thread is still inside it.
        printf("two_threads_probe: a thread was still inside hidapi %lu ms after the stop\n", kJoinBoundMs);
        return kStatusNotWell;
    }
    CloseHandle(hReader);
    hid_exit();
    if (!run.bOpened)
    {
        printf("two_threads_probe: cannot open Wine's HID mouse (%04x:%04x): %ls\n", kMouseVendorId, kMouseProductId,
               run.szOpenError);
        return kStatusNoMouse;
    }

    DWORD nHeaps = 0;
    const DWORD nWhole = CountWholeHeaps(&nHeaps);
    printf("two threads: %5.1f s, reads %9lu, writes %8lu, failed writes %8lu, heaps whole %2lu of %2lu\n", dSeconds,
           run.nReads, run.nWrites, run.nFailedWrites, nWhole, nHeaps);

    int nStatus = kStatusWell;
    const auto NotWell = [&nStatus](const char* pszWhy) {
        printf("two_threads_probe: %s\n", pszWhy);
        nStatus = kStatusNotWell;
    };
    if (!run.bWriterStarted)
        NotWell("cannot start the writing thread");
    if (run.bReadFailed)
        NotWell("a read failed");
    if (run.nReads == 0 || run.nWrites == 0)
        NotWell("a thread made no call at all");
    if (nWhole != nHeaps || nHeaps == 0)
        NotWell("a heap does not validate");
    return nStatus;
}
