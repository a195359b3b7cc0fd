#include "server/accounts/account_page.h"

#include "server/accounts/page_http.h"
#include "server/accounts/page_markup.h"
#include "server/accounts/period.h"
#include "server/http/query_string.h"

#include <vector>

namespace zentab {

// The stylesheet, embedded at build time (account_css.cpp, made from account.css).
extern const char* const kAccountCss;

using namespace accounts;

CAccountPages::CAccountPages(CStore& store, CSessions& sessions,
                             std::shared_ptr<CPageWorkers> workers, CHECK check, NOW now)
    : m_store(store), m_sessions(sessions), m_workers(std::move(workers)),
      m_check(std::move(check)), m_now(std::move(now)) {
    if (!m_now)
        m_now = [] { return std::time(nullptr); };
}

bool CAccountPages::Owns(std::string_view path) {
    return path == "/m.cgi" || path == "/account.css" || path == "/account" ||
           path.starts_with("/account/");
}

int64_t CAccountPages::Today() const {
    return DayOfTime(static_cast<int64_t>(m_now()));
}

// The store answers the hash from memory and sees a change by another process (the command
// line's "merchant passwd" or "merchant remove") within a second, so checking it on every page
// ends such sessions without a message between the processes.
std::optional<SESSION_INFO> CAccountPages::CurrentSession(const std::string& strSession,
                                                          bool* pbUnavailable) {
    bool bUnavailable = false;
    std::optional<SESSION_INFO> optSession = m_sessions.Use(strSession, &bUnavailable);
    if (bUnavailable)
        *pbUnavailable = true;
    if (!optSession)
        return std::nullopt;
    std::optional<std::string> optHash = m_store.GetMerchantHash(optSession->nMID, &bUnavailable);
    if (bUnavailable) {
        *pbUnavailable = true;
        return std::nullopt;
    }
    if (!CSessions::SameToken(CSessions::HashDigest(optHash), optSession->strHashDigest)) {
        m_sessions.End(strSession);
        return std::nullopt;
    }
    return optSession;
}

void CAccountPages::Handle(const HTTP_IN& request, std::string_view path, std::string_view query,
                           DONE done) {
    bool bGet = request.strMethod == "GET";
    bool bPost = request.strMethod == "POST";
    if (path == "/account.css") {
        if (!bGet)
            return done(PlainPage(405, "405 Method Not Allowed"));
        HTTP_OUT out;
        out.strContentType = "text/css; charset=utf-8";
        out.strBody = kAccountCss;
        out.headers.emplace_back("Cache-Control", "no-cache");
        return done(std::move(out));
    }
    if (path == "/m.cgi") {
        if (bGet)
            return LoginForm(request, query, std::move(done));
        if (bPost)
            return Login(request, std::move(done));
        return done(PlainPage(405, "405 Method Not Allowed"));
    }
    bool bKnown = path == "/account" || path == "/account/export.csv" ||
                  path == "/account/worksheet.csv" || path == "/account/password" ||
                  path == "/account/logout" || path == "/account/keys/revoke";
    if (!bKnown)
        return done(PlainPage(404, "404 Not Found"));
    bool bWantsPost =
        path == "/account/password" || path == "/account/logout" || path == "/account/keys/revoke";
    if (bWantsPost ? !bPost : !bGet)
        return done(PlainPage(405, "405 Method Not Allowed"));

    std::string strSession = CookieValue(request.strCookie, kSessionCookie);
    bool bUnavailable = false;
    std::optional<SESSION_INFO> optSession = CurrentSession(strSession, &bUnavailable);
    if (bUnavailable)
        return done(PlainPage(503, "503 Service Unavailable"));
    if (!optSession) {
        HTTP_OUT out = LoginPage(bPost ? 403 : 401, request, "",
                                 "You are not logged in, or your session has ended.", false);
        if (!strSession.empty())
            AddSessionEndHeaders(out, request.bSecure);
        return done(std::move(out));
    }
    if (bPost) {
        std::vector<QUERY_PARAM> params;
        if (!DecodeQuery(request.strBody, params))
            return done(PlainPage(400, "400 Bad Request"));
        // The token must be this session's: one taken from another session, or none, is refused.
        if (!CSessions::SameToken(ParamValue(params, "csrf"), optSession->strToken)) {
            return done(HtmlPage(403, "Refused - Quenmark account", "",
                                 "<section class=\"card narrow\"><h1>Refused</h1><p "
                                 "class=\"alert\" role=\"alert\">This form does not belong to "
                                 "your current session, so nothing was done.</p><p><a "
                                 "href=\"/account\">Back to your account</a></p></section>\n"));
        }
        if (path == "/account/logout")
            return Logout(request, strSession, *optSession, std::move(done));
        if (path == "/account/keys/revoke")
            return RevokeKey(request, *optSession, std::move(done));
        return ChangePassword(request, strSession, *optSession, std::move(done));
    }
    if (path == "/account/export.csv")
        return Export(*optSession, query, std::move(done));
    if (path == "/account/worksheet.csv")
        return Worksheet(*optSession, query, std::move(done));
    Overview(*optSession, query, std::move(done));
}

} // namespace zentab
