#include "server/auth.h"

#include <sodium.h>

#include <algorithm>

CAuthenticator::CAuthenticator(CStore& store) : m_store(store) {
    randombytes_buf(m_key, sizeof m_key);
}

bool CAuthenticator::HashPassword(const std::string& strPassword, std::string& strHash) {
    char szHash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(szHash, strPassword.data(), strPassword.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    strHash = szHash;
    sodium_memzero(szHash, sizeof szHash);
    return true;
}

void CAuthenticator::SetThrottle(int nFreeFailures, int nFirstLockSeconds, int nMaxLockSeconds) {
    std::lock_guard guard(m_lock);
    m_nFreeFailures = nFreeFailures;
    m_nFirstLockSeconds = nFirstLockSeconds;
    m_nMaxLockSeconds = nMaxLockSeconds;
}

void CAuthenticator::Digest(const std::string& strPassword, unsigned char (&digest)[32]) const {
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(strPassword.data()),
                       strPassword.size(), m_key, sizeof m_key);
}

// Counts a failure of a known merchant; always returns false for the caller to pass on.
bool CAuthenticator::Fail(uint32_t nMID) {
    std::lock_guard guard(m_lock);
    FAILURES& f = m_failures[nMID];
    ++f.nCount;
    if (f.nCount > m_nFreeFailures) {
        int nShift = std::min(f.nCount - m_nFreeFailures - 1, 20);
        int64_t nSeconds = std::min<int64_t>(static_cast<int64_t>(m_nFirstLockSeconds) << nShift,
                                             m_nMaxLockSeconds);
        f.tLockedUntil = m_clock() + std::chrono::seconds(nSeconds);
    }
    return false;
}

bool CAuthenticator::Check(uint32_t nMID, const std::string& strPassword) {
    // Read on every query, so that a removed merchant or a new password takes effect at once,
    // also when another process (the command line) changed it.
    std::optional<std::string> optHash = m_store.GetMerchantHash(nMID);
    if (!optHash)
        return false;
    unsigned char digest[32];
    Digest(strPassword, digest);
    bool bWrong = false;
    {
        std::lock_guard guard(m_lock);
        auto itFail = m_failures.find(nMID);
        if (itFail != m_failures.end() && m_clock() < itFail->second.tLockedUntil)
            return false;
        auto it = m_verified.find(nMID);
        if (it != m_verified.end() && it->second.strHash == *optHash) {
            if (sodium_memcmp(it->second.digest, digest, sizeof digest) == 0) {
                m_failures.erase(nMID);
                return true;
            }
            // Only one password matches a hash: a different digest is a wrong password.
            bWrong = true;
        }
    }
    if (bWrong)
        return Fail(nMID);
    // The slow check runs without the lock, so other merchants' queries go on meanwhile.
    if (crypto_pwhash_str_verify(optHash->c_str(), strPassword.data(), strPassword.size()) != 0)
        return Fail(nMID);
    std::lock_guard guard(m_lock);
    VERIFIED& v = m_verified[nMID];
    v.strHash = *optHash;
    std::copy(std::begin(digest), std::end(digest), std::begin(v.digest));
    m_failures.erase(nMID);
    return true;
}
