// The main window: a large Start/Stop button and EXIT. It owns the engine's
// life (run_control.cpp) and shows the About box from its system menu.
#pragma once

#include <afxdialogex.h>

#include "resource.h"

class CQuivexDlg : public CDialogEx
{
public:
    explicit CQuivexDlg(CWnd* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();

    // Run control (run_control.cpp).
    afx_msg void OnBnClickedStartStop();
    afx_msg void OnBnClickedOk();
    afx_msg void OnBnClickedCancel();
    afx_msg void OnClose();

    DECLARE_MESSAGE_MAP()

private:
    // Creates the wake event and the device lock and starts the engine.
    // Returns what OnInitDialog returns: FALSE when the event could not be made.
    BOOL SetUpEngine();
    void ToggleEngine();
    void JoinReader();
    // Stops the engine and releases the lock and the event; the dialog's end
    // is left to the caller.
    void TearDownEngine();

    HICON m_hAppIcon;
    HANDLE m_hReadThread;   // the reader worker; INVALID_HANDLE_VALUE when none runs
    DWORD m_dwReadThreadId;
    // The lock and the event exist: set up and not yet torn down. False after
    // "Create Event Failed!", so that no handler touches a lock never made.
    bool m_bEngineSetUp;
};
