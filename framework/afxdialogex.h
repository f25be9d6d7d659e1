// The framework's extended dialog. Its extra features (background colours
// and images) are not used here: it is the plain dialog.
#pragma once

#include <afxwin.h>

class CDialogEx : public CDialog
{
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : CDialog(nIDTemplate, pParentWnd) {}

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap() { return CDialog::GetThisMessageMap(); }
};
