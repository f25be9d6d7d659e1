// QuivexCheck.exe itself under Wine, with the virtual controller beneath
// Wine's HID stack playing a session: its verdicts, its refusals, the rumble
// pattern's writes (also when interrupted), recordings, and a round trip
// through Quivex.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_harness.h"
#include "check_options.h"
#include "rumble_pattern.h"
#include "reports.h"
#include "script.h"

namespace
{
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    size_t nStart = 0;
    for (size_t nEnd = strText.find('\n'); nEnd != std::string::npos; nStart = nEnd + 1, nEnd = strText.find('\n', nStart))
        lines.push_back(strText.substr(nStart, nEnd - nStart));
    if (nStart < strText.size())
        lines.push_back(strText.substr(nStart));
    return lines;
}

std::string FirstLine(const std::string& strText)
{
    const std::vector<std::string> lines = Lines(strText);
    return lines.empty() ? std::string() : lines.front();
}

std::string LastLine(const std::string& strText)
{
    const std::vector<std::string> lines = Lines(strText);
    return lines.empty() ? std::string() : lines.back();
}

bool Contains(const std::string& strText, const std::string& strPart)
{
    return strText.find(strPart) != std::string::npos;
}

class CheckProgramTest : public ::testing::Test
{
protected:
    // Runs QuivexCheck with the arguments, the virtual controller playing
    // strScript, and waits for it to end.
    void RunCheck(const std::wstring& strArgs, const std::string& strScript, StagedRun* pRun, DWORD* pdwStatus,
                  const wchar_t* pszNativeFirst = nullptr)
    {
        const std::wstring strScriptPath = m_stage.Write(L"check.txt", strScript);
        ASSERT_NO_FATAL_FAILURE(
            pRun->Start(m_stage, L"QuivexCheck.exe", strArgs, strScriptPath, L"check", pszNativeFirst));
        ASSERT_TRUE(pRun->WaitForExit(pdwStatus)) << "QuivexCheck did not end";
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cout << "the stage: " << std::string(m_stage.Folder().begin(), m_stage.Folder().end()) << "\n";
    }

    CheckStage m_stage;
};

void ExpectNoDeviceWrites(const std::vector<LogEntry>& log)
{
    EXPECT_TRUE(SelectEvents(log, "hid_write").empty());
    EXPECT_TRUE(SelectEvents(log, "XInputSetState").empty());
}

// The library is shut down after its last use. Beneath the stack a look that
// found no controller is logged for each device list hidapi takes, and the
// listing takes one as well as the open, so the opens and exits are not
// counted against each other.
void ExpectLibraryShutDownLast(const std::vector<LogEntry>& log)
{
    const LogEntry* pLast = nullptr;
    for (const LogEntry& e : log)
        if (e.Is("hid_open") || e.Is("hid_close") || e.Is("hid_exit"))
            pLast = &e;
    ASSERT_NE(pLast, nullptr) << "the tool never looked for the controller";
    EXPECT_TRUE(pLast->Is("hid_exit")) << "the library is not shut down after its last use";
}

// --- what it says, and that it writes nothing ----------------------------

struct VerdictCase
{
    const char* pszName;
    const char* pszScript;
    const char* pszVerdict;
    DWORD dwStatus;
    std::vector<const char*> lines;  // further texts the listing must hold, each within a line
};

void PrintTo(const VerdictCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const char kUnfit[] =
    "Quivex would open the controller over HID, but nothing would vibrate: the controller cannot answer it";

const VerdictCase kVerdictCases[] = {
    // Beneath the stack the list also holds Wine's own HID devices, whose
    // names set the product column's width.
    {"Hid", "0 plug\n", "Quivex would drive the trigger motors over HID", 0,
     {"  045E:02FF       0001:0005   Quivex virtual controller ", "  <- Quivex opens this one: it opens",
      "  0  not connected"}},
    // HID comes first: a pad beside an opening controller is not driven.
    {"HidBeforeAPad", "0 plug\n0 pad 0 connect\n", "Quivex would drive the trigger motors over HID", 0,
     {"  0  gamepad"}},
    {"XInputPadOne", "0 pad 0 connect subtype=2\n0 pad 1 connect\n",
     "Quivex would drive pad 1 over XInput (both motors, all-or-nothing)", 0,
     {"  the controller (045E:02FF) is not among them", "  0  connected, not a gamepad (type 1, subtype 2)",
      "  1  gamepad       <- Quivex drives this one"}},
    {"NothingButAWheel", "0 pad 2 connect subtype=2\n", "Quivex would find nothing and keep looking once a second", 1,
     {"  the controller (045E:02FF) is not among them", "  2  connected, not a gamepad (type 1, subtype 2)",
      "  3  not connected"}},
    {"NothingAtAll", "# no controller, no pad\n", "Quivex would find nothing and keep looking once a second", 1,
     {"  the controller (045E:02FF) is not among them", "  0  not connected", "  1  not connected",
      "  2  not connected", "  3  not connected"}},
    // Controllers with the ids that are not quite what Quivex expects, as
    // the system's HID parser describes them. The pad is never driven.
    {"HidDescribed", "0 plug\n",
     "Quivex would drive the trigger motors over HID", 0,
     {"The controller, as the system's HID parser describes it: input report 16 bytes, output report 16 bytes"}},
    {"HidLongerOutputTakesQuivexsReport", "0 plug shape=output-32\n", "Quivex would drive the trigger motors over HID", 0,
     {"input report 16 bytes, output report 32 bytes"}},
    {"HidLongerInputIsReadForItsFirst16Bytes", "0 plug shape=input-64\n",
     "Quivex would drive the trigger motors over HID", 0, {"input report 64 bytes, output report 16 bytes"}},
    {"HidShorterOutput", "0 plug shape=output-8\n0 pad 0 connect\n", kUnfit, 3,
     {"  - its vibration report is 9 bytes while Quivex writes 17, so it cannot take Quivex's report whole",
      "  Try another cable or USB port, or the wireless adapter instead of Bluetooth", "  0  gamepad"}},
    {"HidWithoutOutput", "0 plug shape=no-output\n", kUnfit, 3,
     {"output report none", "  - it has no output report, so it cannot take Quivex's 17-byte vibration report"}},
    {"HidWithReportIds", "0 plug shape=report-ids\n", kUnfit, 3,
     {"input report 16 bytes after a report id, output report 16 bytes after a report id",
      "  - its output reports carry report ids", "  - its input reports carry report ids"}},
    {"HidShorterInput", "0 plug shape=input-8\n", kUnfit, 3,
     {"  - its input report is 8 bytes, too short for the triggers and buttons"}},
    // Two with the ids: both listed, the one hid_open takes marked.
    {"TwoControllers", "0 plug\n0 plug controller=2\n", "Quivex would drive the trigger motors over HID", 0,
     {"HID devices: 4", "Quivex virtual controller 2", "  <- Quivex opens this one: it opens"}},
};

class CheckVerdictTest : public CheckProgramTest, public ::testing::WithParamInterface<VerdictCase>
{
};

TEST_P(CheckVerdictTest, ListsTheDevicesEndsWithTheVerdictAndWritesNothing)
{
    const VerdictCase& tc = GetParam();
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"", tc.pszScript, &run, &dwStatus));
    const std::string strOut = run.Output();
    EXPECT_EQ(LastLine(strOut), tc.pszVerdict) << strOut;
    EXPECT_EQ(dwStatus, tc.dwStatus) << strOut;
    const std::vector<std::string> lines = Lines(strOut);
    for (const char* pszText : tc.lines)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) { return Contains(strLine, pszText); }))
            << "no line with \"" << pszText << "\" in\n"
            << strOut;
    EXPECT_EQ(run.Errors(), "");
    const std::vector<LogEntry> log = run.ReadLog();
    ExpectNoDeviceWrites(log);
    ExpectLibraryShutDownLast(log);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckVerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) { return info.param.pszName; });

struct ArgumentCase
{
    const char* pszName;
    const wchar_t* pszArgs;
    const wchar_t* pszStageFile;  // a file of the stage to give --record after pszArgs, or null
    const char* pszThere;         // what that file holds before the run, or null for none
    const char* pszError;
};

void PrintTo(const ArgumentCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// A file that --record cannot use is a bad argument too, found before any
// device is touched; what is there stays as it was.
const ArgumentCase kBadArguments[] = {
    {"Unknown", L"--verbose", nullptr, nullptr, "QuivexCheck: unknown argument \"--verbose\""},
    {"RecordWithoutFile", L"--record", nullptr, nullptr, "QuivexCheck: --record needs a file"},
    {"RecordBadSeconds", L"--record out.txt soon", nullptr, nullptr,
     "QuivexCheck: \"soon\" is not a number of seconds"},
    {"RumbleWithExtra", L"--rumble --record", nullptr, nullptr, "QuivexCheck: unexpected \"--record\""},
    {"RecordIntoAFolderNotThere", L"--record", L"no such folder\\recording.txt", nullptr, "QuivexCheck: cannot write "},
    // An earlier recording not sent yet, say.
    {"RecordOverAFileThere", L"--record", L"recording.txt", "# an earlier recording\n",
     " is there already: QuivexCheck never replaces a file, so give --record a new name"},
    {"RecordIntoADevice", L"--record NUL 2", nullptr, nullptr, "(\\\\.\\NUL): it is a device, not a file"},
};

class CheckBadArgumentTest : public CheckProgramTest, public ::testing::WithParamInterface<ArgumentCase>
{
};

TEST_P(CheckBadArgumentTest, OneLineStatusTwoAndNoDeviceTouched)
{
    const ArgumentCase& tc = GetParam();
    std::wstring strArgs = tc.pszArgs;
    const std::wstring strFile = tc.pszStageFile != nullptr ? m_stage.PathOf(tc.pszStageFile) : std::wstring();
    if (tc.pszThere != nullptr)
        m_stage.Write(tc.pszStageFile, tc.pszThere);
    if (!strFile.empty())
        strArgs += L" \"" + strFile + L"\" 5";
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(strArgs, "0 plug\n", &run, &dwStatus));
    EXPECT_EQ(dwStatus, 2u);
    const std::string strErr = run.Errors();
    EXPECT_EQ(Lines(strErr).size(), 1u) << strErr;
    EXPECT_TRUE(Contains(strErr, tc.pszError)) << strErr;
    EXPECT_EQ(run.Output(), "");
    EXPECT_TRUE(SelectEvents(run.ReadLog(), "hid_open").empty());
    if (tc.pszThere != nullptr)
    {
        EXPECT_EQ(ReadWholeFile(strFile), tc.pszThere);
    }
    else if (!strFile.empty())
    {
        EXPECT_EQ(GetFileAttributesW(strFile.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckBadArgumentTest, ::testing::ValuesIn(kBadArguments),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.pszName; });

TEST_F(CheckProgramTest, HelpSaysEveryOptionAndTouchesNoDevice)
{
    StagedRun run;
    DWORD dwStatus = 1;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--help", "0 plug\n", &run, &dwStatus));
    EXPECT_EQ(dwStatus, 0u);
    const std::string strOut = run.Output();
    for (const char* pszPart : {"--rumble", "--record FILE", "--help", "Exit status:"})
        EXPECT_TRUE(Contains(strOut, pszPart)) << pszPart << " in\n" << strOut;
    // Every status the tool ends with has a line of its own.
    const std::vector<std::string> lines = Lines(strOut);
    for (int nStatus = kExitOk; nStatus <= kExitInternal; ++nStatus)
    {
        const std::string strStart = "  " + std::to_string(nStatus) + "  ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
            return strLine.compare(0, strStart.size(), strStart) == 0;
        }))
            << "no line for exit status " << nStatus << " in\n"
            << strOut;
    }
    EXPECT_TRUE(SelectEvents(run.ReadLog(), "hid_open").empty());
}

// --- the rumble pattern ---------------------------------------------------

// A write as the virtual controller logs it: its time, and the levels.
struct Setting
{
    double dMs;
    std::string strLevels;
};

std::string HidLevels(const RumbleStep& s)
{
    BYTE byReport[kVibrationReportSize] = {};
    FillVibrationReport(byReport, static_cast<BYTE>(s.wMotor1), static_cast<BYTE>(s.wMotor2), static_cast<BYTE>(s.wMotor3));
    return vcontrol::HexBytes(byReport, kVibrationReportSize);
}

std::string PadLevels(const RumbleStep& s)
{
    return std::to_string(s.wMotor1) + "/" + std::to_string(s.wMotor2);
}

struct RumbleCase
{
    const char* pszName;
    const char* pszScript;
    bool bHid;
    const char* pszVerdict;
};

void PrintTo(const RumbleCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const RumbleCase kRumbleCases[] = {
    {"Hid", "0 plug\n", true, "Quivex would drive the trigger motors over HID"},
    {"XInputPadTwo", "0 pad 2 connect\n", false,
     "Quivex would drive pad 2 over XInput (both motors, all-or-nothing)"},
};

std::vector<Setting> Settings(const std::vector<LogEntry>& log, bool bHid)
{
    std::vector<Setting> settings;
    for (const LogEntry& line : SelectEvents(log, bHid ? "hid_write" : "XInputSetState"))
        settings.push_back({line.dMs, bHid ? line.Field("report") : line.Field("left") + "/" + line.Field("right")});
    return settings;
}

std::vector<std::string> ExpectedLevels(bool bHid)
{
    std::vector<std::string> levels;
    for (const RumbleStep& s : bHid ? HidRumblePattern() : XInputRumblePattern())
        levels.push_back(bHid ? HidLevels(s) : PadLevels(s));
    return levels;
}

std::string AllOff(bool bHid)
{
    const RumbleStep off = {0, 0, 0, 0, nullptr};
    return bHid ? HidLevels(off) : PadLevels(off);
}

// The driver's receipt of a write, not the write itself, is what the log
// times beneath the stack, and its way through Wine varies by a millisecond
// or two (the stack benchmark saw receipts 8.4 ms apart): a write with no
// spacing wait before it comes within a millisecond of the one before.
const double kReceiptJitterMs = 3;

// Every setting begins at least kWriteSpacingMs after the one before.
void ExpectPaced(const std::vector<Setting>& settings)
{
    for (size_t i = 1; i < settings.size(); ++i)
        EXPECT_GE(settings[i].dMs - settings[i - 1].dMs, static_cast<double>(kWriteSpacingMs) - kReceiptJitterMs)
            << "settings " << i - 1 << " and " << i << ": " << settings[i - 1].strLevels << " at "
            << settings[i - 1].dMs << " ms, " << settings[i].strLevels << " at " << settings[i].dMs << " ms";
}

class CheckRumbleTest : public CheckProgramTest, public ::testing::WithParamInterface<RumbleCase>
{
};

TEST_P(CheckRumbleTest, PlaysThePatternPacedAndEndsWithEveryMotorOff)
{
    const RumbleCase& tc = GetParam();
    StagedRun run;
    DWORD dwStatus = 1;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--rumble", tc.pszScript, &run, &dwStatus));
    const std::string strOut = run.Output();
    EXPECT_EQ(dwStatus, 0u) << strOut;
    EXPECT_EQ(FirstLine(strOut), tc.pszVerdict);
    EXPECT_EQ(LastLine(strOut), "Done: every motor is off.");

    const std::vector<Setting> settings = Settings(run.ReadLog(), tc.bHid);
    std::vector<std::string> expected = ExpectedLevels(tc.bHid);
    expected.push_back(AllOff(tc.bHid));
    std::vector<std::string> got;
    got.reserve(settings.size());
    for (const Setting& s : settings)
        got.push_back(s.strLevels);
    EXPECT_EQ(got, expected);
    ExpectPaced(settings);
    for (const LogEntry& line : SelectEvents(run.ReadLog(), "XInputSetState"))
    {
        EXPECT_FALSE(tc.bHid) << line;
        EXPECT_EQ(line.Field("pad"), "2") << line;
    }
}

// Ctrl+C in the middle: the pattern stops, and the motors go off with one
// more setting, still paced.
TEST_P(CheckRumbleTest, CtrlCStopsThePatternWithEveryMotorOff)
{
    const RumbleCase& tc = GetParam();
    ASSERT_TRUE(TakeOwnConsole()) << "no console to send Ctrl+C on";
    const std::wstring strScript = m_stage.Write(L"check.txt", tc.pszScript);
    StagedRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start(m_stage, L"QuivexCheck.exe", L"--rumble", strScript, L"check"));
    const size_t nBefore = 8;
    ASSERT_TRUE(run.WaitForLog([&](const std::vector<LogEntry>& log) { return Settings(log, tc.bHid).size() >= nBefore; }))
        << "the pattern did not start";
    ASSERT_TRUE(PressCtrlC()) << "error " << GetLastError();
    DWORD dwStatus = 1;
    ASSERT_TRUE(run.WaitForExit(&dwStatus)) << "QuivexCheck did not end";
    const std::string strOut = run.Output();
    EXPECT_EQ(dwStatus, 0u) << strOut;
    EXPECT_EQ(LastLine(strOut), "Stopped: every motor is off.");

    const std::vector<Setting> settings = Settings(run.ReadLog(), tc.bHid);
    const std::vector<std::string> pattern = ExpectedLevels(tc.bHid);
    ASSERT_GE(settings.size(), nBefore);
    ASSERT_LT(settings.size(), pattern.size() + 1) << "the whole pattern played";
    // The pattern as far as it went, then all off.
    for (size_t i = 0; i + 1 < settings.size(); ++i)
        EXPECT_EQ(settings[i].strLevels, pattern[i]) << "setting " << i;
    EXPECT_EQ(settings.back().strLevels, AllOff(tc.bHid));
    ExpectPaced(settings);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRumbleTest, ::testing::ValuesIn(kRumbleCases),
                         [](const ::testing::TestParamInfo<RumbleCase>& info) { return info.param.pszName; });

// Pulled out halfway: the pattern stops, one more all-off setting is tried
// and fails too, so the tool cannot say the motors are off, and its status
// says so. The pad's all-off reaches the virtual XInput, which refuses it;
// the controller's goes to a device already gone, which only the tool sees
// fail.
// The tool may take over a second to start where an emulator runs it on a
// loaded machine: the controller goes a second after the tool opens it, and
// the pad (whose events keep their times) halfway through the pattern of
// about 4.5 s even after a slow start.
const RumbleCase kLostCases[] = {
    {"HidUnplugged", "0 plug\n0 await-open\n+1 unplug\n", true, "Quivex would drive the trigger motors over HID"},
    {"PadLeaves", "0 pad 2 connect\n2.5 pad 2 leave\n", false,
     "Quivex would drive pad 2 over XInput (both motors, all-or-nothing)"},
};

class CheckRumbleLostTest : public CheckProgramTest, public ::testing::WithParamInterface<RumbleCase>
{
};

TEST_P(CheckRumbleLostTest, StopsAtTheFirstFailedSettingAndNeverSaysTheMotorsAreOff)
{
    const RumbleCase& tc = GetParam();
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--rumble", tc.pszScript, &run, &dwStatus));
    const std::string strOut = run.Output();
    EXPECT_EQ(dwStatus, static_cast<DWORD>(kExitMotorsMayRun)) << strOut;
    EXPECT_EQ(FirstLine(strOut), tc.pszVerdict);
    const std::vector<std::string> lines = Lines(strOut);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(Contains(lines[lines.size() - 2], "A vibration setting failed: the controller went away or refused it ("))
        << strOut;
    EXPECT_TRUE(Contains(LastLine(strOut), "Turning every motor off failed (")) << strOut;
    EXPECT_TRUE(Contains(LastLine(strOut), "the motors may still be running")) << strOut;
    EXPECT_FALSE(Contains(strOut, "every motor is off")) << strOut;
    const std::vector<Setting> settings = Settings(run.ReadLog(), tc.bHid);
    ASSERT_GE(settings.size(), 2u);
    EXPECT_LT(settings.size(), ExpectedLevels(tc.bHid).size()) << "the whole pattern played";
    if (!tc.bHid)
    {
        EXPECT_EQ(settings.back().strLevels, AllOff(tc.bHid));
    }
    ExpectPaced(settings);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRumbleLostTest, ::testing::ValuesIn(kLostCases),
                         [](const ::testing::TestParamInfo<RumbleCase>& info) { return info.param.pszName; });

TEST_F(CheckProgramTest, RumbleWithNothingToDriveWritesNothing)
{
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--rumble", "0 pad 0 connect subtype=2\n", &run, &dwStatus));
    EXPECT_EQ(dwStatus, 1u);
    EXPECT_EQ(FirstLine(run.Output()), "Quivex would find nothing and keep looking once a second");
    ExpectNoDeviceWrites(run.ReadLog());
}

// A controller that cannot take the vibration report: the verdict says so,
// the first setting is refused, and the status is the listing's.
TEST_F(CheckProgramTest, RumbleOnAControllerWithoutAnOutputReportEndsWithTheListingsVerdictAndStatus)
{
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--rumble", "0 plug shape=no-output\n", &run, &dwStatus));
    const std::string strOut = run.Output();
    EXPECT_EQ(dwStatus, static_cast<DWORD>(kExitUnfit)) << strOut;
    EXPECT_EQ(FirstLine(strOut), kUnfit) << strOut;
    EXPECT_TRUE(Contains(LastLine(strOut), "The controller refused the first vibration setting (")) << strOut;
    ExpectNoDeviceWrites(run.ReadLog());
}

// --- recording --------------------------------------------------------------

// Reports well apart, so that each one that is not idle gets a write of its
// own from Quivex: a short one over a button, an idle one, a sweep.
const char kScript[] =
    "0      plug\n"
    "0      await-open\n"
    "+0.3   report lt=255 rt=64\n"
    "+0.2   report buttons=A\n"
    "+0.2   report raw 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00\n"
    "+0.2   report\n"
    "+0.2   sweep lt=0..255 rt=200..0 every 60ms for 0.6s\n"
    "+0.2   report buttons=LS rt=3\n"
    "+0.2   report buttons=none\n"
    "+0.5   end\n";
const wchar_t kRecordSeconds[] = L"4";

struct PlayedReport
{
    double dMs;
    std::string strBytes;
};

std::vector<PlayedReport> PlayedReports(const std::vector<LogEntry>& log)
{
    std::vector<PlayedReport> reports;
    for (const LogEntry& line : log)
        if (line.strEvent == "play" && line.Field("event") == "report" && line.Field("dropped").empty())
            reports.push_back({line.dMs, line.Field("report")});
    return reports;
}

std::vector<PlayedReport> RecordedReports(const std::string& strRecording, vcontrol::Script* pScript)
{
    std::string strError;
    EXPECT_TRUE(vcontrol::ParseScript(strRecording, "recording", pScript, &strError))
        << strError << "\n" << strRecording;
    std::vector<PlayedReport> reports;
    for (const vcontrol::Event& event : pScript->events)
        if (event.kind == vcontrol::EventKind::Report)
            reports.push_back({event.dAtMs, vcontrol::HexBytes(event.report.data(), event.report.size())});
    return reports;
}

std::vector<std::string> BytesOf(const std::vector<PlayedReport>& reports)
{
    std::vector<std::string> bytes;
    bytes.reserve(reports.size());
    for (const PlayedReport& r : reports)
        bytes.push_back(r.strBytes);
    return bytes;
}

// Wine's timers are coarse and the machine is shared.
const double kTimeToleranceMs = 40;

std::string Narrow(const std::wstring& str)
{
    return std::string(str.begin(), str.end());
}

// The path as a person may type it on Windows: from the root of the current
// drive (the stage's, Z:), with slashes.
std::wstring FromTheDrivesRoot(const std::wstring& strPath)
{
    std::wstring str = strPath.substr(2);
    std::replace(str.begin(), str.end(), L'\\', L'/');
    return str;
}

TEST_F(CheckProgramTest, RecordsEveryReportWithItsTimeAsAScript)
{
    const std::wstring strRecording = m_stage.PathOf(L"recording.txt");
    StagedRun run;
    DWORD dwStatus = 1;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--record \"" + FromTheDrivesRoot(strRecording) + L"\" " + kRecordSeconds,
                                     kScript, &run, &dwStatus));
    const std::string strOut = run.Output();
    EXPECT_EQ(dwStatus, 0u) << strOut << run.Errors();
    EXPECT_EQ(FirstLine(strOut), "Quivex would drive the trigger motors over HID");
    ExpectNoDeviceWrites(run.ReadLog());

    const std::vector<PlayedReport> played = PlayedReports(run.ReadLog());
    vcontrol::Script script;
    const std::vector<PlayedReport> recorded = RecordedReports(ReadWholeFile(strRecording), &script);
    ASSERT_EQ(played.size(), 16u);
    ASSERT_EQ(BytesOf(recorded), BytesOf(played));
    for (size_t i = 1; i < played.size(); ++i)
        EXPECT_NEAR(recorded[i].dMs - recorded[0].dMs, played[i].dMs - played[0].dMs, kTimeToleranceMs) << "report " << i;
    EXPECT_NEAR(script.dEndMs, 4000, 250) << "the recording lasts as long as asked";
    // The file where it is, and what to do with it.
    const std::string strLast = LastLine(strOut);
    EXPECT_EQ(strLast.compare(0, 23, "Recorded 16 reports in "), 0) << strLast;
    const std::string strEnd = " into " + Narrow(strRecording) + ": send that file with your report of the problem.";
    EXPECT_TRUE(strLast.size() > strEnd.size() &&
                strLast.compare(strLast.size() - strEnd.size(), strEnd.size(), strEnd) == 0)
        << strLast;
}

TEST_F(CheckProgramTest, CtrlCEndsARecordingThatStillReadsBack)
{
    ASSERT_TRUE(TakeOwnConsole()) << "no console to send Ctrl+C on";
    const std::wstring strScript = m_stage.Write(L"check.txt", "0 plug\n0 await-open\n+0.1 report lt=9\n");
    const std::wstring strRecording = m_stage.PathOf(L"recording.txt");
    StagedRun run;
    ASSERT_NO_FATAL_FAILURE(
        run.Start(m_stage, L"QuivexCheck.exe", L"--record \"" + strRecording + L"\"", strScript, L"check"));
    // The session logs a report as it sends it; the recording shows when the
    // tool has read it, for it writes each report as it comes.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strRecording), " raw "); }, kCheckWaitMs))
        << "nothing was recorded";
    ASSERT_TRUE(PressCtrlC()) << "error " << GetLastError();
    DWORD dwStatus = 1;
    ASSERT_TRUE(run.WaitForExit(&dwStatus)) << "QuivexCheck did not end";
    EXPECT_EQ(dwStatus, 0u) << run.Output();
    vcontrol::Script script;
    const std::vector<PlayedReport> recorded = RecordedReports(ReadWholeFile(strRecording), &script);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].strBytes, "00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00");
    EXPECT_EQ(script.events.back().kind, vcontrol::EventKind::End);
    EXPECT_EQ(SelectEvents(run.ReadLog(), "hid_close").size(), 1u);
}

struct RecordOutcomeCase
{
    const char* pszName;
    const char* pszScript;
    DWORD dwStatus;
    bool bFileWritten;
    bool bLost;  // the recording ends with the controller going away
    const char* pszSaid;  // on stdout or stderr
};

void PrintTo(const RecordOutcomeCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const RecordOutcomeCase kRecordOutcomes[] = {
    {"ControllerGoesAway", "0 plug\n0 await-open\n+0.2 report lt=1\n+0.3 unplug\n", 1, true, true,
     "until the controller went away"},
    {"OnlyAPad", "0 pad 0 connect\n", 1, false, false, "Nothing to record"},
    // Recorded all the same, with the status the listing gives it.
    {"ControllerThatCannotAnswer", "0 plug shape=input-8\n0 await-open\n+0.2 report lt=1\n", 3, true, false,
     "nothing would vibrate"},
};

class CheckRecordOutcomeTest : public CheckProgramTest, public ::testing::WithParamInterface<RecordOutcomeCase>
{
};

TEST_P(CheckRecordOutcomeTest, SaysWhatHappenedWithItsStatus)
{
    const RecordOutcomeCase& tc = GetParam();
    const std::wstring strRecording = m_stage.PathOf(L"recording.txt");
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"--record \"" + strRecording + L"\" 2", tc.pszScript, &run, &dwStatus));
    const std::string strSaid = run.Output() + run.Errors();
    EXPECT_EQ(dwStatus, tc.dwStatus) << strSaid;
    EXPECT_TRUE(Contains(strSaid, tc.pszSaid)) << strSaid;
    EXPECT_EQ(GetFileAttributesW(strRecording.c_str()) != INVALID_FILE_ATTRIBUTES, tc.bFileWritten);
    if (tc.bFileWritten)
    {
        vcontrol::Script script;
        const std::vector<PlayedReport> recorded = RecordedReports(ReadWholeFile(strRecording), &script);
        EXPECT_EQ(recorded.size(), 1u);
        EXPECT_EQ(std::any_of(script.events.begin(), script.events.end(),
                              [](const vcontrol::Event& e) { return e.kind == vcontrol::EventKind::Unplug; }),
                  tc.bLost);
    }
    ExpectNoDeviceWrites(run.ReadLog());
    ExpectLibraryShutDownLast(run.ReadLog());
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRecordOutcomeTest, ::testing::ValuesIn(kRecordOutcomes),
                         [](const ::testing::TestParamInfo<RecordOutcomeCase>& info) { return info.param.pszName; });

// --- libraries planted beside it -------------------------------------------

bool IsInSystemFolder(const std::string& strPath)
{
    char szSystem[MAX_PATH] = {};
    const UINT nLen = GetSystemDirectoryA(szSystem, MAX_PATH);
    return strPath.size() > nLen && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, strPath.c_str(),
                                                   static_cast<int>(nLen), szSystem, static_cast<int>(nLen)) == CSTR_EQUAL &&
           strPath[nLen] == '\\';
}

struct PlantCase
{
    const char* pszName;
    const char* pszSource;          // what is planted beside QuivexCheck.exe
    const wchar_t* pszPlanted;      // under this name
    const wchar_t* pszNativeFirst;  // a DLL Wine looks for beside the tool before its own
};

void PrintTo(const PlantCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const PlantCase kPlantCases[] = {
    // A working XInput, which Wine would prefer if the program looked there.
    {"XInputBesideTheTool", QUIVEX_PROGRAM_XINPUT_PATH, L"xinput9_1_0.dll", nullptr},
    // hidapi loads hid.dll by name when it starts.
    {"HidBesideTheRealHidapi", QUIVEX_PROGRAM_PLANTED_DLL_PATH, L"hid.dll", L"hid"},
};

class CheckPlantTest : public CheckProgramTest, public ::testing::WithParamInterface<PlantCase>
{
};

TEST_P(CheckPlantTest, ALibraryPlantedBesideTheToolIsNeverLoaded)
{
    const PlantCase& tc = GetParam();
    m_stage.Copy(tc.pszSource, tc.pszPlanted);
    StagedRun run;
    DWORD dwStatus = 0;
    ASSERT_NO_FATAL_FAILURE(RunCheck(L"", "0 pad 0 connect\n", &run, &dwStatus, tc.pszNativeFirst));

    const std::string strName(tc.pszPlanted, tc.pszPlanted + wcslen(tc.pszPlanted));
    std::vector<std::string> paths;
    for (const LogEntry& line : SelectEvents(run.ReadLog(), "load"))
        if (lstrcmpiA(line.Field("module").c_str(), strName.c_str()) == 0)
            paths.push_back(line.Field("path"));
    for (const std::string& strPath : paths)
        EXPECT_TRUE(IsInSystemFolder(strPath)) << strPath;
    printf("ERRORS:\n%s\n", run.Errors().c_str());
    // The tool got as far as asking XInput for a pad.
    EXPECT_EQ(LastLine(run.Output()), "Quivex would drive pad 0 over XInput (both motors, all-or-nothing)") << run.Output();
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPlantTest, ::testing::ValuesIn(kPlantCases),
                         [](const ::testing::TestParamInfo<PlantCase>& info) { return info.param.pszName; });

// --- the round trip: played, recorded, replayed -----------------------------

// Runs Quivex.exe on a session until the session's end, then clicks EXIT,
// and returns the vibration reports it wrote.
std::vector<std::string> QuivexWrites(const CheckStage& stage, const std::wstring& strScript, const wchar_t* pszRunName)
{
    StagedRun run;
    run.Start(stage, L"Quivex.exe", L"", strScript, pszRunName);
    if (::testing::Test::HasFatalFailure())
        return {};
    const bool bEnded = run.WaitForLog([](const std::vector<LogEntry>& log) {
        return std::any_of(log.begin(), log.end(), [](const LogEntry& l) {
            return l.strEvent == "play" && l.Field("event") == "end";
        });
    });
    EXPECT_TRUE(bEnded) << "the session did not end";
    std::string strStall;
    const HWND hMain = WaitForProgramWindow(run.Program(), kDialogClass, kMainCaption, kProgramWaitMs, &strStall);
    EXPECT_NE(hMain, nullptr) << strStall;
    DWORD dwStatus = 1;
    EXPECT_TRUE(ClickExit(run.Program(), hMain, kCheckWaitMs, &dwStatus, &strStall)) << strStall;
    std::vector<std::string> writes;
    for (const LogEntry& line : SelectEvents(run.ReadLog(), "hid_write"))
        writes.push_back(line.Field("report"));
    return writes;
}

TEST_F(CheckProgramTest, ASessionRecordedAndReplayedGivesQuivexTheSameWrites)
{
    WCHAR szDisplay[256] = {};
    if (GetEnvironmentVariableW(L"DISPLAY", szDisplay, 256) == 0)
        GTEST_SKIP() << "DISPLAY is not set: Quivex.exe needs an X display (run under xvfb-run)";

    const std::wstring strScript = m_stage.Write(L"script.txt", kScript);
    const std::wstring strRecording = m_stage.PathOf(L"recording.txt");
    StagedRun record;
    DWORD dwStatus = 1;
    ASSERT_NO_FATAL_FAILURE(record.Start(m_stage, L"QuivexCheck.exe",
                                         L"--record \"" + strRecording + L"\" " + kRecordSeconds, strScript, L"record"));
    ASSERT_TRUE(record.WaitForExit(&dwStatus));
    ASSERT_EQ(dwStatus, 0u) << record.Output() << record.Errors();

    const std::vector<std::string> original = QuivexWrites(m_stage, strScript, L"original");
    const std::vector<std::string> replayed = QuivexWrites(m_stage, strRecording, L"replayed");
    // Fourteen reports that are not idle, each far enough from the next for
    // a write of its own.
    EXPECT_EQ(original.size(), 14u);
    EXPECT_EQ(replayed, original);
}
}  // namespace
