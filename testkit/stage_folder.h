// Build outputs as a Windows program under Wine sees them, and a folder of
// one test's own that a program runs from, beside the libraries it is to
// load: what the window tests and the check tool's tests stage alike.
#pragma once

#include <windows.h>

#include <string>

#include "text_files.h"

// A path as the build gave it, for Windows: under Wine a Unix path is
// reached through drive Z:.
std::wstring BuildPath(const char* pszPath);

// This program's name without ".exe": the stage's name where no test names it.
std::wstring ProgramName();

// A file of the build, and the name it is staged under.
struct StagedFile
{
    const char* pszSource;
    const wchar_t* pszName;
};

// A fresh folder of one test's (or one program's) own under a root of the
// build's, with build outputs copied into it. Create and Remove are its pair.
class StageFolder
{
public:
    // Makes pszRoot\strName (and pszRoot when it is not there yet); a test
    // names it after itself (test_folder_name.h), others take ProgramName().
    bool Create(const char* pszRoot, const std::wstring& strName, std::string* pstrFailure);
    // Copies a file of the build into the stage under this name.
    bool Copy(const char* pszSource, const wchar_t* pszName, std::string* pstrFailure);
    // Copies a file of the unpacked release (pszShippedFolder, beside its
    // SHA256SUMS) into the stage under its own name, and checks the copy's
    // SHA-256 against the sums: what runs is the release's bytes. The digest
    // goes to *pstrSha256 when one is given.
    bool CopyShipped(const char* pszShippedFolder, const wchar_t* pszName, std::string* pstrFailure,
                     std::string* pstrSha256 = nullptr);
    // Writes a file into the stage.
    bool Write(const wchar_t* pszName, const std::string& strText, std::string* pstrFailure);
    // Deletes every file in the stage, then the stage. False, saying which
    // file stayed, when one is still locked at the bound.
    bool Remove(std::string* pstrStall);

    bool IsCreated() const { return !m_strFolder.empty(); }
    const std::wstring& Folder() const { return m_strFolder; }
    std::wstring PathOf(const std::wstring& strName) const { return m_strFolder + L"\\" + strName; }

private:
    std::wstring m_strFolder;
};
