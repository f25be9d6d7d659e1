#include "stage_folder.h"

#include <bcrypt.h>

namespace
{
// Generous: Wine on a shared two-core machine is slow and noisy.
const DWORD kRemoveBoundMs = 5000;

std::string Utf8(const std::wstring& strWide)
{
    char szText[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, strWide.c_str(), -1, szText, sizeof(szText) - 1, nullptr, nullptr);
    return szText;
}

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

std::string ReadToEnd(HANDLE hFile)
{
    std::string strText;
    char buffer[65536];
    DWORD dwRead = 0;
    while (ReadFile(hFile, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0)
        strText.append(buffer, dwRead);
    return strText;
}

std::string ReadWholeFile(const std::wstring& strPath)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    std::string strText = ReadToEnd(hFile);
    CloseHandle(hFile);
    return strText;
}

bool WriteWholeFile(const std::wstring& strPath, const std::string& strText)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD dwWritten = 0;
    const BOOL bOk = WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr);
    CloseHandle(hFile);
    return bOk && dwWritten == strText.size();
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

std::string Sha256Hex(const std::string& strData)
{
    BYTE byDigest[32] = {};
    BCRYPT_ALG_HANDLE hAlg = nullptr;
    if (BCryptOpenAlgorithmProvider(&hAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        return std::string();
    BCRYPT_HASH_HANDLE hHash = nullptr;
    NTSTATUS status = BCryptCreateHash(hAlg, &hHash, nullptr, 0, nullptr, 0, 0);
    if (status >= 0)
    {
        status = BCryptHashData(hHash, reinterpret_cast<PUCHAR>(const_cast<char*>(strData.data())),
                                static_cast<ULONG>(strData.size()), 0);
        if (status >= 0)
            status = BCryptFinishHash(hHash, byDigest, sizeof(byDigest), 0);
        BCryptDestroyHash(hHash);
    }
    BCryptCloseAlgorithmProvider(hAlg, 0);
    if (status < 0)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (BYTE by : byDigest)
    {
        strHex += kHex[by >> 4];
        strHex += kHex[by & 0x0F];
    }
    return strHex;
}

bool StageFolder::CopyShipped(const char* pszShippedFolder, const wchar_t* pszName, std::string* pstrFailure)
{
    const std::wstring strFolder = BuildPath(pszShippedFolder);
    const std::string strName = Utf8(pszName);
    if (!CopyFileW((strFolder + L"\\" + pszName).c_str(), PathOf(pszName).c_str(), FALSE))
    {
        const DWORD dwError = GetLastError();
        SetFailure(pstrFailure, "cannot stage the release's " + strName + " from " + Utf8(strFolder), dwError);
        return false;
    }
    // "DIGEST *NAME" lines, as the release writes them.
    const std::string strSums = ReadWholeFile(strFolder + L"\\SHA256SUMS");
    const size_t nAt = strSums.find(" *" + strName + "\r\n");
    if (nAt == std::string::npos || nAt < 64)
    {
        *pstrFailure = "the release's SHA256SUMS in " + Utf8(strFolder) + " does not list " + strName;
        return false;
    }
    const std::string strListed = strSums.substr(nAt - 64, 64);
    const std::string strStaged = Sha256Hex(ReadWholeFile(PathOf(pszName)));
    if (strStaged != strListed)
    {
        *pstrFailure = "the staged " + strName + " has SHA-256 " + strStaged + ", the release lists " + strListed;
        return false;
    }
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
