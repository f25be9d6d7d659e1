// QuivexCheck's listing of HID devices and XInput slots, what it says of the
// controller's reports, and its verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing_rules.h"

namespace
{
// Cuts each wchar_t down to one char, which keeps ASCII text whole; expected texts in this file
// must stay within ASCII for the comparisons to mean anything.
std::string Narrow(const std::wstring& str)
{
    return std::string(str.begin(), str.end());
}

// Ends each line with a newline, the last one included, so expected texts end in "\n" and an empty
// vector gives an empty string. A single blank line would give "\n", and so differs from no lines
// at all.
std::string Joined(const std::vector<std::wstring>& lines)
{
    std::string str;
    for (const std::wstring& line : lines)
        str += Narrow(line) + "\n";
    return str;
}

// --- the HID listing ----------------------------------------------------

const HidEntry kController = {0x045E, 0x02FF, 0x0001, 0x0005, L"Controller", ""};
// Its vendor id differs from the controller's in the first digit alone, so a comparison of the low
// digits would not be enough to tell them apart.
const HidEntry kMouse = {0x845E, 0x0001, 0x0001, 0x0002, L"Wine HID mouse", ""};
// Shares vendor, page and usage with kController; the product id is what keeps FindControllerEntry
// from choosing it.
const HidEntry kBluetoothPad = {0x045E, 0x0B13, 0x0001, 0x0005, L"Bluetooth pad", ""};
// Has an empty product name, which the listing must replace with "(no name)" so that the column is
// not left blank.
const HidEntry kUnnamed = {0x1234, 0x5678, 0xFF00, 0x0001, L"", ""};

// The first four fields after the name are what the formatter is given or must find, and
// pszListing is the full text expected from them, spaces included.
struct ListingCase
{
    const char* pszName;
    std::vector<HidEntry> entries;
    int nController;  // what FindControllerEntry must answer
    // Matters just when nController is an index; it picks "it opens" or "it does not open" for the
    // marked device.
    bool bOpened;
    // hidapi's own error, shown in brackets after "none" when there is one; empty leaves the
    // brackets out.
    std::wstring strProblem;
    const char* pszListing;
};

void PrintTo(const ListingCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// A mark starts two spaces after the longest product name. Beside "Wine HID mouse" (14
// characters), "Controller" (10) gets 4 spaces of padding and then those 2; alone it gets just the
// 2. A device without a mark gets no padding, so its line has no trailing spaces. The column
// heading is left out when the list is empty.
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
    // Same maker, another product id: not the controller Quivex opens, but
    // one of Microsoft's over Bluetooth, which Windows gives to XInput.
    {"AControllerOverBluetooth", {kMouse, kBluetoothPad}, -1, false, L"",
     "HID devices: 2\n"
     "  vendor:product  page:usage  product\n"
     "  845E:0001       0001:0002   Wine HID mouse\n"
     "  045E:0B13       0001:0005   Bluetooth pad   <- Xbox Wireless Controller (model 1914) over Bluetooth: Quivex "
     "does not open it over HID, but drives it over XInput (both motors, all-or-nothing) when it is the first XInput "
     "pad\n"
     "  the controller (045E:02FF) is not among them\n"},
    // Beside a controller that opens, Quivex drives no pad at all.
    {"AControllerOverBluetoothBesideOneThatOpens", {kBluetoothPad, kController}, 1, true, L"",
     "HID devices: 2\n"
     "  vendor:product  page:usage  product\n"
     "  045E:0B13       0001:0005   Bluetooth pad  <- Xbox Wireless Controller (model 1914) over Bluetooth: Quivex "
     "does not open it over HID, and drives no XInput pad while the controller it opens is there\n"
     "  045E:02FF       0001:0005   Controller     <- Quivex opens this one: it opens\n"},
};

class CheckListingTest : public ::testing::TestWithParam<ListingCase>
{
};

TEST_P(CheckListingTest, ListsAlignedAndMarksTheControllerQuivexOpens)
{
    const ListingCase& tc = GetParam();
    // The index found here, not the one in the row, goes on to FormatHidListing, so the two
    // functions are tested together as a pair. A wrong index can therefore fail both checks below.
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
    // With bCapabilities false, the type and subtype say nothing about the pad, and callers here
    // pass zeros for them.
    slot.caps.Type = byType;
    slot.caps.SubType = bySubType;
    return slot;
}

TEST(CheckPadListingTest, SaysForEachSlotWhetherItIsAGamepadAndMarksTheDrivenOne)
{
    // The position in the array is the XInput slot number, so the order of these four matters to
    // the text expected below.
    const PadSlot slots[XUSER_MAX_COUNT] = {
        Pad(true, true, XINPUT_DEVTYPE_GAMEPAD, 2),  // a wheel, say
        Pad(false, false, 0, 0),
        Pad(true, true, XINPUT_DEVTYPE_GAMEPAD, XINPUT_DEVSUBTYPE_GAMEPAD),
        Pad(true, false, 0, 0),
    };
    // Slot 0 reports the gamepad type but subtype 2, and is still "not a gamepad": the subtype has
    // to match as well. Slot 3 is connected but gave no capabilities, so its kind is called
    // unknown instead of being guessed.
    EXPECT_EQ(Joined(FormatPadListing(true, slots, 2)),
              "XInput pads:\n"
              "  0  connected, not a gamepad (type 1, subtype 2)\n"
              "  1  not connected\n"
              "  2  gamepad       <- Quivex drives this one\n"
              "  3  connected, kind unknown\n");
    // Over HID, Quivex drives no pad: nothing is marked.
    EXPECT_EQ(Joined(FormatPadListing(true, slots, -1)).find("<-"), std::string::npos);
    // The same slots, three of them connected, are passed again; when the DLL did not load, none
    // of them may be listed.
    EXPECT_EQ(Joined(FormatPadListing(false, slots, -1)),
              "XInput pads: none, xinput9_1_0.dll does not load from the system folder\n");
}

// The controller's reports as FindHid read them, or not.
struct ShapeFound
{
    // Keeps "could not be read" apart from "read and found wanting": the first leads to status 4,
    // the second to status 3.
    bool bKnown;
    HidShape shape;
};

// Each length is 16 bytes of report plus the id byte.
const ShapeFound kFitting = {true, {17, 17, false, false}};
// An output length of 0 means there is no output report, so nothing could make the motors run.
const ShapeFound kWithoutOutput = {true, {17, 0, false, false}};
// What the parser gives when it cannot describe the controller.
const ShapeFound kNotKnown = {false, {}};

// One row follows the whole decision, from what was found to the sentence printed and the status
// returned.
struct VerdictCase
{
    const char* pszName;
    bool bHidOpened;
    ShapeFound found;
    // -1 means no pad. 0 is a real slot, so the number must be tested for being negative, not for
    // being zero.
    int nPad;
    const char* pszLine;
    // Written as bare numbers, not as the kExit names, so that renumbering those constants fails
    // here; scripts that call the program see these values.
    int nStatus;
};

void PrintTo(const VerdictCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// The rows fix the order of the questions: whether the controller opened over HID, then whether
// its reports fit, and a pad just when it did not open. PadZero has unknown reports yet gives 0,
// because the shape has no say once HID is out.
const VerdictCase kVerdictCases[] = {
    {"Hid", true, kFitting, -1, "Quivex would drive the trigger motors over HID", 0},
    // Quivex never looks for a pad while the controller opens over HID.
    {"HidBeforeAPad", true, kFitting, 0, "Quivex would drive the trigger motors over HID", 0},
    // Not even when the controller cannot take its reports.
    {"HidUnfitBeforeAPad", true, kWithoutOutput, 0,
     "Quivex would open the controller over HID, but nothing would vibrate: the controller cannot answer it", 3},
    // Reports nobody could read are no reason to say it would vibrate.
    {"HidNotDescribed", true, kNotKnown, -1,
     "Quivex would open the controller over HID, but whether anything would vibrate is not known: the system's HID "
     "parser cannot describe the controller",
     4},
    {"PadZero", false, kNotKnown, 0, "Quivex would drive pad 0 over XInput (both motors, all-or-nothing)", 0},
    {"PadThree", false, kNotKnown, 3, "Quivex would drive pad 3 over XInput (both motors, all-or-nothing)", 0},
    {"Nothing", false, kNotKnown, -1, "Quivex would find nothing and keep looking once a second", 1},
};

class CheckVerdictRulesTest : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(CheckVerdictRulesTest, OneLineAndItsExitStatus)
{
    const VerdictCase& tc = GetParam();
    // For HidUnfitBeforeAPad, JudgeShape sees an output length of 0 and finds the controller
    // unfit; ChooseVerdict then keeps to HID despite pad 0, and the status is 3.
    const Verdict verdict = ChooseVerdict(tc.bHidOpened, JudgeShape(tc.found.bKnown, tc.found.shape), tc.nPad);
    // The pad number is passed again because the sentence names it, as in "pad 3".
    EXPECT_EQ(Narrow(VerdictLine(verdict, tc.nPad)), tc.pszLine);
    EXPECT_EQ(VerdictExitStatus(verdict), tc.nStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckVerdictRulesTest, ::testing::ValuesIn(kVerdictCases),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.pszName; });

// --- the controller's reports, as the system's HID parser describes them --

struct ShapeCase
{
    const char* pszName;
    // Input length comes first, output length second.
    HidShape shape;  // lengths count the id byte, as HidP_GetCaps does
    const char* pszDescription;
    // Problems with the output report come before those with the input report, and the order is
    // part of the comparison.
    const char* pszProblems;  // one per line; empty when Quivex's reports fit
};

void PrintTo(const ShapeCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// DescribeShape leaves the id byte out while the output complaint counts it: a length of 9 is
// described as 8 bytes but complained of as "9 bytes while Quivex writes 17". The last byte read
// is number 11, counted from 0, so 12 bytes are needed after the id: an input length of 13 fits
// and 12 does not.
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
    // A fitting controller must yield no lines at all, since even one empty line would come out of
    // Joined as "\n".
    EXPECT_EQ(Joined(ShapeProblems(tc.shape)), tc.pszProblems);
}

// The suite name Table can be used again in this file because gtest joins it with the fixture's
// name, giving Table/CheckShapeTest here.
INSTANTIATE_TEST_SUITE_P(Table, CheckShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.pszName; });
}  // namespace
