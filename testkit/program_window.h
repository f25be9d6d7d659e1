// Finding a program's window from outside the program, as the window tests
// and the demo's launcher do.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

// The window's text, as the platform keeps it (no message to the window).
inline std::wstring WindowText(HWND hWnd)
{
    WCHAR szText[256] = {};
    GetWindowTextW(hWnd, szText, 256);
    return szText;
}

// A visible top-level window of the process with this class and caption,
// or null.
inline HWND FindProgramWindow(DWORD dwProcessId, const wchar_t* pszClass, const wchar_t* pszCaption)
{
    struct FindContext
    {
        DWORD dwProcessId;
        const wchar_t* pszClass;
        const wchar_t* pszCaption;
        HWND hFound;
    } ctx = {dwProcessId, pszClass, pszCaption, nullptr};
    EnumWindows(
        // CALLBACK: on 32-bit x86 a lambda is cdecl unless told otherwise.
        [](HWND hWnd, LPARAM lParam) CALLBACK -> BOOL {
            FindContext* pCtx = reinterpret_cast<FindContext*>(lParam);
            DWORD dwOwner = 0;
            GetWindowThreadProcessId(hWnd, &dwOwner);
            if (dwOwner != pCtx->dwProcessId || !IsWindowVisible(hWnd))
                return TRUE;
            WCHAR szClass[64] = {};
            GetClassNameW(hWnd, szClass, 64);
            if (wcscmp(szClass, pCtx->pszClass) != 0 || WindowText(hWnd) != pCtx->pszCaption)
                return TRUE;
            pCtx->hFound = hWnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.hFound;
}
