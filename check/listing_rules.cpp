/*
 * Turns findings already gathered into lines of text, a verdict and an exit status, without
 * touching a device. FormatHidListing and FormatPadListing lay out the two tables. ShapeProblems
 * is the one place that decides whether a controller's reports suit Quivex: JudgeShape reduces its
 * answer to a ShapeFit, ChooseVerdict weighs that with what opened, and VerdictLine and
 * VerdictExitStatus put the verdict into words and a number. Nothing is kept between calls, so the
 * result depends on the arguments alone.
 */
#include "listing_rules.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "check_options.h"
#include "reports.h"
#include "xinput_fallback.h"

namespace
{
// Zeros fill the front, so 0x45E becomes 045E and the id columns keep one width.
std::wstring Hex4(unsigned short w)
{
    wchar_t sz[8] = {};
    swprintf(sz, 8, L"%04X", w);
    return sz;
}

// Text already as wide as nWidth or wider comes back whole. The test also keeps the unsigned
// subtraction from wrapping round to a huge count.
std::wstring PadRight(const std::wstring& str, size_t nWidth)
{
    return str.size() < nWidth ? str + std::wstring(nWidth - str.size(), L' ') : str;
}

// Microsoft's controllers over Bluetooth, by product id: the ids of the
// Linux kernel's drivers/hid/hid-ids.h (USB_DEVICE_ID_MS_XBOX_CONTROLLER_MODEL_*),
// which drivers/hid/hid-microsoft.c matches as Bluetooth devices, with the
// model numbers they are named for. 045E:02E0 is left out: hid-ids.h gives it
// to another maker's pad that borrows it.
struct BluetoothController
{
    // The vendor is not in the table: BluetoothControllerName tests it before looking here.
    unsigned short wProductId;
    const wchar_t* pszName;
};

const BluetoothController kBluetoothControllers[] = {
    {0x02FD, L"Xbox Wireless Controller (model 1708)"},
    {0x0B20, L"Xbox Wireless Controller (model 1708, Bluetooth LE firmware)"},
    {0x0B13, L"Xbox Wireless Controller (model 1914)"},
    {0x0B05, L"Xbox Elite Wireless Controller Series 2 (model 1797)"},
    {0x0B22, L"Xbox Elite Wireless Controller Series 2 (model 1797, Bluetooth LE firmware)"},
};

// Null for a device that is not in the table. A product id means something only within its vendor,
// so another maker's 0B13 must not match. The name returned is a literal and needs no freeing.
const wchar_t* BluetoothControllerName(const HidEntry& entry)
{
    if (entry.wVendorId != kControllerVendorId)
        return nullptr;
    for (const BluetoothController& known : kBluetoothControllers)
        if (known.wProductId == entry.wProductId)
            return known.pszName;
    return nullptr;
}

// What Quivex does with such a controller: Windows gives it to XInput, and
// Quivex drives the first XInput pad only while no controller opens over HID.
std::wstring BluetoothControllerMark(const wchar_t* pszName, bool bControllerOpens)
{
    return std::wstring(L"  <- ") + pszName + L" over Bluetooth: Quivex does not open it over HID" +
           (bControllerOpens ? L", and drives no XInput pad while the controller it opens is there"
                             : L", but drives it over XInput (both motors, all-or-nothing) when it is the first "
                               L"XInput pad");
}
}  // namespace

std::wstring DeviceIdText(unsigned short wVendorId, unsigned short wProductId)
{
    return Hex4(wVendorId) + L":" + Hex4(wProductId);
}

int FindControllerEntry(const std::vector<HidEntry>& entries)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].wVendorId == kControllerVendorId && entries[i].wProductId == kControllerProductId)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::wstring> FormatHidListing(const std::vector<HidEntry>& entries, int nController, bool bOpened,
                                           const std::wstring& strProblem)
{
    std::vector<std::wstring> lines;
    const std::wstring strController = DeviceIdText(kControllerVendorId, kControllerProductId);
    // An empty list gets no table. This is also the only place where strProblem is shown.
    if (entries.empty())
    {
        lines.push_back(L"HID devices: none" +
                        (strProblem.empty() ? std::wstring() : L" (hidapi: " + strProblem + L")"));
        lines.push_back(L"  the controller (" + strController + L") is not among them");
        return lines;
    }

    const std::wstring kIdHeading = L"vendor:product";
    const std::wstring kUsageHeading = L"page:usage";
    const std::wstring kUnnamed = L"(no name)";
    size_t nProductWidth = wcslen(L"product");
    for (const HidEntry& entry : entries)
        nProductWidth = std::max(nProductWidth, entry.strProduct.empty() ? kUnnamed.size() : entry.strProduct.size());

    lines.push_back(L"HID devices: " + std::to_wstring(entries.size()));
    // Each heading sets its column's width, plus two spaces: 16 for the ids and 12 for the usage.
    // An id such as 045E:02FF takes 9 characters and gets 7 spaces.
    lines.push_back(L"  " + PadRight(kIdHeading, kIdHeading.size() + 2) +
                    PadRight(kUsageHeading, kUsageHeading.size() + 2) + L"product");
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const HidEntry& entry = entries[i];
        std::wstring strLine = L"  " +
                               PadRight(DeviceIdText(entry.wVendorId, entry.wProductId), kIdHeading.size() + 2) +
                               PadRight(Hex4(entry.wUsagePage) + L":" + Hex4(entry.wUsage), kUsageHeading.size() + 2);
        const std::wstring strProduct = entry.strProduct.empty() ? kUnnamed : entry.strProduct;
        const wchar_t* pszBluetoothName = BluetoothControllerName(entry);
        // An nController of -1 matches no row. Names are padded only on rows with a mark after
        // them, so the others do not end in spaces.
        if (static_cast<int>(i) == nController)
            strLine += PadRight(strProduct, nProductWidth) + L"  <- Quivex opens this one: " +
                       (bOpened ? L"it opens" : L"it does not open");
        else if (pszBluetoothName != nullptr)
            strLine += PadRight(strProduct, nProductWidth) + BluetoothControllerMark(pszBluetoothName, bOpened);
        else
            strLine += strProduct;
        lines.push_back(strLine);
    }
    // The same words as for an empty list, now below the devices that were found.
    if (nController < 0)
        lines.push_back(L"  the controller (" + strController + L") is not among them");
    return lines;
}

std::vector<std::wstring> FormatPadListing(bool bLoaded, const PadSlot slots[XUSER_MAX_COUNT], int nDriven)
{
    std::vector<std::wstring> lines;
    // Without XInput the slots are not looked at.
    if (!bLoaded)
    {
        lines.push_back(L"XInput pads: none, xinput9_1_0.dll does not load from the system folder");
        return lines;
    }
    lines.push_back(L"XInput pads:");
    // Counted as an int to compare with nDriven, which is -1 when no pad would be driven.
    for (int i = 0; i < static_cast<int>(XUSER_MAX_COUNT); ++i)
    {
        const PadSlot& slot = slots[i];
        std::wstring strWhat;
        // The order matters: caps holds an answer only when both queries succeeded, so the type is
        // looked at last.
        if (!slot.bConnected)
            strWhat = L"not connected";
        else if (!slot.bCapabilities)
            strWhat = L"connected, kind unknown";
        else if (IsDrivableGamepad(slot.caps))
            strWhat = L"gamepad";
        else
            strWhat = L"connected, not a gamepad (type " + std::to_wstring(slot.caps.Type) + L", subtype " +
                      std::to_wstring(slot.caps.SubType) + L")";
        std::wstring strLine = L"  " + std::to_wstring(i) + L"  ";
        // The padding puts seven spaces after "gamepad" before the arrow.
        if (i == nDriven)
            strLine += PadRight(strWhat, 14) + L"<- Quivex drives this one";
        else
            strLine += strWhat;
        lines.push_back(strLine);
    }
    return lines;
}

std::wstring DescribeShape(const HidShape& shape)
{
    // Zero is taken first, or a missing report would read as -1 bytes. A length of 17 without ids
    // reads "16 bytes", and with ids "16 bytes after a report id".
    const auto Report = [](unsigned short nLength, bool bIds) -> std::wstring {
        if (nLength == 0)
            return L"none";
        // Less the id byte, which is the number 0 on a report without one.
        return std::to_wstring(nLength - 1) + L" bytes" + (bIds ? L" after a report id" : L"");
    };
    return L"The controller, as the system's HID parser describes it: input report " +
           Report(shape.nInputLength, shape.bInputIds) + L", output report " +
           Report(shape.nOutputLength, shape.bOutputIds);
}

// At most one problem for the output report and one for the input report, each the first that
// applies: no report, then ids, then length. The two are judged apart, so a controller can get
// both lines.
std::vector<std::wstring> ShapeProblems(const HidShape& shape)
{
    std::vector<std::wstring> problems;
    const std::wstring strWrites = std::to_wstring(kVibrationReportSize);
    // Both lengths here count the id byte, so they compare directly. A longer output report is no
    // problem, since hidapi fills up the rest.
    if (shape.nOutputLength == 0)
        problems.push_back(L"it has no output report, so it cannot take Quivex's " + strWrites +
                           L"-byte vibration report");
    else if (shape.bOutputIds)
        problems.push_back(L"its output reports carry report ids, and Quivex's vibration report goes out as report 0, "
                           L"which it does not have, so it will refuse them");
    else if (shape.nOutputLength < kVibrationReportSize)
        problems.push_back(L"its vibration report is " + std::to_wstring(shape.nOutputLength) +
                           L" bytes while Quivex writes " + strWrites + L", so it cannot take Quivex's report whole");
    // Bytes 8 to 11 hold the triggers and the six buttons.
    const size_t kBytesRead = 12;
    // This must come before the length test: 0 - 1 turned into a size_t is a huge number and would
    // pass as long enough. Without the id byte, a length of 12 leaves bytes 0 to 10 and fails,
    // while 13 leaves 0 to 11 and is just enough.
    if (shape.nInputLength == 0)
        problems.push_back(L"it has no input report, so Quivex never sees its triggers and buttons");
    else if (shape.bInputIds)
        problems.push_back(L"its input reports carry report ids, so Quivex would read each one a byte off and find "
                           L"the triggers and buttons in the wrong places");
    else if (static_cast<size_t>(shape.nInputLength - 1) < kBytesRead)
        problems.push_back(L"its input report is " + std::to_wstring(shape.nInputLength - 1) +
                           L" bytes, too short for the triggers and buttons, which Quivex reads at bytes 8 to 11");
    return problems;
}

std::wstring UnfitAdvice()
{
    return L"Try another cable or USB port, or the wireless adapter instead of Bluetooth: that gives the XInput "
           L"mode, which Quivex uses when no HID controller opens. Then run QuivexCheck again.";
}

// Fit means that ShapeProblems has nothing to say, so the verdict and the reasons printed with it
// cannot disagree. The shape is ignored when it is not known, as its zeros would otherwise read as
// missing reports.
ShapeFit JudgeShape(bool bShapeKnown, const HidShape& shape)
{
    if (!bShapeKnown)
        return ShapeFit::Unknown;
    return ShapeProblems(shape).empty() ? ShapeFit::Fits : ShapeFit::Unfit;
}

// An open HID device settles it, whatever nPad says: an unfit controller with pad 0 connected
// still gives HidUnfit. The fit in turn counts only when a device opened.
Verdict ChooseVerdict(bool bHidOpened, ShapeFit fit, int nPad)
{
    if (bHidOpened)
    {
        switch (fit)
        {
        case ShapeFit::Fits:
            return Verdict::Hid;
        case ShapeFit::Unfit:
            return Verdict::HidUnfit;
        case ShapeFit::Unknown:
            // Leaves the switch for the HidUnknown below, which also serves any value outside the
            // enum.
            break;
        }
        return Verdict::HidUnknown;
    }
    return nPad != kNoGamepad ? Verdict::XInput : Verdict::Nothing;
}

// nPad appears only in the XInput line; for the other verdicts any value will do.
std::wstring VerdictLine(Verdict verdict, int nPad)
{
    switch (verdict)
    {
    case Verdict::Hid:
        return L"Quivex would drive the trigger motors over HID";
    case Verdict::HidUnfit:
        return L"Quivex would open the controller over HID, but nothing would vibrate: the controller cannot answer "
               L"it";
    case Verdict::HidUnknown:
        return L"Quivex would open the controller over HID, but whether anything would vibrate is not known: the "
               L"system's HID parser cannot describe the controller";
    case Verdict::XInput:
        return L"Quivex would drive pad " + std::to_wstring(nPad) + L" over XInput (both motors, all-or-nothing)";
    case Verdict::Nothing:
        break;
    }
    return L"Quivex would find nothing and keep looking once a second";
}

// Hid and XInput both end as success through the default. A verdict added later would do so too
// unless it gets a case of its own.
int VerdictExitStatus(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::Nothing:
        return kExitNothing;
    case Verdict::HidUnfit:
        return kExitUnfit;
    case Verdict::HidUnknown:
        return kExitShapeUnknown;
    default:
        return kExitOk;
    }
}
