// The send worker on its own: the reader's part is played by the test.
#include "engine_harness.h"

namespace
{
class SendTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fakehid::Plug();
        g_hDevice = hid_open(0x045E, 0x02FF, nullptr);
        ASSERT_NE(g_hDevice, nullptr);
    }

    void TearDown() override
    {
        EndSender();
        if (g_hDevice != nullptr)
        {
            hid_close(g_hDevice);
            g_hDevice = nullptr;
        }
        EngineTest::TearDown();
    }

    void StartSender()
    {
        m_hSender = CreateThread(nullptr, 0, SendThreadProc, nullptr, 0, nullptr);
        ASSERT_NE(m_hSender, nullptr);
    }

    // True when the sender ended within the bound.
    bool WaitForSenderEnd() { return WaitForSingleObject(m_hSender, kWaitMs) == WAIT_OBJECT_0; }

    void EndSender()
    {
        if (m_hSender == nullptr)
            return;
        InterlockedCompareExchange(&g_nRunning, 0, 1);
        SetEvent(g_hVibEvent);
        EXPECT_TRUE(WaitForSenderEnd());
        CloseHandle(m_hSender);
        m_hSender = nullptr;
    }

    static void Snapshot(BYTE by1, BYTE by2, BYTE byMain)
    {
        g_byTrigger1 = by1;
        g_byTrigger2 = by2;
        g_byMainLevel = byMain;
    }

    HANDLE m_hSender = nullptr;
};

TEST_F(SendTest, EndsAtOnceWhenStartedWithTheRunFlagClear)
{
    StartSender();
    ASSERT_TRUE(WaitForSenderEnd());
    EXPECT_EQ(fakehid::GetCounters().nWriteCalls, 0);
}

TEST_F(SendTest, WakeWithTheRunFlagClearWritesNothingAndEnds)
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    StartSender();
    Snapshot(255, 255, 0xFF);
    InterlockedCompareExchange(&g_nRunning, 0, 1);
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForSenderEnd());
    EXPECT_EQ(fakehid::GetCounters().nWriteCalls, 0);
}

TEST_F(SendTest, WritesTheFullReportAndScalesTheSnapshotAgainOnARepeatedWake)
{
    InterlockedCompareExchange(&g_nRunning, 1, 0);
    StartSender();
    Snapshot(255, 255, 0xFF);
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForWrites(1));
    // A wake with no fresh report, as from another copy sharing the event.
    SetEvent(g_hVibEvent);
    ASSERT_TRUE(WaitForWrites(2));

    const std::vector<fakehid::Write> writes = fakehid::GetWrites();
    const fakehid::Write kFirst = {0x00, 0x03, 0xAA, 0xAA, 0xFF, 0xFF, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(writes[0], kFirst);
    EXPECT_EQ(writes[1][2], 113);
    EXPECT_EQ(writes[1][3], 113);
    EXPECT_EQ(g_byTrigger1, 113);
}

}  // namespace
