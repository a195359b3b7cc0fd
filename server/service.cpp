#include "server/service.h"

#include "server/accounts/account_page.h"
#include "server/http/query_string.h"
#include "server/rates/rate_answer.h"

#include <chrono>
#include <ctime>
#include <iostream>

namespace zentab {

namespace {

HTTP_OUT PlainStatus(unsigned nStatus, const char* pszText) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/plain; charset=us-ascii";
    out.strBody = std::string(pszText) + "\r\n";
    return out;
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
    // Instances on one PostgreSQL database serve each other's logins.
    if (store.SharesSessions())
        m_sessions.KeepIn(store);
    m_pages = std::make_unique<CAccountPages>(
        store, m_sessions, m_pageWorkers,
        [this](const HTTP_IN& request, uint32_t nMID, const std::string& strPassword,
               std::function<void(ACCOUNT_LOGIN)> done) {
            m_auth.Check(request.strClient, nMID, strPassword,
                         [done = std::move(done)](LOGIN_RESULT result) {
                             done(result == LOGIN_RESULT::accepted ? ACCOUNT_LOGIN::accepted
                                  : result == LOGIN_RESULT::busy   ? ACCOUNT_LOGIN::busy
                                                                   : ACCOUNT_LOGIN::refused);
                         });
        });
    m_clock.Today(); // the day the server starts on is no switch
    m_clock.OnSwitch([this](int32_t nFrom, int32_t nTo) {
        std::shared_ptr<const CRateTable> current = m_table.load();
        m_log("quenmarkd: the rates of " + FormatIsoDay(nTo) + " are in force: " +
              std::to_string(current->CountChanges(nFrom, nTo)) + " ZIP codes changed rate");
        // A server that runs for months without a reload hears of its stale table too, once a
        // day once it is stale.
        for (const std::string& strWarning : StaleTableWarnings(*current, nTo))
            m_log("quenmarkd: warning: " + strWarning);
    });
}

CRateService::~CRateService() {
    Stop();
}

void CRateService::Start(VERIFY_POOL_CONFIG verify, size_t nPageWorkers) {
    m_auth.Start(verify);
    m_writer.Start();
    m_pageWorkers->Start(nPageWorkers);
}

void CRateService::Stop() {
    m_pageWorkers->Stop();
    m_auth.Stop();
    m_writer.Stop();
}

bool CRateService::NeedsTls(std::string_view path) const {
    return CAccountPages::Owns(path);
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
    if (CAccountPages::Owns(path)) {
        // Off the connection's thread: a period of a large account takes seconds to add up.
        bool bPosted = m_pageWorkers->Post([this, request, done]() mutable {
            std::string_view whole = request.strTarget;
            size_t nAt = whole.find('?');
            m_pages->Handle(request, whole.substr(0, nAt),
                            nAt == std::string_view::npos ? std::string_view{}
                                                          : whole.substr(nAt + 1),
                            std::move(done));
        });
        if (!bPosted)
            done(PlainStatus(503, "503 Service Unavailable"));
        return;
    }
    done(PlainStatus(404, "404 Not Found"));
}

namespace {

HTTP_OUT RateError(uint32_t nCode) {
    HTTP_OUT out;
    out.strBody = FormatError(nCode);
    return out;
}

// Any spelling of the password's key counts: a client that writes "pwd" has still sent it.
bool CarriesPassword(const std::vector<QUERY_PARAM>& params) {
    for (const QUERY_PARAM& p : params) {
        if (p.strKey.size() == 3 && (p.strKey[0] | 0x20) == 'p' && (p.strKey[1] | 0x20) == 'w' &&
            (p.strKey[2] | 0x20) == 'd')
            return true;
    }
    return false;
}

} // namespace

void CRateService::RateQuery(const HTTP_IN& http, std::string_view query, DONE done) {
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return done(RateError(kResultFailed));
    // The password has crossed the network in the clear already; refusing it tells the shop to
    // switch to TLS (and to change it), and no answer rewards the clear path.
    if (m_bRequireTlsForPasswords && !http.bSecure && CarriesPassword(params)) {
        m_log("quenmarkd: refused a rate query with a password on the plain port from " +
              http.strClient + " (--require-tls-for-passwords)");
        return done(RateError(kResultBadLogin));
    }
    RATE_REQUEST request;
    uint32_t nCode = ReadRateRequest(params, request);
    if (nCode != 0)
        return done(RateError(nCode));
    std::string strPassword = std::move(request.strPassword);
    request.strPassword.clear();
    m_auth.CheckQuery(
        http.strClient, request.nMID, strPassword,
        [this, strClient = http.strClient, request = std::move(request),
         done = std::move(done)](LOGIN_RESULT result) mutable {
            if (result == LOGIN_RESULT::accepted)
                return AnswerRateQuery(request, std::move(done));
            // The right password where only keys answer: the operator hears which merchant's
            // calculator still needs a key (the password itself is never written).
            if (result == LOGIN_RESULT::password_not_key)
                m_log("quenmarkd: refused a rate query of merchant " +
                      std::to_string(request.nMID) + " from " + strClient +
                      ": it carries the account password, which is no key "
                      "(--no-password-as-key); give the calculator a key "
                      "(quenmarkd merchant key add)");
            done(RateError(result == LOGIN_RESULT::busy ? kResultFailed : kResultBadLogin));
        });
}

void CRateService::AnswerRateQuery(const RATE_REQUEST& request, DONE done) {
    std::shared_ptr<const CRateTable> table = m_table.load();
    RATE_ANSWER answer;
    uint32_t nCode = ResolveRates(*table, request, m_clock.Today(), answer);
    if (nCode != 0)
        return done(RateError(nCode));
    // How precise the answer is travels beside the rate line, which keeps its form.
    std::string strPrecision = PrecisionText(answer);
    if (!request.optAmountCents) {
        HTTP_OUT out;
        out.strBody = FormatRateLine(answer, std::nullopt);
        out.headers.emplace_back(kRatePrecisionHeader, std::move(strPrecision));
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
    // Who taxed it, as the row in force now has it: a later table may rename or recode them.
    TRANSACTION_PLACE& place = record.optPlace.emplace();
    place.strState = answer.strState;
    place.strCounty = answer.strCounty;
    place.strCountyCode = answer.strCountyCode;
    place.strCity = answer.strCity;
    place.strCityCode = answer.strCityCode;
    place.strSpecial = answer.strSpecialName;
    place.strSpecialCode = answer.strSpecialCode;
    place.bCountyLevies = answer.bCountyLevies;
    place.bCityLevies = answer.bCityLevies;
    place.bSpecialLevies = answer.bSpecialLevies;
    record.strPrecision = strPrecision; // kept beside the sale, as the answer states it
    m_writer.AddTransaction(std::move(record),
                            [answer = std::move(answer), strPrecision = std::move(strPrecision),
                             done = std::move(done)](int64_t nTID) {
                                // The client reads the id as a 32-bit number; a transaction it
                                // cannot name is refused.
                                if (nTID <= 0 || nTID > 2147483647)
                                    return done(RateError(kResultFailed));
                                HTTP_OUT out;
                                out.strBody = FormatRateLine(answer, nTID);
                                out.headers.emplace_back(kRatePrecisionHeader, strPrecision);
                                done(std::move(out));
                            });
}

} // namespace zentab
