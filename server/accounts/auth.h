#pragma once
// Merchant logins. Passwords are stored only as argon2id hashes. Verifying one costs tens of
// milliseconds and tens of megabytes, far too much for every rate query and for a request
// thread, so checks run on a pool of their own (verify_pool.h) and a verified password is
// remembered as a digest keyed with a random per-process key: later queries compare digests in
// constant time. Failed logins slow down whoever fails: the client address and the pair of
// address and customer ID are locked out for a while, growing with each failure, and a brake
// per customer ID, far above what one address may try, holds off guessing from many addresses.
// With a store that several instances share (PostgreSQL), the failures are also counted in the
// database and its lock-outs hold on every instance, so that more instances give a guesser no
// more tries.
//
// A rate query may carry a calculator key instead of the password (see password_hash.h): it is
// checked against that key's stored hash, through the same pool, cache and throttles, and never
// opens the account page. The password answers rate queries too until SetPasswordAsKey(false).

#include "server/accounts/password_hash.h"
#include "server/accounts/verify_pool.h"
#include "server/store/store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zentab {

enum class LOGIN_RESULT {
    accepted,
    refused, // unknown ID, wrong password, or locked out for now
    busy,    // too many checks waiting: try again later
    // A rate query with the account password while the password is no key: refused as a wrong
    // password, but worth a line in the log (the shop has a calculator to set up).
    password_not_key,
};

// Failures allowed before the first lock-out, and its length in seconds (doubling after each
// further failure, at most nMaxLockSeconds).
struct LOGIN_THROTTLE {
    int nFreeFailures;
    int nFirstLockSeconds;
    int nMaxLockSeconds;
};

class CAuthenticator {
public:
    using CLOCK = std::chrono::steady_clock;
    using DONE = std::function<void(LOGIN_RESULT)>;

    explicit CAuthenticator(CStore& store);
    ~CAuthenticator();

    // Starts and stops the verification threads (see CVerifyPool).
    void Start(VERIFY_POOL_CONFIG config = {}) { m_pool.Start(config); }
    void Stop() { m_pool.Stop(); }

    // Checks a login from a client (any text that names its address, see ClientKey in the
    // server). done runs at once when no slow check is needed, else on a verification thread;
    // requests with the same ID and password while a check is pending share its result.
    void Check(const std::string& strClient, uint32_t nMID, const std::string& strPassword,
               DONE done) {
        Verify(strClient, nMID, strPassword, false, std::move(done));
    }
    // Checks the Pwd of a rate query: one of the merchant's keys, or its password while that
    // counts as a key.
    void CheckQuery(const std::string& strClient, uint32_t nMID, const std::string& strPwd,
                    DONE done) {
        Verify(strClient, nMID, strPwd, true, std::move(done));
    }
    // Whether the account password answers rate queries (the default). Without, a query that
    // carries it gets password_not_key.
    void SetPasswordAsKey(bool bAllowed) { m_bPasswordAsKey = bAllowed; }
    // How long a verified key answers from memory before it is checked again, which also
    // records its use in the store.
    static constexpr std::chrono::hours kKeyRecheck{1};

    // The throttles for one address and ID, one address, and one ID from all addresses. Tests
    // shorten them.
    void SetThrottle(LOGIN_THROTTLE pair, LOGIN_THROTTLE client, LOGIN_THROTTLE id);
    // The clock, so that tests can move time on.
    void SetClock(std::function<CLOCK::time_point()> clock) { m_clock = std::move(clock); }
    // Slow checks run so far.
    uint64_t ChecksRun() const { return m_pool.ChecksRun(); }
    size_t ChecksQueued() const { return m_pool.Queued(); }

private:
    struct VERIFIED {
        std::string strHash; // the stored hash the password was verified against
        unsigned char digest[32];
    };
    struct VERIFIED_KEY {
        std::string strHash;
        unsigned char digest[32];
        CLOCK::time_point tVerified;
    };
    struct FAILURES {
        int nCount = 0;
        CLOCK::time_point tLast{};
        CLOCK::time_point tLockedUntil{};
    };
    using DIGEST = std::string; // 32 bytes
    struct PENDING {
        std::string strHash; // the stored hash being checked against ("" for an unknown ID)
        std::string strClient;
        int64_t nKeyID = 0; // a key's check; 0: the password's
        bool bQuery = false;
        std::vector<DONE> waiters;
    };

    void Verify(const std::string& strClient, uint32_t nMID, const std::string& strPassword,
                bool bQuery, DONE done);
    DIGEST Digest(const std::string& strPassword) const;
    bool IsLocked(const std::string& strClient, uint32_t nMID, CLOCK::time_point now) const;
    void Finish(const std::string& strKey, uint32_t nMID, const DIGEST& digest, bool bMatch,
                bool bLocked);
    static void Count(FAILURES& f, const LOGIN_THROTTLE& throttle, CLOCK::time_point now);
    void Prune(CLOCK::time_point now);

    CStore& m_store;
    CVerifyPool m_pool;
    unsigned char m_key[32];
    std::mutex m_lock;
    std::unordered_map<uint32_t, VERIFIED> m_verified;
    std::unordered_map<int64_t, VERIFIED_KEY> m_verifiedKeys; // by key id
    std::atomic<bool> m_bPasswordAsKey{true};
    // Keyed by ID, password digest and stored hash: a check joins only one that must give the
    // same answer.
    std::unordered_map<std::string, PENDING> m_pending;
    std::unordered_map<std::string, int> m_pendingPerClient;
    std::unordered_map<std::string, FAILURES> m_pairFailures; // client + "/" + ID
    std::unordered_map<std::string, FAILURES> m_clientFailures;
    std::unordered_map<uint32_t, FAILURES> m_idFailures;
    LOGIN_THROTTLE m_pair{5, 1, 300};
    LOGIN_THROTTLE m_client{20, 1, 300};
    LOGIN_THROTTLE m_id{1000, 1, 60};
    std::function<CLOCK::time_point()> m_clock = [] { return CLOCK::now(); };
};

} // namespace zentab
