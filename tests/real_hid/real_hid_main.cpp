// The real-HID tests run over whichever cfgmgr32.dll lets stock hidapi list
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

namespace
{
// Its presence marks the second run and so stops the program from restarting itself forever; its
// value tells that run which DLL to expect.
const wchar_t kChosenVar[] = L"QUIVEX_CFGMGR32_CHOSEN";

// Gives back the exit code of the second run, or 1 when it could not be started.
int RunAgain(Cfgmgr32 choice)
{
    WCHAR szSelf[MAX_PATH] = {};
    // A return equal to the buffer size means the path was cut short.
    if (GetModuleFileNameW(nullptr, szSelf, MAX_PATH) == MAX_PATH)
        return 1;
    // A copy, because CreateProcessW may write to the command line it is given.
    std::wstring strCommandLine = GetCommandLineW();
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The child gets only handles marked inheritable, even with inheritance turned on in
    // CreateProcessW.
    for (HANDLE h : {si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi = {};
    // Puts the probe's report out before anything the child prints.
    fflush(stdout);
    // The child receives this through the environment it inherits, so it must be set before
    // CreateProcessW.
    SetEnvironmentVariableW(kChosenVar, choice == Cfgmgr32::StandIn ? L"stand-in" : L"Wine's own");
    if (!CreateProcessW(szSelf, &strCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    {
        printf("cannot run the tests again: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Stays 1, a failure, if the exit code cannot be read.
    DWORD dwStatus = 1;
    GetExitCodeProcess(pi.hProcess, &dwStatus);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(dwStatus);
}
}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing runs no test, so it needs neither the probe nor a second process.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    WCHAR szChosen[32] = {};
    if (GetEnvironmentVariableW(kChosenVar, szChosen, 32) == 0)
    {
        std::string strReport;
        const Cfgmgr32 choice = ChooseCfgmgr32(&strReport);
        printf("%s", strReport.c_str());
        if (!SetCfgmgr32LoadOrder(L"real_hid_tests.exe", choice))
        {
            printf("cannot set Wine's load order for cfgmgr32\n");
            return 1;
        }
        return RunAgain(choice);
    }
    // hidapi loads cfgmgr32 during hid_init and frees it in hid_exit, so the path has to be read
    // between the two.
    if (hid_init() != 0)
    {
        printf("hid_init failed: %ls\n", hid_error(nullptr));
        return 1;
    }
    const std::wstring strLoaded = LoadedCfgmgr32Path();
    printf("cfgmgr32 (%ls): %ls\n", szChosen, strLoaded.c_str());
    const bool bStandIn = _wcsicmp(strLoaded.c_str(), StandInCfgmgr32Path().c_str()) == 0;
    if (bStandIn != (wcscmp(szChosen, L"stand-in") == 0))
    {
        printf("that is not the cfgmgr32 chosen\n");
        return 1;
    }
    hid_exit();
    // Comes after the check above, so the calls made there are not in the tests' counts.
    if (!CountHidapiCalls())
    {
        printf("cannot count hidapi.dll's calls: it is not loaded or lacks an import\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
