/*
 * Converts wide text to UTF-8, reads files whole or from an offset, writes them, and looks up a
 * digest in a checksum list. The readers pass raw bytes through ReadToEnd, with no newline change.
 * Failures come back as false or an empty string, so the readers that return a string give the
 * same answer for an empty file and one that did not open.
 */
#include "text_files.h"

std::string Utf8(const std::wstring& strWide)
{
    // The length of -1 makes the count include the ending NUL: L"abc" gives 4, and the string gets
    // 3 bytes. A count of 1 is empty text and 0 a failed conversion; both return "".
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strWide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 1)
        return std::string();
    std::string str(static_cast<size_t>(nBytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, strWide.c_str(), -1, &str[0], nBytes, nullptr, nullptr);
    return str;
}

std::string ReadToEnd(HANDLE hFile)
{
    std::string strText;
    char buffer[65536];
    DWORD dwRead = 0;
    // A file ends with a successful read of zero bytes, a pipe with a failed read once its last
    // writer has closed. Any other error also ends the loop, and what was read before it is kept.
    while (ReadFile(hFile, buffer, sizeof(buffer), &dwRead, nullptr) && dwRead > 0)
        strText.append(buffer, dwRead);
    return strText;
}

bool ReadWholeFile(const std::wstring& strPath, std::string* pstrText)
{
    pstrText->clear();
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    *pstrText = ReadToEnd(hFile);
    CloseHandle(hFile);
    return true;
}

std::string ReadWholeFile(const std::wstring& strPath)
{
    std::string strText;
    ReadWholeFile(strPath, &strText);
    return strText;
}

std::string ReadFileFrom(const std::wstring& strPath, long long* pllOffset)
{
    HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    LARGE_INTEGER liAt = {};
    liAt.QuadPart = *pllOffset;
    std::string strText;
    // From offset 10 in a file of 14 bytes this reads 4 and moves the offset to 14. A failed open
    // or seek leaves the offset alone, so the next call tries the same place.
    if (SetFilePointerEx(hFile, liAt, nullptr, FILE_BEGIN))
        strText = ReadToEnd(hFile);
    CloseHandle(hFile);
    *pllOffset += static_cast<long long>(strText.size());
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

std::string ListedSha256(const std::string& strSums, const std::string& strName)
{
    const std::string strTail = " *" + strName;
    size_t nStart = 0;
    while (nStart < strSums.size())
    {
        size_t nEnd = strSums.find('\n', nStart);
        // The last line may lack its newline; it then runs to the end of the text.
        if (nEnd == std::string::npos)
            nEnd = strSums.size();
        std::string strLine = strSums.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // The whole name: "hidapi.dll" must not match "x-hidapi.dll".
        if (strLine.size() == 64 + strTail.size() && strLine.compare(64, std::string::npos, strTail) == 0)
            return strLine.substr(0, 64);
        nStart = nEnd + 1;
    }
    return std::string();
}
