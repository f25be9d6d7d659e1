// The real-HID tests run over whichever cfgmgr32.dll lets hidapi list
// Wine's devices: Wine's own where the probe finds it can, the stand-in
// beside this program where not. Wine takes a program's load order from the
// registry when the program starts, so this program sets it and then runs
// itself again.
#include <gtest/gtest.h>

#include <hidapi.h>

#include <cstdio>
#include <string>

#include "hid_stack.h"
#include "hidapi_calls.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    int nStatus = 0;
    std::wstring strChosen;
    if (RunAgainUnderChosenCfgmgr32(L"real_hid_tests.exe", &nStatus, &strChosen))
        return nStatus;
    if (hid_init() != 0)
    {
        printf("hid_init failed: %ls\n", hid_error(nullptr));
        return 1;
    }
    const std::wstring strLoaded = LoadedCfgmgr32Path();
    printf("cfgmgr32 (%ls): %ls\n", strChosen.c_str(), strLoaded.c_str());
    const bool bStandIn = _wcsicmp(strLoaded.c_str(), StandInCfgmgr32Path().c_str()) == 0;
    if (bStandIn != (strChosen == L"stand-in"))
    {
        printf("that is not the cfgmgr32 chosen\n");
        return 1;
    }
    hid_exit();
    if (!CountHidapiCalls())
    {
        printf("cannot count hidapi.dll's calls: it is not loaded or lacks an import\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
