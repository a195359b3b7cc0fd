#include "server/accounts/password_hash.h"

#include <sodium.h>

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
