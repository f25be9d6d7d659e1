// The main window's own behaviour: system menu, icons, minimised painting.
#include "main_dialog.h"

#include "about_dialog.h"
#include "quivex_app.h"

BEGIN_MESSAGE_MAP(CQuivexDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_START_STOP, &CQuivexDlg::OnBnClickedStartStop)
    ON_BN_CLICKED(IDOK, &CQuivexDlg::OnBnClickedOk)
    ON_BN_CLICKED(IDCANCEL, &CQuivexDlg::OnBnClickedCancel)
END_MESSAGE_MAP()

CQuivexDlg::CQuivexDlg(CWnd* pParent)
    : CDialogEx(IDD_QUIVEX_DIALOG, pParent),
      m_hReadThread(INVALID_HANDLE_VALUE),
      m_dwReadThreadId(0),
      m_bEngineSetUp(false)
{
    m_hAppIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

BOOL CQuivexDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr)
    {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty())
        {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hAppIcon, TRUE);
    SetIcon(m_hAppIcon, FALSE);

    return SetUpEngine();
}

void CQuivexDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // The platform uses the low four bits of system commands itself.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX)
    {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    }
    else
    {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CQuivexDlg::OnPaint()
{
    if (!IsIconic())
    {
        CDialogEx::OnPaint();
        return;
    }

    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hAppIcon);
}

// The cursor shown while the minimised window is dragged.
HCURSOR CQuivexDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hAppIcon);
}
