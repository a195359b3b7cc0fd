// The login form, the login and the logout.

#include "server/accounts/account_page.h"
#include "server/accounts/page_http.h"
#include "server/accounts/page_markup.h"
#include "server/http/query_string.h"
#include "server/rates/query.h"

#include <vector>

namespace zentab {

using namespace accounts;

void CAccountPages::LoginForm(const HTTP_IN& request, std::string_view query, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return done(PlainPage(400, "400 Bad Request"));
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    std::optional<uint32_t> optMID = pMID ? ParseMID(pMID->strValue) : std::nullopt;
    if (!optMID)
        return done(PlainPage(400, "400 Bad Request"));
    // Already logged in as this merchant: straight to the account.
    bool bUnavailable = false;
    std::optional<SESSION_INFO> optSession =
        CurrentSession(CookieValue(request.strCookie, kSessionCookie), &bUnavailable);
    if (optSession && optSession->nMID == *optMID)
        return done(RedirectTo("/account"));
    bool bLoggedOut = FindParam(params, "LoggedOut") != nullptr;
    done(LoginPage(200, request, std::to_string(*optMID), bLoggedOut ? "You have logged out." : "",
                   false));
}

void CAccountPages::Login(const HTTP_IN& request, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(request.strBody, params))
        return done(PlainPage(400, "400 Bad Request"));
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    std::optional<uint32_t> optMID = pMID ? ParseMID(pMID->strValue) : std::nullopt;
    if (!optMID) {
        WipeParams(params);
        return done(PlainPage(400, "400 Bad Request"));
    }
    uint32_t nMID = *optMID;
    if (!CSessions::SameToken(ParamValue(params, "csrf"),
                              CookieValue(request.strCookie, kLoginCookie))) {
        WipeParams(params);
        return done(LoginPage(403, request, std::to_string(nMID),
                              "The login form had expired. Please enter your password again.",
                              true));
    }
    if (!m_sessions.TakeLogin(request.strClient)) {
        WipeParams(params);
        HTTP_OUT out = LoginPage(
            429, request, std::to_string(nMID),
            "Too many logins from your address: please wait a minute and try again.", true);
        out.headers.emplace_back("Retry-After", "60");
        return done(std::move(out));
    }
    std::string strPassword = ParamValue(params, "Pwd");
    WipeParams(params);
    // The session is bound to the hash read before the check: should the password change
    // meanwhile, the session ends at its first use rather than outliving the change.
    bool bUnavailable = false;
    std::string strDigest = CSessions::HashDigest(m_store.GetMerchantHash(nMID, &bUnavailable));
    if (bUnavailable) {
        Wipe(strPassword);
        return done(LoginPage(503, request, std::to_string(nMID),
                              "The service is busy. Please try again in a minute.", true));
    }
    // What the answer needs of the request, without the posted password.
    HTTP_IN head = request;
    Wipe(head.strBody);
    m_check(
        request, nMID, strPassword,
        [this, nMID, strDigest, request = std::move(head),
         done = std::move(done)](ACCOUNT_LOGIN result) {
            // No stored hash (an unknown ID, or a store that could not say) opens nothing.
            if (result != ACCOUNT_LOGIN::accepted || strDigest.empty()) {
                bool bBusy = result == ACCOUNT_LOGIN::busy;
                return done(LoginPage(
                    bBusy ? 503 : 403, request, std::to_string(nMID),
                    bBusy ? "The service is busy. Please try again in a minute."
                          : "Wrong customer ID or password, or too many tries: please wait "
                            "and try again.",
                    true));
            }
            SESSION_INFO info;
            std::string strId = m_sessions.Create(nMID, strDigest, info);
            // Sessions kept in a database that could not record this one.
            if (strId.empty())
                return done(LoginPage(503, request, std::to_string(nMID),
                                      "The service is busy. Please try again in a minute.", true));
            HTTP_OUT out = RedirectTo("/account");
            out.headers.emplace_back("Set-Cookie",
                                     SetCookieText(kSessionCookie, strId, request.bSecure, false));
            out.headers.emplace_back("Set-Cookie",
                                     SetCookieText(kLoginCookie, "", request.bSecure, true));
            done(std::move(out));
        });
    Wipe(strPassword);
}

void CAccountPages::Logout(const HTTP_IN& request, const std::string& strSession,
                           const SESSION_INFO& session, DONE done) {
    m_sessions.End(strSession);
    HTTP_OUT out = RedirectTo("/m.cgi?MID=" + std::to_string(session.nMID) + "&Login&LoggedOut");
    AddSessionEndHeaders(out, request.bSecure);
    done(std::move(out));
}

} // namespace zentab
