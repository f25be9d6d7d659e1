// The engine tests' fixture: fresh fakes and engine objects for each test,
// the engine started and stopped as the window thread does it
// (engine_harness.h), and no I/O on a closed handle allowed at the end.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine_harness.h"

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
        ASSERT_TRUE(CreateEngineObjects());
    }

    void TearDown() override
    {
        // A test that failed while holding writes must not leave the send
        // worker, and so the stop, waiting on them.
        fakehid::HoldWrites(false);
        StopEngine();
        EXPECT_EQ(g_hSendThread, INVALID_HANDLE_VALUE) << "a send worker outlived the run";
        EXPECT_EQ(g_hDevice, nullptr);
        ReleaseEngineObjects();
        EXPECT_EQ(fakehid::GetCounters().nIoOnClosed, 0);
        EXPECT_EQ(fakehid::GetCounters().nCloseWhileBusy, 0);
    }

    void StartEngine()
    {
        ASSERT_EQ(m_hReader, INVALID_HANDLE_VALUE);
        ASSERT_EQ(g_nRunning, 0);
        m_hReader = StartEngineReader();
        ASSERT_NE(m_hReader, nullptr);
    }

    // Returns false when the reader did not end within the bound.
    bool StopEngine()
    {
        InterlockedCompareExchange(&g_nRunning, 0, 1);
        if (m_hReader == INVALID_HANDLE_VALUE)
            return true;
        const bool bEnded = StopEngineReader(m_hReader, kWaitMs);
        EXPECT_TRUE(bEnded) << "the reader worker did not end within " << kWaitMs << " ms of a stop";
        if (bEnded)
            m_hReader = INVALID_HANDLE_VALUE;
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
