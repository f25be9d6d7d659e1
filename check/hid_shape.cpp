#include "hid_shape.h"

#include <windows.h>

#include <winternl.h>

#include <hidsdi.h>

#include <cwchar>
#include <vector>

#include "console.h"
#include "system_libraries.h"

namespace
{
typedef BOOLEAN(WINAPI* PFN_HIDD_GET_PREPARSED_DATA)(HANDLE, PHIDP_PREPARSED_DATA*);
typedef BOOLEAN(WINAPI* PFN_HIDD_FREE_PREPARSED_DATA)(PHIDP_PREPARSED_DATA);
typedef NTSTATUS(WINAPI* PFN_HIDP_GET_CAPS)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
typedef NTSTATUS(WINAPI* PFN_HIDP_GET_VALUE_CAPS)(HIDP_REPORT_TYPE, PHIDP_VALUE_CAPS, PUSHORT, PHIDP_PREPARSED_DATA);
typedef NTSTATUS(WINAPI* PFN_HIDP_GET_BUTTON_CAPS)(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS, PUSHORT,
                                                   PHIDP_PREPARSED_DATA);

struct HidParser
{
    PFN_HIDD_GET_PREPARSED_DATA pfnGetPreparsedData;
    PFN_HIDD_FREE_PREPARSED_DATA pfnFreePreparsedData;
    PFN_HIDP_GET_CAPS pfnGetCaps;
    PFN_HIDP_GET_VALUE_CAPS pfnGetValueCaps;
    PFN_HIDP_GET_BUTTON_CAPS pfnGetButtonCaps;
};

bool TakeParser(HMODULE hHid, HidParser* pParser)
{
    pParser->pfnGetPreparsedData =
        reinterpret_cast<PFN_HIDD_GET_PREPARSED_DATA>(GetProcAddress(hHid, "HidD_GetPreparsedData"));
    pParser->pfnFreePreparsedData =
        reinterpret_cast<PFN_HIDD_FREE_PREPARSED_DATA>(GetProcAddress(hHid, "HidD_FreePreparsedData"));
    pParser->pfnGetCaps = reinterpret_cast<PFN_HIDP_GET_CAPS>(GetProcAddress(hHid, "HidP_GetCaps"));
    pParser->pfnGetValueCaps = reinterpret_cast<PFN_HIDP_GET_VALUE_CAPS>(GetProcAddress(hHid, "HidP_GetValueCaps"));
    pParser->pfnGetButtonCaps =
        reinterpret_cast<PFN_HIDP_GET_BUTTON_CAPS>(GetProcAddress(hHid, "HidP_GetButtonCaps"));
    return pParser->pfnGetPreparsedData != nullptr && pParser->pfnFreePreparsedData != nullptr &&
           pParser->pfnGetCaps != nullptr && pParser->pfnGetValueCaps != nullptr &&
           pParser->pfnGetButtonCaps != nullptr;
}

// Whether any of the nCaps value or button capabilities of that kind of
// report sits in a report with an id: the parser gives each the id of its
// report.
template <class Caps, class PfnGetCaps>
bool AnyReportId(PfnGetCaps pfnGetCaps, PHIDP_PREPARSED_DATA pData, HIDP_REPORT_TYPE type, USHORT nCaps)
{
    if (nCaps == 0)
        return false;
    std::vector<Caps> caps(nCaps);
    USHORT nCount = nCaps;
    if (pfnGetCaps(type, caps.data(), &nCount, pData) != HIDP_STATUS_SUCCESS)
        return false;
    for (USHORT i = 0; i < nCount; ++i)
        if (caps[i].ReportID != 0)
            return true;
    return false;
}

bool CarriesReportIds(const HidParser& parser, PHIDP_PREPARSED_DATA pData, HIDP_REPORT_TYPE type,
                      USHORT nValueCaps, USHORT nButtonCaps)
{
    return AnyReportId<HIDP_VALUE_CAPS>(parser.pfnGetValueCaps, pData, type, nValueCaps) ||
           AnyReportId<HIDP_BUTTON_CAPS>(parser.pfnGetButtonCaps, pData, type, nButtonCaps);
}

bool ReadWithParser(const HidParser& parser, HANDLE hDevice, HidShape* pShape, std::wstring* pstrWhy)
{
    PHIDP_PREPARSED_DATA pData = nullptr;
    if (!parser.pfnGetPreparsedData(hDevice, &pData))
    {
        *pstrWhy = L"HidD_GetPreparsedData failed: " + SystemMessage(GetLastError());
        return false;
    }
    HIDP_CAPS caps = {};
    const NTSTATUS status = parser.pfnGetCaps(pData, &caps);
    const bool bRead = status == HIDP_STATUS_SUCCESS;
    if (bRead)
    {
        pShape->nInputLength = caps.InputReportByteLength;
        pShape->nOutputLength = caps.OutputReportByteLength;
        pShape->bInputIds =
            CarriesReportIds(parser, pData, HidP_Input, caps.NumberInputValueCaps, caps.NumberInputButtonCaps);
        pShape->bOutputIds =
            CarriesReportIds(parser, pData, HidP_Output, caps.NumberOutputValueCaps, caps.NumberOutputButtonCaps);
    }
    else
    {
        wchar_t szStatus[16] = {};
        swprintf(szStatus, 16, L"0x%08lX", static_cast<unsigned long>(status));
        *pstrWhy = std::wstring(L"HidP_GetCaps failed with status ") + szStatus;
    }
    parser.pfnFreePreparsedData(pData);
    return bRead;
}
}  // namespace

bool ReadHidShape(const char* pszPath, HidShape* pShape, std::wstring* pstrWhy)
{
    HMODULE hHid = LoadSystemLibrary(L"hid.dll");
    if (hHid == nullptr)
    {
        *pstrWhy = L"hid.dll does not load from the system folder";
        return false;
    }
    bool bRead = false;
    HidParser parser = {};
    if (!TakeParser(hHid, &parser))
        *pstrWhy = L"hid.dll lacks the parser's functions";
    else
    {
        HANDLE hDevice = CreateFileA(pszPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hDevice == INVALID_HANDLE_VALUE)
            *pstrWhy = L"the device does not open for its description: " + SystemMessage(GetLastError());
        else
        {
            bRead = ReadWithParser(parser, hDevice, pShape, pstrWhy);
            CloseHandle(hDevice);
        }
    }
    FreeLibrary(hHid);
    return bRead;
}
