// Runs the release's own Quivex.exe and hidapi.dll from a folder of its own,
// on the virtual controller beneath Wine's HID stack, with the virtual XInput
// in the system folder, and drives it through its windows from outside, as a
// user would. On a machine that runs no 32-bit code, the 64-bit test build
// and the 64-bit build of the same hidapi stand in for the release's files,
// and ctest names every test of this program so (tests/CMakeLists.txt).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"
#include "stage_folder.h"
#include "test_folder_name.h"

const DWORD kWaitMs = kProgramWaitMs;

const UINT kIdAboutCommand = 0x0010;
const wchar_t kAboutCaption[] = L"About Quivex";

// What the log shows of the program's use of the controller beneath the
// stack, each seen for real: the opens and closes of the device as the
// observing cfgmgr32 notes hidapi's handles, each open checked from outside
// to be the controller's; the library's shutdown as hidapi frees that
// cfgmgr32; the writes as the driver receives them. What cannot be seen
// from there (a read pending, I/O on a closed handle, a close during I/O)
// is for the engine's tests over the fakes to judge.
struct DeviceUse
{
    int nOpenAttempts = 0;  // the device opened, or a look that found no controller
    int nOpens = 0;
    int nCloses = 0;
    int nExits = 0;
    int nWrites = 0;            // vibration reports the driver received
    int nReportsDelivered = 0;  // input reports sent while the program held the device open
};

std::ostream& operator<<(std::ostream& os, const DeviceUse& u);


class QuivexWindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Before Launch(): the session the virtual controller plays (without
    // one it is plugged in from the start and sends nothing).
    void UseScript(const char* pszScript) { m_strScript = pszScript; }
    // The script's pads beneath the stack too, found by the program through
    // Wine's own XInput (the virtual XInput only logs the calls).
    void UsePadsThroughWine() { m_bPadsThroughWine = true; }
    // Before Launch(): a file copied beside the program under this name.
    void Plant(const char* pszSource, const wchar_t* pszName) { m_planted.push_back({pszSource, pszName}); }
    // Before Launch(): Wine's load order for one DLL of the program
    // (L"hid", L"native,builtin").
    void UseDllLoadOrder(const wchar_t* pszDll, const wchar_t* pszOrder) { m_dllLoadOrder.push_back({pszDll, pszOrder}); }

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

    // The program's use of the controller so far, counted from the log.
    DeviceUse View() const;

    // The log so far, line by line.
    std::vector<LogEntry> ReadLog() const;
    // Waits until some line of the log satisfies pred.
    template <class Pred>
    bool WaitForLog(Pred pred, DWORD dwTimeoutMs = kWaitMs) const
    {
        return WaitUntil(
            [&] {
                for (const LogEntry& entry : ReadLog())
                    if (pred(entry))
                        return true;
                return false;
            },
            dwTimeoutMs);
    }
    template <class Pred>
    bool WaitForView(Pred pred, DWORD dwTimeoutMs = kWaitMs) const
    {
        return WaitUntil([&] { return pred(View()); }, dwTimeoutMs);
    }

    std::wstring ControlText(int nId) const { return WindowText(GetDlgItem(m_hMain, nId)); }

    // The button's click as its dialog receives it: returns once handled.
    bool Click(int nId) const;

    // Sends from a thread of the test's own, for a handler that runs a
    // modal loop and so does not return while its box is up; handled once
    // the program's handler has returned.
    void SendFromThread(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    bool WasSendFromThreadHandled() const;

    // Beneath the stack: until the session has played its last event,
    // without reading the log (which a long session makes large).
    bool WaitForSessionOver(DWORD dwTimeoutMs) const;
    // Quivex's on-CPU time so far, in nanoseconds; false where the kernel's
    // figures cannot be read.
    bool ReadProgramCpuNs(long long* pllCpuNs) const;

    bool IsRunning() const;
    bool WaitForExit(DWORD* pdwExitCode) const;

    HWND m_hMain = nullptr;
    // Before the references into it.
    ProgramRun m_run;
    LaunchedProgram& m_program = m_run.Program();
    PROCESS_INFORMATION& m_pi = m_program.pi;

private:
    std::string m_strScript;
    bool m_bPadsThroughWine = false;
    std::vector<StagedFile> m_planted;
    std::vector<std::pair<std::wstring, std::wstring>> m_dllLoadOrder;
    StageFolder m_stage;
    HANDLE m_hTakenName = nullptr;
    HANDLE m_hSender = nullptr;
    // View() counts the log as it grows: how far it has read (a line not
    // yet whole waits in m_logSoFar), and what the lines added up to.
    mutable long long m_llLogRead = 0;
    mutable ParsedLog m_logSoFar;
    mutable DeviceUse m_logCounts;
};
