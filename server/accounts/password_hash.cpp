#include "server/accounts/password_hash.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace zentab {

bool HashPassword(const std::string& strPassword, std::string& strHash) {
    char szHash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(szHash, strPassword.data(), strPassword.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    strHash = szHash;
    sodium_memzero(szHash, sizeof szHash);
    return true;
}

bool AcceptablePassword(const std::string& strPassword) {
    if (strPassword.size() < kMinPasswordLength || strPassword.size() > kMaxPasswordLength)
        return false;
    // A rate query with a key's form is checked as a key: such a password would answer no
    // query.
    int64_t nID = 0;
    std::string strSecret;
    if (ParseKey(strPassword, nID, strSecret))
        return false;
    // Printable ASCII only: the calculator sends its password in Windows-1252 and a browser in
    // UTF-8, and only these characters read the same both ways.
    return std::all_of(strPassword.begin(), strPassword.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F; });
}

namespace {

constexpr size_t kKeyGroups = 4;
constexpr size_t kKeyGroupLength = 6;
constexpr size_t kKeySecretLength = kKeyGroups * kKeyGroupLength + kKeyGroups - 1;

} // namespace

std::string MakeKeySecret() {
    std::string strSecret;
    for (size_t nGroup = 0; nGroup < kKeyGroups; ++nGroup) {
        if (nGroup != 0)
            strSecret += '-';
        for (size_t i = 0; i < kKeyGroupLength; ++i)
            strSecret += kKeyAlphabet[randombytes_uniform(sizeof kKeyAlphabet - 1)];
    }
    return strSecret;
}

std::string FormatKey(int64_t nID, const std::string& strSecret) {
    return "k" + std::to_string(nID) + "-" + strSecret;
}

bool ParseKey(const std::string& strText, int64_t& nID, std::string& strSecret) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (strText.size() < 3 || lower(strText[0]) != 'k')
        return false;
    // The id: 1 to 18 digits, no leading zero.
    size_t nAt = 1;
    int64_t nValue = 0;
    while (nAt < strText.size() && strText[nAt] >= '0' && strText[nAt] <= '9') {
        if (nAt > 18 || (nAt == 1 && strText[nAt] == '0'))
            return false;
        nValue = nValue * 10 + (strText[nAt] - '0');
        ++nAt;
    }
    if (nAt == 1 || nAt >= strText.size() || strText[nAt] != '-' ||
        strText.size() - nAt - 1 != kKeySecretLength)
        return false;
    std::string strRest;
    for (size_t i = 0; i < kKeySecretLength; ++i) {
        char c = lower(strText[nAt + 1 + i]);
        bool bDash = i % (kKeyGroupLength + 1) == kKeyGroupLength;
        if (bDash ? c != '-' : std::strchr(kKeyAlphabet, c) == nullptr || c == '\0')
            return false;
        strRest += c;
    }
    nID = nValue;
    strSecret = std::move(strRest);
    return true;
}

} // namespace zentab
