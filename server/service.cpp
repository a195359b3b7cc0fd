#include "server/service.h"

#include "server/account_page.h"
#include "server/query.h"
#include "server/rate_answer.h"

#include <ctime>
#include <iostream>

namespace {

HTTP_OUT PlainStatus(unsigned nStatus, const char* pszText) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/plain; charset=us-ascii";
    out.strBody = std::string(pszText) + "\r\n";
    return out;
}

} // namespace

CRateService::CRateService(CStore& store, CAuthenticator& auth,
                           std::shared_ptr<const CRateTable> table, CDayClock::NOW now, LOG log)
    : m_store(store), m_auth(auth), m_table(std::move(table)), m_log(std::move(log)),
      m_clock(std::move(now)) {
    if (!m_log)
        m_log = [](const std::string& strLine) { std::cerr << strLine << std::endl; };
    m_pages = std::make_unique<CAccountPages>(
        store, m_sessions,
        [this](const HTTP_IN&, uint32_t nMID, const std::string& strPassword,
               std::function<void(ACCOUNT_LOGIN)> done) {
            done(m_auth.Check(nMID, strPassword) ? ACCOUNT_LOGIN::accepted
                                                 : ACCOUNT_LOGIN::refused);
        });
    m_clock.Today(); // the day the server starts on is no switch
    m_clock.OnSwitch([this](int32_t nFrom, int32_t nTo) {
        std::shared_ptr<const CRateTable> current = m_table.load();
        m_log("quenmarkd: the rates of " + FormatIsoDay(nTo) + " are in force: " +
              std::to_string(current->CountChanges(nFrom, nTo)) + " ZIP codes changed rate");
    });
}

CRateService::~CRateService() = default;

HTTP_OUT CRateService::Handle(const HTTP_IN& request) {
    std::string_view target = request.strTarget;
    size_t nQuery = target.find('?');
    std::string_view path = target.substr(0, nQuery);
    std::string_view query =
        nQuery == std::string_view::npos ? std::string_view{} : target.substr(nQuery + 1);
    if (path == "/tc/rates.cgi") {
        if (request.strMethod != "GET")
            return PlainStatus(405, "405 Method Not Allowed");
        return RateQuery(query);
    }
    if (CAccountPages::Owns(path)) {
        HTTP_OUT out;
        m_pages->Handle(request, path, query, [&out](HTTP_OUT page) { out = std::move(page); });
        return out;
    }
    return PlainStatus(404, "404 Not Found");
}

HTTP_OUT CRateService::RateQuery(std::string_view query) {
    HTTP_OUT out;
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params)) {
        out.strBody = FormatError(kResultFailed);
        return out;
    }
    RATE_REQUEST request;
    uint32_t nCode = ReadRateRequest(params, request);
    if (nCode == 0 && !m_auth.Check(request.nMID, request.strPassword))
        nCode = kResultBadLogin;
    std::shared_ptr<const CRateTable> table = m_table.load();
    RATE_ANSWER answer;
    if (nCode == 0)
        nCode = ResolveRates(*table, request, m_clock.Today(), answer);
    if (nCode != 0) {
        out.strBody = FormatError(nCode);
        return out;
    }
    std::optional<int64_t> optTID;
    if (request.optAmountCents) {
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
        int64_t nTID = m_store.AddTransaction(record);
        // The client reads the id as a 32-bit number; a transaction it cannot name is refused.
        if (nTID <= 0 || nTID > 2147483647) {
            out.strBody = FormatError(kResultFailed);
            return out;
        }
        optTID = nTID;
    }
    out.strBody = FormatRateLine(answer, optTID);
    return out;
}
