#pragma once
// Logged-in merchants of the account pages. A session is known by a random id that only the
// browser's cookie and this table hold; it ends when it has been idle too long, when it grows
// too old, or when the merchant logs out. Each session has its own token that every form which
// changes something must send back, so that another site cannot post on the merchant's behalf.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

struct SESSION_INFO {
    uint32_t nMID = 0;
    std::string strToken; // the forms' anti-forgery token
};

class CSessions {
public:
    using CLOCK = std::chrono::steady_clock;

    CSessions(std::chrono::seconds idle = std::chrono::minutes(15),
              std::chrono::seconds lifetime = std::chrono::hours(12), size_t nMax = 10000);

    // Starts a session for the merchant and returns its id.
    std::string Create(uint32_t nMID, SESSION_INFO& info);
    // The session of the id, which counts as used now; nullopt when there is none (any more).
    std::optional<SESSION_INFO> Use(const std::string& strId);
    void End(const std::string& strId);
    // Ends every session of the merchant but strKeep (after a change of password).
    void EndOthers(uint32_t nMID, const std::string& strKeep);
    size_t size();

    void SetIdle(std::chrono::seconds idle);
    void SetClock(std::function<CLOCK::time_point()> clock) { m_clock = std::move(clock); }

    // 256 random bits as 64 hexadecimal digits.
    static std::string RandomId();
    // Compares two tokens in time that does not depend on where they differ.
    static bool SameToken(const std::string& a, const std::string& b);

private:
    struct SESSION {
        SESSION_INFO info;
        CLOCK::time_point tCreated;
        CLOCK::time_point tLastUse;
    };
    bool Expired(const SESSION& s, CLOCK::time_point now) const;
    void Prune(CLOCK::time_point now);

    std::chrono::seconds m_idle;
    std::chrono::seconds m_lifetime;
    size_t m_nMax;
    std::mutex m_lock;
    std::unordered_map<std::string, SESSION> m_sessions;
    std::function<CLOCK::time_point()> m_clock = [] { return CLOCK::now(); };
};
