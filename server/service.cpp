#include "server/service.h"

#include "server/query.h"
#include "server/rate_answer.h"

#include <chrono>
#include <ctime>
#include <iostream>

namespace {

constexpr size_t kPageTransactions = 500;

HTTP_OUT PlainStatus(unsigned nStatus, const char* pszText) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/plain; charset=us-ascii";
    out.strBody = std::string(pszText) + "\r\n";
    return out;
}

std::string FormatCents(int64_t nCents) {
    std::string text = std::to_string(nCents / 100) + ".";
    int64_t nFrac = nCents % 100;
    if (nFrac < 10)
        text += "0";
    text += std::to_string(nFrac);
    return text;
}

std::string FormatTime(int64_t nSeconds) {
    std::time_t t = static_cast<std::time_t>(nSeconds);
    std::tm tmUTC{};
    char sz[32] = "";
    if (gmtime_r(&t, &tmUTC) != nullptr)
        std::strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S UTC", &tmUTC);
    return sz;
}

HTTP_OUT HtmlPage(const std::string& strTitle, const std::string& strContent) {
    HTTP_OUT out;
    out.strContentType = "text/html; charset=utf-8";
    out.strBody = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                  HtmlEscape(strTitle) + "</title></head>\n<body>\n" + strContent +
                  "</body></html>\n";
    // Account pages hold a merchant's records: never cached, framed or scripted.
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("X-Frame-Options", "DENY");
    out.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; form-action 'self'; frame-ancestors 'none'");
    return out;
}

std::string LoginForm(uint32_t nMID, bool bFailed) {
    std::string strMID = HtmlEscape(std::to_string(nMID));
    std::string html = "<h1>Quenmark account " + strMID + "</h1>\n";
    if (bFailed)
        html += "<p><strong>Wrong customer ID or password, or too many tries: please wait and "
                "try again.</strong></p>\n";
    html +=
        "<form method=\"post\" action=\"/m.cgi\">\n"
        "<input type=\"hidden\" name=\"MID\" value=\"" +
        strMID +
        "\">\n"
        "<label>Password <input type=\"password\" name=\"Pwd\" autocomplete=\"current-password\" "
        "autofocus></label>\n"
        "<button type=\"submit\">Log in</button>\n</form>\n";
    return html;
}

} // namespace

// A write that cannot be done within this answers "anything else" rather than holding the
// client until its own time-out.
constexpr std::chrono::milliseconds kWriteBound{1000};

CRateService::CRateService(CStore& store, CAuthenticator& auth,
                           std::shared_ptr<const CRateTable> table, CDayClock::NOW now, LOG log)
    : m_store(store), m_auth(auth), m_writer(store, kWriteBound), m_table(std::move(table)),
      m_log(std::move(log)), m_clock(std::move(now)) {
    if (!m_log)
        m_log = [](const std::string& strLine) { std::cerr << strLine << std::endl; };
    m_clock.Today(); // the day the server starts on is no switch
    m_clock.OnSwitch([this](int32_t nFrom, int32_t nTo) {
        std::shared_ptr<const CRateTable> current = m_table.load();
        m_log("quenmarkd: the rates of " + FormatIsoDay(nTo) + " are in force: " +
              std::to_string(current->CountChanges(nFrom, nTo)) + " ZIP codes changed rate");
    });
}

CRateService::~CRateService() {
    Stop();
}

void CRateService::Start(VERIFY_POOL_CONFIG verify) {
    m_auth.Start(verify);
    m_writer.Start();
}

void CRateService::Stop() {
    m_auth.Stop();
    m_writer.Stop();
}

void CRateService::Handle(const HTTP_IN& request, DONE done) {
    std::string_view target = request.strTarget;
    size_t nQuery = target.find('?');
    std::string_view path = target.substr(0, nQuery);
    std::string_view query =
        nQuery == std::string_view::npos ? std::string_view{} : target.substr(nQuery + 1);
    if (path == "/tc/rates.cgi") {
        if (request.strMethod != "GET")
            return done(PlainStatus(405, "405 Method Not Allowed"));
        return RateQuery(request, query, std::move(done));
    }
    if (path == "/m.cgi") {
        if (request.strMethod != "GET" && request.strMethod != "POST")
            return done(PlainStatus(405, "405 Method Not Allowed"));
        return AccountPage(request, query, std::move(done));
    }
    done(PlainStatus(404, "404 Not Found"));
}

namespace {

HTTP_OUT RateError(uint32_t nCode) {
    HTTP_OUT out;
    out.strBody = FormatError(nCode);
    return out;
}

} // namespace

void CRateService::RateQuery(const HTTP_IN& http, std::string_view query, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return done(RateError(kResultFailed));
    RATE_REQUEST request;
    uint32_t nCode = ReadRateRequest(params, request);
    if (nCode != 0)
        return done(RateError(nCode));
    std::string strPassword = std::move(request.strPassword);
    request.strPassword.clear();
    m_auth.Check(
        http.strClient, request.nMID, strPassword,
        [this, request = std::move(request), done = std::move(done)](LOGIN_RESULT result) mutable {
            if (result == LOGIN_RESULT::accepted)
                AnswerRateQuery(request, std::move(done));
            else
                done(RateError(result == LOGIN_RESULT::busy ? kResultFailed : kResultBadLogin));
        });
}

void CRateService::AnswerRateQuery(const RATE_REQUEST& request, DONE done) {
    std::shared_ptr<const CRateTable> table = m_table.load();
    RATE_ANSWER answer;
    uint32_t nCode = ResolveRates(*table, request, m_clock.Today(), answer);
    if (nCode != 0)
        return done(RateError(nCode));
    if (!request.optAmountCents) {
        HTTP_OUT out;
        out.strBody = FormatRateLine(answer, std::nullopt);
        return done(std::move(out));
    }
    TRANSACTION_RECORD record;
    record.nMID = request.nMID;
    record.strZIPs = answer.strZIPs;
    record.strRate = FormatRateUnits(answer.nCombinedRate);
    record.nAmountCents = *request.optAmountCents;
    // What the calculator shows for this answer, to the cent.
    const TAX_SPLIT tax = SplitTax(record.nAmountCents, answer);
    record.nTaxCents = tax.Total();
    record.optState = JURISDICTION_TAX{FormatRateUnits(answer.nStateRate), tax.nState};
    record.optCounty = JURISDICTION_TAX{FormatRateUnits(answer.nCountyRate), tax.nCounty};
    record.optCity = JURISDICTION_TAX{FormatRateUnits(answer.nCityRate), tax.nCity};
    record.optSpecial = JURISDICTION_TAX{FormatRateUnits(answer.nSpecialRate), tax.nSpecial};
    record.bSpecialWithCity = answer.bSpecialWithCity;
    m_writer.AddTransaction(std::move(record),
                            [answer = std::move(answer), done = std::move(done)](int64_t nTID) {
                                // The client reads the id as a 32-bit number; a transaction it
                                // cannot name is refused.
                                if (nTID <= 0 || nTID > 2147483647)
                                    return done(RateError(kResultFailed));
                                HTTP_OUT out;
                                out.strBody = FormatRateLine(answer, nTID);
                                done(std::move(out));
                            });
}

void CRateService::AccountPage(const HTTP_IN& request, std::string_view query, DONE done) {
    std::vector<QUERY_PARAM> params;
    bool bPost = request.strMethod == "POST";
    if (!DecodeQuery(bPost ? std::string_view(request.strBody) : query, params))
        return done(PlainStatus(400, "400 Bad Request"));
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    std::optional<uint32_t> optMID = pMID ? ParseMID(pMID->strValue) : std::nullopt;
    if (!optMID)
        return done(PlainStatus(400, "400 Bad Request"));
    uint32_t nMID = *optMID;
    if (!bPost)
        return done(HtmlPage("Quenmark account", LoginForm(nMID, false)));
    const QUERY_PARAM* pPwd = FindParam(params, "Pwd");
    auto refuse = [nMID] {
        HTTP_OUT out = HtmlPage("Quenmark account", LoginForm(nMID, true));
        out.nStatus = 403;
        return out;
    };
    if (pPwd == nullptr)
        return done(refuse());
    m_auth.Check(request.strClient, nMID, pPwd->strValue,
                 [this, nMID, refuse, done = std::move(done)](LOGIN_RESULT result) {
                     if (result == LOGIN_RESULT::busy)
                         return done(PlainStatus(503, "503 Service Unavailable"));
                     done(result == LOGIN_RESULT::accepted ? AccountListing(nMID) : refuse());
                 });
}

HTTP_OUT CRateService::AccountListing(uint32_t nMID) {
    std::vector<TRANSACTION_RECORD> records;
    if (!m_store.ListTransactions(nMID, kPageTransactions, records))
        return PlainStatus(500, "500 Internal Server Error");
    std::string strMID = HtmlEscape(std::to_string(nMID));
    std::string html = "<h1>Quenmark account " + strMID + "</h1>\n";
    if (records.empty()) {
        html += "<p>No transactions recorded.</p>\n";
    } else {
        html += "<p>Transactions, newest first";
        if (records.size() == kPageTransactions)
            html += " (the latest " + std::to_string(kPageTransactions) + ")";
        html += ":</p>\n<table>\n<tr><th>TID</th><th>Time</th><th>ZIP</th><th>Rate %</th>"
                "<th>Amount</th><th>State tax</th><th>County tax</th><th>City tax</th>"
                "<th>Tax</th></tr>\n";
        bool bOld = false;
        for (const TRANSACTION_RECORD& r : records) {
            html += "<tr><td>" + std::to_string(r.nTID) + "</td><td>" +
                    HtmlEscape(FormatTime(r.nCreated)) + "</td><td>" + HtmlEscape(r.strZIPs) +
                    "</td><td>" + HtmlEscape(r.strRate) + "</td><td>" +
                    FormatCents(r.nAmountCents) + "</td>";
            for (const auto* pTax : {&r.optState, &r.optCounty, &r.optCity}) {
                html += "<td>" + (*pTax ? FormatCents((*pTax)->nTaxCents) : "*") + "</td>";
                bOld = bOld || !*pTax;
            }
            html += "<td>" + FormatCents(r.nTaxCents) + "</td></tr>\n";
        }
        html += "</table>\n";
        if (bOld)
            html += "<p>* Recorded before the tax was kept per jurisdiction.</p>\n";
    }
    html += "<p><a href=\"/m.cgi?MID=" + strMID + "&amp;Login\">Log out</a></p>\n";
    return HtmlPage("Quenmark account " + std::to_string(nMID), html);
}
