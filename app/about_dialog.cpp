#include "about_dialog.h"

// OK, Esc and the close box end the box through the dialog's defaults.
BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()
