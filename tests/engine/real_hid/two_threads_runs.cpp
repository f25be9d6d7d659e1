// Runs two_threads_probe.exe several times, each run a process of its own,
// from a stage folder beside the hidapi.dll under test, over the stand-in
// cfgmgr32.dll that the Wine runner puts in the system folder of either
// bitness (the probe alone takes it, through its own load order), under the
// heap checks of heap_checks.h, and says how each run ended. A crash in one
// run is that run's failure, with its exception code; the next run starts
// afresh.
//
//   two_threads_runs RUNS SECONDS PROBE HIDAPI STAGE_ROOT
//
// HIDAPI is a hidapi.dll of the build, or the folder of the unpacked
// release, whose hidapi.dll is staged and checked against its SHA256SUMS.
// Exit status: 0 every run ended well; 1 a run did not, or nothing could be
// staged or started; 2 a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "heap_checks.h"
#include "program_launcher.h"
#include "stage_folder.h"

namespace
{
const wchar_t kProbeExe[] = L"two_threads_probe.exe";
const wchar_t kHidapiDll[] = L"hidapi.dll";
const wchar_t kOutputFile[] = L"probe.out";
const wchar_t kErrorFile[] = L"probe.err";

const unsigned long kMaxRuns = 100;
const unsigned long kMaxSeconds = 600;
// Beyond the run's own seconds: Wine's start, the probe's own bound on its
// threads' end (30 s) and a crash report, on a slow machine.
const DWORD kRunSlackMs = 120000;

const int kStatusWell = 0;
const int kStatusFailed = 1;
const int kStatusUsage = 2;

bool ParseCount(const char* psz, unsigned long nMax, unsigned long* pn)
{
    char* pszEnd = nullptr;
    *pn = strtoul(psz, &pszEnd, 10);
    return psz[0] >= '0' && psz[0] <= '9' && *pszEnd == '\0' && *pn >= 1 && *pn <= nMax;
}

bool IsFolder(const char* pszPath)
{
    const DWORD dwAttributes = GetFileAttributesW(BuildPath(pszPath).c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What a run's exit status says.
std::string Outcome(DWORD dwStatus, double dSeconds)
{
    char szText[160];
    if (dwStatus == 0)
        snprintf(szText, sizeof(szText), "well (status 0, %.1f s)", dSeconds);
    else if (dwStatus >= 0xC0000000UL)
        snprintf(szText, sizeof(szText), "CRASHED: exception 0x%08lX after %.1f s", static_cast<unsigned long>(dwStatus),
                 dSeconds);
    else
        snprintf(szText, sizeof(szText), "FAILED: status %lu after %.1f s", static_cast<unsigned long>(dwStatus),
                 dSeconds);
    return szText;
}

// What the probe printed, and of a crash report by Wine's debugger what
// tells the crash: its lists of modules and of every Wine process's threads
// are left out.
void PrintOutput(const std::wstring& strPath)
{
    const std::string strText = ReadWholeFile(strPath);
    size_t nLine = 0;
    while (nLine < strText.size())
    {
        size_t nEnd = strText.find('\n', nLine);
        nEnd = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        std::string strLine = strText.substr(nLine, nEnd - nLine);
        nLine = nEnd;
        if (strLine.compare(0, 8, "Modules:") == 0)
        {
            printf("(the rest of the crash report left out)\n");
            return;
        }
        while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r'))
            strLine.pop_back();
        printf("%s\n", strLine.c_str());
    }
}

std::wstring ProbeOptionsKey()
{
    return std::wstring(kImageOptionsKey) + kProbeExe;
}

bool SetProbeHeapChecks()
{
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, ProbeOptionsKey().c_str(), L"GlobalFlag", REG_DWORD, &kHeapChecks,
                           sizeof(kHeapChecks)) == ERROR_SUCCESS;
}

void ClearProbeHeapChecks()
{
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, ProbeOptionsKey().c_str());
}

// One run; false when it did not end well, with its outcome printed either way.
bool Run(const StageFolder& stage, unsigned long nRun, unsigned long nRuns, unsigned long nSeconds)
{
    printf("run %lu of %lu:\n", nRun, nRuns);
    fflush(stdout);
    LaunchOptions options;
    options.strArguments = std::to_wstring(nSeconds) + L" --heap-checks";
    options.strOutputFile = stage.PathOf(kOutputFile);
    options.strErrorFile = stage.PathOf(kErrorFile);
    // Wine 8.0's own cfgmgr32 cannot list devices for hidapi.
    options.dllLoadOrder = {{L"cfgmgr32", L"native,builtin"}};
    LaunchedProgram program;
    std::string strFailure;
    const ULONGLONG ullStart = GetTickCount64();
    if (!LaunchProgram(stage.PathOf(kProbeExe), stage.Folder(), &program, &strFailure, options))
    {
        printf("run %lu of %lu: FAILED: %s\n", nRun, nRuns, strFailure.c_str());
        return false;
    }
    DWORD dwStatus = 0;
    const bool bEnded = WaitForProgramExit(program, nSeconds * 1000 + kRunSlackMs, &dwStatus, &strFailure);
    const double dSeconds = static_cast<double>(GetTickCount64() - ullStart) / 1000.0;
    std::string strStall;
    const bool bReleased = ReleaseProgram(&program, &strStall);
    PrintOutput(stage.PathOf(kOutputFile));
    PrintOutput(stage.PathOf(kErrorFile));
    if (!bEnded || !bReleased)
    {
        printf("run %lu of %lu: FAILED: %s%s%s\n", nRun, nRuns, strFailure.c_str(), strStall.empty() ? "" : "; ",
               strStall.c_str());
        return false;
    }
    printf("run %lu of %lu: %s\n", nRun, nRuns, Outcome(dwStatus, dSeconds).c_str());
    return dwStatus == 0;
}
}  // namespace

int main(int argc, char** argv)
{
    unsigned long nRuns = 0;
    unsigned long nSeconds = 0;
    if (argc != 6 || !ParseCount(argv[1], kMaxRuns, &nRuns) || !ParseCount(argv[2], kMaxSeconds, &nSeconds))
    {
        printf("usage: two_threads_runs RUNS SECONDS PROBE HIDAPI STAGE_ROOT (RUNS 1 to %lu, SECONDS 1 to %lu; "
               "HIDAPI a hidapi.dll or the unpacked release's folder)\n",
               kMaxRuns, kMaxSeconds);
        return kStatusUsage;
    }
    const char* pszProbe = argv[3];
    const char* pszHidapi = argv[4];
    const bool bRelease = IsFolder(pszHidapi);

    StageFolder stage;
    std::string strFailure;
    std::string strSha256;
    const bool bStaged = stage.Create(argv[5], ProgramName(), &strFailure) &&
                         stage.Copy(pszProbe, kProbeExe, &strFailure) &&
                         (bRelease ? stage.CopyShipped(pszHidapi, kHidapiDll, &strFailure, &strSha256)
                                   : stage.Copy(pszHidapi, kHidapiDll, &strFailure));
    bool bAllWell = false;
    if (!bStaged)
        printf("two_threads_runs: %s\n", strFailure.c_str());
    else if (!SetProbeHeapChecks())
        printf("two_threads_runs: cannot set the heap checks in the probe's Image File Execution Options\n");
    else
    {
        printf("two_threads_runs: %lu runs of %lu s beside hidapi.dll %s (%s)\n", nRuns, nSeconds,
               bRelease ? strSha256.c_str() : Sha256Hex(ReadWholeFile(stage.PathOf(kHidapiDll))).c_str(),
               bRelease ? "the release's, checked against its SHA256SUMS" : pszHidapi);
        unsigned long nFailed = 0;
        for (unsigned long nRun = 1; nRun <= nRuns; ++nRun)
            if (!Run(stage, nRun, nRuns, nSeconds))
                ++nFailed;
        ClearProbeHeapChecks();
        printf("two_threads_runs: %lu of %lu runs ended well\n", nRuns - nFailed, nRuns);
        bAllWell = nFailed == 0;
    }
    std::string strStall;
    if (stage.IsCreated() && !stage.Remove(&strStall))
    {
        printf("two_threads_runs: %s\n", strStall.c_str());
        return kStatusFailed;
    }
    return bAllWell ? kStatusWell : kStatusFailed;
}
