// A program's reads beneath Wine's HID stack while the test kit waits for the
// virtual bus's events, as a stack session does beside every program test:
// the first write of each of many connections, each with a read pending
// again behind it, and a wait for events that runs out every millisecond or
// two.
//
// Why: Wine 8.0's device manager cancels a driver's request by its address.
// A wait for events that ran out just as a write completed it sent its
// cancel after the request had gone, and the program's next read, given the
// same memory in winedevice.exe, was cancelled in its place: the read
// failed with ERROR_OPERATION_ABORTED, the program closed, paused and
// opened again, as after a lost controller.
#include <gtest/gtest.h>

#include <hidapi.h>
#include <hidapi_winapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus_client.h"
#include "bus_install.h"
#include "hid_stack.h"
#include "stage_folder.h"

namespace
{
const wchar_t kExeName[] = L"bus_events_tests.exe";
const DWORD kAppearTimeoutMs = 20000;
// Bounds a hang only, generously: Wine on a busy two-core machine is slow.
const DWORD kStepTimeoutMs = 10000;
// A read that the write's cancel strikes fails within a few milliseconds
// of the write; one still pending this long after it is taken as unharmed.
const DWORD kWatchMs = 20;
const int kConnections = 300;
const unsigned short kVendor = 0x045E;
const unsigned short kProduct = 0x02FF;

// The reader of one connection: blocking reads until one fails.
struct Reader
{
    hid_device* pDevice = nullptr;
    HANDLE hGot = nullptr;  // auto reset: a report was read
    int nResult = 0;        // the read that ended it
    std::wstring strError;  // its hid_read_error

    static DWORD WINAPI Run(void* pParam)
    {
        Reader* pThis = static_cast<Reader*>(pParam);
        unsigned char byRead[64] = {};
        for (;;)
        {
            pThis->nResult = hid_read(pThis->pDevice, byRead, sizeof(byRead));
            if (pThis->nResult < 0)
                break;
            SetEvent(pThis->hGot);
        }
        pThis->strError = hid_read_error(pThis->pDevice);
        return 0;
    }
};

// Waits for the bus's events in waits of dwWaitMs on a handle of its own,
// counting the controller's writes, until told to end.
struct EventPump
{
    CVirtualBusClient bus;
    DWORD dwWaitMs = 1;
    HANDLE hQuit = nullptr;
    volatile LONG nWrites = 0;
    volatile LONG nWaits = 0;
    volatile LONG bFailed = 0;
    DWORD dwError = 0;  // once bFailed

    static DWORD WINAPI Run(void* pParam)
    {
        EventPump* pThis = static_cast<EventPump*>(pParam);
        std::vector<QVB_EVENT> events;
        while (WaitForSingleObject(pThis->hQuit, 0) == WAIT_TIMEOUT)
        {
            events.clear();
            if (!pThis->bus.NextEvents(pThis->dwWaitMs, &events))
            {
                pThis->dwError = GetLastError();
                InterlockedExchange(&pThis->bFailed, 1);
                return 1;
            }
            InterlockedIncrement(&pThis->nWaits);
            for (const QVB_EVENT& event : events)
                if (event.nChild == QVB_CHILD_CONTROLLER && event.nKind == QVB_EVENT_OUTPUT_WRITTEN)
                    InterlockedIncrement(&pThis->nWrites);
        }
        return 0;
    }
};

// Waits for a controller just plugged in to be listed, and tries again
// after Wine's refused opens (about 1 in 100 just after a close).
hid_device* OpenController()
{
    const ULONGLONG ullEnd = GetTickCount64() + kAppearTimeoutMs;
    for (;;)
    {
        if (hid_device* pDevice = hid_open(kVendor, kProduct, nullptr))
            return pDevice;
        if (GetTickCount64() >= ullEnd)
            return nullptr;
        Sleep(20);
    }
}

bool WaitForWrites(EventPump& pump, LONG nWrites)
{
    const ULONGLONG ullEnd = GetTickCount64() + kStepTimeoutMs;
    while (InterlockedCompareExchange(&pump.nWrites, 0, 0) < nWrites)
    {
        if (pump.bFailed || GetTickCount64() >= ullEnd)
            return false;
        Sleep(1);
    }
    return true;
}

class BusEventsTest : public ::testing::Test
{
protected:
    // The bus that the test run installed for every program test is used as
    // it is; run by hand, this installs one and removes it afterwards.
    void SetUp() override
    {
        std::wstring strError;
        ASSERT_TRUE(HoldVirtualBus(BuildPath(QUIVEX_VIRTUAL_BUS_DIR), BusUse::Shared, &m_hold, &strError))
            << std::string(strError.begin(), strError.end());
        ASSERT_TRUE(m_bus.Open()) << "cannot open the bus's control device: error " << GetLastError();
    }

    void TearDown() override
    {
        QVB_STATE state = {};
        if (m_bus.Query(&state) && state.children[QVB_CHILD_CONTROLLER].bPlugged)
            m_bus.Unplug(QVB_CHILD_CONTROLLER);
        m_bus.Close();
        std::wstring strError;
        EXPECT_TRUE(ReleaseVirtualBus(&m_hold, &strError)) << std::string(strError.begin(), strError.end());
    }

    CVirtualBusClient m_bus;
    VirtualBusHold m_hold;
};

// What one round of connections came to.
struct RoundResult
{
    int nConnections = 0;
    long nWaits = 0;
    int nFailedReads = 0;
    std::wstring strFirstError;
    std::string strBroken;  // a step that could not be taken, which ends the test
};

// The controller plugged in afresh, then nConnections connections to it,
// each opened, sent a report, written to once and watched, beside a wait for
// events that runs out every dwWaitMs; then it is unplugged.
RoundResult RunRound(CVirtualBusClient& bus, int nConnections, DWORD dwWaitMs)
{
    RoundResult result;
    if (!bus.Plug(QVB_CHILD_CONTROLLER, kAppearTimeoutMs))
    {
        result.strBroken = "plug: error " + std::to_string(GetLastError());
        return result;
    }
    // On the heap: one whose thread does not end is left to it.
    EventPump* pPump = new EventPump;
    EventPump& pump = *pPump;
    pump.dwWaitMs = dwWaitMs;
    pump.hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE hPump = nullptr;
    if (pump.hQuit == nullptr || !pump.bus.Open() ||
        (hPump = CreateThread(nullptr, 0, &EventPump::Run, pPump, 0, nullptr)) == nullptr)
        result.strBroken = "cannot start the wait for events: error " + std::to_string(GetLastError());

    const uint8_t byReport[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    const uint8_t byWrite[17] = {0, 0x03, 0, 0, 0xFF, 0xFF, 0x0A};
    for (int i = 0; i < nConnections && result.strBroken.empty(); ++i)
    {
        // On the heap: one whose read does not return is left to its thread.
        Reader* pReader = new Reader;
        Reader& reader = *pReader;
        reader.pDevice = OpenController();
        if (reader.pDevice == nullptr)
        {
            delete pReader;
            result.strBroken = "connection " + std::to_string(i) + ": the controller did not open";
            break;
        }
        hid_set_nonblocking(reader.pDevice, 0);
        reader.hGot = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE hReader = reader.hGot != nullptr ? CreateThread(nullptr, 0, &Reader::Run, pReader, 0, nullptr) : nullptr;
        const LONG nWritesBefore = pump.nWrites;
        if (hReader == nullptr)
            result.strBroken = "cannot start a reader";
        else if (!bus.Input(QVB_CHILD_CONTROLLER, byReport, sizeof(byReport)))
            result.strBroken = "input: error " + std::to_string(GetLastError());
        else if (WaitForSingleObject(reader.hGot, kStepTimeoutMs) != WAIT_OBJECT_0)
            result.strBroken = "connection " + std::to_string(i) + ": the report was never read";
        // As the send worker writes: on another thread than the reader's,
        // which is already back in its next read.
        else if (hid_write(reader.pDevice, byWrite, sizeof(byWrite)) < 0)
            result.strBroken = "connection " + std::to_string(i) + ": the write failed";
        else if (!WaitForWrites(pump, nWritesBefore + 1))
            result.strBroken = "connection " + std::to_string(i) + ": the write never showed as an event";
        else
            ++result.nConnections;
        if (hReader != nullptr)
        {
            if (WaitForSingleObject(hReader, kWatchMs) == WAIT_OBJECT_0)
            {
                ++result.nFailedReads;
                if (result.strFirstError.empty())
                    result.strFirstError = reader.strError;
            }
            hid_stop_IO(reader.pDevice);
            if (WaitForSingleObject(hReader, kStepTimeoutMs) != WAIT_OBJECT_0)
            {
                // Still using the device and the reader: leaving them is all
                // that is safe.
                result.strBroken = "a stopped read did not return";
                break;
            }
            CloseHandle(hReader);
        }
        if (reader.hGot != nullptr)
            CloseHandle(reader.hGot);
        hid_close(reader.pDevice);
        delete pReader;
    }

    if (hPump != nullptr)
    {
        SetEvent(pump.hQuit);
        if (WaitForSingleObject(hPump, kStepTimeoutMs) != WAIT_OBJECT_0)
        {
            result.strBroken = "the wait for events did not end";
            return result;
        }
        CloseHandle(hPump);
    }
    if (pump.bFailed && result.strBroken.empty())
        result.strBroken = "waiting for the bus's events failed: error " + std::to_string(pump.dwError);
    result.nWaits = pump.nWaits;
    if (pump.hQuit != nullptr)
        CloseHandle(pump.hQuit);
    delete pPump;
    if (!bus.Unplug(QVB_CHILD_CONTROLLER) && result.strBroken.empty())
        result.strBroken = "unplug: error " + std::to_string(GetLastError());
    return result;
}

TEST_F(BusEventsTest, AWaitForEventsThatRunsOutNeverFailsAProgramsPendingRead)
{
    // Rounds, each on a handle of its own and a controller plugged in afresh:
    // whether the cancel struck a read depends on how winedevice.exe's heap
    // lies, which stays with the controller's instance; about one instance
    // in four never met it in 300 connections. Waits of 1 and 2 ms met it
    // most often.
    const DWORD kWaitsMs[] = {1, 2, 1, 2, 1, 2};
    int nConnections = 0;
    long nWaits = 0;
    int nFailedReads = 0;
    std::wstring strFirstError;
    for (DWORD dwWaitMs : kWaitsMs)
    {
        const RoundResult round = RunRound(m_bus, kConnections / 6, dwWaitMs);
        ASSERT_TRUE(round.strBroken.empty()) << "waits of " << dwWaitMs << " ms: " << round.strBroken;
        printf("waits of %lu ms: %d first writes, %ld waits; reads failed behind the write: %d\n", dwWaitMs,
               round.nConnections, round.nWaits, round.nFailedReads);
        nConnections += round.nConnections;
        nWaits += round.nWaits;
        nFailedReads += round.nFailedReads;
        if (strFirstError.empty())
            strFirstError = round.strFirstError;
    }
    printf("%d first writes, %ld waits for events; reads failed behind the write: %d\n", nConnections, nWaits,
           nFailedReads);
    EXPECT_EQ(nFailedReads, 0) << "the first failed with \"" << std::string(strFirstError.begin(), strFirstError.end())
                               << "\"";
}
}  // namespace

int main(int argc, char** argv)
{
    return RunTestsOverHidStack(argc, argv, {kExeName, false, true});
}
