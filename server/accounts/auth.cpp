#include "server/accounts/auth.h"

#include <sodium.h>

#include <algorithm>
#include <memory>

namespace zentab {

namespace {

// Checks one address may have waiting at once; more are answered "busy" at once, so that a
// client cannot fill the queue, nor fire many guesses before the first failure counts.
constexpr int kPendingPerClient = 4;
// Failures older than this, without a lock-out running, are forgotten.
constexpr std::chrono::minutes kForget{15};
// Remembered failures beyond which the old ones are swept out.
constexpr size_t kPruneAbove = 100000;

} // namespace

CAuthenticator::CAuthenticator(CStore& store) : m_store(store) {
    randombytes_buf(m_key, sizeof m_key);
}

CAuthenticator::~CAuthenticator() {
    m_pool.Stop();
}

void CAuthenticator::SetThrottle(LOGIN_THROTTLE pair, LOGIN_THROTTLE client, LOGIN_THROTTLE id) {
    std::lock_guard guard(m_lock);
    m_pair = pair;
    m_client = client;
    m_id = id;
}

CAuthenticator::DIGEST CAuthenticator::Digest(const std::string& strPassword) const {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(strPassword.data()),
                       strPassword.size(), m_key, sizeof m_key);
    return DIGEST(reinterpret_cast<const char*>(digest), sizeof digest);
}

namespace {

std::string PairKey(const std::string& strClient, uint32_t nMID) {
    return strClient + "/" + std::to_string(nMID);
}

// The keys of the shared counts, in the order pair, client, ID.
std::vector<std::string> SharedKeys(const std::string& strClient, uint32_t nMID) {
    return {"pair:" + PairKey(strClient, nMID), "client:" + strClient,
            "id:" + std::to_string(nMID)};
}

// Milliseconds since 1970: the shared counts need a clock that every instance reads alike.
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <typename MAP, typename KEY>
bool LockedIn(const MAP& map, const KEY& key, std::chrono::steady_clock::time_point now) {
    auto it = map.find(key);
    return it != map.end() && now < it->second.tLockedUntil;
}

} // namespace

bool CAuthenticator::IsLocked(const std::string& strClient, uint32_t nMID,
                              CLOCK::time_point now) const {
    return LockedIn(m_pairFailures, PairKey(strClient, nMID), now) ||
           LockedIn(m_clientFailures, strClient, now) || LockedIn(m_idFailures, nMID, now);
}

void CAuthenticator::Count(FAILURES& f, const LOGIN_THROTTLE& throttle, CLOCK::time_point now) {
    if (now >= f.tLockedUntil && now - f.tLast > kForget)
        f.nCount = 0;
    ++f.nCount;
    f.tLast = now;
    if (f.nCount > throttle.nFreeFailures) {
        int nShift = std::min(f.nCount - throttle.nFreeFailures - 1, 20);
        int64_t nSeconds = std::min<int64_t>(
            static_cast<int64_t>(throttle.nFirstLockSeconds) << nShift, throttle.nMaxLockSeconds);
        f.tLockedUntil = now + std::chrono::seconds(nSeconds);
    }
}

void CAuthenticator::Prune(CLOCK::time_point now) {
    auto sweep = [now](auto& map) {
        if (map.size() <= kPruneAbove)
            return;
        for (auto it = map.begin(); it != map.end();) {
            if (now >= it->second.tLockedUntil && now - it->second.tLast > kForget)
                it = map.erase(it);
            else
                ++it;
        }
    };
    sweep(m_pairFailures);
    sweep(m_clientFailures);
    sweep(m_idFailures);
}

void CAuthenticator::Verify(const std::string& strClient, uint32_t nMID,
                            const std::string& strPassword, bool bQuery, DONE done) {
    // Every merchant has a password (the commands refuse an empty one), so no stored hash can
    // be matched by none: a query without Pwd, or with an empty one, is refused whatever a
    // database made by hand or by an older version holds.
    if (strPassword.empty()) {
        done(LOGIN_RESULT::refused);
        return;
    }
    // Read on every query, so that a removed merchant, a new password or a revoked key takes
    // effect at once, also when another process (the command line, another instance) changed
    // it. A database that cannot say is no reason to call the password wrong.
    bool bUnavailable = false;
    std::optional<std::string> optHash;
    // A rate query with a key's form names the key it is; one that names no key of the merchant
    // is checked as a password, which costs the same and fails (passwords never have that form).
    int64_t nKeyID = 0;
    std::string strSecret;
    if (bQuery && ParseKey(strPassword, nKeyID, strSecret)) {
        std::optional<std::vector<KEY_HASH>> optKeys = m_store.GetKeyHashes(nMID, &bUnavailable);
        if (bUnavailable) {
            done(LOGIN_RESULT::busy);
            return;
        }
        auto it = std::find_if(optKeys->begin(), optKeys->end(),
                               [nKeyID](const KEY_HASH& key) { return key.nID == nKeyID; });
        if (it != optKeys->end())
            optHash = it->strHash;
        else
            nKeyID = 0;
    }
    if (nKeyID == 0) {
        optHash = m_store.GetMerchantHash(nMID, &bUnavailable);
        if (bUnavailable) {
            done(LOGIN_RESULT::busy);
            return;
        }
    }
    const std::string& strChecked = nKeyID != 0 ? strSecret : strPassword;
    DIGEST digest = Digest(strChecked);
    std::string strKey;
    {
        std::unique_lock guard(m_lock);
        CLOCK::time_point now = m_clock();
        if (IsLocked(strClient, nMID, now)) {
            guard.unlock();
            done(LOGIN_RESULT::refused);
            return;
        }
        bool bKnown = false;
        if (nKeyID != 0) {
            // Checked again after a while, so that its use is recorded now and then.
            auto it = m_verifiedKeys.find(nKeyID);
            bKnown = it != m_verifiedKeys.end() && it->second.strHash == *optHash &&
                     now - it->second.tVerified < kKeyRecheck &&
                     sodium_memcmp(it->second.digest, digest.data(), digest.size()) == 0;
        } else if (optHash) {
            auto it = m_verified.find(nMID);
            bKnown = it != m_verified.end() && it->second.strHash == *optHash &&
                     sodium_memcmp(it->second.digest, digest.data(), digest.size()) == 0;
        }
        if (bKnown) {
            m_pairFailures.erase(PairKey(strClient, nMID));
            m_idFailures.erase(nMID);
            guard.unlock();
            done(bQuery && nKeyID == 0 && !m_bPasswordAsKey ? LOGIN_RESULT::password_not_key
                                                            : LOGIN_RESULT::accepted);
            return;
        }
        // Anything else costs one slow check, for a known ID and an unknown one alike, so that
        // the time taken does not tell which IDs exist. The same password for the same ID while
        // a check is pending waits for that check, if it is for the same use.
        strKey = std::string(bQuery ? "q" : "p") + std::to_string(nKeyID) + "/" +
                 std::to_string(nMID) + "/" + digest + "/" + optHash.value_or("");
        auto itPending = m_pending.find(strKey);
        if (itPending != m_pending.end()) {
            itPending->second.waiters.push_back(std::move(done));
            return;
        }
        int& nClientPending = m_pendingPerClient[strClient];
        if (nClientPending >= kPendingPerClient) {
            guard.unlock();
            done(LOGIN_RESULT::busy);
            return;
        }
        ++nClientPending;
        PENDING& pending = m_pending[strKey];
        pending.strHash = optHash.value_or("");
        pending.strClient = strClient;
        pending.nKeyID = nKeyID;
        pending.bQuery = bQuery;
        pending.waiters.push_back(std::move(done));
    }
    // With a store shared by several instances, the failures of them all count: the lock-outs
    // are asked for on the pool's thread, before the slow check, so that a request thread
    // never waits for the database here. Checks that find a lock-out are refused uncounted.
    std::function<bool()> proceed;
    auto pbLocked = std::make_shared<bool>(false);
    if (m_store.SharesLoginFailures()) {
        proceed = [this, strClient, nMID, pbLocked] {
            std::optional<int64_t> optUntil =
                m_store.LockedUntilMs(SharedKeys(strClient, nMID), WallMs());
            *pbLocked = optUntil && *optUntil > WallMs();
            return !*pbLocked;
        };
    }
    bool bQueued = m_pool.Submit(
        optHash.value_or(""), strChecked,
        [this, strKey, nMID, digest, pbLocked](bool bMatch) {
            Finish(strKey, nMID, digest, bMatch, *pbLocked);
        },
        std::move(proceed));
    if (!bQueued) {
        std::vector<DONE> waiters;
        {
            std::lock_guard guard(m_lock);
            auto it = m_pending.find(strKey);
            if (it == m_pending.end())
                return;
            waiters = std::move(it->second.waiters);
            if (--m_pendingPerClient[it->second.strClient] <= 0)
                m_pendingPerClient.erase(it->second.strClient);
            m_pending.erase(it);
        }
        for (DONE& d : waiters)
            d(LOGIN_RESULT::busy);
    }
}

void CAuthenticator::Finish(const std::string& strKey, uint32_t nMID, const DIGEST& digest,
                            bool bMatch, bool bLocked) {
    std::vector<DONE> waiters;
    std::string strClient;
    LOGIN_RESULT result = bMatch ? LOGIN_RESULT::accepted : LOGIN_RESULT::refused;
    int64_t nUsedKey = 0;
    {
        std::lock_guard guard(m_lock);
        auto it = m_pending.find(strKey);
        if (it == m_pending.end())
            return;
        PENDING pending = std::move(it->second);
        m_pending.erase(it);
        if (--m_pendingPerClient[pending.strClient] <= 0)
            m_pendingPerClient.erase(pending.strClient);
        CLOCK::time_point now = m_clock();
        std::string strPair = PairKey(pending.strClient, nMID);
        if (bMatch && pending.nKeyID != 0) {
            VERIFIED_KEY& v = m_verifiedKeys[pending.nKeyID];
            v.strHash = pending.strHash;
            std::copy(digest.begin(), digest.end(), std::begin(v.digest));
            v.tVerified = now;
            m_pairFailures.erase(strPair);
            m_idFailures.erase(nMID);
            nUsedKey = pending.nKeyID;
        } else if (bMatch) {
            VERIFIED& v = m_verified[nMID];
            v.strHash = pending.strHash;
            std::copy(digest.begin(), digest.end(), std::begin(v.digest));
            m_pairFailures.erase(strPair);
            m_idFailures.erase(nMID);
            if (pending.bQuery && !m_bPasswordAsKey)
                result = LOGIN_RESULT::password_not_key;
        } else if (!bLocked) {
            // The address is not forgiven by a later success: an attacker with an account of
            // his own could otherwise wipe his record between guesses.
            Count(m_pairFailures[strPair], m_pair, now);
            Count(m_clientFailures[pending.strClient], m_client, now);
            Count(m_idFailures[nMID], m_id, now);
            Prune(now);
            strClient = pending.strClient;
        }
        waiters = std::move(pending.waiters);
    }
    if (!strClient.empty() && m_store.SharesLoginFailures()) {
        // Counted in the database too, before the answer goes out, so that the next guess at
        // any instance finds the lock-out. Unwritable, the count in memory still holds here.
        LOGIN_THROTTLE throttles[3];
        {
            std::lock_guard guard(m_lock);
            throttles[0] = m_pair;
            throttles[1] = m_client;
            throttles[2] = m_id;
        }
        std::vector<std::string> keys = SharedKeys(strClient, nMID);
        int64_t nForgetMs = std::chrono::duration_cast<std::chrono::milliseconds>(kForget).count();
        for (size_t i = 0; i < keys.size(); ++i) {
            const LOGIN_THROTTLE& t = throttles[i];
            m_store.CountFailure(
                keys[i], {t.nFreeFailures, t.nFirstLockSeconds, t.nMaxLockSeconds, nForgetMs},
                WallMs());
        }
    }
    for (DONE& d : waiters)
        d(result);
    // The key's use, when it was checked here (at most every kKeyRecheck): on the pool's thread,
    // never a request thread, and after the answer, which it need not hold up. A failed record
    // costs the query nothing.
    if (nUsedKey != 0)
        m_store.MarkKeyUsed(nUsedKey, WallMs() / 1000);
}

} // namespace zentab
