// QuivexCheck's pure parts: its command line, what it prints about the HID
// devices and XInput pads it finds, its verdict, the rumble patterns and the
// lines of a recording. The program (quivex_check.cpp) does the platform
// calls; tests call these with tables.
#pragma once

#include <windows.h>
#include <xinput.h>

#include <string>
#include <vector>

// Exit statuses.
const int kExitOk = 0;
const int kExitNothing = 1;     // nothing for Quivex to drive, or the controller went away
const int kExitBadInput = 2;    // a bad argument, or a file that cannot be written
const int kExitUnfit = 3;       // the controller opens over HID but cannot take or send Quivex's reports

enum class CheckMode
{
    Report,  // no arguments
    Rumble,
    Record,
    Help,
};

struct CheckOptions
{
    CheckMode mode = CheckMode::Report;
    std::wstring strRecordPath;
    double dRecordSeconds = 0;  // 0: until Ctrl+C
};

// Longest recording asked for in seconds: a day.
const double kMaxRecordSeconds = 86400;

// Reads the arguments after the program's name. On a mistake returns false
// and sets *pstrError to one line saying what is wrong.
bool ParseArguments(const std::vector<std::wstring>& args, CheckOptions* pOptions, std::wstring* pstrError);

// The text of --help.
std::wstring UsageText();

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

// The entry that hid_open(controller's vendor, product, no serial) takes:
// the first one listed with those ids. -1 when there is none.
int FindControllerEntry(const std::vector<HidEntry>& entries);

// Lines about the HID devices: a heading, one aligned line per device with
// the controller's marked and whether it opened. strProblem, when not empty,
// says why hidapi listed nothing.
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

// One XInput user slot as the queries answered.
struct PadSlot
{
    bool bConnected = false;    // XInputGetState succeeded
    bool bCapabilities = false; // XInputGetCapabilities succeeded
    XINPUT_CAPABILITIES caps = {};
};

// Lines about the four slots; nDriven is the pad Quivex would drive, or -1.
// bLoaded false: XInput could not be loaded from the system folder.
std::vector<std::wstring> FormatPadListing(bool bLoaded, const PadSlot slots[XUSER_MAX_COUNT], int nDriven);

enum class Verdict
{
    Hid,
    HidUnfit,  // opens over HID, where nothing will vibrate
    XInput,
    Nothing,
};

// Quivex tries HID first and looks for a pad only when no device opens, even
// one that cannot take its reports (bShapeFits false).
Verdict ChooseVerdict(bool bHidOpened, bool bShapeFits, int nPad);
std::wstring VerdictLine(Verdict verdict, int nPad);
int VerdictExitStatus(Verdict verdict);

// One step of a rumble pattern: the levels to set, then how long they stay.
// Over HID the three motors are the two trigger motors (0 to 255) and the
// main motor (0 or 0xFF); over XInput the first two are the left and right
// motors (0 to 65535) and the third is unused.
struct RumbleStep
{
    WORD wMotor1;
    WORD wMotor2;
    WORD wMotor3;
    DWORD dwHoldMs;
    const wchar_t* pszPhase;  // said when this step begins a phase, else null
};

// Each trigger motor ramps up and down, then the main motor pulses. Trigger
// levels go up to what Quivex writes for a trigger pressed fully. The player
// ends every pattern with all motors off, which is not part of it.
std::vector<RumbleStep> HidRumblePattern();
// The left motor ramps, then the right one, then both pulse.
std::vector<RumbleStep> XInputRumblePattern();

// Lines of a recording in the virtual controller's session-script format.
std::string RecordingHeader(const HidEntry& controller, const std::wstring& strWhen);
// One report read dSeconds after the recording began, with a comment saying
// what Quivex makes of it; byBuffer is the 16-byte read buffer after the
// read (a short report leaves the rest of the previous one, as in Quivex).
std::string RecordedReportLine(double dSeconds, const BYTE* pbyBuffer, size_t nRead);
std::string RecordingLostLine(double dSeconds);
std::string RecordingEndLine(double dSeconds, size_t nReports);
