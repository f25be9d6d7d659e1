#include "session_player.h"

#include <windows.h>

#include <cmath>

#include "controller_environment.h"
#include "log_writer.h"

namespace session
{
namespace
{
struct PlayerContext
{
    Side side;
    ApplyEvent pfnApply;
    Script script;
    size_t nNext;  // the first event the player thread plays
};

bool ReadWholeFile(const std::wstring& strPath, std::string* pstrText)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER liSize = {};
    bool bOk = GetFileSizeEx(hFile, &liSize) && liSize.QuadPart < 64LL * 1024 * 1024;
    if (bOk)
    {
        pstrText->resize(static_cast<size_t>(liSize.QuadPart));
        DWORD dwRead = 0;
        bOk = liSize.QuadPart == 0 ||
              (ReadFile(hFile, &(*pstrText)[0], static_cast<DWORD>(liSize.QuadPart), &dwRead, nullptr) &&
               dwRead == liSize.QuadPart);
    }
    CloseHandle(hFile);
    return bOk;
}

bool IsOnSide(EventKind kind, Side side)
{
    const bool bPad = kind == EventKind::PadConnect || kind == EventKind::PadState || kind == EventKind::PadLeave;
    return bPad == (side == Side::XInput);
}

// Sleeps until dAtMs on the program's clock; a time already past returns
// at once, so a module loaded late catches up in order.
void WaitUntil(double dAtMs)
{
    for (;;)
    {
        const double dLeft = dAtMs - MsSinceProcessStart();
        if (dLeft <= 0)
            return;
        Sleep(static_cast<DWORD>(std::ceil(dLeft)));
    }
}

DWORD WINAPI PlayerProc(LPVOID pParam)
{
    PlayerContext* pCtx = static_cast<PlayerContext*>(pParam);
    double dDelayMs = 0;
    for (size_t i = pCtx->nNext; i < pCtx->script.events.size(); ++i)
    {
        const Event& event = pCtx->script.events[i];
        if (!IsOnSide(event.kind, pCtx->side))
            continue;
        WaitUntil(event.dAtMs + dDelayMs);
        pCtx->pfnApply(event);
        if (IsAwait(event.kind))
            dDelayMs = MsSinceProcessStart() - event.dAtMs;
    }
    delete pCtx;
    return 0;
}
}  // namespace

bool LoadScript(const std::wstring& strPath, Script* pScript, std::string* pstrError)
{
    std::string strText;
    if (!ReadWholeFile(strPath, &strText))
    {
        *pstrError = Utf8(strPath.c_str()) + ": cannot be read";
        return false;
    }
    return ParseScript(strText, Utf8(strPath.c_str()), pScript, pstrError);
}

bool StartPlayer(Side side, ApplyEvent pfnApply)
{
    WCHAR szPath[MAX_PATH] = {};
    const DWORD dwLen = GetEnvironmentVariableW(kVirtualScriptVar, szPath, MAX_PATH);
    if (dwLen == 0 || dwLen >= MAX_PATH)
        return false;
    PlayerContext* pCtx = new PlayerContext{side, pfnApply, Script(), 0};
    std::string strError;
    if (!LoadScript(szPath, &pCtx->script, &strError))
    {
        LogLine("script", "error=" + strError);
        delete pCtx;
        return true;
    }
    // What the script sets up at time 0 is in place before the program's
    // first call, so that a program that looks only once (the check tool)
    // finds it. Up to the first wait: nothing may block while loading.
    std::vector<Event>& events = pCtx->script.events;
    while (pCtx->nNext < events.size() && events[pCtx->nNext].dAtMs == 0 &&
           !IsAwait(events[pCtx->nNext].kind))
    {
        if (IsOnSide(events[pCtx->nNext].kind, side))
            pfnApply(events[pCtx->nNext]);
        ++pCtx->nNext;
    }
    // Runs once the loader lets go; nothing waits for it, and it ends by
    // itself after the last event.
    HANDLE hThread = CreateThread(nullptr, 0, PlayerProc, pCtx, 0, nullptr);
    if (hThread == nullptr)
    {
        delete pCtx;
        return false;
    }
    CloseHandle(hThread);
    return true;
}
}  // namespace session
