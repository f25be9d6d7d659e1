#include "console.h"

namespace
{
HANDLE s_hStopEvent = nullptr;
// Set once every motor is off or the recording is written.
HANDLE s_hDoneEvent = nullptr;
bool s_bCatchingCtrlC = false;

// Closing the console ends the process as soon as the handler returns (or
// after about five seconds): it waits for the motors to go off first.
const DWORD kCloseGraceMs = 4000;

BOOL WINAPI OnConsoleCtrl(DWORD dwCtrlType)
{
    SetEvent(s_hStopEvent);
    if (dwCtrlType != CTRL_C_EVENT && dwCtrlType != CTRL_BREAK_EVENT)
        WaitForSingleObject(s_hDoneEvent, kCloseGraceMs);
    return TRUE;
}
}  // namespace

void WriteText(DWORD dwStdHandle, const std::wstring& strText)
{
    HANDLE hOut = GetStdHandle(dwStdHandle);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE)
        return;
    DWORD dwMode = 0;
    DWORD dwWritten = 0;
    if (GetConsoleMode(hOut, &dwMode))
    {
        WriteConsoleW(hOut, strText.c_str(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
        return;
    }
    std::wstring strCrLf;
    for (wchar_t ch : strText)
    {
        if (ch == L'\n')
            strCrLf += L'\r';
        strCrLf += ch;
    }
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strCrLf.c_str(), static_cast<int>(strCrLf.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string strUtf8(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, strCrLf.c_str(), static_cast<int>(strCrLf.size()), &strUtf8[0], nBytes, nullptr,
                        nullptr);
    WriteFile(hOut, strUtf8.data(), static_cast<DWORD>(strUtf8.size()), &dwWritten, nullptr);
}

void Say(const std::wstring& strLine)
{
    WriteText(STD_OUTPUT_HANDLE, strLine + L"\n");
}

void SayAll(const std::vector<std::wstring>& lines)
{
    for (const std::wstring& strLine : lines)
        Say(strLine);
}

void Complain(const std::wstring& strLine)
{
    WriteText(STD_ERROR_HANDLE, L"QuivexCheck: " + strLine + L"\n");
}

void ComplainInternal(const std::wstring& strFailure)
{
    Complain(L"internal failure, not the controller's: " + strFailure);
}

std::wstring SystemMessage(DWORD dwError)
{
    wchar_t szText[256] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, szText, 256,
                       nullptr) == 0)
        return L"error " + std::to_wstring(dwError);
    return WithoutClosingStop(szText);
}

std::wstring WithoutClosingStop(std::wstring str)
{
    while (!str.empty() && (str.back() == L'\n' || str.back() == L'\r' || str.back() == L' ' || str.back() == L'.'))
        str.pop_back();
    return str;
}

bool BeginStopHandling(bool bCatchCtrlC, std::wstring* pstrFailure)
{
    s_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s_hStopEvent == nullptr)
    {
        *pstrFailure = L"cannot create an event: " + SystemMessage(GetLastError());
        return false;
    }
    s_hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s_hDoneEvent == nullptr)
    {
        *pstrFailure = L"cannot create an event: " + SystemMessage(GetLastError());
        CloseHandle(s_hStopEvent);
        s_hStopEvent = nullptr;
        return false;
    }
    // Without the handler, Ctrl+C would end a rumble with its motors on.
    if (bCatchCtrlC && !SetConsoleCtrlHandler(OnConsoleCtrl, TRUE))
    {
        *pstrFailure = L"cannot catch Ctrl+C: " + SystemMessage(GetLastError());
        CloseHandle(s_hDoneEvent);
        CloseHandle(s_hStopEvent);
        s_hDoneEvent = nullptr;
        s_hStopEvent = nullptr;
        return false;
    }
    s_bCatchingCtrlC = bCatchCtrlC;
    return true;
}

void EndStopHandling()
{
    // The handler goes first: it uses both events.
    if (s_bCatchingCtrlC)
        SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
    s_bCatchingCtrlC = false;
    CloseHandle(s_hDoneEvent);
    CloseHandle(s_hStopEvent);
    s_hDoneEvent = nullptr;
    s_hStopEvent = nullptr;
}

HANDLE StopEvent()
{
    return s_hStopEvent;
}

bool IsStopped()
{
    return WaitForSingleObject(s_hStopEvent, 0) == WAIT_OBJECT_0;
}

void MarkDone()
{
    SetEvent(s_hDoneEvent);
}
