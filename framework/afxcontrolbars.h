// The framework's shell manager and visual managers.
#pragma once

#include <afxwin.h>

// Minimal run-time class information, enough to name a class to create.
struct CRuntimeClass
{
    LPCSTR m_lpszClassName;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)
#define DECLARE_DYNCREATE(class_name) public: static const CRuntimeClass class##class_name;
#define IMPLEMENT_DYNCREATE(class_name) const CRuntimeClass class_name::class##class_name = {#class_name};

// Holds the shell's allocator for the application's lifetime, as the
// framework's shell dialogs expect.
class CShellManager
{
public:
    CShellManager();
    ~CShellManager();
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;

private:
    struct IMalloc* m_pMalloc = nullptr;
};

class CMFCVisualManager
{
public:
    // Chooses how the framework's own controls draw. This program has none:
    // its standard controls take their look from the common controls that
    // the manifest asks for, so there is nothing to set up.
    static void SetDefaultManager(const CRuntimeClass* pRTI);

    DECLARE_DYNCREATE(CMFCVisualManager)
};

// The native Windows look: the platform's visual styles.
class CMFCVisualManagerWindows : public CMFCVisualManager
{
    DECLARE_DYNCREATE(CMFCVisualManagerWindows)
};
