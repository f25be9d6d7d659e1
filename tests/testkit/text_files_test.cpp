// The test side's text and files: the digest a SHA256SUMS lists, the
// SHA-256 itself, UTF-8, and a file read on as it grows.
#include <gtest/gtest.h>

#include "text_files.h"

namespace
{
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

struct SumsCase
{
    const char* pszName;
    std::string strSums;
    const char* pszFile;
    std::string strListed;
};

std::vector<SumsCase> SumsCases()
{
    return {
        {"AsTheReleaseWritesIt", kDigestA + " *Quivex.exe\r\n" + kDigestB + " *hidapi.dll\r\n", "hidapi.dll", kDigestB},
        {"WithPlainLineEnds", kDigestA + " *hidapi.dll\n", "hidapi.dll", kDigestA},
        {"TheLastLineWithoutItsEnd", kDigestA + " *hidapi.dll", "hidapi.dll", kDigestA},
        {"NotListed", kDigestA + " *Quivex.exe\r\n", "hidapi.dll", ""},
        {"ANameThatOnlyEndsTheSame", kDigestA + " *x-hidapi.dll\r\n", "hidapi.dll", ""},
        {"ANameThatOnlyBeginsTheSame", kDigestA + " *hidapi.dll.sig\r\n", "hidapi.dll", ""},
        {"ADigestCutShort", kDigestA.substr(1) + " *hidapi.dll\r\n", "hidapi.dll", ""},
    };
}

void PrintTo(const SumsCase& tc, std::ostream* pOs)
{
    *pOs << tc.pszName;
}

class ListedSha256Test : public ::testing::TestWithParam<SumsCase>
{
};

TEST_P(ListedSha256Test, FindsTheWholeNamesDigestOrNone)
{
    const SumsCase& tc = GetParam();
    EXPECT_EQ(ListedSha256(tc.strSums, tc.pszFile), tc.strListed);
}

INSTANTIATE_TEST_SUITE_P(Sums, ListedSha256Test, ::testing::ValuesIn(SumsCases()),
                         [](const ::testing::TestParamInfo<SumsCase>& info) { return info.param.pszName; });

TEST(TextFilesTest, HashesAsSha256Does)
{
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TextFilesTest, WritesUtf8BeyondAscii)
{
    EXPECT_EQ(Utf8(L"C:\\caf\u00e9\\\u4e2d.txt"), "C:\\caf\xc3\xa9\\\xe4\xb8\xad.txt");
    EXPECT_EQ(Utf8(L""), "");
}

TEST(TextFilesTest, ReadsOnWhatAGrowingFileGained)
{
    WCHAR szFolder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szFolder);
    const std::wstring strPath = std::wstring(szFolder) + L"quivex_text_files_test.log";
    ASSERT_TRUE(WriteWholeFile(strPath, "one\n"));
    long long llOffset = 0;
    EXPECT_EQ(ReadFileFrom(strPath, &llOffset), "one\n");
    EXPECT_EQ(ReadFileFrom(strPath, &llOffset), "");
    ASSERT_TRUE(WriteWholeFile(strPath, "one\ntwo\n"));
    EXPECT_EQ(ReadFileFrom(strPath, &llOffset), "two\n");
    EXPECT_EQ(llOffset, 8);
    DeleteFileW(strPath.c_str());
    EXPECT_EQ(ReadFileFrom(strPath, &llOffset), "");
    EXPECT_EQ(llOffset, 8);
}
}  // namespace
