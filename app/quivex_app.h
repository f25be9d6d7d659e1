// The application object: shows the main dialog modally and ends.
#pragma once

#include <afxwin.h>

class CQuivexApp : public CWinApp
{
public:
    CQuivexApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CQuivexApp theApp;
