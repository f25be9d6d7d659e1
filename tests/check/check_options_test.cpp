// QuivexCheck's command line: what it takes, and the one line it refuses
// anything else with; and the files a recording may go to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_options.h"

namespace
{
// Keeps one char for each wchar_t, so it suits ASCII text like that in these tables. Beyond ASCII,
// two different wide characters could come out as the same char and compare equal.
std::string Narrow(const std::wstring& str)
{
    return std::string(str.begin(), str.end());
}

// --- the command line ---------------------------------------------------

struct ArgumentCase
{
    // Also becomes the last part of the test's name through the generator below, so it must be
    // unique in the table and hold just letters, digits or underscores, or gtest rejects the
    // suite.
    const char* pszName;
    std::vector<std::wstring> args;
    // Chooses which fields the test reads: mode, pszPath and dSeconds when true, pszError when
    // false.
    bool bOk;
    CheckMode mode;
    // Must not be null in an accepted row, since Narrow builds a std::wstring from it; L"" stands
    // for no recording file.
    const wchar_t* pszPath;
    // 0 when no time was given, which is how a recording until Ctrl+C is told from a timed one.
    double dSeconds;
    const wchar_t* pszError;  // part of the one line, for a refusal
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentCase; otherwise a failure would show the struct's raw bytes in place of the row's name.
void PrintTo(const ArgumentCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// The rows pin both ends of the time allowed: 86400 seconds is taken and 86401 refused, and a
// typed "0" is refused although leaving the time out yields 0. "0x10" is refused too, though the C
// library's own conversion would read it as 16.
const ArgumentCase kArgumentCases[] = {
    {"NoneReports", {}, true, CheckMode::Report, L"", 0, nullptr},
    {"Help", {L"--help"}, true, CheckMode::Help, L"", 0, nullptr},
    {"ShortHelp", {L"-h"}, true, CheckMode::Help, L"", 0, nullptr},
    {"Rumble", {L"--rumble"}, true, CheckMode::Rumble, L"", 0, nullptr},
    {"RecordUntilCtrlC", {L"--record", L"out.txt"}, true, CheckMode::Record, L"out.txt", 0, nullptr},
    {"RecordForSeconds", {L"--record", L"C:\\x y\\out.txt", L"2.5"}, true, CheckMode::Record, L"C:\\x y\\out.txt", 2.5,
     nullptr},
    {"RecordADay", {L"--record", L"o", L"86400"}, true, CheckMode::Record, L"o", 86400, nullptr},
    // A Windows path from the current drive's root, not an option.
    {"RecordFromTheDrivesRoot", {L"--record", L"/recordings/out.txt"}, true, CheckMode::Record, L"/recordings/out.txt",
     0, nullptr},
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
    // Stops here on a mismatch, because the outcome decides which checks below make sense; the
    // message shows why a good command line was refused.
    ASSERT_EQ(ParseArguments(tc.args, &options, &strError), tc.bOk) << Narrow(strError);
    if (tc.bOk)
    {
        EXPECT_EQ(options.mode, tc.mode);
        EXPECT_EQ(Narrow(options.strRecordPath), Narrow(tc.pszPath));
        EXPECT_DOUBLE_EQ(options.dRecordSeconds, tc.dSeconds);
        // Accepted rows hold a null pszError, which find must not be given.
        return;
    }
    // Looks for a part of the message, so the row for "-1" need not repeat the whole sentence.
    EXPECT_NE(strError.find(tc.pszError), std::wstring::npos) << Narrow(strError);
    // A newline at the very end fails as well, so ending the line is left to whoever prints the
    // message.
    EXPECT_EQ(strError.find(L'\n'), std::wstring::npos) << "one line: " << Narrow(strError);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.pszName; });

// --- where a recording may go ----------------------------------------------

struct RecordPathCase
{
    const char* pszName;
    const wchar_t* pszFullPath;  // as GetFullPathNameW gives it
    // Compared whole, unlike pszError above, so a change of wording in RecordPathFault has to be
    // made here too.
    const wchar_t* pszFault;
};

void PrintTo(const RecordPathCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

const RecordPathCase kRecordPathCases[] = {
    // What GetFullPathNameW makes of NUL, CON or COM1, and \\.\PhysicalDrive0.
    {"ADevice", L"\\\\.\\NUL", L"it is a device, not a file"},
    {"AnObjectOfTheSystem", L"\\\\?\\GLOBALROOT\\Device\\Null",
     L"it names an object of the system, not a file on a drive or a share"},
};

class CheckRecordPathTest : public ::testing::TestWithParam<RecordPathCase>
{
};

TEST_P(CheckRecordPathTest, OnlyAFileOnADriveOrAShare)
{
    const RecordPathCase& tc = GetParam();
    // The path goes in exactly as the row spells it; nothing here resolves it first, so rows must
    // hold full paths already.
    EXPECT_EQ(Narrow(RecordPathFault(tc.pszFullPath)), Narrow(tc.pszFault));
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRecordPathTest, ::testing::ValuesIn(kRecordPathCases),
                         [](const ::testing::TestParamInfo<RecordPathCase>& info) { return info.param.pszName; });

// --- a run's exit status ---------------------------------------------------

// What the verdict says of the controller stands over what the rumble or the
// recording then did, unless the run itself failed: so a controller the
// system's parser cannot describe (4) gives 4 in every mode that ends well
// or loses it, as the listing gives it (CheckVerdictRulesTest.HidNotDescribed).
struct RunStatusCase
{
    const char* pszName;
    // What the run would exit with had it stopped after the verdict.
    int nVerdictStatus;
    // What the rumble or the recording ended with.
    int nModeStatus;
    int nStatus;
};

void PrintTo(const RunStatusCase& tc, std::ostream* os)
{
    *os << tc.pszName;
}

// The same mode status can win or lose: kExitNothing gives way to kExitShapeUnknown but replaces
// kExitOk, while kExitBadInput, kExitMotorsMayRun and kExitInternal stand over kExitShapeUnknown.
const RunStatusCase kRunStatusCases[] = {
    {"ShapeNotKnownOverAModeThatEndedWell", kExitShapeUnknown, kExitOk, kExitShapeUnknown},
    {"ShapeNotKnownOverALostController", kExitShapeUnknown, kExitNothing, kExitShapeUnknown},
    {"UnfitOverAModeThatEndedWell", kExitUnfit, kExitOk, kExitUnfit},
    {"FittingControllerLost", kExitOk, kExitNothing, kExitNothing},
    {"FittingAndEndedWell", kExitOk, kExitOk, kExitOk},
    {"MotorsMayRunOverShapeNotKnown", kExitShapeUnknown, kExitMotorsMayRun, kExitMotorsMayRun},
    {"UnwritableFileOverShapeNotKnown", kExitShapeUnknown, kExitBadInput, kExitBadInput},
    {"InternalFailureOverShapeNotKnown", kExitShapeUnknown, kExitInternal, kExitInternal},
};

class CheckRunStatusTest : public ::testing::TestWithParam<RunStatusCase>
{
};

TEST_P(CheckRunStatusTest, TheRunsFailureThenTheVerdictThenTheMode)
{
    const RunStatusCase& tc = GetParam();
    // Both arguments are plain ints, so swapping them would still compile: the verdict's status
    // goes first, the mode's second.
    EXPECT_EQ(RunExitStatus(tc.nVerdictStatus, tc.nModeStatus), tc.nStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckRunStatusTest, ::testing::ValuesIn(kRunStatusCases),
                         [](const ::testing::TestParamInfo<RunStatusCase>& info) { return info.param.pszName; });
}  // namespace
