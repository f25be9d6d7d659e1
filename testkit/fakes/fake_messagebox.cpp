#include "fake_messagebox.h"

#include <afxwin.h>

namespace
{
CRITICAL_SECTION* Cs()
{
    static CRITICAL_SECTION cs;
    static bool bInit = (InitializeCriticalSection(&cs), true);
    (void)bInit;
    return &cs;
}

std::vector<std::wstring>& Texts()
{
    static std::vector<std::wstring> texts;
    return texts;
}
}  // namespace

namespace fakemsgbox
{
void Reset()
{
    EnterCriticalSection(Cs());
    Texts().clear();
    LeaveCriticalSection(Cs());
}

std::vector<std::wstring> Shown()
{
    EnterCriticalSection(Cs());
    std::vector<std::wstring> copy = Texts();
    LeaveCriticalSection(Cs());
    return copy;
}
}  // namespace fakemsgbox

int AfxMessageBox(LPCTSTR lpszText, UINT /*nType*/, UINT /*nIDHelp*/)
{
    EnterCriticalSection(Cs());
    Texts().push_back(lpszText);
    LeaveCriticalSection(Cs());
    return IDOK;
}
