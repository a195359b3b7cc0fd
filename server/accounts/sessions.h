#pragma once
// Logged-in merchants of the account pages. A session is known by a random id that only the
// browser's cookie and this table hold; it ends when it has been idle too long, when it grows
// too old, or when the merchant logs out. Each session has its own token that every form which
// changes something must send back, so that another site cannot post on the merchant's behalf.
// A merchant has at most a few sessions at once (a new one ends that merchant's oldest), and an
// address may start only a few per minute: no merchant's logins can push another's out.
//
// The sessions live in this process's memory, or, for instances that share one PostgreSQL
// database, in the database (KeepIn), so that any instance serves any request of a session.
// There the row is found by a digest of the id: reading the table gives no way into an account.
// The logins an address may start are counted in each process either way.

#include "server/store/store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zentab {

struct SESSION_INFO {
    uint32_t nMID = 0;
    std::string strToken; // the forms' anti-forgery token
    // A digest of the merchant's stored password hash when the session began: a new password,
    // or the merchant removed (and perhaps added again), ends the session.
    std::string strHashDigest;
};

class CSessions {
public:
    using CLOCK = std::chrono::steady_clock;

    CSessions(std::chrono::seconds idle = std::chrono::minutes(15),
              std::chrono::seconds lifetime = std::chrono::hours(12), size_t nMax = 10000,
              size_t nMaxPerMerchant = 10);

    // Keeps the sessions in the store's database from now on (see CStore::SharesSessions).
    void KeepIn(CStore& store) { m_pStore = &store; }
    bool IsShared() const { return m_pStore != nullptr; }

    // Starts a session for the merchant, bound to its stored hash (see HashDigest), and returns
    // its id; "" when the database could not record it. The merchant's session idle longest
    // ends when it has nMaxPerMerchant already.
    std::string Create(uint32_t nMID, const std::string& strHashDigest, SESSION_INFO& info);
    // Counts a login from the client address; false when it has started too many of late (a
    // burst of nLoginBurst, then one per loginEvery).
    bool TakeLogin(const std::string& strClient);
    // The session of the id, which counts as used now; nullopt when there is none (any more),
    // or when the database cannot say (then *pbUnavailable is set, when given).
    std::optional<SESSION_INFO> Use(const std::string& strId, bool* pbUnavailable = nullptr);
    void End(const std::string& strId);
    // Ends every session of the merchant but strKeep (after a change of password).
    void EndOthers(uint32_t nMID, const std::string& strKeep);
    // Binds the session to the merchant's new stored hash (after its own change of password).
    void Rebind(const std::string& strId, const std::string& strHashDigest);
    size_t size();
    size_t CountOf(uint32_t nMID);

    void SetIdle(std::chrono::seconds idle);
    void SetLoginRate(size_t nLoginBurst, std::chrono::seconds loginEvery);
    void SetClock(std::function<CLOCK::time_point()> clock) { m_clock = std::move(clock); }
    // The clock of sessions kept in a database: milliseconds since 1970, which every instance
    // agrees on (as far as their clocks do).
    void SetWallClock(std::function<int64_t()> clock) { m_wallClock = std::move(clock); }

    // 256 random bits as 64 hexadecimal digits.
    static std::string RandomId();
    // Compares two tokens in time that does not depend on where they differ.
    static bool SameToken(const std::string& a, const std::string& b);
    // A short keyed digest of a stored password hash, "" for none (an unknown merchant).
    static std::string HashDigest(const std::optional<std::string>& optHash);
    // What a database keeps of a session id: its digest, from which the id cannot be had.
    static std::string StoredKey(const std::string& strId);

private:
    struct SESSION {
        SESSION_INFO info;
        CLOCK::time_point tCreated;
        CLOCK::time_point tLastUse;
    };
    struct LOGINS {
        double dTokens; // logins the address may still start at once
        CLOCK::time_point tLast;
    };
    bool Expired(const SESSION& s, CLOCK::time_point now) const;
    void Prune(CLOCK::time_point now);
    void MakeRoomFor(uint32_t nMID);
    SESSION_RULES Rules();

    std::chrono::seconds m_idle;
    std::chrono::seconds m_lifetime;
    size_t m_nMax;
    size_t m_nMaxPerMerchant;
    size_t m_nLoginBurst = 20;
    std::chrono::seconds m_loginEvery{3};
    std::mutex m_lock;
    std::unordered_map<std::string, SESSION> m_sessions;
    std::unordered_map<std::string, LOGINS> m_logins;
    std::function<CLOCK::time_point()> m_clock = [] { return CLOCK::now(); };
    CStore* m_pStore = nullptr;
    std::function<int64_t()> m_wallClock;
};

} // namespace zentab
