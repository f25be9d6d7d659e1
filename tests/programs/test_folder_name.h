// The current test's name ("Suite.Test"), fit for a folder name: what a
// program test names its stage after (stage_folder.h, which knows nothing of
// the test framework, so that the stack benchmark links none).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stage_folder.h"

inline std::wstring CurrentTestFolderName()
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    if (pInfo == nullptr)
        return ProgramName();
    const std::string strName = std::string(pInfo->test_suite_name()) + "." + pInfo->name();
    std::wstring strFolder(strName.begin(), strName.end());
    // Parameterised tests are named "Table/Suite.Case/Name".
    for (wchar_t& ch : strFolder)
        if (ch == L'/')
            ch = L'_';
    return strFolder;
}
