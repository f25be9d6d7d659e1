// Control-container support, the shell manager and the visual managers.
#include <afxcontrolbars.h>
#include <afxdisp.h>

#include <shlobj.h>

void AfxEnableControlContainer()
{
}

CShellManager::CShellManager()
{
    ::SHGetMalloc(&m_pMalloc);
}

CShellManager::~CShellManager()
{
    if (m_pMalloc != nullptr)
        m_pMalloc->Release();
}

IMPLEMENT_DYNCREATE(CMFCVisualManager)
IMPLEMENT_DYNCREATE(CMFCVisualManagerWindows)

void CMFCVisualManager::SetDefaultManager(const CRuntimeClass* /*pRTI*/)
{
}
