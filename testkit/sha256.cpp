// Apart from text_files.cpp: a module that only converts text or reads a file
// (the virtual DLLs inside the program) then imports nothing of bcrypt.dll.
#include "text_files.h"

#include <bcrypt.h>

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
