#include "quivex_app.h"

#include <afxcontrolbars.h>
#include <afxdisp.h>
#include <commctrl.h>

#include "main_dialog.h"
#include "system_libraries.h"

BEGIN_MESSAGE_MAP(CQuivexApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuivexApp theApp;

CQuivexApp::CQuivexApp()
{
    // Restart only: nothing to recover, nothing to autosave.
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CQuivexApp::InitInstance()
{
    // Before anything loads a library by name.
    RestrictDllSearchToSystem();
    LoadSystemXInput();

    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    CShellManager* pShellManager = new CShellManager;

    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));

    // Names the profile's key; no profile value is ever read or written.
    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    {
        CQuivexDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();  // the result does not matter: the program ends either way

        delete pShellManager;
        m_pMainWnd = nullptr;
    }
    // The dialog's end has joined every engine thread.
    FreeSystemXInput();

    // No message loop of the application's own: the process ends.
    return FALSE;
}
