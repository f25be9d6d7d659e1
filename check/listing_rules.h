// What QuivexCheck says about the HID devices and XInput pads it finds, and
// its verdict: pure, so that tests call them with tables.
#pragma once

#include <windows.h>
#include <xinput.h>

#include <string>
#include <vector>

// One HID device as hid_enumerate lists it.
struct HidEntry
{
    unsigned short wVendorId = 0;
    unsigned short wProductId = 0;
    unsigned short wUsagePage = 0;
    unsigned short wUsage = 0;
    std::wstring strProduct;
    std::string strPath;  // hidapi's, to open the device by
};

// "045E:02FF", as the listing and a recording's header name a device.
std::wstring DeviceIdText(unsigned short wVendorId, unsigned short wProductId);

// The entry that hid_open(controller's vendor, product, no serial) takes:
// the first one listed with those ids. -1 when there is none.
int FindControllerEntry(const std::vector<HidEntry>& entries);

// Lines about the HID devices: a heading, one aligned line per device with
// the controller's marked and whether it opened, and Microsoft's controllers
// over Bluetooth (other ids, which Quivex does not open) named with what
// Quivex does with them. strProblem, when not empty, says why hidapi listed
// nothing.
std::vector<std::wstring> FormatHidListing(const std::vector<HidEntry>& entries, int nController, bool bOpened,
                                           const std::wstring& strProblem);

// The controller Quivex opens, as the system's HID parser describes it:
// HidP_GetCaps's report lengths, which count the report id byte (0 on a
// device without ids), and whether its input and output values carry ids.
struct HidShape
{
    unsigned short nInputLength = 0;
    unsigned short nOutputLength = 0;
    bool bInputIds = false;
    bool bOutputIds = false;
};

// One line: the reports' lengths and ids, as a person would check them.
std::wstring DescribeShape(const HidShape& shape);

// Why the controller cannot answer Quivex, in plain words, one line each;
// none when it can. Quivex writes report 0, kVibrationReportSize bytes with
// the id byte (hidapi pads it to a longer output report), and reads the
// triggers and buttons at bytes 8 to 11 of a report without an id.
std::vector<std::wstring> ShapeProblems(const HidShape& shape);

// What to try when the controller cannot answer Quivex over HID.
std::wstring UnfitAdvice();

// The controller's reports as far as they are known: read (bShapeKnown) and
// fitting or not, or not read at all, when nobody can say.
enum class ShapeFit
{
    Fits,
    Unfit,
    Unknown,
};
ShapeFit JudgeShape(bool bShapeKnown, const HidShape& shape);

// One XInput user slot as the queries answered.
struct PadSlot
{
    bool bConnected = false;     // XInputGetState succeeded
    bool bCapabilities = false;  // XInputGetCapabilities succeeded
    XINPUT_CAPABILITIES caps = {};
};

// Lines about the four slots; nDriven is the pad Quivex would drive, or -1.
// bLoaded false: XInput could not be loaded from the system folder.
std::vector<std::wstring> FormatPadListing(bool bLoaded, const PadSlot slots[XUSER_MAX_COUNT], int nDriven);

enum class Verdict
{
    Hid,
    HidUnfit,    // opens over HID, where nothing will vibrate
    HidUnknown,  // opens over HID, with reports the system's parser cannot describe
    XInput,
    Nothing,
};

// Quivex tries HID first and looks for a pad only when no device opens, even
// one that cannot take its reports.
Verdict ChooseVerdict(bool bHidOpened, ShapeFit fit, int nPad);
std::wstring VerdictLine(Verdict verdict, int nPad);
int VerdictExitStatus(Verdict verdict);
