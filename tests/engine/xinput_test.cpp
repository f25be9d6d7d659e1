// Pad discovery, the polling step, and the reader worker in XInput mode.
#include "engine_fixture.h"
#include "xinput_fallback.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using XInputTest = EngineTest;

// The defaults describe a pad that qualifies, so a test row names a type or sub-type when it wants
// a pad that must be passed over.
fakexinput::Slot Pad(BYTE byType = XINPUT_DEVTYPE_GAMEPAD, BYTE bySubType = XINPUT_DEVSUBTYPE_GAMEPAD)
{
    fakexinput::Slot slot;
    slot.bConnected = true;
    slot.byType = byType;
    slot.bySubType = bySubType;
    return slot;
}

TEST_F(XInputTest, DiscoveryPicksTheFirstQualifyingGamepad)
{
    struct Case
    {
        const char* pszName;
        // Indexes that are not listed stay empty, as the reset at the top of each round leaves
        // them.
        std::vector<std::pair<DWORD, fakexinput::Slot>> slots;
        int nWant;
    };
    const Case kCases[] = {
        {"no pad at all", {}, kNoGamepad},
        {"pad at index 0", {{0, Pad()}}, 0},
        {"first of two pads", {{2, Pad()}, {3, Pad()}}, 2},
        {"wrong sub-type at 0 is skipped for 1", {{0, Pad(XINPUT_DEVTYPE_GAMEPAD, 2)}, {1, Pad()}}, 1},
        {"wrong type is skipped", {{0, Pad(0, XINPUT_DEVSUBTYPE_GAMEPAD)}}, kNoGamepad},
    };
    for (const Case& c : kCases)
    {
        // Without this a pad from the row before would still be there: index 0 of the second row
        // would win over index 2 in the third.
        fakexinput::Reset();
        for (const auto& slot : c.slots)
            fakexinput::SetSlot(slot.first, slot.second);
        EXPECT_EQ(FindXInputGamepad(), c.nWant) << c.pszName;
    }
}

// XInput has four user indexes. With all of them empty, each is asked for its state once, and the
// capabilities, which matter for a connected pad alone, are not asked for.
TEST_F(XInputTest, DiscoveryWithNoPadMakesFourStateQueries)
{
    EXPECT_EQ(FindXInputGamepad(), kNoGamepad);
    EXPECT_EQ(fakexinput::GetCounters().nGetState, 4);
    EXPECT_EQ(fakexinput::GetCounters().nGetCapabilities, 0);
}

// The rows run in order on one pad with no reset between them. "shoulder only" follows a full-on
// row, so its zero can pass only if the step really sends zero speeds; a step that skipped the
// call would leave 0xFFFF as the last vibration.
TEST_F(XInputTest, PollingStepSetsBothMotorsAllOrNothing)
{
    fakexinput::SetSlot(2, Pad());
    struct Case
    {
        const char* pszName;
        WORD wButtons;
        BYTE byLeft;
        WORD wWantSpeed;
    };
    const Case kCases[] = {
        {"left trigger at 1", 0, 1, 0xFFFF},
        {"A button", XINPUT_GAMEPAD_A, 0, 0xFFFF},
        {"shoulder only", XINPUT_GAMEPAD_LEFT_SHOULDER, 0, 0},
        {"released", 0, 0, 0},
    };
    for (const Case& c : kCases)
    {
        XINPUT_GAMEPAD gamepad = {};
        gamepad.wButtons = c.wButtons;
        gamepad.bLeftTrigger = c.byLeft;
        fakexinput::SetGamepad(2, gamepad);
        ASSERT_TRUE(PollXInputGamepad(2)) << c.pszName;
        const fakexinput::Counters counters = fakexinput::GetCounters();
        EXPECT_EQ(counters.nLastSetUser, 2) << c.pszName;
        EXPECT_EQ(counters.lastVibration.wLeftMotorSpeed, c.wWantSpeed) << c.pszName;
        EXPECT_EQ(counters.lastVibration.wRightMotorSpeed, c.wWantSpeed) << c.pszName;
    }
}

// Index 1 holds no pad here. The false result is the sole sign of the loss the caller gets, and no
// motor call may go to the missing pad.
TEST_F(XInputTest, PollingStepReportsALostPadWithoutSettingMotors)
{
    EXPECT_FALSE(PollXInputGamepad(1));
    EXPECT_EQ(fakexinput::GetCounters().nSetState, 0);
}

TEST_F(XInputTest, ReaderDrivesThePadWithoutTryingHidUntilThePadIsLost)
{
    fakexinput::SetSlot(1, Pad());
    XINPUT_GAMEPAD gamepad = {};
    gamepad.bRightTrigger = 40;
    fakexinput::SetGamepad(1, gamepad);

    StartEngine();
    // Five settings mean several polling rounds have passed, time enough for a second HID attempt
    // to show up in the count below. The one attempt allowed is the look that came before the pad
    // was found.
    ASSERT_TRUE(fakexinput::WaitForSetState(5, kWaitMs));
    EXPECT_EQ(fakexinput::GetCounters().lastVibration.wLeftMotorSpeed, 0xFFFF);
    EXPECT_EQ(fakehid::GetCounters().nOpenAttempts, 1) << "HID was tried again while a pad was driven";

    // Lost pad: a new connection pass, HID first, after the pause.
    fakexinput::Disconnect(1);
    ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& c) { return c.nOpenAttempts >= 2; }, kWaitMs));
    // Checked while the engine still runs, so the value cannot come from the cleanup that a stop
    // does.
    EXPECT_EQ(g_hSendThread, INVALID_HANDLE_VALUE) << "XInput mode needs no send worker";
    ASSERT_TRUE(StopEngine());
}

// Every motor setting the program makes, as "pad:left/right", in order.
std::vector<std::string> g_settings;

// Calls without a vibration are passed over. The list has no lock of its own, so the tests read
// and clear it only while the engine is stopped.
void RecordSetting(const fakexinput::Call& call)
{
    if (call.pVibration != nullptr)
        g_settings.push_back(std::to_string(call.dwUser) + ":" + std::to_string(call.pVibration->wLeftMotorSpeed) + "/" +
                             std::to_string(call.pVibration->wRightMotorSpeed));
}

class XInputSettingsTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_settings.clear();
        fakexinput::SetObserver(RecordSetting);
    }
    // The observer goes last, so it is still in place for whatever the base class does while
    // tearing down.
    void TearDown() override
    {
        EngineTest::TearDown();
        fakexinput::SetObserver(nullptr);
    }
};

TEST_F(XInputSettingsTest, AStopLeavesThePadStillAndALostPadGetsNothing)
{
    // A pad keeps the last speeds it was given: what follows the last
    // full-on setting is what it is left with.
    struct Case
    {
        const char* pszName;
        bool bLosePadFirst;
        std::vector<std::string> wantAfterLastFullOn;
    };
    const Case kCases[] = {
        {"stop with the trigger held", false, {"1:0/0"}},
        {"stop after the pad was lost", true, {}},
    };
    for (const Case& c : kCases)
    {
        fakehid::Reset();
        // The observer from SetUp has to survive this reset, because nothing sets it again before
        // the engine starts.
        fakexinput::Reset();
        fakexinput::SetSlot(1, Pad());
        XINPUT_GAMEPAD gamepad = {};
        gamepad.bLeftTrigger = 200;
        fakexinput::SetGamepad(1, gamepad);

        StartEngine();
        // Makes sure the pad was driven before the stop or the loss; otherwise there would be no
        // full-on setting to search back to.
        ASSERT_TRUE(fakexinput::WaitForSetState(2, kWaitMs)) << c.pszName;
        if (c.bLosePadFirst)
        {
            fakexinput::Disconnect(1);
            // A new connection pass: the pad is no longer polled.
            ASSERT_TRUE(fakehid::WaitFor([](const fakehid::Counters& n) { return n.nOpenAttempts >= 2; }, kWaitMs))
                << c.pszName;
        }
        ASSERT_TRUE(StopEngine()) << c.pszName;

        const std::vector<std::string> settings = g_settings;
        g_settings.clear();
        // The search runs backwards, and base() of the reverse iterator is the element after the
        // match. With {"1:65535/65535", "1:65535/65535", "1:0/0"} the match is index 1, base() is
        // index 2, and the range compared is {"1:0/0"}.
        const auto itLastOn = std::find(settings.rbegin(), settings.rend(), "1:65535/65535");
        ASSERT_NE(itLastOn, settings.rend()) << c.pszName << ": the pad was never driven";
        EXPECT_EQ(std::vector<std::string>(itLastOn.base(), settings.end()), c.wantAfterLastFullOn) << c.pszName;
    }
}

// The bound is loose on purpose of the check: it tells a reader that ends when asked from one that
// hangs, not a fast stop from a slower one.
TEST_F(XInputTest, StopInXInputModeEndsTheReader)
{
    fakexinput::SetSlot(0, Pad());
    StartEngine();
    ASSERT_TRUE(fakexinput::WaitForSetState(1, kWaitMs));
    const ULONGLONG ullStop = GetTickCount64();
    ASSERT_TRUE(StopEngine());
    EXPECT_LT(GetTickCount64() - ullStop, 2000u);
}
}  // namespace
