#include "hid_stack.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <cstdio>

#include "hidapi_calls.h"
#include "program_launcher.h"
#include "stage_folder.h"

namespace
{
const DWORD kProbeTimeoutMs = 120000;
const wchar_t kProbeName[] = L"hid_stack_probe.exe";

// Runs the probe; its first line and its status go to the report.
bool ProbeLists(std::string* pstrReport)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
    {
        *pstrReport += "no pipe for the probe\n";
        return false;
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    const std::wstring strProbe = BuildPath(QUIVEX_HID_STACK_PROBE_PATH);
    std::wstring strCommandLine = L"\"" + strProbe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi = {};
    const BOOL bStarted =
        CreateProcessW(strProbe.c_str(), &strCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    const DWORD dwStartError = GetLastError();
    CloseHandle(hWrite);
    if (!bStarted)
    {
        CloseHandle(hRead);
        *pstrReport += "cannot start the probe: error " + std::to_string(dwStartError) + "\n";
        return false;
    }

    const std::string strOutput = ReadToEnd(hRead);
    CloseHandle(hRead);
    DWORD dwStatus = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, kProbeTimeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    else
        GetExitCodeProcess(pi.hProcess, &dwStatus);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // A Wine whose list call is a stub may end the probe with no output.
    char szStatus[32];
    snprintf(szStatus, sizeof(szStatus), "status 0x%lx", static_cast<unsigned long>(dwStatus));
    *pstrReport += "hidapi over Wine's own cfgmgr32: " +
                   (strOutput.empty() ? std::string("(no output)") : strOutput.substr(0, strOutput.find_first_of("\r\n"))) +
                   ", " + szStatus + "\n";
    return dwStatus == 0;
}
}  // namespace

bool SetCfgmgr32LoadOrder(const wchar_t* pszExe, Cfgmgr32 choice)
{
    return SetDllLoadOrder(pszExe, L"cfgmgr32", choice == Cfgmgr32::StandIn ? L"native,builtin" : L"builtin");
}

Cfgmgr32 ChooseCfgmgr32(std::string* pstrReport)
{
    // Wine's own, even should a stand-in lie where the probe would find it.
    SetCfgmgr32LoadOrder(kProbeName, Cfgmgr32::WineOwn);
    return ProbeLists(pstrReport) ? Cfgmgr32::WineOwn : Cfgmgr32::StandIn;
}

std::wstring StandInCfgmgr32Path()
{
    return BuildPath(QUIVEX_STAND_IN_CFGMGR32_PATH);
}

std::wstring LoadedCfgmgr32Path()
{
    HMODULE hModule = GetModuleHandleW(L"cfgmgr32.dll");
    WCHAR szPath[MAX_PATH] = {};
    if (hModule == nullptr || GetModuleFileNameW(hModule, szPath, MAX_PATH) == 0)
        return std::wstring();
    return szPath;
}

namespace
{
const wchar_t kChosenVar[] = L"QUIVEX_CFGMGR32_CHOSEN";

int RunSelfAgain()
{
    WCHAR szSelf[MAX_PATH] = {};
    const DWORD dwLength = GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return 1;
    std::wstring strCommandLine = GetCommandLineW();
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {si.hStdOutput, si.hStdError})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi = {};
    fflush(stdout);
    if (!CreateProcessW(szSelf, &strCommandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    {
        printf("cannot run the tests again: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD dwStatus = 1;
    GetExitCodeProcess(pi.hProcess, &dwStatus);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(dwStatus);
}
}  // namespace

bool RunAgainUnderChosenCfgmgr32(const wchar_t* pszExe, int* pnStatus, std::wstring* pstrChosen)
{
    WCHAR szChosen[32] = {};
    if (GetEnvironmentVariableW(kChosenVar, szChosen, 32) != 0)
    {
        *pstrChosen = szChosen;
        return false;
    }
    std::string strReport;
    const Cfgmgr32 choice = ChooseCfgmgr32(&strReport);
    printf("%s", strReport.c_str());
    if (!SetCfgmgr32LoadOrder(pszExe, choice))
    {
        printf("cannot set Wine's load order for cfgmgr32\n");
        *pnStatus = 1;
        return true;
    }
    SetEnvironmentVariableW(kChosenVar, choice == Cfgmgr32::StandIn ? L"stand-in" : L"Wine's own");
    // The entry stays: runs side by side set the same one, and one that
    // took it away at its end would take it from under another's start.
    *pnStatus = RunSelfAgain();
    return true;
}

int RunTestsOverHidStack(int argc, char** argv, const HidStackTests& tests)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    int nStatus = 0;
    std::wstring strChosen;
    if (RunAgainUnderChosenCfgmgr32(tests.pszExe, &nStatus, &strChosen))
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
        hid_exit();
        return 1;
    }
    if (tests.bCountHidapiCalls && !CountHidapiCalls())
    {
        printf("cannot count hidapi.dll's calls: it is not loaded or lacks an import\n");
        hid_exit();
        return 1;
    }
    if (!tests.bHidapiOpenThroughout)
        hid_exit();
    nStatus = RUN_ALL_TESTS();
    if (tests.bHidapiOpenThroughout)
        hid_exit();
    return nStatus;
}
