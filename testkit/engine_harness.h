// Plays the window thread's part for engine tests: sets up the lock and a
// wake event, starts the reader worker with the run flag set, and stops it
// the way the Stop button does.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine.h"
#include "fakes/fake_hidapi.h"
#include "fakes/fake_messagebox.h"
#include "fakes/fake_xinput.h"

// Generous bounds: Wine on a shared machine is slow and noisy.
const DWORD kWaitMs = 10000;

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakehid::Reset();
        fakexinput::Reset();
        fakemsgbox::Reset();
        g_byTrigger1 = 0;
        g_byTrigger2 = 0;
        g_byMainLevel = 0;
        InitializeCriticalSection(&g_csDevice);
        // Unnamed, so that tests running side by side never share it.
        g_hVibEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(g_hVibEvent, nullptr);
    }

    void TearDown() override
    {
        StopEngine();
        EXPECT_EQ(g_hSendThread, INVALID_HANDLE_VALUE) << "a send worker outlived the run";
        EXPECT_EQ(g_hDevice, nullptr);
        DeleteCriticalSection(&g_csDevice);
        CloseHandle(g_hVibEvent);
        g_hVibEvent = INVALID_HANDLE_VALUE;
        EXPECT_EQ(fakehid::GetCounters().nIoOnClosed, 0);
        EXPECT_EQ(fakehid::GetCounters().nCloseWhileBusy, 0);
    }

    void StartEngine()
    {
        ASSERT_EQ(m_hReader, INVALID_HANDLE_VALUE);
        ASSERT_EQ(InterlockedCompareExchange(&g_nRunning, 1, 0), 0);
        m_hReader = CreateThread(nullptr, 0, ReadThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(m_hReader, nullptr);
    }

    // Returns false when the reader did not end within the bound.
    bool StopEngine()
    {
        InterlockedCompareExchange(&g_nRunning, 0, 1);
        if (m_hReader == INVALID_HANDLE_VALUE)
            return true;
        EnterCriticalSection(&g_csDevice);
        if (g_hDevice != nullptr)
            hid_stop_IO(g_hDevice);
        LeaveCriticalSection(&g_csDevice);
        const bool bEnded = WaitForSingleObject(m_hReader, kWaitMs) == WAIT_OBJECT_0;
        EXPECT_TRUE(bEnded) << "reader worker did not end";
        if (bEnded)
        {
            CloseHandle(m_hReader);
            m_hReader = INVALID_HANDLE_VALUE;
        }
        return bEnded;
    }

    static bool WaitForPendingRead()
    {
        return fakehid::WaitFor([](const fakehid::Counters& c) { return c.nReadsPending > 0; }, kWaitMs);
    }

    static bool WaitForWrites(int nWrites)
    {
        return fakehid::WaitFor([nWrites](const fakehid::Counters& c) { return c.nWrites >= nWrites; }, kWaitMs);
    }

    static std::vector<BYTE> Report(BYTE byTrigger1, BYTE byTrigger2, BYTE byButtons10, BYTE byButtons11)
    {
        std::vector<BYTE> report(16, 0);
        report[8] = byTrigger1;
        report[9] = byTrigger2;
        report[10] = byButtons10;
        report[11] = byButtons11;
        return report;
    }

    HANDLE m_hReader = INVALID_HANDLE_VALUE;
};
