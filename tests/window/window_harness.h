// Runs the real Quivex.exe from a folder of its own, beside the virtual
// controller (hidapi.dll) and an XInput with no pads (xinput9_1_0.dll), and
// drives it through its windows from outside, as a user would.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "controller_section.h"

// Generous bounds: Wine on a shared two-core machine is slow and noisy.
const DWORD kWaitMs = 20000;

const int kIdStartStop = 1000;
const UINT kIdAboutCommand = 0x0010;
const wchar_t kMainCaption[] = L"XBOX ONE Quivex";
const wchar_t kAboutCaption[] = L"About Quivex";
const wchar_t kDialogClass[] = L"#32770";

std::ostream& operator<<(std::ostream& os, const ControllerView& v);

// The window's text, as the platform keeps it (no message to the window).
std::wstring WindowText(HWND hWnd);

// A button's click as its dialog receives it, queued behind whatever the
// program has not handled yet.
BOOL PostClick(HWND hDlg, int nId);

class QuivexWindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Stages a fresh folder and starts Quivex.exe from it.
    void Launch();
    // Launch(), then the main window up with the engine reading.
    void LaunchAndWaitForEngine();

    // Another object holds the name the program gives its wake event.
    void TakeEventName();

    // A visible top-level window of the program with this class and caption,
    // once it shows up; null when it did not, or the program ended first.
    HWND WaitForWindow(const wchar_t* pszClass, const wchar_t* pszCaption) const;
    HWND FindWindowOfProgram(const wchar_t* pszClass, const wchar_t* pszCaption) const;

    ControllerView View() const;
    template <class Pred>
    bool WaitForView(Pred pred, DWORD dwTimeoutMs = kWaitMs) const
    {
        return WaitUntil([&] { return pred(View()); }, dwTimeoutMs);
    }
    // Polls, since the program's state is only visible from outside.
    template <class Pred>
    static bool WaitUntil(Pred pred, DWORD dwTimeoutMs = kWaitMs)
    {
        const ULONGLONG ullDeadline = GetTickCount64() + dwTimeoutMs;
        while (!pred())
        {
            if (GetTickCount64() >= ullDeadline)
                return false;
            Sleep(10);
        }
        return true;
    }

    std::wstring ControlText(int nId) const { return WindowText(GetDlgItem(m_hMain, nId)); }

    // The button's click as its dialog receives it: returns once handled.
    bool Click(int nId) const;

    // Sends from a thread of the test's own, for a handler that runs a
    // modal loop and so does not return while its box is up; handled once
    // the program's handler has returned.
    void SendFromThread(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    bool WasSendFromThreadHandled() const;

    bool IsRunning() const;
    bool WaitForExit(DWORD* pdwExitCode) const;

    HWND m_hMain = nullptr;
    PROCESS_INFORMATION m_pi = {};

private:
    std::wstring m_strStage;
    HANDLE m_hJob = nullptr;
    HANDLE m_hSection = nullptr;
    ControllerSection* m_pSection = nullptr;
    HANDLE m_hTakenName = nullptr;
    HANDLE m_hSender = nullptr;
};
