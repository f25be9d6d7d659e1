// QuivexCheck's pure parts: its command line, the listing and verdict, the
// rumble patterns, and recording lines that the session parser reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_rules.h"
#include "reports.h"
#include "session_script.h"

namespace
{
std::string Narrow(const std::wstring& str)
{
    return std::string(str.begin(), str.end());
}

std::string Joined(const std::vector<std::wstring>& lines)
{
    std::string str;
    for (const std::wstring& line : lines)
        str += Narrow(line) + "\n";
    return str;
}

// --- the command line ---------------------------------------------------

struct ArgumentCase
{
    const char* pszName;
    std::vector<std::wstring> args;
    bool bOk;
    CheckMode mode;
    const wchar_t* pszPath;
    double dSeconds;
    const wchar_t* pszError;  // part of the one line, for a refusal
};

void PrintTo(const ArgumentCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const ArgumentCase kArgumentCases[] = {
    {"NoneReports", {}, true, CheckMode::Report, L"", 0, nullptr},
    {"Help", {L"--help"}, true, CheckMode::Help, L"", 0, nullptr},
    {"ShortHelp", {L"-h"}, true, CheckMode::Help, L"", 0, nullptr},
    {"Rumble", {L"--rumble"}, true, CheckMode::Rumble, L"", 0, nullptr},
    {"RecordUntilCtrlC", {L"--record", L"out.txt"}, true, CheckMode::Record, L"out.txt", 0, nullptr},
    {"RecordForSeconds", {L"--record", L"C:\\x y\\out.txt", L"2.5"}, true, CheckMode::Record, L"C:\\x y\\out.txt", 2.5,
     nullptr},
    {"RecordADay", {L"--record", L"o", L"86400"}, true, CheckMode::Record, L"o", 86400, nullptr},
    {"Unknown", {L"--rumbel"}, false, CheckMode::Report, L"", 0, L"unknown argument \"--rumbel\""},
    {"NotAnOption", {L"out.txt"}, false, CheckMode::Report, L"", 0, L"unknown argument \"out.txt\""},
    {"RecordWithoutFile", {L"--record"}, false, CheckMode::Report, L"", 0, L"--record needs a file"},
    {"RecordWithOptionForFile", {L"--record", L"--rumble"}, false, CheckMode::Report, L"", 0, L"--record needs a file"},
    {"RecordZeroSeconds", {L"--record", L"o", L"0"}, false, CheckMode::Report, L"", 0, L"\"0\" is not a number of seconds"},
    {"RecordNegativeSeconds", {L"--record", L"o", L"-1"}, false, CheckMode::Report, L"", 0, L"\"-1\" is not"},
    {"RecordWordForSeconds", {L"--record", L"o", L"ten"}, false, CheckMode::Report, L"", 0, L"\"ten\" is not"},
    {"RecordHexSeconds", {L"--record", L"o", L"0x10"}, false, CheckMode::Report, L"", 0, L"\"0x10\" is not"},
    {"RecordTooLong", {L"--record", L"o", L"86401"}, false, CheckMode::Report, L"", 0, L"\"86401\" is not"},
    {"RumbleWithExtra", {L"--rumble", L"now"}, false, CheckMode::Report, L"", 0, L"unexpected \"now\" after \"--rumble\""},
    {"RecordWithExtra", {L"--record", L"o", L"2", L"3"}, false, CheckMode::Report, L"", 0, L"unexpected \"3\" after \"2\""},
    {"HelpWithExtra", {L"--help", L"--rumble"}, false, CheckMode::Report, L"", 0, L"unexpected \"--rumble\""},
};

class CheckArgumentTest : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(CheckArgumentTest, ParsesOrRefusesWithOneLine)
{
    const ArgumentCase& tc = GetParam();
    CheckOptions options;
    std::wstring strError;
    ASSERT_EQ(ParseArguments(tc.args, &options, &strError), tc.bOk) << Narrow(strError);
    if (tc.bOk)
    {
        EXPECT_EQ(options.mode, tc.mode);
        EXPECT_EQ(Narrow(options.strRecordPath), Narrow(tc.pszPath));
        EXPECT_DOUBLE_EQ(options.dRecordSeconds, tc.dSeconds);
        return;
    }
    EXPECT_NE(strError.find(tc.pszError), std::wstring::npos) << Narrow(strError);
    EXPECT_EQ(strError.find(L'\n'), std::wstring::npos) << "one line: " << Narrow(strError);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.pszName; });

// --- the HID listing ----------------------------------------------------

const HidEntry kController = {0x045E, 0x02FF, 0x0001, 0x0005, L"Controller", ""};
const HidEntry kMouse = {0x845E, 0x0001, 0x0001, 0x0002, L"Wine HID mouse", ""};
const HidEntry kBluetoothPad = {0x045E, 0x0B13, 0x0001, 0x0005, L"Bluetooth pad", ""};
const HidEntry kUnnamed = {0x1234, 0x5678, 0xFF00, 0x0001, L"", ""};

struct ListingCase
{
    const char* pszName;
    std::vector<HidEntry> entries;
    int nController;  // what FindControllerEntry must answer
    bool bOpened;
    std::wstring strProblem;
    const char* pszListing;
};

void PrintTo(const ListingCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const ListingCase kListingCases[] = {
    {"Nothing", {}, -1, false, L"",
     "HID devices: none\n"
     "  the controller (045E:02FF) is not among them\n"},
    {"HidapiDoesNotStart", {}, -1, false, L"no cfgmgr32",
     "HID devices: none (hidapi: no cfgmgr32)\n"
     "  the controller (045E:02FF) is not among them\n"},
    {"ControllerOpens", {kController}, 0, true, L"",
     "HID devices: 1\n"
     "  vendor:product  page:usage  product\n"
     "  045E:02FF       0001:0005   Controller  <- Quivex opens this one: it opens\n"},
    {"ControllerAmongOthersDoesNotOpen", {kMouse, kUnnamed, kController}, 2, false, L"",
     "HID devices: 3\n"
     "  vendor:product  page:usage  product\n"
     "  845E:0001       0001:0002   Wine HID mouse\n"
     "  1234:5678       FF00:0001   (no name)\n"
     "  045E:02FF       0001:0005   Controller      <- Quivex opens this one: it does not open\n"},
    // hid_open takes the first device with the ids; only that one is marked.
    {"TwoControllersFirstIsOpened", {kController, kMouse, kController}, 0, true, L"",
     "HID devices: 3\n"
     "  vendor:product  page:usage  product\n"
     "  045E:02FF       0001:0005   Controller      <- Quivex opens this one: it opens\n"
     "  845E:0001       0001:0002   Wine HID mouse\n"
     "  045E:02FF       0001:0005   Controller\n"},
    // Same maker, another product id: not the controller Quivex opens.
    {"OnlyOtherDevices", {kMouse, kBluetoothPad}, -1, false, L"",
     "HID devices: 2\n"
     "  vendor:product  page:usage  product\n"
     "  845E:0001       0001:0002   Wine HID mouse\n"
     "  045E:0B13       0001:0005   Bluetooth pad\n"
     "  the controller (045E:02FF) is not among them\n"},
};

class CheckListingTest : public ::testing::TestWithParam<ListingCase>
{
};

TEST_P(CheckListingTest, ListsAlignedAndMarksTheControllerQuivexOpens)
{
    const ListingCase& tc = GetParam();
    const int nController = FindControllerEntry(tc.entries);
    EXPECT_EQ(nController, tc.nController);
    EXPECT_EQ(Joined(FormatHidListing(tc.entries, nController, tc.bOpened, tc.strProblem)), tc.pszListing);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckListingTest, ::testing::ValuesIn(kListingCases),
                         [](const ::testing::TestParamInfo<ListingCase>& info) { return info.param.pszName; });

// --- the XInput slots and the verdict ------------------------------------

PadSlot Pad(bool bConnected, bool bCapabilities, BYTE byType, BYTE bySubType)
{
    PadSlot slot;
    slot.bConnected = bConnected;
    slot.bCapabilities = bCapabilities;
    slot.caps.Type = byType;
    slot.caps.SubType = bySubType;
    return slot;
}

TEST(CheckPadListingTest, SaysForEachSlotWhetherItIsAGamepadAndMarksTheDrivenOne)
{
    const PadSlot slots[XUSER_MAX_COUNT] = {
        Pad(true, true, XINPUT_DEVTYPE_GAMEPAD, 2),  // a wheel, say
        Pad(false, false, 0, 0),
        Pad(true, true, XINPUT_DEVTYPE_GAMEPAD, XINPUT_DEVSUBTYPE_GAMEPAD),
        Pad(true, false, 0, 0),
    };
    EXPECT_EQ(Joined(FormatPadListing(true, slots, 2)),
              "XInput pads:\n"
              "  0  connected, not a gamepad (type 1, subtype 2)\n"
              "  1  not connected\n"
              "  2  gamepad       <- Quivex drives this one\n"
              "  3  connected, kind unknown\n");
    // Over HID, Quivex drives no pad: nothing is marked.
    EXPECT_EQ(Joined(FormatPadListing(true, slots, -1)).find("<-"), std::string::npos);
    EXPECT_EQ(Joined(FormatPadListing(false, slots, -1)),
              "XInput pads: none, xinput9_1_0.dll does not load from the system folder\n");
}

struct VerdictCase
{
    const char* pszName;
    bool bHidOpened;
    bool bShapeFits;
    int nPad;
    const char* pszLine;
    int nStatus;
};

void PrintTo(const VerdictCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const VerdictCase kVerdictCases[] = {
    {"Hid", true, true, -1, "Quivex would drive the trigger motors over HID", 0},
    // Quivex never looks for a pad while the controller opens over HID.
    {"HidBeforeAPad", true, true, 0, "Quivex would drive the trigger motors over HID", 0},
    // Not even when the controller cannot take its reports.
    {"HidUnfitBeforeAPad", true, false, 0,
     "Quivex would open the controller over HID, but nothing would vibrate: the controller cannot answer it", 3},
    {"PadZero", false, true, 0, "Quivex would drive pad 0 over XInput (both motors, all-or-nothing)", 0},
    {"PadThree", false, true, 3, "Quivex would drive pad 3 over XInput (both motors, all-or-nothing)", 0},
    {"Nothing", false, true, -1, "Quivex would find nothing and keep looking once a second", 1},
};

class CheckVerdictRulesTest : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(CheckVerdictRulesTest, OneLineAndItsExitStatus)
{
    const VerdictCase& tc = GetParam();
    const Verdict verdict = ChooseVerdict(tc.bHidOpened, tc.bShapeFits, tc.nPad);
    EXPECT_EQ(Narrow(VerdictLine(verdict, tc.nPad)), tc.pszLine);
    EXPECT_EQ(VerdictExitStatus(verdict), tc.nStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckVerdictRulesTest, ::testing::ValuesIn(kVerdictCases),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.pszName; });

// --- the controller's reports, as the system's HID parser describes them --

struct ShapeCase
{
    const char* pszName;
    HidShape shape;  // lengths count the id byte, as HidP_GetCaps does
    const char* pszDescription;
    const char* pszProblems;  // one per line; empty when Quivex's reports fit
};

void PrintTo(const ShapeCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const ShapeCase kShapeCases[] = {
    {"AsQuivexExpects", {17, 17, false, false},
     "The controller, as the system's HID parser describes it: input report 16 bytes, output report 16 bytes", ""},
    // hidapi pads Quivex's 17 bytes to the longer report.
    {"LongerReportsFit", {65, 33, false, false},
     "The controller, as the system's HID parser describes it: input report 64 bytes, output report 32 bytes", ""},
    {"OutputReportShorter", {17, 9, false, false},
     "The controller, as the system's HID parser describes it: input report 16 bytes, output report 8 bytes",
     "its vibration report is 9 bytes while Quivex writes 17, so it cannot take Quivex's report whole\n"},
    {"NoOutputReport", {17, 0, false, false},
     "The controller, as the system's HID parser describes it: input report 16 bytes, output report none",
     "it has no output report, so it cannot take Quivex's 17-byte vibration report\n"},
    {"ReportIds", {17, 17, true, true},
     "The controller, as the system's HID parser describes it: input report 16 bytes after a report id, output "
     "report 16 bytes after a report id",
     "its output reports carry report ids, and Quivex's vibration report goes out as report 0, which it does not "
     "have, so it will refuse them\n"
     "its input reports carry report ids, so Quivex would read each one a byte off and find the triggers and buttons "
     "in the wrong places\n"},
    {"InputReportTooShortForTheButtons", {12, 17, false, false},
     "The controller, as the system's HID parser describes it: input report 11 bytes, output report 16 bytes",
     "its input report is 11 bytes, too short for the triggers and buttons, which Quivex reads at bytes 8 to 11\n"},
    {"InputReportJustLongEnough", {13, 17, false, false},
     "The controller, as the system's HID parser describes it: input report 12 bytes, output report 16 bytes", ""},
    {"NoInputReport", {0, 17, false, false},
     "The controller, as the system's HID parser describes it: input report none, output report 16 bytes",
     "it has no input report, so Quivex never sees its triggers and buttons\n"},
};

class CheckShapeTest : public ::testing::TestWithParam<ShapeCase>
{
};

TEST_P(CheckShapeTest, SaysInPlainWordsWhyTheControllerCannotAnswerQuivex)
{
    const ShapeCase& tc = GetParam();
    EXPECT_EQ(Narrow(DescribeShape(tc.shape)), tc.pszDescription);
    EXPECT_EQ(Joined(ShapeProblems(tc.shape)), tc.pszProblems);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.pszName; });

// --- the rumble patterns ------------------------------------------------

struct PatternCase
{
    const char* pszName;
    std::vector<RumbleStep> (*pfnPattern)();
    WORD wTriggerTop;  // the highest level of motors 1 and 2
    WORD wPulse1, wPulse2, wPulse3;  // a pulse's levels
};

void PrintTo(const PatternCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const PatternCase kPatternCases[] = {
    {"Hid", HidRumblePattern, 170, 0, 0, 0xFF},
    {"XInput", XInputRumblePattern, 0xFFFF, 0xFFFF, 0xFFFF, 0},
};

class CheckPatternTest : public ::testing::TestWithParam<PatternCase>
{
};

// Split where a step names a new phase.
std::vector<std::vector<RumbleStep>> Phases(const std::vector<RumbleStep>& steps)
{
    std::vector<std::vector<RumbleStep>> phases;
    for (const RumbleStep& s : steps)
    {
        if (s.pszPhase != nullptr || phases.empty())
            phases.emplace_back();
        phases.back().push_back(s);
    }
    return phases;
}

// Motor 1 ramps up and down alone back to off, then motor 2, then three
// pulses; every level holds at least as long as the controller needs
// between writes.
TEST_P(CheckPatternTest, RampsEachMotorAloneThenPulsesWithEveryStepHeldLongEnough)
{
    const PatternCase& tc = GetParam();
    const std::vector<RumbleStep> steps = tc.pfnPattern();
    ASSERT_FALSE(steps.empty());
    ASSERT_NE(steps.front().pszPhase, nullptr);
    for (const RumbleStep& s : steps)
        EXPECT_GE(s.dwHoldMs, static_cast<DWORD>(kWriteSpacingMs));

    const std::vector<std::vector<RumbleStep>> phases = Phases(steps);
    ASSERT_EQ(phases.size(), 3u);
    for (int nMotor = 1; nMotor <= 2; ++nMotor)
    {
        SCOPED_TRACE("ramp of motor " + std::to_string(nMotor));
        const std::vector<RumbleStep>& ramp = phases[static_cast<size_t>(nMotor - 1)];
        WORD wPeak = 0;
        size_t nPeakAt = 0;
        for (size_t i = 0; i < ramp.size(); ++i)
        {
            const WORD wLevel = nMotor == 1 ? ramp[i].wMotor1 : ramp[i].wMotor2;
            const WORD wOthers = nMotor == 1 ? ramp[i].wMotor2 | ramp[i].wMotor3 : ramp[i].wMotor1 | ramp[i].wMotor3;
            EXPECT_EQ(wOthers, 0) << "step " << i;
            if (wLevel > wPeak)
                wPeak = wLevel, nPeakAt = i;
            const WORD wBefore = i > 0 ? (nMotor == 1 ? ramp[i - 1].wMotor1 : ramp[i - 1].wMotor2) : 0;
            // Up to the peak, then down.
            if (i > 0 && i <= nPeakAt)
            {
                EXPECT_GT(wLevel, wBefore) << "step " << i;
            }
            else if (i > nPeakAt)
            {
                EXPECT_LT(wLevel, wBefore) << "step " << i;
            }
        }
        EXPECT_EQ(wPeak, tc.wTriggerTop);
        EXPECT_EQ(nMotor == 1 ? ramp.back().wMotor1 : ramp.back().wMotor2, 0);
    }
    // The player's last setting, all off, ends the third pulse.
    const std::vector<RumbleStep>& pulses = phases[2];
    ASSERT_EQ(pulses.size(), 5u);
    for (size_t i = 0; i < pulses.size(); ++i)
    {
        const RumbleStep& s = pulses[i];
        if (i % 2 == 0)
            EXPECT_TRUE(s.wMotor1 == tc.wPulse1 && s.wMotor2 == tc.wPulse2 && s.wMotor3 == tc.wPulse3) << "step " << i;
        else
            EXPECT_EQ(s.wMotor1 | s.wMotor2 | s.wMotor3, 0) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPatternTest, ::testing::ValuesIn(kPatternCases),
                         [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.pszName; });

TEST(CheckHidPatternTest, HidTriggerLevelsNeverExceedWhatQuivexWritesAndTheMainMotorIsAllOrNothing)
{
    for (const RumbleStep& s : HidRumblePattern())
    {
        EXPECT_LE(s.wMotor1, ScaleTriggerLevel(0xFF));
        EXPECT_LE(s.wMotor2, ScaleTriggerLevel(0xFF));
        EXPECT_TRUE(s.wMotor3 == 0 || s.wMotor3 == 0xFF) << s.wMotor3;
    }
}

// --- recording lines, read back by the session parser --------------------

struct RecordCase
{
    const char* pszName;
    std::vector<BYTE> buffer;  // the 16-byte read buffer after the read
    size_t nRead;
    const char* pszComment;
};

void PrintTo(const RecordCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

std::vector<BYTE> Buffer(BYTE byLt, BYTE byRt, BYTE by10, BYTE by11)
{
    std::vector<BYTE> buffer(kInputReportSize, 0);
    buffer[8] = byLt;
    buffer[9] = byRt;
    buffer[10] = by10;
    buffer[11] = by11;
    return buffer;
}

const RecordCase kRecordCases[] = {
    {"Triggers", Buffer(0xFF, 0x40, 0, 0), 16, "# motors 170 42, main off"},
    {"Button", Buffer(0, 0, 0x01, 0), 16, "# motors 0 0, main on"},
    {"StickButtonAndTrigger", Buffer(0, 3, 0, 0x02), 16, "# motors 0 2, main on"},
    {"Idle", Buffer(0, 0, 0xF0, 0xFC), 16, "# idle: nothing written"},
    // A short report: the rest of the buffer is what the last one left.
    {"ShortOverAnEarlierButton", Buffer(0x10, 0, 0x01, 0), 9, "# motors 10 0, main on"},
    {"OneByte", Buffer(0, 0, 0, 0), 1, "# idle: nothing written"},
};

class CheckRecordLineTest : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(CheckRecordLineTest, ReadsBackAsTheSameReportAtTheSameTime)
{
    const RecordCase& tc = GetParam();
    const HidEntry controller = kController;
    const std::string strScript = RecordingHeader(controller, L"2026-01-02 03:04") +
                                  RecordedReportLine(1.234, tc.buffer.data(), tc.nRead) + RecordingEndLine(2.5, 1);
    session::Script script;
    std::string strError;
    ASSERT_TRUE(session::ParseScript(strScript, "recording", &script, &strError)) << strError << "\n" << strScript;
    ASSERT_EQ(script.events.size(), 4u) << strScript;
    EXPECT_EQ(script.events[0].kind, session::EventKind::Plug);
    EXPECT_EQ(script.events[1].kind, session::EventKind::AwaitOpen);
    const session::Event& report = script.events[2];
    ASSERT_EQ(report.kind, session::EventKind::Report);
    EXPECT_EQ(report.report, std::vector<uint8_t>(tc.buffer.begin(), tc.buffer.begin() + tc.nRead));
    EXPECT_DOUBLE_EQ(report.dAtMs, 1234);
    EXPECT_EQ(script.events[3].kind, session::EventKind::End);
    EXPECT_DOUBLE_EQ(script.dEndMs, 2500);
    EXPECT_NE(strScript.find(tc.pszComment), std::string::npos) << strScript;
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRecordLineTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.pszName; });

TEST(CheckRecordLostTest, ALostControllerReadsBackAsAnUnplug)
{
    session::Script script;
    std::string strError;
    ASSERT_TRUE(session::ParseScript(RecordingLostLine(3.5) + RecordingEndLine(3.5, 0), "recording", &script, &strError))
        << strError;
    ASSERT_EQ(script.events.size(), 2u);
    EXPECT_EQ(script.events[0].kind, session::EventKind::Unplug);
    EXPECT_DOUBLE_EQ(script.events[0].dAtMs, 3500);
}
}  // namespace
