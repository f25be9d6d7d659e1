#include "stage_folder.h"

namespace
{
// Generous: Wine on a shared two-core machine is slow and noisy.
const DWORD kRemoveBoundMs = 5000;

void SetFailure(std::string* pstrFailure, const std::string& strWhat, DWORD dwError)
{
    if (pstrFailure != nullptr)
        *pstrFailure = strWhat + ": error " + std::to_string(dwError);
}

// Deletes what it can; the name of a file that stayed, or "".
std::wstring DeleteFilesIn(const std::wstring& strFolder)
{
    std::wstring strLeft;
    WIN32_FIND_DATAW fd = {};
    HANDLE hFind = FindFirstFileW((strFolder + L"\\*").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return strLeft;
    do
    {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !DeleteFileW((strFolder + L"\\" + fd.cFileName).c_str()))
            strLeft = fd.cFileName;
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    return strLeft;
}
}  // namespace

std::wstring BuildPath(const char* pszPath)
{
    WCHAR szWide[MAX_PATH] = {};
    MultiByteToWideChar(CP_UTF8, 0, pszPath, -1, szWide, MAX_PATH);
    std::wstring strPath = szWide;
    if (!strPath.empty() && strPath[0] == L'/')
        strPath = L"Z:" + strPath;
    for (wchar_t& ch : strPath)
        if (ch == L'/')
            ch = L'\\';
    return strPath;
}

std::wstring ProgramName()
{
    WCHAR szExe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szExe, MAX_PATH);
    const std::wstring strExe = szExe;
    const size_t nBase = strExe.find_last_of(L'\\') + 1;
    return strExe.substr(nBase, strExe.find_last_of(L'.') - nBase);
}

bool StageFolder::Create(const char* pszRoot, const std::wstring& strName, std::string* pstrFailure)
{
    const std::wstring strRoot = BuildPath(pszRoot);
    if (!CreateDirectoryW(strRoot.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    {
        const DWORD dwError = GetLastError();
        SetFailure(pstrFailure, "cannot make the stages' folder " + Utf8(strRoot), dwError);
        return false;
    }
    const std::wstring strFolder = strRoot + L"\\" + strName;
    // One left by a test that was ended outright is used again.
    if (!CreateDirectoryW(strFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    {
        const DWORD dwError = GetLastError();
        SetFailure(pstrFailure, "cannot make the stage " + Utf8(strFolder), dwError);
        return false;
    }
    m_strFolder = strFolder;
    return true;
}

bool StageFolder::Copy(const char* pszSource, const wchar_t* pszName, std::string* pstrFailure)
{
    if (CopyFileW(BuildPath(pszSource).c_str(), PathOf(pszName).c_str(), FALSE))
        return true;
    const DWORD dwError = GetLastError();
    SetFailure(pstrFailure, std::string("cannot stage ") + pszSource, dwError);
    return false;
}

bool StageFolder::CopyShipped(const char* pszShippedFolder, const wchar_t* pszName, std::string* pstrFailure,
                              std::string* pstrSha256)
{
    const std::wstring strFolder = BuildPath(pszShippedFolder);
    const std::string strName = Utf8(pszName);
    if (!CopyFileW((strFolder + L"\\" + pszName).c_str(), PathOf(pszName).c_str(), FALSE))
    {
        const DWORD dwError = GetLastError();
        SetFailure(pstrFailure, "cannot stage the release's " + strName + " from " + Utf8(strFolder), dwError);
        return false;
    }
    const std::string strListed = ListedSha256(ReadWholeFile(strFolder + L"\\SHA256SUMS"), strName);
    if (strListed.empty())
    {
        *pstrFailure = "the release's SHA256SUMS in " + Utf8(strFolder) + " does not list " + strName;
        return false;
    }
    const std::string strStaged = Sha256Hex(ReadWholeFile(PathOf(pszName)));
    if (strStaged != strListed)
    {
        *pstrFailure = "the staged " + strName + " has SHA-256 " + strStaged + ", the release lists " + strListed;
        return false;
    }
    if (pstrSha256 != nullptr)
        *pstrSha256 = strStaged;
    return true;
}

bool StageFolder::Write(const wchar_t* pszName, const std::string& strText, std::string* pstrFailure)
{
    if (WriteWholeFile(PathOf(pszName), strText))
        return true;
    const DWORD dwError = GetLastError();
    SetFailure(pstrFailure, "cannot write " + Utf8(PathOf(pszName)), dwError);
    return false;
}

bool StageFolder::Remove(std::string* pstrStall)
{
    if (m_strFolder.empty())
        return true;
    // The images may stay locked for a moment after their process is gone.
    const ULONGLONG ullDeadline = GetTickCount64() + kRemoveBoundMs;
    std::wstring strLeft = DeleteFilesIn(m_strFolder);
    while (!strLeft.empty() && GetTickCount64() < ullDeadline)
    {
        Sleep(50);
        strLeft = DeleteFilesIn(m_strFolder);
    }
    RemoveDirectoryW(m_strFolder.c_str());
    const std::wstring strFolder = m_strFolder;
    m_strFolder.clear();
    if (strLeft.empty())
        return true;
    if (pstrStall != nullptr)
        *pstrStall = "the stage's " + Utf8(strLeft) + " could not be deleted within " + std::to_string(kRemoveBoundMs) +
                     " ms: " + Utf8(strFolder) + " stays";
    return false;
}
