// Control-container support of the framework.
#pragma once

#include <afxwin.h>

// Lets dialogs host ActiveX controls. No dialog of this program holds one,
// and the platform needs nothing set up for plain controls: nothing to do.
void AfxEnableControlContainer();
