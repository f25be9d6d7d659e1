// Text and files as the test side handles them: UTF-8 for what it prints and
// logs, whole files read and written, and the SHA-256 that the release's
// SHA256SUMS lists.
#pragma once

#include <windows.h>

#include <string>

// strWide as UTF-8, for a message or a log line.
std::string Utf8(const std::wstring& strWide);

// Everything left to read on hFile (a file, or a pipe until its writers
// close it).
std::string ReadToEnd(HANDLE hFile);
// The whole file, also while a program still writes it; false (and
// *pstrText empty) when it cannot be opened.
bool ReadWholeFile(const std::wstring& strPath, std::string* pstrText);
// The same, "" for a file that cannot be opened.
std::string ReadWholeFile(const std::wstring& strPath);
// What a file that another process appends to has gained since *pllOffset,
// which moves on past it; "" when it cannot be opened (not there yet).
std::string ReadFileFrom(const std::wstring& strPath, long long* pllOffset);
bool WriteWholeFile(const std::wstring& strPath, const std::string& strText);

// The SHA-256 of strData, as 64 lowercase hex digits; "" when the system
// cannot hash.
std::string Sha256Hex(const std::string& strData);

// The digest that a SHA256SUMS file's text lists for strName ("DIGEST *NAME"
// lines, as the release writes them); "" when it lists none.
std::string ListedSha256(const std::string& strSums, const std::string& strName);
