// Pointing a module's imports of a system library at functions of our own,
// in memory only: the tests' way to watch a library they must not change
// (hidapi.dll) at its calls into the system. Test-only.
#pragma once

#include <windows.h>

struct ImportPatch
{
    const char* pszName;  // the imported function, "ReadFile"
    void* pTarget;        // what the module calls from now on
    void* pOriginal;      // filled with what it called before
};

// Patches every import named in patches[0..nCount) that hModule takes from
// pszLibrary ("kernel32.dll"); returns how many it patched. Patching again
// with the originals as targets undoes it.
size_t PatchImports(HMODULE hModule, const char* pszLibrary, ImportPatch* pPatches, size_t nCount);
