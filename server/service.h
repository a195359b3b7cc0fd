#pragma once
// What quenmarkd answers, free of the HTTP library: a request in, a response out.

#include "server/auth.h"
#include "server/day_clock.h"
#include "server/rate_table.h"
#include "server/sessions.h"
#include "server/store.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct HTTP_IN {
    std::string strMethod;
    std::string strTarget;
    std::string strBody;
    std::string strCookie{}; // the Cookie header field, "" when none
    std::string strHost{};   // the Host header field, "" when none
    bool bSecure = false;    // came over TLS
};

struct HTTP_OUT {
    unsigned nStatus = 200;
    std::string strContentType = "text/plain; charset=windows-1252";
    std::string strBody;
    std::vector<std::pair<std::string, std::string>> headers; // extra header fields
};

class CAccountPages;

class CRateService {
public:
    using LOG = std::function<void(const std::string&)>;
    // The rows in force on the current day of the clock answer (now gives the time; empty: the
    // system's). A change of day is logged once through log (empty: standard error) with the
    // number of ZIP codes whose rates changed.
    CRateService(CStore& store, CAuthenticator& auth, std::shared_ptr<const CRateTable> table,
                 CDayClock::NOW now = {}, LOG log = {});
    ~CRateService();

    // Replaces the table for every later request; requests under way keep the one they have.
    void SetTable(std::shared_ptr<const CRateTable> table) { m_table.store(std::move(table)); }
    std::shared_ptr<const CRateTable> Table() const { return m_table.load(); }

    HTTP_OUT Handle(const HTTP_IN& request);

    // The account pages' logins.
    CSessions& Sessions() { return m_sessions; }

private:
    HTTP_OUT RateQuery(std::string_view query);

    CStore& m_store;
    CAuthenticator& m_auth;
    std::atomic<std::shared_ptr<const CRateTable>> m_table;
    LOG m_log;
    CDayClock m_clock;
    CSessions m_sessions;
    std::unique_ptr<CAccountPages> m_pages;
};
