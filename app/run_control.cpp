// The main window's run control: it sets up the engine's shared objects,
// starts and stops the reader worker, and tears everything down on EXIT.
// All of it runs on the window thread, the only writer of the run flag.
#include "main_dialog.h"

#include "engine.h"
#include "stop_request.h"

namespace
{
// The one step in which Stop differs from EXIT: the caption changes with
// the read's release, under the same lock.
void ShowStartCaption(void* pDialog)
{
    static_cast<CQuivexDlg*>(pDialog)->SetDlgItemText(IDC_START_STOP, _T("Start"));
}
}  // namespace

BOOL CQuivexDlg::SetUpEngine()
{
    g_hVibEvent = CreateEvent(nullptr, FALSE, FALSE, _T("VIB_EVENT1"));
    if (g_hVibEvent == nullptr)
    {
        g_hVibEvent = INVALID_HANDLE_VALUE;
        AfxMessageBox(_T("Create Event Failed!"));
        return FALSE;
    }
    InitializeCriticalSection(&g_csDevice);
    m_bEngineSetUp = true;

    // The run flag is clear here, so this starts the engine.
    ToggleEngine();
    return TRUE;
}

void CQuivexDlg::ToggleEngine()
{
    if (InterlockedCompareExchange(&g_nRunning, 1, 0) == 0)
    {
        EnterCriticalSection(&g_csDevice);
        SetDlgItemText(IDC_START_STOP, _T("Stop"));
        m_hReadThread = CreateThread(nullptr, 0, ReadThreadProc, nullptr, 0, &m_dwReadThreadId);
        if (m_hReadThread == nullptr)
        {
            m_hReadThread = INVALID_HANDLE_VALUE;
            // The flag stays set and the button reads "Stop": the next click
            // finds no reader to wait for and returns to Stopped.
            AfxMessageBox(_T("Create Thread Error!"));
        }
        LeaveCriticalSection(&g_csDevice);
        return;
    }

    RequestEngineStop(ShowStartCaption, this);
    JoinReader();
}

// Waits, without a limit and without the lock, until the reader has joined
// the send worker and closed the device. No other window message is handled
// meanwhile, so no second click can overtake this one.
void CQuivexDlg::JoinReader()
{
    if (m_hReadThread == INVALID_HANDLE_VALUE)
        return;
    WaitForSingleObject(m_hReadThread, INFINITE);
    CloseHandle(m_hReadThread);
    m_hReadThread = INVALID_HANDLE_VALUE;
}

void CQuivexDlg::TearDownEngine()
{
    if (!m_bEngineSetUp)
        return;

    // The caption stays as it is. With no reader running, no device is open
    // and nothing else holds the lock: the sequence then only clears the flag.
    RequestEngineStop(nullptr, nullptr);
    JoinReader();

    // Only now that every worker has ended.
    DeleteCriticalSection(&g_csDevice);
    CloseHandle(g_hVibEvent);
    m_bEngineSetUp = false;
}

void CQuivexDlg::OnBnClickedStartStop()
{
    if (m_bEngineSetUp)
        ToggleEngine();
}

void CQuivexDlg::OnBnClickedOk()
{
    TearDownEngine();
    CDialogEx::OnOK();
}

void CQuivexDlg::OnClose()
{
    TearDownEngine();
    CDialogEx::OnOK();
    // The Cancel command that the default close sends is ignored below.
    CDialogEx::OnClose();
}

// The hidden button and Esc: the window stays open.
void CQuivexDlg::OnBnClickedCancel()
{
}
