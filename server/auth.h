#pragma once
// Merchant logins. Passwords are stored only as argon2id hashes. Verifying one costs tens of
// milliseconds and tens of megabytes, far too much for every rate query, so a verified password
// is remembered as a digest keyed with a random per-process key: later queries compare digests
// in constant time. Failed logins lock the customer ID out for a while, growing with each.

#include "server/store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class CAuthenticator {
public:
    using CLOCK = std::chrono::steady_clock;

    explicit CAuthenticator(CStore& store);

    // Needs sodium_init() to have run. False only when hashing fails (out of memory).
    static bool HashPassword(const std::string& strPassword, std::string& strHash);

    // True when the merchant exists, is not locked out and the password is its password.
    bool Check(uint32_t nMID, const std::string& strPassword);

    // Failures allowed before the first lock-out, and its length (doubling after each further
    // failure, at most nMaxLockSeconds). Tests shorten them.
    void SetThrottle(int nFreeFailures, int nFirstLockSeconds, int nMaxLockSeconds);
    // The clock, so that tests can move time on.
    void SetClock(std::function<CLOCK::time_point()> clock) { m_clock = std::move(clock); }

private:
    struct VERIFIED {
        std::string strHash; // the stored hash the password was verified against
        unsigned char digest[32];
    };
    struct FAILURES {
        int nCount = 0;
        CLOCK::time_point tLockedUntil{};
    };

    void Digest(const std::string& strPassword, unsigned char (&digest)[32]) const;
    bool Fail(uint32_t nMID);

    CStore& m_store;
    unsigned char m_key[32];
    std::mutex m_lock;
    std::unordered_map<uint32_t, VERIFIED> m_verified;
    std::unordered_map<uint32_t, FAILURES> m_failures;
    int m_nFreeFailures = 5;
    int m_nFirstLockSeconds = 1;
    int m_nMaxLockSeconds = 300;
    std::function<CLOCK::time_point()> m_clock = [] { return CLOCK::now(); };
};
