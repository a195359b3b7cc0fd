#include "server/accounts/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace zentab {

namespace {

// Addresses whose login counts are kept before the full ones are swept out.
constexpr size_t kPruneLoginsAbove = 10000;

} // namespace

CSessions::CSessions(std::chrono::seconds idle, std::chrono::seconds lifetime, size_t nMax,
                     size_t nMaxPerMerchant)
    : m_idle(idle), m_lifetime(lifetime), m_nMax(std::max<size_t>(nMax, 1)),
      m_nMaxPerMerchant(std::max<size_t>(nMaxPerMerchant, 1)) {
    m_wallClock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

SESSION_RULES CSessions::Rules() {
    std::lock_guard guard(m_lock);
    return {std::chrono::duration_cast<std::chrono::milliseconds>(m_idle).count(),
            std::chrono::duration_cast<std::chrono::milliseconds>(m_lifetime).count(),
            static_cast<int64_t>(m_nMaxPerMerchant)};
}

std::string CSessions::RandomId() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char szHex[sizeof bytes * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, bytes, sizeof bytes);
    return szHex;
}

bool CSessions::SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string CSessions::HashDigest(const std::optional<std::string>& optHash) {
    if (!optHash)
        return {};
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(optHash->data()), optHash->size(),
                       nullptr, 0);
    char szHex[sizeof digest * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, digest, sizeof digest);
    return szHex;
}

std::string CSessions::StoredKey(const std::string& strId) {
    // The id holds 256 random bits: an unkeyed digest cannot be turned back into it, nor can
    // another id be found with the same digest.
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(strId.data()),
                       strId.size(), nullptr, 0);
    char szHex[sizeof digest * 2 + 1];
    sodium_bin2hex(szHex, sizeof szHex, digest, sizeof digest);
    return szHex;
}

void CSessions::SetIdle(std::chrono::seconds idle) {
    std::lock_guard guard(m_lock);
    m_idle = idle;
}

void CSessions::SetLoginRate(size_t nLoginBurst, std::chrono::seconds loginEvery) {
    std::lock_guard guard(m_lock);
    m_nLoginBurst = std::max<size_t>(nLoginBurst, 1);
    m_loginEvery = std::max(loginEvery, std::chrono::seconds(1));
    m_logins.clear();
}

// A bucket per address: each login takes a token, and tokens come back one per m_loginEvery up
// to the burst. A login still costs a password check where the password is not remembered, but
// a remembered one costs nothing, and without this one address could start thousands of
// sessions a second.
bool CSessions::TakeLogin(const std::string& strClient) {
    std::lock_guard guard(m_lock);
    CLOCK::time_point now = m_clock();
    double dBurst = static_cast<double>(m_nLoginBurst);
    auto refill = [&](LOGINS& l) {
        std::chrono::duration<double> elapsed = now - l.tLast;
        l.dTokens = std::min(dBurst, l.dTokens + elapsed.count() / m_loginEvery.count());
        l.tLast = now;
    };
    if (m_logins.size() > kPruneLoginsAbove) {
        for (auto it = m_logins.begin(); it != m_logins.end();) {
            refill(it->second);
            it = it->second.dTokens >= dBurst ? m_logins.erase(it) : std::next(it);
        }
    }
    auto [it, bNew] = m_logins.try_emplace(strClient, LOGINS{dBurst, now});
    if (!bNew)
        refill(it->second);
    if (it->second.dTokens < 1)
        return false;
    it->second.dTokens -= 1;
    return true;
}

bool CSessions::Expired(const SESSION& s, CLOCK::time_point now) const {
    return now - s.tLastUse >= m_idle || now - s.tCreated >= m_lifetime;
}

void CSessions::Prune(CLOCK::time_point now) {
    std::erase_if(m_sessions, [&](const auto& entry) { return Expired(entry.second, now); });
    // Still full of live sessions: the one idle longest makes room. The caps per merchant and
    // per address keep any one merchant from filling the table with sessions of its own.
    while (m_sessions.size() >= m_nMax) {
        auto oldest = std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const auto& a, const auto& b) { return a.second.tLastUse < b.second.tLastUse; });
        m_sessions.erase(oldest);
    }
}

// A merchant with its full share of sessions gives up its own session idle longest; nobody
// else's session is touched.
void CSessions::MakeRoomFor(uint32_t nMID) {
    for (;;) {
        size_t nCount = 0;
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
            if (it->second.info.nMID != nMID)
                continue;
            ++nCount;
            if (oldest == m_sessions.end() || it->second.tLastUse < oldest->second.tLastUse)
                oldest = it;
        }
        if (nCount < m_nMaxPerMerchant)
            return;
        m_sessions.erase(oldest);
    }
}

std::string CSessions::Create(uint32_t nMID, const std::string& strHashDigest, SESSION_INFO& info) {
    info.nMID = nMID;
    info.strToken = RandomId();
    info.strHashDigest = strHashDigest;
    std::string strId = RandomId();
    if (m_pStore != nullptr) {
        STORED_SESSION stored{nMID, info.strToken, strHashDigest};
        return m_pStore->AddSession(StoredKey(strId), stored, Rules(), m_wallClock()) ? strId : "";
    }
    std::lock_guard guard(m_lock);
    CLOCK::time_point now = m_clock();
    std::erase_if(m_sessions, [&](const auto& entry) {
        return entry.second.info.nMID == nMID && Expired(entry.second, now);
    });
    MakeRoomFor(nMID);
    if (m_sessions.size() >= m_nMax)
        Prune(now);
    m_sessions[strId] = SESSION{info, now, now};
    return strId;
}

std::optional<SESSION_INFO> CSessions::Use(const std::string& strId, bool* pbUnavailable) {
    if (strId.empty())
        return std::nullopt;
    if (m_pStore != nullptr) {
        std::optional<std::optional<STORED_SESSION>> optRead =
            m_pStore->UseSession(StoredKey(strId), Rules(), m_wallClock());
        if (!optRead) {
            if (pbUnavailable != nullptr)
                *pbUnavailable = true;
            return std::nullopt;
        }
        if (!*optRead)
            return std::nullopt;
        return SESSION_INFO{(*optRead)->nMID, (*optRead)->strToken, (*optRead)->strHashDigest};
    }
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(strId);
    if (it == m_sessions.end())
        return std::nullopt;
    CLOCK::time_point now = m_clock();
    if (Expired(it->second, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.tLastUse = now;
    return it->second.info;
}

void CSessions::End(const std::string& strId) {
    if (m_pStore != nullptr) {
        m_pStore->EndSession(StoredKey(strId));
        return;
    }
    std::lock_guard guard(m_lock);
    m_sessions.erase(strId);
}

void CSessions::EndOthers(uint32_t nMID, const std::string& strKeep) {
    if (m_pStore != nullptr) {
        m_pStore->EndSessionsOf(nMID, strKeep.empty() ? std::string() : StoredKey(strKeep));
        return;
    }
    std::lock_guard guard(m_lock);
    std::erase_if(m_sessions, [&](const auto& entry) {
        return entry.second.info.nMID == nMID && entry.first != strKeep;
    });
}

void CSessions::Rebind(const std::string& strId, const std::string& strHashDigest) {
    if (m_pStore != nullptr) {
        m_pStore->RebindSession(StoredKey(strId), strHashDigest);
        return;
    }
    std::lock_guard guard(m_lock);
    auto it = m_sessions.find(strId);
    if (it != m_sessions.end())
        it->second.info.strHashDigest = strHashDigest;
}

size_t CSessions::CountOf(uint32_t nMID) {
    if (m_pStore != nullptr)
        return static_cast<size_t>(
            m_pStore->CountSessions(nMID, Rules(), m_wallClock()).value_or(0));
    std::lock_guard guard(m_lock);
    return static_cast<size_t>(
        std::count_if(m_sessions.begin(), m_sessions.end(),
                      [&](const auto& e) { return e.second.info.nMID == nMID; }));
}

size_t CSessions::size() {
    if (m_pStore != nullptr)
        return static_cast<size_t>(
            m_pStore->CountSessions(std::nullopt, Rules(), m_wallClock()).value_or(0));
    std::lock_guard guard(m_lock);
    return m_sessions.size();
}

} // namespace zentab
