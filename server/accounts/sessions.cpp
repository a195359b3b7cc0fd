#include "server/accounts/sessions.h"

#include <sodium.h>

#include <algorithm>

CSessions::CSessions(std::chrono::seconds idle, std::chrono::seconds lifetime, size_t nMax)
    : m_idle(idle), m_lifetime(lifetime), m_nMax(std::max<size_t>(nMax, 1)) {}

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

void CSessions::SetIdle(std::chrono::seconds idle) {
    std::lock_guard guard(m_lock);
    m_idle = idle;
}

bool CSessions::Expired(const SESSION& s, CLOCK::time_point now) const {
    return now - s.tLastUse >= m_idle || now - s.tCreated >= m_lifetime;
}

void CSessions::Prune(CLOCK::time_point now) {
    std::erase_if(m_sessions, [&](const auto& entry) { return Expired(entry.second, now); });
    // Still full of live sessions: the one idle longest makes room, so that a flood of logins
    // cannot lock every merchant out.
    while (m_sessions.size() >= m_nMax) {
        auto oldest = std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const auto& a, const auto& b) { return a.second.tLastUse < b.second.tLastUse; });
        m_sessions.erase(oldest);
    }
}

std::string CSessions::Create(uint32_t nMID, SESSION_INFO& info) {
    info.nMID = nMID;
    info.strToken = RandomId();
    std::string strId = RandomId();
    std::lock_guard guard(m_lock);
    CLOCK::time_point now = m_clock();
    if (m_sessions.size() >= m_nMax)
        Prune(now);
    m_sessions[strId] = SESSION{info, now, now};
    return strId;
}

std::optional<SESSION_INFO> CSessions::Use(const std::string& strId) {
    if (strId.empty())
        return std::nullopt;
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
    std::lock_guard guard(m_lock);
    m_sessions.erase(strId);
}

void CSessions::EndOthers(uint32_t nMID, const std::string& strKeep) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_sessions, [&](const auto& entry) {
        return entry.second.info.nMID == nMID && entry.first != strKeep;
    });
}

size_t CSessions::size() {
    std::lock_guard guard(m_lock);
    return m_sessions.size();
}
