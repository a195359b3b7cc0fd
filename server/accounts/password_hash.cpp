#include "server/accounts/password_hash.h"

#include <sodium.h>

#include <algorithm>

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
    // Printable ASCII only: the calculator sends its password in Windows-1252 and a browser in
    // UTF-8, and only these characters read the same both ways.
    return std::all_of(strPassword.begin(), strPassword.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace zentab
