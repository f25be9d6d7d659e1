#include "hid_stack.h"

#include <cstdio>
#include <cwchar>

namespace
{
const DWORD kProbeTimeoutMs = 120000;
const wchar_t kLoadOrderVar[] = L"WINEDLLOVERRIDES";

// A path as the build gave it: under Wine a Unix path is reached through Z:.
std::wstring BuildPath(const char* pszPath)
{
    std::wstring strPath;
    for (const char* p = pszPath; *p != '\0'; ++p)
        strPath.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    if (!strPath.empty() && strPath[0] == L'\\')
        strPath = L"Z:" + strPath;
    return strPath;
}

bool StartsWithName(const wchar_t* pszEntry, const wchar_t* pszName)
{
    const size_t nName = wcslen(pszName);
    return _wcsnicmp(pszEntry, pszName, nName) == 0 && pszEntry[nName] == L'=';
}

// Runs the probe with this load order; its output and status go to the report.
bool ProbeLists(const wchar_t* pszOverride, std::string* pstrReport)
{
    std::string strLine = "cfgmgr32 load order ";
    for (const wchar_t* p = pszOverride; *p != L'\0'; ++p)
        strLine.push_back(static_cast<char>(*p));
    strLine += ": ";

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &sa, 0))
    {
        *pstrReport += strLine + "no pipe for the probe\n";
        return false;
    }
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    std::vector<wchar_t> environment = EnvironmentWithOverride(pszOverride);
    const std::wstring strProbe = BuildPath(QUIVEX_HID_STACK_PROBE_PATH);
    std::wstring strCommandLine = L"\"" + strProbe + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = hWrite;
    si.hStdError = hWrite;
    PROCESS_INFORMATION pi = {};
    const BOOL bStarted = CreateProcessW(strProbe.c_str(), &strCommandLine[0], nullptr, nullptr, TRUE,
                                         CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &si, &pi);
    const DWORD dwStartError = GetLastError();
    CloseHandle(hWrite);
    if (!bStarted)
    {
        CloseHandle(hRead);
        *pstrReport += strLine + "cannot start the probe: error " + std::to_string(dwStartError) + "\n";
        return false;
    }

    std::string strOutput;
    char buffer[512];
    DWORD dwRead = 0;
    while (ReadFile(hRead, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0)
        strOutput.append(buffer, dwRead);
    CloseHandle(hRead);
    DWORD dwStatus = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, kProbeTimeoutMs) != WAIT_OBJECT_0)
        TerminateProcess(pi.hProcess, 1);
    else
        GetExitCodeProcess(pi.hProcess, &dwStatus);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // The probe's first line says what it found; a crash may leave none.
    const size_t nEnd = strOutput.find_first_of("\r\n");
    char szStatus[32];
    snprintf(szStatus, sizeof(szStatus), "status 0x%lx", static_cast<unsigned long>(dwStatus));
    *pstrReport += strLine + (strOutput.empty() ? std::string("(no output)") : strOutput.substr(0, nEnd)) + ", " +
                   szStatus + "\n";
    return dwStatus == 0;
}
}  // namespace

std::vector<wchar_t> EnvironmentWithOverride(const wchar_t* pszOverride, const wchar_t* pszName, const wchar_t* pszValue)
{
    std::vector<wchar_t> block;
    std::wstring strLoadOrder = std::wstring(kLoadOrderVar) + L"=";
    wchar_t* pszEnvironment = GetEnvironmentStringsW();
    for (const wchar_t* pszEntry = pszEnvironment; *pszEntry != L'\0'; pszEntry += wcslen(pszEntry) + 1)
    {
        if (StartsWithName(pszEntry, kLoadOrderVar))
        {
            strLoadOrder = pszEntry;
            continue;
        }
        if (pszName != nullptr && StartsWithName(pszEntry, pszName))
            continue;
        block.insert(block.end(), pszEntry, pszEntry + wcslen(pszEntry) + 1);
    }
    FreeEnvironmentStringsW(pszEnvironment);
    // Later entries win, so the added one decides for its name.
    strLoadOrder += std::wstring(L";") + pszOverride;
    block.insert(block.end(), strLoadOrder.c_str(), strLoadOrder.c_str() + strLoadOrder.size() + 1);
    if (pszName != nullptr)
    {
        const std::wstring strEntry = std::wstring(pszName) + L"=" + pszValue;
        block.insert(block.end(), strEntry.c_str(), strEntry.c_str() + strEntry.size() + 1);
    }
    block.push_back(L'\0');
    return block;
}

const wchar_t* Cfgmgr32Override(Cfgmgr32 choice)
{
    return choice == Cfgmgr32::StandIn ? L"cfgmgr32=n,b" : L"cfgmgr32=b";
}

std::wstring StandInCfgmgr32Path()
{
    return BuildPath(QUIVEX_STAND_IN_CFGMGR32_PATH);
}

Cfgmgr32 ChooseCfgmgr32(std::string* pstrReport)
{
    if (ProbeLists(Cfgmgr32Override(Cfgmgr32::WineOwn), pstrReport))
        return Cfgmgr32::WineOwn;
    if (ProbeLists(Cfgmgr32Override(Cfgmgr32::StandIn), pstrReport))
        return Cfgmgr32::StandIn;
    return Cfgmgr32::Neither;
}
