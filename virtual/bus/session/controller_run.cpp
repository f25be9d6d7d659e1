#include "controller_run.h"

#include <cwchar>

bool OpenControllerRun(const std::wstring& strLog, const std::wstring& strScript, ControllerRun* pRun,
                       std::string* pstrFailure)
{
    *pRun = ControllerRun();
    static int s_nRun = 0;
    WCHAR szSection[128] = {};
    _snwprintf(szSection, 127, L"%ls.%lu.%d", QUIVEX_CONTROLLER_SECTION_DEFAULT,
               static_cast<unsigned long>(GetCurrentProcessId()), ++s_nRun);
    HANDLE hSection =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ControllerSection), szSection);
    if (hSection == nullptr)
    {
        *pstrFailure = "cannot make the controller's section: error " + std::to_string(GetLastError());
        return false;
    }
    void* pView = MapViewOfFile(hSection, FILE_MAP_READ, 0, 0, sizeof(ControllerSection));
    if (pView == nullptr)
    {
        *pstrFailure = "cannot map the controller's section: error " + std::to_string(GetLastError());
        CloseHandle(hSection);
        return false;
    }
    DeleteFileW(strLog.c_str());
    pRun->hSection = hSection;
    pRun->pSection = static_cast<const ControllerSection*>(pView);
    pRun->strLog = strLog;
    pRun->environment = {
        {kControllerSectionVar, szSection},
        {kVirtualLogVar, strLog},
        {kVirtualScriptVar, strScript},
    };
    return true;
}

void CloseControllerRun(ControllerRun* pRun)
{
    if (pRun->pSection != nullptr)
        UnmapViewOfFile(pRun->pSection);
    if (pRun->hSection != nullptr)
        CloseHandle(pRun->hSection);
    *pRun = ControllerRun();
}
