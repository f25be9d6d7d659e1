/*
 * Plays a parsed script against an EventTarget, logging the events as it goes. StartPlayer loads
 * the script, plays the events at time 0 on the calling thread through PlayTimeZero, then starts a
 * thread that runs PlayFrom over the rest. Both go through PlayEvent, which turns an event into a
 * log line and a call on the target. Times are on the program's clock, and the time an await uses
 * up is added to the events after it.
 */
#include "script_player.h"

#include <cmath>
#include <cstdio>

#include "controller_environment.h"
#include "virtual_bus_ioctl.h"
#include "log_writer.h"
#include "text_files.h"

namespace vcontrol
{
namespace
{
// Waits until dAtMs on the program's clock; false when hQuit is set first.
bool WaitForProgramTime(double dAtMs, HANDLE hQuit)
{
    // The clock is read again after each wait, so one that ends early is simply followed by
    // another. Rounding up keeps a remainder of 0.3 ms from becoming a zero wait that spins.
    for (;;)
    {
        const double dLeftMs = dAtMs - MsSinceProgramStart();
        // An event already due still looks at hQuit, so a player that has fallen behind can be
        // stopped between events.
        if (dLeftMs <= 0)
            return hQuit == nullptr || WaitForSingleObject(hQuit, 0) != WAIT_OBJECT_0;
        const DWORD dwWaitMs = static_cast<DWORD>(std::ceil(dLeftMs));
        if (hQuit == nullptr)
            Sleep(dwWaitMs);
        else if (WaitForSingleObject(hQuit, dwWaitMs) == WAIT_OBJECT_0)
            return false;
    }
}

// Allocated by StartPlayer and deleted by PlayerProc once the thread runs. The target is only
// borrowed and has to outlive the thread.
struct PlayerContext
{
    EventTarget* pTarget;
    Script script;
    size_t nNext;  // the first event the player thread plays
};

DWORD WINAPI PlayerProc(LPVOID pParam)
{
    PlayerContext* pCtx = static_cast<PlayerContext*>(pParam);
    PlayFrom(pCtx->script, pCtx->nNext, pCtx->pTarget, nullptr);
    delete pCtx;
    return 0;
}
}  // namespace

// The path also serves as the script's name in the parser's messages. On failure *pScript is left
// as it was.
bool LoadScript(const std::wstring& strPath, Script* pScript, std::string* pstrError)
{
    std::string strText;
    if (!ReadWholeFile(strPath, &strText))
    {
        *pstrError = Utf8(strPath) + ": cannot be read";
        return false;
    }
    return ParseScript(strText, Utf8(strPath), pScript, pstrError);
}

void PlayEvent(EventTarget* pTarget, const Event& event)
{
    const std::string strEvent = std::string("event=") + EventName(event.kind);
    switch (event.kind)
    {
    case EventKind::Plug:
    {
        // The shape is logged only when it differs from the expected one; a value without a name
        // is left out of the line but still passed to the target.
        const char* pszShape = event.nShape != QVB_SHAPE_EXPECTED ? ShapeName(event.nShape) : nullptr;
        LogLine("play", strEvent + ControllerField(event.nController) +
                            (pszShape != nullptr ? std::string("\tshape=") + pszShape : std::string()));
        pTarget->Plug(event.nController, event.nShape);
        break;
    }
    case EventKind::Unplug:
        LogLine("play", strEvent + ControllerField(event.nController));
        pTarget->Unplug(event.nController);
        break;
    case EventKind::FailRead:
        LogLine("play", strEvent);
        pTarget->FailRead();
        break;
    case EventKind::HoldWrites:
    case EventKind::ReleaseWrites:
        LogLine("play", strEvent);
        pTarget->HoldWrites(event.kind == EventKind::HoldWrites);
        break;
    case EventKind::Report:
    {
        // Logged before it goes: the program may read it and write before
        // this thread runs again, and its write must follow its read.
        const int nDev = pTarget->ReportReader();
        LogLine("play", strEvent + "\treport=" + HexBytes(event.report.data(), event.report.size()) +
                            (nDev != 0 ? "" : "\tdropped=1"));
        // Takes the same nDev that the log line was based on, so the line and the delivery speak
        // of the same reader.
        pTarget->Report(event.report, nDev);
        break;
    }
    case EventKind::AwaitOpen:
    case EventKind::AwaitWrite:
    {
        // An await is logged after the call, since its line carries the time waited and the
        // outcome.
        const double dStartMs = MsSinceProgramStart();
        const bool bDone = event.kind == EventKind::AwaitOpen ? pTarget->AwaitOpen() : pTarget->AwaitWrite();
        LogAwait(EventName(event.kind), MsSinceProgramStart() - dStartMs, bDone);
        break;
    }
    case EventKind::Measure:
        LogLine("play", strEvent);
        pTarget->Measure();
        break;
    // Only logged: PlayFrom does not stop here and goes on with events sorted after it.
    case EventKind::End:
        LogLine("play", strEvent);
        break;
    case EventKind::PadConnect:
        LogLine("play", strEvent + "\tpad=" + std::to_string(event.nPad) + "\tsubtype=" + std::to_string(event.bySubType));
        pTarget->PadConnect(event.nPad, event.bySubType);
        break;
    case EventKind::PadState:
        LogLine("play", strEvent + "\tpad=" + std::to_string(event.nPad) + "\t" + GamepadFields(event.byLeftTrigger, event.byRightTrigger, event.wButtons));
        pTarget->PadState(event);
        break;
    case EventKind::PadLeave:
        LogLine("play", strEvent + "\tpad=" + std::to_string(event.nPad));
        pTarget->PadLeave(event.nPad);
        break;
    }
}

// Relies on the script being in time order. It stops at the first await even if the target does
// not play that kind, and returns the index where PlayFrom must take over. With two reports, an
// await and a plug all at 0, it plays the reports and returns 2.
size_t PlayTimeZero(const Script& script, EventTarget* pTarget)
{
    size_t nNext = 0;
    while (nNext < script.events.size() && script.events[nNext].dAtMs == 0 && !IsAwait(script.events[nNext].kind))
    {
        if (pTarget->Plays(script.events[nNext].kind))
            PlayEvent(pTarget, script.events[nNext]);
        ++nNext;
    }
    return nNext;
}

bool PlayFrom(const Script& script, size_t nFirst, EventTarget* pTarget, HANDLE hQuit)
{
    double dDelayMs = 0;
    for (size_t i = nFirst; i < script.events.size(); ++i)
    {
        const Event& event = script.events[i];
        if (!pTarget->Plays(event.kind))
            continue;
        if (!WaitForProgramTime(event.dAtMs + dDelayMs, hQuit))
            return false;
        PlayEvent(pTarget, event);
        // Replaces the delay instead of adding to it, because the clock already contains the
        // earlier waits. An await due at 1000 that ends at 3500 gives 2500, so an event due at
        // 1200 plays at 3700.
        if (IsAwait(event.kind))
            dDelayMs = MsSinceProgramStart() - event.dAtMs;
    }
    return true;
}

// False when the variable is unset or its value does not fit the buffer, and when the thread
// cannot be created. A script that fails to load is logged and still gives true.
bool StartPlayer(EventTarget* pTarget)
{
    WCHAR szPath[MAX_PATH] = {};
    const DWORD dwLen = GetEnvironmentVariableW(kVirtualScriptVar, szPath, MAX_PATH);
    if (dwLen == 0 || dwLen >= MAX_PATH)
        return false;
    PlayerContext* pCtx = new PlayerContext{pTarget, Script(), 0};
    std::string strError;
    if (!LoadScript(szPath, &pCtx->script, &strError))
    {
        LogLine("script", "error=" + strError);
        delete pCtx;
        return true;
    }
    // Up to the first wait: nothing may block while the loader holds us.
    pCtx->nNext = PlayTimeZero(pCtx->script, pTarget);
    // Runs once the loader lets go; nothing waits for it, and it ends by
    // itself after the last event.
    HANDLE hThread = CreateThread(nullptr, 0, PlayerProc, pCtx, 0, nullptr);
    if (hThread == nullptr)
    {
        // Said in the log: nothing after time 0 will be played.
        LogLine("script", "error=the player cannot start: error " + std::to_string(GetLastError()));
        delete pCtx;
        return false;
    }
    // Gives up only the handle; the thread runs on and now owns pCtx.
    CloseHandle(hThread);
    return true;
}
}  // namespace vcontrol
