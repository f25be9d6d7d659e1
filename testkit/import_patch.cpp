#include "import_patch.h"

#include <cstring>

namespace
{
bool Patch(void** ppSlot, void* pValue)
{
    DWORD dwOld = 0;
    if (!VirtualProtect(ppSlot, sizeof(void*), PAGE_READWRITE, &dwOld))
        return false;
    *ppSlot = pValue;
    VirtualProtect(ppSlot, sizeof(void*), dwOld, &dwOld);
    return true;
}
}  // namespace

size_t PatchImports(HMODULE hModule, const char* pszLibrary, ImportPatch* pPatches, size_t nCount)
{
    auto* pBase = reinterpret_cast<BYTE*>(hModule);
    if (pBase == nullptr)
        return 0;
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return 0;

    size_t nPatched = 0;
    for (auto* pImport = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pImport->Name != 0; ++pImport)
    {
        if (lstrcmpiA(reinterpret_cast<const char*>(pBase + pImport->Name), pszLibrary) != 0)
            continue;
        // The names stay in the lookup table; the loader filled the address table.
        auto* pName = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pImport->OriginalFirstThunk);
        auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pImport->FirstThunk);
        for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot)
        {
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal))
                continue;
            const auto* pByName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            for (size_t i = 0; i < nCount; ++i)
            {
                if (strcmp(reinterpret_cast<const char*>(pByName->Name), pPatches[i].pszName) != 0)
                    continue;
                void* pBefore = reinterpret_cast<void*>(pSlot->u1.Function);
                if (Patch(reinterpret_cast<void**>(&pSlot->u1.Function), pPatches[i].pTarget))
                {
                    pPatches[i].pOriginal = pBefore;
                    ++nPatched;
                }
            }
        }
    }
    return nPatched;
}
