// The virtual bus beneath Wine's HID stack (virtual/bus/driver/), seen from above
// through everything real: our hidapi build over Wine's hid.dll and hidclass
// for the controller, Wine's own XInput for the pad. Each case runs on the bus
// the suite installed (run by hand, on one installed for this program and
// removed after it). One table of cases.
#include <gtest/gtest.h>

#include <hidapi.h>
#include <xinput.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bus_client.h"
#include "bus_install.h"
#include "hid_stack.h"
#include "hidapi_calls.h"
#include "program_launcher.h"
#include "process_figures.h"
#include "stage_folder.h"
#include "qpc_clock.h"

namespace
{
// Generous: Wine on a busy two-core machine is slow.
const DWORD kAppearTimeoutMs = 20000;
const DWORD kEventTimeoutMs = 5000;
const DWORD kReadTimeoutMs = 10000;
const unsigned short kVendor = 0x045E;
const unsigned short kProduct = 0x02FF;
const wchar_t kExeName[] = L"virtual_bus_tests.exe";

std::string Hex(const uint8_t* pby, size_t n)
{
    std::string str;
    char sz[4];
    for (size_t i = 0; i < n; ++i)
    {
        snprintf(sz, sizeof(sz), "%s%02x", i ? " " : "", pby[i]);
        str += sz;
    }
    return str;
}

// What these waits are on (a device listed, a pad seen by XInput) tells no
// one when it happens, so they poll, every few milliseconds.
const DWORD kPollMs = 5;

bool CanOpenController()
{
    hid_device* pDevice = hid_open(kVendor, kProduct, nullptr);
    if (!pDevice)
        return false;
    hid_close(pDevice);
    return true;
}

// A thread that runs one call and keeps its result; the thread and its
// handle are this object's.
class CCallThread
{
public:
    explicit CCallThread(std::function<int()> call) : m_call(std::move(call))
    {
        m_hThread = CreateThread(nullptr, 0, &CCallThread::Run, this, 0, nullptr);
    }
    ~CCallThread()
    {
        if (m_hThread)
        {
            WaitForSingleObject(m_hThread, INFINITE);
            CloseHandle(m_hThread);
        }
    }
    CCallThread(const CCallThread&) = delete;
    CCallThread& operator=(const CCallThread&) = delete;

    bool Started() const { return m_hThread != nullptr; }
    bool Wait(DWORD dwTimeoutMs) const { return WaitForSingleObject(m_hThread, dwTimeoutMs) == WAIT_OBJECT_0; }
    int Result() const { return m_nResult; }
    LONGLONG EndTime() const { return m_nEnd; }

private:
    static DWORD WINAPI Run(void* pParam)
    {
        CCallThread* pThis = static_cast<CCallThread*>(pParam);
        pThis->m_nResult = pThis->m_call();
        pThis->m_nEnd = QpcNow();
        return 0;
    }

    std::function<int()> m_call;
    HANDLE m_hThread = nullptr;
    int m_nResult = 0;
    LONGLONG m_nEnd = 0;
};

// Wine's own XInput, by a name that the test prefix does not replace.
struct XInputApi
{
    HMODULE hModule = nullptr;
    DWORD(WINAPI* pGetState)(DWORD, XINPUT_STATE*) = nullptr;
    DWORD(WINAPI* pSetState)(DWORD, XINPUT_VIBRATION*) = nullptr;
    DWORD(WINAPI* pGetCapabilities)(DWORD, DWORD, XINPUT_CAPABILITIES*) = nullptr;

    bool Load()
    {
        hModule = LoadLibraryExW(L"xinput1_4.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!hModule)
            return false;
        pGetState = reinterpret_cast<decltype(pGetState)>(GetProcAddress(hModule, "XInputGetState"));
        pSetState = reinterpret_cast<decltype(pSetState)>(GetProcAddress(hModule, "XInputSetState"));
        pGetCapabilities = reinterpret_cast<decltype(pGetCapabilities)>(GetProcAddress(hModule, "XInputGetCapabilities"));
        return pGetState && pSetState && pGetCapabilities;
    }
    void Unload()
    {
        if (hModule)
            FreeLibrary(hModule);
        hModule = nullptr;
    }
};

// What one case works with: the bus's control device and, when the case
// opened it, the controller.
struct BusContext
{
    CVirtualBusClient bus;
    hid_device* pController = nullptr;
    XInputApi xinput;
    std::vector<QVB_EVENT> events;

    // Waits until an event of this child and kind has arrived, keeping all
    // that arrive in events; the match, or null.
    const QVB_EVENT* WaitForEvent(uint32_t nChild, uint32_t nKind)
    {
        const ULONGLONG nEnd = GetTickCount64() + kEventTimeoutMs;
        for (;;)
        {
            for (const QVB_EVENT& event : events)
                if (event.nChild == nChild && event.nKind == nKind)
                    return &event;
            const ULONGLONG nNow = GetTickCount64();
            if (nNow >= nEnd || !bus.NextEvents(static_cast<DWORD>(nEnd - nNow), &events))
                return nullptr;
        }
    }

    void PlugController(uint32_t nShape = QVB_SHAPE_EXPECTED)
    {
        const LONGLONG nStart = QpcNow();
        ASSERT_TRUE(bus.Plug(QVB_CHILD_CONTROLLER, kAppearTimeoutMs, nShape)) << "plug: error " << GetLastError();
        ASSERT_TRUE(WaitUntil(CanOpenController, kAppearTimeoutMs, kPollMs))
            << "hidapi never opened 045E/02FF after the plug";
        printf("plug to openable: %.1f ms\n", QpcToMs(QpcNow() - nStart));
    }

    void OpenController(uint32_t nShape = QVB_SHAPE_EXPECTED)
    {
        PlugController(nShape);
        if (::testing::Test::HasFatalFailure())
            return;
        pController = hid_open(kVendor, kProduct, nullptr);
        ASSERT_NE(pController, nullptr) << "hid_open failed right after it had succeeded";
    }

    void PlugPad()
    {
        ASSERT_TRUE(bus.Plug(QVB_CHILD_PAD, kAppearTimeoutMs)) << "plug: error " << GetLastError();
        ASSERT_TRUE(xinput.Load()) << "cannot load xinput1_4.dll";
        XINPUT_CAPABILITIES caps = {};
        ASSERT_TRUE(WaitUntil([&] { return xinput.pGetCapabilities(0, 0, &caps) == ERROR_SUCCESS; }, kAppearTimeoutMs,
                              kPollMs))
            << "Wine's XInput never listed pad 0";
    }
};

void OpensThePluggedController(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    wchar_t szProduct[64] = {};
    ASSERT_EQ(hid_get_product_string(ctx.pController, szProduct, 64), 0);
    EXPECT_STREQ(szProduct, L"Quivex virtual controller");
    wchar_t szSerial[64] = {};
    ASSERT_EQ(hid_get_serial_number_string(ctx.pController, szSerial, 64), 0);
    EXPECT_STREQ(szSerial, L"VC-0001");
}

void InputReachesHidRead(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    // Triggers 200 and 50, buttons 0x0110; the rest a pattern.
    const uint8_t byReport[16] = {1, 2, 3, 4, 5, 6, 7, 8, 200, 50, 0x10, 0x01, 13, 14, 15, 16};
    uint8_t byRead[64] = {};
    hid_device* pDevice = ctx.pController;
    CCallThread reader([&] { return hid_read_timeout(pDevice, byRead, sizeof(byRead), static_cast<int>(kReadTimeoutMs)); });
    ASSERT_TRUE(reader.Started());
    const LONGLONG nSent = QpcNow();
    ASSERT_TRUE(ctx.bus.Input(QVB_CHILD_CONTROLLER, byReport, sizeof(byReport))) << "input: error " << GetLastError();
    ASSERT_TRUE(reader.Wait(kReadTimeoutMs + 5000)) << "hid_read never returned";
    ASSERT_EQ(reader.Result(), 16) << "hid_read returned " << reader.Result();
    EXPECT_EQ(Hex(byRead, 16), Hex(byReport, 16));
    printf("input to a waiting hid_read: %.2f ms\n", QpcToMs(reader.EndTime() - nSent));

    // Reports in a row, each read back before the next goes in.
    std::vector<double> latencies;
    for (uint8_t n = 0; n < 20; ++n)
    {
        uint8_t byNext[16] = {n, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(n * 10), 0, 0, 0, 0, 0, 0, n};
        const LONGLONG nStart = QpcNow();
        ASSERT_TRUE(ctx.bus.Input(QVB_CHILD_CONTROLLER, byNext, sizeof(byNext)));
        ASSERT_EQ(hid_read_timeout(pDevice, byRead, sizeof(byRead), static_cast<int>(kReadTimeoutMs)), 16);
        latencies.push_back(QpcToMs(QpcNow() - nStart));
        ASSERT_EQ(Hex(byRead, 16), Hex(byNext, 16)) << "report " << int(n) << " came back changed or out of order";
    }
    std::sort(latencies.begin(), latencies.end());
    printf("input to hid_read, %zu reports: median %.2f ms, slowest %.2f ms\n", latencies.size(),
           latencies[latencies.size() / 2], latencies.back());
}

void WriteShowsAsEvent(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    uint8_t byWrite[17] = {0};
    for (int i = 1; i < 17; ++i)
        byWrite[i] = static_cast<uint8_t>(0xA0 + i);
    const LONGLONG nBefore = QpcNow();
    ASSERT_EQ(hid_write(ctx.pController, byWrite, sizeof(byWrite)), 16) << "hid_write";
    const LONGLONG nAfter = QpcNow();
    const QVB_EVENT* pEvent = ctx.WaitForEvent(QVB_CHILD_CONTROLLER, QVB_EVENT_OUTPUT_WRITTEN);
    ASSERT_NE(pEvent, nullptr) << "the write never reached the driver";
    ASSERT_EQ(pEvent->nLength, 16u);
    EXPECT_EQ(Hex(pEvent->byData, 16), Hex(byWrite + 1, 16)) << "the report number is not part of the report";
    // The driver's clock is the program's: the write arrived while it ran.
    EXPECT_GE(pEvent->nTime, nBefore);
    EXPECT_LE(pEvent->nTime, nAfter);
    printf("write to event: %.2f ms\n", QpcToMs(pEvent->nTime - nBefore));
}

void UnplugFailsPendingReadAndOpen(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    uint8_t byRead[64] = {};
    hid_device* pDevice = ctx.pController;
    CCallThread reader([&] { return hid_read_timeout(pDevice, byRead, sizeof(byRead), static_cast<int>(kReadTimeoutMs)); });
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(ctx.bus.Unplug(QVB_CHILD_CONTROLLER)) << "unplug: error " << GetLastError();
    // Well before the read's own bound: it fails, it does not time out.
    ASSERT_TRUE(reader.Wait(kReadTimeoutMs / 2)) << "the pending hid_read outlived the unplug";
    EXPECT_EQ(reader.Result(), -1);
    EXPECT_TRUE(WaitUntil([] { return !CanOpenController(); }, kAppearTimeoutMs, kPollMs))
        << "hid_open still opens the unplugged controller";
}

void PlugAgainMakesItOpenable(BusContext& ctx)
{
    ctx.PlugController();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(ctx.bus.Unplug(QVB_CHILD_CONTROLLER));
    ASSERT_TRUE(WaitUntil([] { return !CanOpenController(); }, kAppearTimeoutMs, kPollMs))
        << "never gone after the unplug";
    ctx.PlugController();
}

// As a program meets a pulled cable and its return: its read pending, the
// handle closed as the read fails, the controller back 300 ms later while
// reports keep coming (one before hidclass asks the new instance for its
// first), the new instance opened. Reports must reach it, and its own
// removal must end so that the next plug succeeds.
void ReplugWhileOpenDeliversToTheNewInstance(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    uint8_t byRead[64] = {};
    hid_device* pOld = ctx.pController;
    {
        CCallThread reader([&] { return hid_read_timeout(pOld, byRead, sizeof(byRead), static_cast<int>(kReadTimeoutMs)); });
        ASSERT_TRUE(reader.Started());
        ASSERT_TRUE(ctx.bus.Unplug(QVB_CHILD_CONTROLLER)) << "unplug: error " << GetLastError();
        ASSERT_TRUE(reader.Wait(kReadTimeoutMs / 2)) << "the pending hid_read outlived the unplug";
        EXPECT_EQ(reader.Result(), -1);
    }
    Sleep(1);
    hid_close(pOld);
    ctx.pController = nullptr;
    Sleep(300);
    // The same report throughout: the first may reach the program too, if
    // hidclass reads it only once the program has opened the device.
    const uint8_t byReport[16] = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xA5};
    ASSERT_TRUE(ctx.bus.Plug(QVB_CHILD_CONTROLLER, kAppearTimeoutMs)) << "plug again: error " << GetLastError();
    // In before hidclass's first read of the new instance: the driver queues it.
    ASSERT_TRUE(ctx.bus.Input(QVB_CHILD_CONTROLLER, byReport, sizeof(byReport))) << "input: error " << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return (ctx.pController = hid_open(kVendor, kProduct, nullptr)) != nullptr; },
                          kAppearTimeoutMs, kPollMs))
        << "hid_open never opened the new instance";
    hid_device* pNew = ctx.pController;
    {
        // A second is far beyond a working delivery.
        CCallThread reader([&] { return hid_read_timeout(pNew, byRead, sizeof(byRead), 1000); });
        ASSERT_TRUE(reader.Started());
        ASSERT_TRUE(ctx.bus.Input(QVB_CHILD_CONTROLLER, byReport, sizeof(byReport))) << "input: error " << GetLastError();
        ASSERT_TRUE(reader.Wait(kReadTimeoutMs)) << "hid_read never returned";
        ASSERT_EQ(reader.Result(), 16) << "the report never reached the new instance";
        EXPECT_EQ(Hex(byRead, 16), Hex(byReport, 16));
    }
    {
        CCallThread reader([&] { return hid_read_timeout(pNew, byRead, sizeof(byRead), static_cast<int>(kReadTimeoutMs)); });
        ASSERT_TRUE(reader.Started());
        ASSERT_TRUE(ctx.bus.Unplug(QVB_CHILD_CONTROLLER)) << "second unplug: error " << GetLastError();
        ASSERT_TRUE(reader.Wait(kReadTimeoutMs / 2)) << "the new instance's pending hid_read outlived the unplug";
    }
    hid_close(pNew);
    ctx.pController = nullptr;
    // Well inside the plug's own bound: the removal ends at once or never.
    ASSERT_TRUE(ctx.bus.Plug(QVB_CHILD_CONTROLLER, kEventTimeoutMs))
        << "the new instance's removal never ended: error " << GetLastError();
    // Started before the case ends: one taken away while starting is another matter.
    EXPECT_TRUE(WaitUntil(CanOpenController, kAppearTimeoutMs, kPollMs)) << "hidapi never opened the third instance";
}

void HoldKeepsWriteWaiting(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(ctx.bus.SetWriteMode(QVB_CHILD_CONTROLLER, QVB_WRITE_HOLD));
    uint8_t byWrite[17] = {0, 0x55};
    hid_device* pDevice = ctx.pController;
    CCallThread writer([&] { return hid_write(pDevice, byWrite, sizeof(byWrite)); });
    ASSERT_TRUE(writer.Started());
    const QVB_EVENT* pEvent = ctx.WaitForEvent(QVB_CHILD_CONTROLLER, QVB_EVENT_OUTPUT_WRITTEN);
    ASSERT_NE(pEvent, nullptr) << "the write never reached the driver";
    EXPECT_EQ(pEvent->nMode, static_cast<uint32_t>(QVB_WRITE_HOLD));
    QVB_STATE state = {};
    ASSERT_TRUE(ctx.bus.Query(&state));
    EXPECT_EQ(state.children[QVB_CHILD_CONTROLLER].nHeldWrites, 1u) << "the driver holds no write";
    // hidapi itself gives a write up after a second: the look stays well inside it.
    EXPECT_FALSE(writer.Wait(200)) << "hid_write returned " << writer.Result() << " while the driver held the write";
    ASSERT_TRUE(ctx.bus.ReleaseWrites(QVB_CHILD_CONTROLLER));
    ASSERT_TRUE(writer.Wait(kEventTimeoutMs)) << "hid_write still waits after the release";
    EXPECT_EQ(writer.Result(), 16);
}

// hidapi's own waits for a write (windows-two-threads.patch): its time-out,
// then as long again for the cancelled write to finish. What a call takes
// beyond them is Wine's, and generous; "at once" is well inside either.
const double kWriteTimeOutMs = 1000;
const double kCancelledWaitMs = 1000;
const double kWineSlackMs = 3000;
const double kAtOnceMs = 250;

// Runs call on a thread of its own and gives it dBoundMs: one that takes
// longer is reported as hung, and the driver lets its held writes go so that
// the call can end. The call's result, and its time into *pdMs.
int CallWithinBound(BusContext& ctx, const char* pszWhat, const std::function<int()>& call, double dBoundMs,
                    double* pdMs)
{
    const LONGLONG nStart = QpcNow();
    CCallThread thread(call);
    if (!thread.Started())
    {
        ADD_FAILURE() << "cannot start a thread for " << pszWhat;
        return 0;
    }
    if (!thread.Wait(static_cast<DWORD>(dBoundMs)))
    {
        ADD_FAILURE() << pszWhat << " did not return within " << dBoundMs << " ms: hung on the held write";
        ctx.bus.SetWriteMode(QVB_CHILD_CONTROLLER, QVB_WRITE_COMPLETE);
        ctx.bus.ReleaseWrites(QVB_CHILD_CONTROLLER);
        thread.Wait(kEventTimeoutMs);
    }
    *pdMs = QpcToMs(thread.EndTime() - nStart);
    return thread.Result();
}

// A write the driver holds: Wine's hidclass does not cancel it, so hidapi
// gives it up after its time-out and the wait for the cancel, refuses the
// next write at once, and its close keeps the memory that the held write
// will still finish into. Observed in that memory, not inferred from a crash
// that did not come: the held request stays running where hidapi put it,
// nothing it uses is freed, and once the driver lets it go its status lands
// there. A new open and write then work as before.
void AHeldWriteFailsAndItsCloseKeepsWhatTheWriteStillUses(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(ctx.bus.SetWriteMode(QVB_CHILD_CONTROLLER, QVB_WRITE_HOLD));
    const HidapiRequests before = GetHidapiRequests();
    const HidapiCalls callsBefore = GetHidapiCalls();
    hid_device* pDevice = ctx.pController;

    const uint8_t byHeld[17] = {0, 0x77};
    double dHeldMs = 0;
    EXPECT_EQ(CallWithinBound(
                  ctx, "the held hid_write", [&] { return hid_write(pDevice, byHeld, sizeof(byHeld)); },
                  kWriteTimeOutMs + kCancelledWaitMs + kWineSlackMs, &dHeldMs),
              -1);
    printf("a held write returned after %.1f ms: %ls\n", dHeldMs, hid_error(pDevice));
    EXPECT_GE(dHeldMs, kWriteTimeOutMs + kCancelledWaitMs - 50) << "given up before its time-out and the cancel's wait";
    ASSERT_NE(ctx.WaitForEvent(QVB_CHILD_CONTROLLER, QVB_EVENT_OUTPUT_WRITTEN), nullptr)
        << "the write never reached the driver";
    const HidapiCalls held = GetHidapiCalls();
    EXPECT_GT(held.nCancelIoEx, callsBefore.nCancelIoEx) << "the timed-out write was not cancelled";
    ASSERT_EQ(GetHidapiRequests().nRunning, before.nRunning + 1) << "the held write is not seen running";

    const LONGLONG nStart = QpcNow();
    EXPECT_EQ(hid_write(pDevice, byHeld, sizeof(byHeld)), -1);
    EXPECT_LE(QpcToMs(QpcNow() - nStart), kAtOnceMs) << "a write after the held one waited";
    EXPECT_EQ(GetHidapiCalls().nWriteFile, held.nWriteFile) << "a write was started while the driver held one";
    QVB_STATE state = {};
    ASSERT_TRUE(ctx.bus.Query(&state));
    EXPECT_EQ(state.children[QVB_CHILD_CONTROLLER].nHeldWrites, 1u);

    double dCloseMs = 0;
    ctx.pController = nullptr;
    CallWithinBound(
        ctx, "hid_close", [&] { hid_close(pDevice); return 0; }, kCancelledWaitMs + kWineSlackMs, &dCloseMs);
    const HidapiRequests closed = GetHidapiRequests();
    EXPECT_EQ(GetHidapiCalls().nFreedUnfinished, callsBefore.nFreedUnfinished)
        << "the close freed memory that the held write still uses";
    EXPECT_EQ(closed.nRunning, before.nRunning + 1) << "the held write is no longer running in hidapi's memory";

    ASSERT_TRUE(ctx.bus.SetWriteMode(QVB_CHILD_CONTROLLER, QVB_WRITE_COMPLETE));
    ASSERT_TRUE(ctx.bus.ReleaseWrites(QVB_CHILD_CONTROLLER));
    EXPECT_TRUE(WaitUntil([&] { return GetHidapiRequests().nRunning == before.nRunning; }, kEventTimeoutMs, kPollMs))
        << "the released write never finished";
    const HidapiCalls released = GetHidapiCalls();
    EXPECT_EQ(released.nFreedUnfinished + released.nFreedFinished,
              callsBefore.nFreedUnfinished + callsBefore.nFreedFinished)
        << "memory of the held write was freed";
    EXPECT_EQ(GetHidapiRequests().nUnfreed, closed.nUnfreed) << "the finished write's memory is gone";
    printf("the close with the write held took %.1f ms\n", dCloseMs);

    ctx.pController = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(ctx.pController, nullptr) << "no open after the close that kept a held write";
    ctx.events.clear();
    const uint8_t byNext[17] = {0, 0x78, 0x79};
    EXPECT_EQ(hid_write(ctx.pController, byNext, sizeof(byNext)), 16);
    const QVB_EVENT* pEvent = ctx.WaitForEvent(QVB_CHILD_CONTROLLER, QVB_EVENT_OUTPUT_WRITTEN);
    ASSERT_NE(pEvent, nullptr) << "the next write never reached the driver";
    EXPECT_EQ(Hex(pEvent->byData, 16), Hex(byNext + 1, 16));
}

// A close with a read pending cancels it and frees its memory only once it
// has finished: Wine finishes a cancelled read later, through the driver's
// process. Where a write was refused at once before (hidclass refuses
// Quivex's report to a controller with report ids), that write never ran:
// the close waits for nothing else, and lets go of every handle the device
// had.
void ACloseWithAReadPendingFreesItOnceFinished(BusContext& ctx, uint32_t nShape, bool bRefusedWrite)
{
    ctx.PlugController(nShape);
    if (::testing::Test::HasFatalFailure())
        return;
    const long nHandlesBefore = CountProcessHandles();
    hid_device* pDevice = hid_open(kVendor, kProduct, nullptr);
    ASSERT_NE(pDevice, nullptr);
    uint8_t byRead[64] = {};
    ASSERT_EQ(hid_read_timeout(pDevice, byRead, sizeof(byRead), 0), 0) << "no read left pending";
    if (bRefusedWrite)
    {
        const uint8_t byWrite[17] = {0, 0x03};
        EXPECT_EQ(hid_write(pDevice, byWrite, sizeof(byWrite)), -1) << "a refused write was taken";
        printf("the refused write: %ls\n", hid_error(pDevice));
    }
    const HidapiCalls before = GetHidapiCalls();
    const LONGLONG nStart = QpcNow();
    hid_close(pDevice);
    const double dCloseMs = QpcToMs(QpcNow() - nStart);
    const HidapiCalls after = GetHidapiCalls();
    printf("a close with a read pending: %.1f ms\n", dCloseMs);
    EXPECT_LT(dCloseMs, kCancelledWaitMs / 2) << "the close waited out a request that never finished";
    EXPECT_EQ(after.nFreedUnfinished, before.nFreedUnfinished) << "the close freed the read while it ran";
    EXPECT_EQ(after.nFreedFinished, before.nFreedFinished + 1) << "the read's memory was not seen freed";
    EXPECT_EQ(CountProcessHandles(), nHandlesBefore) << "the device's handles were not all closed";
}

void FailModeFailsWrite(BusContext& ctx)
{
    ctx.OpenController();
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(ctx.bus.SetWriteMode(QVB_CHILD_CONTROLLER, QVB_WRITE_FAIL));
    uint8_t byWrite[17] = {0, 0x66};
    EXPECT_EQ(hid_write(ctx.pController, byWrite, sizeof(byWrite)), -1);
    const QVB_EVENT* pEvent = ctx.WaitForEvent(QVB_CHILD_CONTROLLER, QVB_EVENT_OUTPUT_WRITTEN);
    ASSERT_NE(pEvent, nullptr) << "the failed write never reached the driver";
    EXPECT_EQ(pEvent->nMode, static_cast<uint32_t>(QVB_WRITE_FAIL));
}

void XInputListsThePad(BusContext& ctx)
{
    ctx.PlugPad();
    if (::testing::Test::HasFatalFailure())
        return;
    XINPUT_CAPABILITIES caps = {};
    ASSERT_EQ(ctx.xinput.pGetCapabilities(0, 0, &caps), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(caps.Type, XINPUT_DEVTYPE_GAMEPAD);
    EXPECT_EQ(caps.SubType, XINPUT_DEVSUBTYPE_GAMEPAD);
    EXPECT_NE(caps.Flags & XINPUT_CAPS_FFB_SUPPORTED, 0) << "no rumble: XInput found no haptics";
    XINPUT_CAPABILITIES none = {};
    EXPECT_EQ(ctx.xinput.pGetCapabilities(1, 0, &none), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

void XInputStateReflectsInput(BusContext& ctx)
{
    ctx.PlugPad();
    if (::testing::Test::HasFatalFailure())
        return;
    // Report 1: A and LB, hat centred, left stick X 12345, left trigger 200,
    // right trigger 50.
    const uint8_t byReport[14] = {0x01, 0x11, 0x00, 0x00, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 200, 50};
    ASSERT_TRUE(ctx.bus.Input(QVB_CHILD_PAD, byReport, sizeof(byReport))) << "input: error " << GetLastError();
    XINPUT_STATE state = {};
    const bool bSeen = WaitUntil([&] {
        return ctx.xinput.pGetState(0, &state) == ERROR_SUCCESS && state.Gamepad.bLeftTrigger == 200;
    }, kEventTimeoutMs, kPollMs);
    ASSERT_TRUE(bSeen) << "XInput never showed the report " << Hex(byReport, sizeof(byReport));
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_LEFT_SHOULDER);
    EXPECT_EQ(state.Gamepad.bRightTrigger, 50);
    EXPECT_EQ(state.Gamepad.sThumbLX, 12345);
}

void XInputRumbleReachesDriver(BusContext& ctx)
{
    ctx.PlugPad();
    if (::testing::Test::HasFatalFailure())
        return;
    XINPUT_VIBRATION vibration = {65535, 0};
    ASSERT_EQ(ctx.xinput.pSetState(0, &vibration), static_cast<DWORD>(ERROR_SUCCESS));
    const QVB_EVENT* pEvent = ctx.WaitForEvent(QVB_CHILD_PAD, QVB_EVENT_OUTPUT_SET);
    ASSERT_NE(pEvent, nullptr) << "XInputSetState never reached the driver";
    // Output report 3: the left motor's intensity, then the right's.
    const uint8_t byExpected[5] = {0x03, 0xFF, 0xFF, 0x00, 0x00};
    ASSERT_EQ(pEvent->nLength, sizeof(byExpected));
    EXPECT_EQ(Hex(pEvent->byData, pEvent->nLength), Hex(byExpected, sizeof(byExpected)));
}

struct BusCase
{
    const char* pszName;
    void (*pRun)(BusContext&);
};

// Named in test output by its name, not its bytes.
void PrintTo(const BusCase& busCase, std::ostream* pStream)
{
    *pStream << busCase.pszName;
}

const BusCase kCases[] = {
    {"OpensThePluggedController", OpensThePluggedController},
    {"InputReachesHidRead", InputReachesHidRead},
    {"WriteShowsAsEvent", WriteShowsAsEvent},
    {"UnplugFailsPendingReadAndOpen", UnplugFailsPendingReadAndOpen},
    {"PlugAgainMakesItOpenable", PlugAgainMakesItOpenable},
    {"ReplugWhileOpenDeliversToTheNewInstance", ReplugWhileOpenDeliversToTheNewInstance},
    {"HoldKeepsWriteWaiting", HoldKeepsWriteWaiting},
    {"FailModeFailsWrite", FailModeFailsWrite},
    {"AHeldWriteFailsAndItsCloseKeepsWhatTheWriteStillUses", AHeldWriteFailsAndItsCloseKeepsWhatTheWriteStillUses},
    {"ACloseWithAReadPendingFreesItOnceFinished",
     [](BusContext& ctx) { ACloseWithAReadPendingFreesItOnceFinished(ctx, QVB_SHAPE_EXPECTED, false); }},
    {"ACloseAfterAWriteRefusedAtOnceWaitsForNothingElse",
     [](BusContext& ctx) { ACloseWithAReadPendingFreesItOnceFinished(ctx, QVB_SHAPE_REPORT_IDS, true); }},
    {"XInputListsThePad", XInputListsThePad},
    {"XInputStateReflectsInput", XInputStateReflectsInput},
    {"XInputRumbleReachesDriver", XInputRumbleReachesDriver},
};

class VirtualBusTest : public ::testing::TestWithParam<BusCase>
{
protected:
    // The bus that the test run installed for every program test is used as
    // it is. Run by hand, the program installs one before its first case and
    // removes it after its last, leaving the prefix as it was.
    static void SetUpTestSuite()
    {
        const LONGLONG nStart = QpcNow();
        s_bHeld = HoldVirtualBus(BuildPath(QUIVEX_VIRTUAL_BUS_DIR), BusUse::Shared, &s_hold, &s_strHoldError);
        if (s_hold.bInstalled)
            printf("install to control device: %.1f ms\n", QpcToMs(QpcNow() - nStart));
    }
    static void TearDownTestSuite()
    {
        std::wstring strError;
        if (!ReleaseVirtualBus(&s_hold, &strError))
            ADD_FAILURE() << std::string(strError.begin(), strError.end());
        s_bHeld = false;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_bHeld) << std::string(s_strHoldError.begin(), s_strHoldError.end());
        ASSERT_TRUE(m_ctx.bus.Open()) << "cannot open the bus's control device: error " << GetLastError();
        // Nothing of an earlier case: children out, writes completing, no events.
        QVB_STATE state = {};
        ASSERT_TRUE(m_ctx.bus.Query(&state));
        for (uint32_t i = 0; i < QVB_CHILD_COUNT; ++i)
            ASSERT_FALSE(state.children[i].bPlugged) << "child " << i << " still plugged";
        std::vector<QVB_EVENT> stale;
        while (m_ctx.bus.NextEvents(0, &stale) && !stale.empty())
            stale.clear();
    }

    void TearDown() override
    {
        if (m_ctx.pController)
            hid_close(m_ctx.pController);
        m_ctx.xinput.Unload();
        QVB_STATE state = {};
        if (m_ctx.bus.Query(&state))
        {
            for (uint32_t i = 0; i < QVB_CHILD_COUNT; ++i)
            {
                m_ctx.bus.SetWriteMode(i, QVB_WRITE_COMPLETE);
                m_ctx.bus.ReleaseWrites(i);
                if (state.children[i].bPlugged)
                    m_ctx.bus.Unplug(i);
            }
        }
        m_ctx.bus.Close();
    }

    BusContext m_ctx;
    static bool s_bHeld;
    static VirtualBusHold s_hold;
    static std::wstring s_strHoldError;
};

bool VirtualBusTest::s_bHeld = false;
VirtualBusHold VirtualBusTest::s_hold;
std::wstring VirtualBusTest::s_strHoldError;

TEST_P(VirtualBusTest, Case)
{
    GetParam().pRun(m_ctx);
}

INSTANTIATE_TEST_SUITE_P(Bus, VirtualBusTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BusCase>& info) { return std::string(info.param.pszName); });

}  // namespace

int main(int argc, char** argv)
{
    return RunTestsOverHidStack(argc, argv, {kExeName, true, true});
}
