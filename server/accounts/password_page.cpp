// The account's credentials: the change of password, and the revocation of a calculator key.

#include "server/accounts/account_page.h"
#include "server/accounts/page_http.h"
#include "server/accounts/password_hash.h"
#include "server/http/query_string.h"

#include <algorithm>
#include <vector>

namespace zentab {

using namespace accounts;

void CAccountPages::ChangePassword(const HTTP_IN& request, const std::string& strSession,
                                   const SESSION_INFO& session, DONE done) {
    std::vector<QUERY_PARAM> params;
    DecodeQuery(request.strBody, params);
    std::string strOld = ParamValue(params, "old");
    std::string strNew = ParamValue(params, "new");
    bool bSame = ParamValue(params, "new2") == strNew;
    WipeParams(params);
    auto back = [](const char* pszCode) {
        return RedirectTo(std::string("/account?pw=") + pszCode + "#password");
    };
    if (!bSame) {
        Wipe(strOld);
        Wipe(strNew);
        return done(back("mismatch"));
    }
    if (!AcceptablePassword(strNew)) {
        Wipe(strOld);
        Wipe(strNew);
        return done(back("weak"));
    }
    uint32_t nMID = session.nMID;
    m_check(request, nMID, strOld,
            [this, nMID, strSession, strNew = std::move(strNew), back,
             done = std::move(done)](ACCOUNT_LOGIN result) mutable {
                if (result != ACCOUNT_LOGIN::accepted) {
                    Wipe(strNew);
                    return done(back(result == ACCOUNT_LOGIN::busy ? "busy" : "wrong"));
                }
                std::string strHash, strError;
                bool bOk = HashPassword(strNew, strHash) &&
                           m_store.SetMerchantHash(nMID, strHash, strError);
                Wipe(strNew);
                if (!bOk)
                    return done(back("failed"));
                // Whoever else was logged in with the old password is logged out; this session
                // goes on with the new one.
                m_sessions.EndOthers(nMID, strSession);
                m_sessions.Rebind(strSession, CSessions::HashDigest(strHash));
                done(back("changed"));
            });
    Wipe(strOld);
}

void CAccountPages::RevokeKey(const HTTP_IN& request, const SESSION_INFO& session, DONE done) {
    std::vector<QUERY_PARAM> params;
    DecodeQuery(request.strBody, params);
    const std::string strID = ParamValue(params, "id");
    auto back = [](const char* pszCode) {
        return RedirectTo(std::string("/account?key=") + pszCode + "#keys");
    };
    const bool bDigits =
        !strID.empty() && strID.size() <= 18 &&
        std::all_of(strID.begin(), strID.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!bDigits)
        return done(back("gone"));
    // Only a key of the session's merchant is removed; another's is not found. The store forgets
    // the key at once, and other instances on the same database when its notice reaches them.
    std::vector<MERCHANT_KEY> keys;
    std::string strError;
    if (!m_store.ListKeys(session.nMID, keys, strError))
        return done(back("failed"));
    const int64_t nID = std::stoll(strID);
    if (std::none_of(keys.begin(), keys.end(),
                     [nID](const MERCHANT_KEY& key) { return key.nID == nID; }))
        return done(back("gone"));
    done(back(m_store.RemoveKey(session.nMID, nID, strError) ? "revoked" : "failed"));
}

} // namespace zentab
