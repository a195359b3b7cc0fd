#include "server/accounts/account_page.h"

#include "server/accounts/password_hash.h"
#include "server/rates/query.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

// The stylesheet, embedded at build time (account_css.cpp, made from account.css).
extern const char* const kAccountCss;

namespace {

constexpr std::string_view kSessionCookie = "zt_session";
// The login form's own anti-forgery token lives in a cookie of its own until the login: a form
// posted from another site carries neither it nor, with SameSite=Strict, the cookie.
constexpr std::string_view kLoginCookie = "zt_login";
constexpr size_t kPageRows = 50;
constexpr size_t kExportRows = 1000000;
constexpr int kChartMonths = 36;

// Every account page: no cache may keep it (the back button after a logout shows nothing), no
// other site may frame it, and nothing but our own stylesheet may load.
void AddPageHeaders(HTTP_OUT& out) {
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("Pragma", "no-cache");
    out.headers.emplace_back("X-Frame-Options", "DENY");
    out.headers.emplace_back("Referrer-Policy", "no-referrer");
    out.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'self'; form-action 'self'; "
                             "frame-ancestors 'none'; base-uri 'none'");
}

HTTP_OUT Plain(unsigned nStatus, const std::string& strText) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/plain; charset=us-ascii";
    out.strBody = strText + "\r\n";
    AddPageHeaders(out);
    return out;
}

HTTP_OUT Redirect(const std::string& strLocation) {
    HTTP_OUT out = Plain(303, "303 See Other");
    out.headers.emplace_back("Location", strLocation);
    return out;
}

std::string Cookie(std::string_view name, const std::string& strValue, bool bSecure, bool bClear) {
    std::string text = std::string(name) + "=" + strValue + "; Path=/; HttpOnly; SameSite=Strict";
    if (bSecure)
        text += "; Secure";
    if (bClear)
        text += "; Max-Age=0";
    return text;
}

// The program's icon, drawn inline so that the page needs nothing but its stylesheet.
constexpr const char* kIcon =
    "<svg class=\"icon\" viewBox=\"0 0 16 16\" width=\"32\" height=\"32\" aria-hidden=\"true\">"
    "<rect x=\"0.5\" y=\"0.5\" width=\"15\" height=\"15\" rx=\"3\" fill=\"#1f7a3f\" "
    "stroke=\"#0d3d1e\"/><circle cx=\"5\" cy=\"5\" r=\"2\" fill=\"#fff\"/>"
    "<circle cx=\"11\" cy=\"11\" r=\"2\" fill=\"#fff\"/><line x1=\"11.8\" y1=\"3.2\" "
    "x2=\"4.2\" y2=\"12.8\" stroke=\"#fff\" stroke-width=\"2\"/></svg>";

HTTP_OUT Page(unsigned nStatus, const std::string& strTitle, const std::string& strHeaderExtra,
              const std::string& strMain) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/html; charset=utf-8";
    out.strBody = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                  "<title>" +
                  HtmlEscape(strTitle) +
                  "</title>\n<link rel=\"stylesheet\" href=\"/account.css\">\n</head>\n<body>\n"
                  "<header class=\"top\"><div class=\"brand\">" +
                  kIcon +
                  "<span><strong>Zentab</strong> <span class=\"sub\">Quenmark account</span>"
                  "</span></div>" +
                  strHeaderExtra + "</header>\n<main>\n" + strMain + "</main>\n</body></html>\n";
    AddPageHeaders(out);
    return out;
}

// "1,234.56"
std::string Money(int64_t nCents) {
    bool bNegative = nCents < 0;
    uint64_t n =
        bNegative ? static_cast<uint64_t>(-(nCents + 1)) + 1 : static_cast<uint64_t>(nCents);
    std::string strWhole = std::to_string(n / 100);
    std::string text;
    for (size_t i = 0; i < strWhole.size(); ++i) {
        if (i > 0 && (strWhole.size() - i) % 3 == 0)
            text += ',';
        text += strWhole[i];
    }
    unsigned nFrac = static_cast<unsigned>(n % 100);
    text += nFrac < 10 ? ".0" : ".";
    text += std::to_string(nFrac);
    return bNegative ? "-" + text : text;
}

// "1234.56", for the CSV file.
std::string PlainMoney(int64_t nCents) {
    std::string text = Money(nCents);
    std::erase(text, ',');
    return text;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CIVIL {
    int64_t y;
    unsigned m, d;
};

CIVIL CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string Two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string FormatTime(int64_t nSeconds) {
    int64_t nDay = FloorDiv(nSeconds, 86400);
    int64_t nRest = nSeconds - nDay * 86400;
    return FormatDay(nDay) + " " + Two(static_cast<unsigned>(nRest / 3600)) + ":" +
           Two(static_cast<unsigned>(nRest / 60 % 60));
}

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The chosen period, as whole UTC days from nFirst to nLast.
struct PERIOD {
    int64_t nFirst = 0;
    int64_t nLast = 0;
    size_t nPage = 1;
    std::string strError;

    int64_t From() const { return nFirst * 86400; }
    int64_t To() const { return (nLast + 1) * 86400; }
    std::string Query() const {
        return "from=" + FormatDay(nFirst) + "&amp;to=" + FormatDay(nLast);
    }
};

PERIOD ReadPeriod(std::string_view query, int64_t nToday) {
    PERIOD period;
    CIVIL today = CivilFromDays(nToday);
    period.nFirst = DaysFromCivil(today.y, 1, 1);
    period.nLast = nToday;
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return period;
    const QUERY_PARAM* pFrom = FindParam(params, "from");
    const QUERY_PARAM* pTo = FindParam(params, "to");
    int64_t nDay = 0;
    if (pFrom != nullptr && !pFrom->strValue.empty()) {
        if (ParseDay(pFrom->strValue, nDay))
            period.nFirst = nDay;
        else
            period.strError = "The start date is not a date (YYYY-MM-DD).";
    }
    if (pTo != nullptr && !pTo->strValue.empty()) {
        if (ParseDay(pTo->strValue, nDay))
            period.nLast = nDay;
        else
            period.strError = "The end date is not a date (YYYY-MM-DD).";
    }
    if (period.nFirst > period.nLast) {
        std::swap(period.nFirst, period.nLast);
        period.strError = "The start date was after the end date; they have been swapped.";
    }
    const QUERY_PARAM* pPage = FindParam(params, "page");
    if (pPage != nullptr) {
        unsigned nPage = 0;
        auto [p, ec] = std::from_chars(pPage->strValue.data(),
                                       pPage->strValue.data() + pPage->strValue.size(), nPage);
        if (ec == std::errc() && p == pPage->strValue.data() + pPage->strValue.size() && nPage > 0)
            period.nPage = nPage;
    }
    return period;
}

// The tax of a transaction per jurisdiction, the special districts apart; nullopt for one
// recorded before the split was kept.
struct SPLIT_TAX {
    int64_t nState, nCounty, nCity, nSpecial;
};

std::optional<SPLIT_TAX> SplitOf(const TRANSACTION_RECORD& r) {
    if (!r.optState || !r.optCounty || !r.optCity)
        return std::nullopt;
    SPLIT_TAX split{r.optState->nTaxCents, r.optCounty->nTaxCents, r.optCity->nTaxCents, 0};
    if (r.optSpecial) {
        split.nSpecial = r.optSpecial->nTaxCents;
        (r.bSpecialWithCity ? split.nCity : split.nCounty) -= split.nSpecial;
    }
    return split;
}

std::string LoginMain(const std::string& strMID, const std::string& strToken,
                      const std::string& strMessage, bool bAlert) {
    std::string html = "<section class=\"card narrow\">\n<h1>Log in</h1>\n";
    if (!strMessage.empty())
        html += std::string("<p class=\"") + (bAlert ? "alert" : "note") + "\" role=\"" +
                (bAlert ? "alert" : "status") + "\">" + HtmlEscape(strMessage) + "</p>\n";
    html += "<form method=\"post\" action=\"/m.cgi\">\n"
            "<input type=\"hidden\" name=\"csrf\" value=\"" +
            strToken + "\">\n";
    if (!strMID.empty()) {
        html += "<p>Customer ID <strong>" + HtmlEscape(strMID) +
                "</strong></p>\n<input type=\"hidden\" name=\"MID\" value=\"" + HtmlEscape(strMID) +
                "\">\n";
    } else {
        html += "<div class=\"field\"><label for=\"mid\">Customer ID</label>"
                "<input id=\"mid\" name=\"MID\" inputmode=\"numeric\" autocomplete=\"username\" "
                "required></div>\n";
    }
    html += "<div class=\"field\"><label for=\"pwd\">Password</label>"
            "<input id=\"pwd\" type=\"password\" name=\"Pwd\" autocomplete=\"current-password\" "
            "required autofocus></div>\n"
            "<button type=\"submit\">Log in</button>\n</form>\n</section>\n";
    return html;
}

// The login form with a fresh token of its own, in the page and in a cookie.
HTTP_OUT LoginPage(unsigned nStatus, const HTTP_IN& request, const std::string& strMID,
                   const std::string& strMessage, bool bAlert) {
    std::string strToken = CSessions::RandomId();
    HTTP_OUT out = Page(nStatus, "Log in - Quenmark account", "",
                        LoginMain(strMID, strToken, strMessage, bAlert));
    out.headers.emplace_back("Set-Cookie", Cookie(kLoginCookie, strToken, request.bSecure, false));
    return out;
}

std::string TokenField(const SESSION_INFO& session) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + session.strToken + "\">";
}

std::string ChartSvg(const std::vector<MONTH_TAX>& months, const PERIOD& period) {
    CIVIL first = CivilFromDays(period.nFirst);
    CIVIL last = CivilFromDays(period.nLast);
    int64_t nFirstIndex = first.y * 12 + first.m - 1;
    int64_t nLastIndex = last.y * 12 + last.m - 1;
    bool bCut = nLastIndex - nFirstIndex + 1 > kChartMonths;
    if (bCut)
        nFirstIndex = nLastIndex - kChartMonths + 1;
    size_t nBars = static_cast<size_t>(nLastIndex - nFirstIndex + 1);
    std::vector<int64_t> values(nBars, 0);
    int64_t nMax = 0;
    for (const MONTH_TAX& m : months) {
        int64_t nIndex = static_cast<int64_t>(m.nYear) * 12 + m.nMonth - 1 - nFirstIndex;
        if (nIndex < 0 || nIndex >= static_cast<int64_t>(nBars))
            continue;
        values[static_cast<size_t>(nIndex)] = m.nTaxCents;
        nMax = std::max(nMax, m.nTaxCents);
    }
    constexpr int kBar = 36, kGap = 12, kHeight = 160, kTop = 24, kBottom = 40;
    int nWidth = static_cast<int>(nBars) * (kBar + kGap) + kGap;
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(nWidth) + " " +
                      std::to_string(kTop + kHeight + kBottom) +
                      "\" role=\"img\" aria-labelledby=\"chart-title\">"
                      "<title id=\"chart-title\">Tax per month</title>\n";
    for (size_t i = 0; i < nBars; ++i) {
        int64_t nIndex = nFirstIndex + static_cast<int64_t>(i);
        unsigned nMonth = static_cast<unsigned>(nIndex % 12);
        int64_t nYear = nIndex / 12;
        int nX = kGap + static_cast<int>(i) * (kBar + kGap);
        int nH = nMax == 0 ? 0 : static_cast<int>(values[i] * kHeight / nMax);
        if (values[i] > 0 && nH < 1)
            nH = 1;
        std::string strLabel = std::string(kMonthNames[nMonth]) + " " + std::to_string(nYear);
        svg += "<g><title>" + strLabel + ": $" + Money(values[i]) +
               "</title><rect class=\"bar\" x=\"" + std::to_string(nX) + "\" y=\"" +
               std::to_string(kTop + kHeight - nH) + "\" width=\"" + std::to_string(kBar) +
               "\" height=\"" + std::to_string(nH) + "\"/>";
        if (values[i] > 0)
            svg += "<text class=\"value\" x=\"" + std::to_string(nX + kBar / 2) + "\" y=\"" +
                   std::to_string(kTop + kHeight - nH - 6) + "\">" +
                   Money(values[i]).substr(0, Money(values[i]).find('.')) + "</text>";
        svg += "<text class=\"month\" x=\"" + std::to_string(nX + kBar / 2) + "\" y=\"" +
               std::to_string(kTop + kHeight + 16) + "\">" + kMonthNames[nMonth] + "</text>";
        if (nMonth == 0 || i == 0)
            svg += "<text class=\"year\" x=\"" + std::to_string(nX + kBar / 2) + "\" y=\"" +
                   std::to_string(kTop + kHeight + 32) + "\">" + std::to_string(nYear) + "</text>";
        svg += "</g>\n";
    }
    svg += "<line class=\"axis\" x1=\"0\" x2=\"" + std::to_string(nWidth) + "\" y1=\"" +
           std::to_string(kTop + kHeight) + "\" y2=\"" + std::to_string(kTop + kHeight) +
           "\"/>\n</svg>\n";
    if (bCut)
        svg += "<p class=\"note\">The chart shows the last " + std::to_string(kChartMonths) +
               " months of the period.</p>\n";
    return svg;
}

std::string PeriodLinks(int64_t nToday) {
    CIVIL t = CivilFromDays(nToday);
    unsigned nQuarterStart = (t.m - 1) / 3 * 3 + 1;
    auto monthStart = [](int64_t y, int64_t m) {
        int64_t nIndex = y * 12 + m - 1;
        return DaysFromCivil(FloorDiv(nIndex, 12),
                             static_cast<unsigned>(nIndex - FloorDiv(nIndex, 12) * 12 + 1), 1);
    };
    struct LINK {
        const char* pszText;
        int64_t nFirst, nLast;
    };
    const LINK links[] = {
        {"This month", monthStart(t.y, t.m), nToday},
        {"Last month", monthStart(t.y, t.m - 1), monthStart(t.y, t.m) - 1},
        {"This quarter", monthStart(t.y, nQuarterStart), nToday},
        {"Last quarter", monthStart(t.y, nQuarterStart - 3), monthStart(t.y, nQuarterStart) - 1},
        {"This year", DaysFromCivil(t.y, 1, 1), nToday},
        {"Last year", DaysFromCivil(t.y - 1, 1, 1), DaysFromCivil(t.y, 1, 1) - 1},
    };
    std::string html = "<nav class=\"quick\" aria-label=\"Periods\">";
    for (const LINK& link : links) {
        html += "<a href=\"/account?from=" + FormatDay(link.nFirst) +
                "&amp;to=" + FormatDay(link.nLast) + "\">" + link.pszText + "</a> ";
    }
    return html + "</nav>\n";
}

const char* PasswordMessage(std::string_view code, bool& bAlert) {
    struct MESSAGE {
        std::string_view code;
        const char* pszText;
        bool bAlert;
    };
    static constexpr MESSAGE kMessages[] = {
        {"changed", "Your password has been changed. Give the calculator the new one too.", false},
        {"wrong",
         "The current password was wrong, or there were too many tries: nothing "
         "was changed.",
         true},
        {"mismatch", "The two new passwords differ: nothing was changed.", true},
        {"weak",
         "The new password must have 8 to 128 characters, letters, digits, blanks "
         "or the punctuation of an American keyboard: nothing was changed.",
         true},
        {"busy", "The service is busy: nothing was changed. Please try again in a minute.", true},
        {"failed", "The password could not be stored: nothing was changed.", true},
    };
    for (const MESSAGE& m : kMessages) {
        if (m.code == code) {
            bAlert = m.bAlert;
            return m.pszText;
        }
    }
    return nullptr;
}

std::string ParamValue(const std::vector<QUERY_PARAM>& params, std::string_view key) {
    const QUERY_PARAM* p = FindParam(params, key);
    return p == nullptr ? std::string() : p->strValue;
}

void Wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace

bool ParseDay(std::string_view text, int64_t& nDay) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    auto number = [&](size_t nAt, size_t nLen, unsigned& n) {
        auto [p, ec] = std::from_chars(text.data() + nAt, text.data() + nAt + nLen, n);
        return ec == std::errc() && p == text.data() + nAt + nLen &&
               std::all_of(text.begin() + static_cast<std::ptrdiff_t>(nAt),
                           text.begin() + static_cast<std::ptrdiff_t>(nAt + nLen),
                           [](char c) { return c >= '0' && c <= '9'; });
    };
    unsigned y = 0, m = 0, d = 0;
    if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d))
        return false;
    if (y < 1970 || m < 1 || m > 12 || d < 1)
        return false;
    int64_t n = DaysFromCivil(y, m, d);
    CIVIL back = CivilFromDays(n);
    if (back.m != m || back.d != d) // 2026-02-30 and the like
        return false;
    nDay = n;
    return true;
}

std::string FormatDay(int64_t nDay) {
    CIVIL c = CivilFromDays(nDay);
    std::string strYear = std::to_string(c.y);
    return std::string(4 - std::min<size_t>(4, strYear.size()), '0') + strYear + "-" + Two(c.m) +
           "-" + Two(c.d);
}

std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t nEnd = header.find(';');
        std::string_view pair = header.substr(0, nEnd);
        header = nEnd == std::string_view::npos ? std::string_view{} : header.substr(nEnd + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        size_t nEq = pair.find('=');
        if (nEq != std::string_view::npos && pair.substr(0, nEq) == name) {
            std::string_view value = pair.substr(nEq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
    }
    return {};
}

std::string CsvField(std::string_view text) {
    std::string field(text);
    if (!field.empty() &&
        std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

CAccountPages::CAccountPages(CStore& store, CSessions& sessions, CHECK check, NOW now)
    : m_store(store), m_sessions(sessions), m_check(std::move(check)), m_now(std::move(now)) {
    if (!m_now)
        m_now = [] { return std::time(nullptr); };
}

bool CAccountPages::Owns(std::string_view path) {
    return path == "/m.cgi" || path == "/account.css" || path == "/account" ||
           path.starts_with("/account/");
}

void CAccountPages::Handle(const HTTP_IN& request, std::string_view path, std::string_view query,
                           DONE done) {
    bool bGet = request.strMethod == "GET";
    bool bPost = request.strMethod == "POST";
    if (path == "/account.css") {
        if (!bGet)
            return done(Plain(405, "405 Method Not Allowed"));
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
        return done(Plain(405, "405 Method Not Allowed"));
    }
    bool bKnown = path == "/account" || path == "/account/export.csv" ||
                  path == "/account/password" || path == "/account/logout";
    if (!bKnown)
        return done(Plain(404, "404 Not Found"));
    bool bWantsPost = path == "/account/password" || path == "/account/logout";
    if (bWantsPost ? !bPost : !bGet)
        return done(Plain(405, "405 Method Not Allowed"));

    std::string strSession = CookieValue(request.strCookie, kSessionCookie);
    std::optional<SESSION_INFO> optSession = m_sessions.Use(strSession);
    if (!optSession) {
        HTTP_OUT out = LoginPage(bPost ? 403 : 401, request, "",
                                 "You are not logged in, or your session has ended.", false);
        if (!strSession.empty())
            out.headers.emplace_back("Set-Cookie",
                                     Cookie(kSessionCookie, "", request.bSecure, true));
        return done(std::move(out));
    }
    if (bPost) {
        std::vector<QUERY_PARAM> params;
        if (!DecodeQuery(request.strBody, params))
            return done(Plain(400, "400 Bad Request"));
        // The token must be this session's: one taken from another session, or none, is refused.
        if (!CSessions::SameToken(ParamValue(params, "csrf"), optSession->strToken)) {
            return done(Page(403, "Refused - Quenmark account", "",
                             "<section class=\"card narrow\"><h1>Refused</h1><p class=\"alert\" "
                             "role=\"alert\">This form does not belong to your current session, so "
                             "nothing was done.</p><p><a href=\"/account\">Back to your "
                             "account</a></p></section>\n"));
        }
        if (path == "/account/logout") {
            m_sessions.End(strSession);
            HTTP_OUT out =
                Redirect("/m.cgi?MID=" + std::to_string(optSession->nMID) + "&Login&LoggedOut");
            out.headers.emplace_back("Set-Cookie",
                                     Cookie(kSessionCookie, "", request.bSecure, true));
            return done(std::move(out));
        }
        return ChangePassword(request, strSession, *optSession, std::move(done));
    }
    if (path == "/account/export.csv")
        return Export(*optSession, query, std::move(done));
    Overview(*optSession, query, std::move(done));
}

void CAccountPages::LoginForm(const HTTP_IN& request, std::string_view query, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return done(Plain(400, "400 Bad Request"));
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    std::optional<uint32_t> optMID = pMID ? ParseMID(pMID->strValue) : std::nullopt;
    if (!optMID)
        return done(Plain(400, "400 Bad Request"));
    // Already logged in as this merchant: straight to the account.
    std::optional<SESSION_INFO> optSession =
        m_sessions.Use(CookieValue(request.strCookie, kSessionCookie));
    if (optSession && optSession->nMID == *optMID)
        return done(Redirect("/account"));
    bool bLoggedOut = FindParam(params, "LoggedOut") != nullptr;
    done(LoginPage(200, request, std::to_string(*optMID), bLoggedOut ? "You have logged out." : "",
                   false));
}

void CAccountPages::Login(const HTTP_IN& request, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(request.strBody, params))
        return done(Plain(400, "400 Bad Request"));
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    std::optional<uint32_t> optMID = pMID ? ParseMID(pMID->strValue) : std::nullopt;
    if (!optMID)
        return done(Plain(400, "400 Bad Request"));
    uint32_t nMID = *optMID;
    if (!CSessions::SameToken(ParamValue(params, "csrf"),
                              CookieValue(request.strCookie, kLoginCookie))) {
        return done(LoginPage(403, request, std::to_string(nMID),
                              "The login form had expired. Please enter your password again.",
                              true));
    }
    std::string strPassword = ParamValue(params, "Pwd");
    for (QUERY_PARAM& p : params)
        Wipe(p.strValue);
    m_check(request, nMID, strPassword,
            [this, nMID, bSecure = request.bSecure, request,
             done = std::move(done)](ACCOUNT_LOGIN result) {
                if (result != ACCOUNT_LOGIN::accepted) {
                    bool bBusy = result == ACCOUNT_LOGIN::busy;
                    return done(LoginPage(
                        bBusy ? 503 : 403, request, std::to_string(nMID),
                        bBusy ? "The service is busy. Please try again in a minute."
                              : "Wrong customer ID or password, or too many tries: please wait "
                                "and try again.",
                        true));
                }
                SESSION_INFO info;
                std::string strId = m_sessions.Create(nMID, info);
                HTTP_OUT out = Redirect("/account");
                out.headers.emplace_back("Set-Cookie",
                                         Cookie(kSessionCookie, strId, bSecure, false));
                out.headers.emplace_back("Set-Cookie", Cookie(kLoginCookie, "", bSecure, true));
                done(std::move(out));
            });
    Wipe(strPassword);
}

void CAccountPages::Overview(const SESSION_INFO& session, std::string_view query, DONE done) {
    int64_t nToday = FloorDiv(static_cast<int64_t>(m_now()), 86400);
    PERIOD period = ReadPeriod(query, nToday);
    PERIOD_TOTALS totals;
    std::vector<MONTH_TAX> months;
    std::vector<TRANSACTION_RECORD> records;
    size_t nPages = 1;
    bool bOk = m_store.PeriodTotals(session.nMID, period.From(), period.To(), totals) &&
               m_store.TaxPerMonth(session.nMID, period.From(), period.To(), months);
    if (bOk) {
        nPages =
            std::max<size_t>(1, static_cast<size_t>((totals.nCount + kPageRows - 1) / kPageRows));
        period.nPage = std::min(period.nPage, nPages);
        bOk = m_store.ListTransactionsInPeriod(session.nMID, period.From(), period.To(),
                                               (period.nPage - 1) * kPageRows, kPageRows, records);
    }
    if (!bOk)
        return done(Plain(500, "500 Internal Server Error"));

    std::string strMID = std::to_string(session.nMID);
    std::string strPeriod = "<span class=\"nowrap\">" + FormatDay(period.nFirst) +
                            "</span> to <span class=\"nowrap\">" + FormatDay(period.nLast) +
                            "</span>";
    std::string strHeader = "<div class=\"who\"><span>Customer ID <strong>" + strMID +
                            "</strong></span><form method=\"post\" action=\"/account/logout\">" +
                            TokenField(session) +
                            "<button type=\"submit\" class=\"secondary\">Log out</button></form>"
                            "</div>";
    std::string html;
    std::vector<QUERY_PARAM> params;
    DecodeQuery(query, params);
    bool bAlert = false;
    const char* pszPassword = PasswordMessage(ParamValue(params, "pw"), bAlert);
    if (pszPassword != nullptr)
        html += std::string("<p class=\"") + (bAlert ? "alert" : "note") + "\" role=\"" +
                (bAlert ? "alert" : "status") + "\">" + HtmlEscape(pszPassword) + "</p>\n";

    // The period.
    html +=
        "<section class=\"card\" aria-labelledby=\"period-h\">\n<h1 id=\"period-h\">Period</h1>\n"
        "<form method=\"get\" action=\"/account\" class=\"period\">\n"
        "<div class=\"field\"><label for=\"from\">From</label><input id=\"from\" "
        "type=\"date\" name=\"from\" value=\"" +
        FormatDay(period.nFirst) +
        "\" required></div>\n"
        "<div class=\"field\"><label for=\"to\">To</label><input id=\"to\" type=\"date\" "
        "name=\"to\" value=\"" +
        FormatDay(period.nLast) +
        "\" required></div>\n<button type=\"submit\">Show</button>\n</form>\n" +
        PeriodLinks(nToday);
    if (!period.strError.empty())
        html += "<p class=\"alert\" role=\"alert\">" + HtmlEscape(period.strError) + "</p>\n";
    html += "<p class=\"note\">Dates are days in UTC, both included.</p>\n</section>\n";

    // Totals.
    html +=
        "<section class=\"card\" aria-labelledby=\"totals-h\">\n<h2 id=\"totals-h\">Totals, " +
        strPeriod +
        "</h2>\n<dl class=\"figures\">"
        "<div><dt>Transactions</dt><dd id=\"total-count\">" +
        std::to_string(totals.nCount) + "</dd></div><div><dt>Amount</dt><dd id=\"total-amount\">$" +
        Money(totals.nAmountCents) +
        "</dd></div><div><dt>Tax collected</dt><dd id=\"total-tax\">$" + Money(totals.nTaxCents) +
        "</dd></div></dl>\n"
        "<table class=\"jurisdictions\"><caption>Tax per jurisdiction</caption>\n"
        "<thead><tr><th scope=\"col\">Jurisdiction</th><th scope=\"col\" "
        "class=\"num\">Tax</th></tr></thead><tbody>\n";
    const std::pair<const char*, int64_t> rows[] = {{"State", totals.nStateCents},
                                                    {"County", totals.nCountyCents},
                                                    {"City", totals.nCityCents},
                                                    {"Special districts", totals.nSpecialCents}};
    for (const auto& [pszName, nCents] : rows) {
        html += std::string("<tr><th scope=\"row\">") + pszName + "</th><td class=\"num\">$" +
                Money(nCents) + "</td></tr>\n";
    }
    if (totals.nUnsplitCount > 0) {
        html += "<tr><th scope=\"row\">Not split (" + std::to_string(totals.nUnsplitCount) +
                " older transactions)</th><td class=\"num\">$" + Money(totals.nUnsplitTaxCents) +
                "</td></tr>\n";
    }
    html += "</tbody><tfoot><tr><th scope=\"row\">Total</th><td class=\"num\">$" +
            Money(totals.nTaxCents) +
            "</td></tr></tfoot></table>\n"
            "<p class=\"note\">The calculator shows a special district's tax within the city's "
            "or the county's; here it stands apart, as a return asks for it.</p>\n"
            "<p><a class=\"button\" href=\"/account/export.csv?" +
            period.Query() + "\" download>Download the period as CSV</a></p>\n</section>\n";

    // Tax per month.
    html += "<section class=\"card\" aria-labelledby=\"chart-h\">\n<h2 id=\"chart-h\">Tax per "
            "month</h2>\n<div class=\"scroll\">" +
            ChartSvg(months, period) + "</div>\n</section>\n";

    // Transactions.
    html +=
        "<section class=\"card\" aria-labelledby=\"tx-h\">\n<h2 id=\"tx-h\">Transactions</h2>\n";
    if (records.empty()) {
        html += "<p>No transactions in this period.</p>\n";
    } else {
        html += "<p class=\"note\">Newest first; page " + std::to_string(period.nPage) + " of " +
                std::to_string(nPages) +
                ". Times are UTC.</p>\n<div class=\"scroll\"><table class=\"transactions\">\n"
                "<thead><tr><th scope=\"col\">TID</th><th scope=\"col\">Time</th>"
                "<th scope=\"col\">ZIP</th><th scope=\"col\" class=\"num\">Rate %</th>"
                "<th scope=\"col\" class=\"num\">Amount</th><th scope=\"col\" class=\"num\">State"
                "</th><th scope=\"col\" class=\"num\">County</th><th scope=\"col\" "
                "class=\"num\">City</th><th scope=\"col\" class=\"num\">Special</th>"
                "<th scope=\"col\" class=\"num\">Tax</th></tr></thead><tbody>\n";
        for (const TRANSACTION_RECORD& r : records) {
            std::optional<SPLIT_TAX> split = SplitOf(r);
            auto cell = [&](int64_t SPLIT_TAX::*member) {
                return "<td class=\"num\">" + (split ? Money((*split).*member) : "&ndash;") +
                       "</td>";
            };
            html += "<tr><td>" + std::to_string(r.nTID) + "</td><td>" + FormatTime(r.nCreated) +
                    "</td><td>" + HtmlEscape(r.strZIPs) + "</td><td class=\"num\">" +
                    HtmlEscape(r.strRate) + "</td><td class=\"num\">" + Money(r.nAmountCents) +
                    "</td>" + cell(&SPLIT_TAX::nState) + cell(&SPLIT_TAX::nCounty) +
                    cell(&SPLIT_TAX::nCity) + cell(&SPLIT_TAX::nSpecial) + "<td class=\"num\">" +
                    Money(r.nTaxCents) + "</td></tr>\n";
        }
        html += "</tbody></table></div>\n";
        if (nPages > 1) {
            html += "<nav class=\"pages\" aria-label=\"Pages\">";
            if (period.nPage > 1)
                html += "<a rel=\"prev\" href=\"/account?" + period.Query() +
                        "&amp;page=" + std::to_string(period.nPage - 1) + "\">Newer</a> ";
            if (period.nPage < nPages)
                html += "<a rel=\"next\" href=\"/account?" + period.Query() +
                        "&amp;page=" + std::to_string(period.nPage + 1) + "\">Older</a>";
            html += "</nav>\n";
        }
    }
    html += "</section>\n";

    // Password.
    html += "<section class=\"card narrow\" id=\"password\" aria-labelledby=\"pw-h\">\n"
            "<h2 id=\"pw-h\">Change your password</h2>\n"
            "<form method=\"post\" action=\"/account/password\">" +
            TokenField(session) + "\n<input type=\"text\" name=\"username\" value=\"" + strMID +
            "\" autocomplete=\"username\" hidden>\n"
            "<div class=\"field\"><label for=\"old\">Current password</label><input id=\"old\" "
            "type=\"password\" name=\"old\" autocomplete=\"current-password\" required></div>\n"
            "<div class=\"field\"><label for=\"new\">New password</label><input id=\"new\" "
            "type=\"password\" name=\"new\" autocomplete=\"new-password\" minlength=\"8\" "
            "maxlength=\"128\" required aria-describedby=\"new-hint\">"
            "<span class=\"hint\" id=\"new-hint\">8 to 128 characters; letters, digits, blanks "
            "and keyboard punctuation.</span></div>\n"
            "<div class=\"field\"><label for=\"new2\">New password again</label><input "
            "id=\"new2\" type=\"password\" name=\"new2\" autocomplete=\"new-password\" "
            "minlength=\"8\" maxlength=\"128\" required></div>\n"
            "<button type=\"submit\">Change password</button>\n</form>\n"
            "<p class=\"note\">The calculator sends the password in its settings with every "
            "query: set the new one there as well (its <code>Pwd</code> setting), or its "
            "queries will be refused.</p>\n"
            "</section>\n";
    done(Page(200, "Quenmark account " + strMID, strHeader, html));
}

void CAccountPages::Export(const SESSION_INFO& session, std::string_view query, DONE done) {
    int64_t nToday = FloorDiv(static_cast<int64_t>(m_now()), 86400);
    PERIOD period = ReadPeriod(query, nToday);
    std::vector<TRANSACTION_RECORD> records;
    if (!m_store.ListTransactionsInPeriod(session.nMID, period.From(), period.To(), 0, kExportRows,
                                          records))
        return done(Plain(500, "500 Internal Server Error"));
    HTTP_OUT out;
    out.strContentType = "text/csv; charset=utf-8";
    out.strBody = "tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,"
                  "special_district_tax,tax\r\n";
    // Oldest first, as a ledger reads.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const TRANSACTION_RECORD& r = *it;
        std::optional<SPLIT_TAX> split = SplitOf(r);
        auto cents = [&](int64_t SPLIT_TAX::*member) {
            return split ? PlainMoney((*split).*member) : std::string();
        };
        out.strBody += std::to_string(r.nTID) + "," + FormatTime(r.nCreated) + "," +
                       CsvField(r.strZIPs) + "," + CsvField(r.strRate) + "," +
                       PlainMoney(r.nAmountCents) + "," + cents(&SPLIT_TAX::nState) + "," +
                       cents(&SPLIT_TAX::nCounty) + "," + cents(&SPLIT_TAX::nCity) + "," +
                       cents(&SPLIT_TAX::nSpecial) + "," + PlainMoney(r.nTaxCents) + "\r\n";
    }
    std::string strName = "quenmark-" + std::to_string(session.nMID) + "-" +
                          FormatDay(period.nFirst) + "-to-" + FormatDay(period.nLast) + ".csv";
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + strName + "\"");
    AddPageHeaders(out);
    done(std::move(out));
}

void CAccountPages::ChangePassword(const HTTP_IN& request, const std::string& strSession,
                                   const SESSION_INFO& session, DONE done) {
    std::vector<QUERY_PARAM> params;
    DecodeQuery(request.strBody, params);
    std::string strOld = ParamValue(params, "old");
    std::string strNew = ParamValue(params, "new");
    bool bSame = ParamValue(params, "new2") == strNew;
    for (QUERY_PARAM& p : params)
        Wipe(p.strValue);
    auto back = [](const char* pszCode) {
        return Redirect(std::string("/account?pw=") + pszCode + "#password");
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
                // Whoever else was logged in with the old password is logged out.
                m_sessions.EndOthers(nMID, strSession);
                done(back("changed"));
            });
    Wipe(strOld);
}
