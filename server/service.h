#pragma once
// What quenmarkd answers, free of the HTTP library: a request in, a response out.

#include "server/accounts/auth.h"
#include "server/accounts/page_workers.h"
#include "server/accounts/sessions.h"
#include "server/http/http_types.h"
#include "server/rates/day_clock.h"
#include "server/rates/rate_answer.h"
#include "server/rates/rate_table.h"
#include "server/store/store.h"
#include "server/store/store_writer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentab {

class CAccountPages;

// Requests that check a password or write to the database finish on another thread: Handle
// passes the response to done, either before it returns or later from the thread that did the
// slow part. Start and Stop run those threads.
class CRateService : public CHttpHandler {
public:
    using LOG = std::function<void(const std::string&)>;
    // The rows in force on the current day of the clock answer (now gives the time; empty: the
    // system's). A change of day is logged once through log (empty: standard error) with the
    // number of ZIP codes whose rates changed.
    CRateService(CStore& store, CAuthenticator& auth, std::shared_ptr<const CRateTable> table,
                 CDayClock::NOW now = {}, LOG log = {});
    ~CRateService();

    // Also starts the account pages' workers: their queries never run on the threads that
    // answer rate queries.
    void Start(VERIFY_POOL_CONFIG verify, size_t nPageWorkers = 2);
    // Stops the threads; responses still pending are dropped uncalled.
    void Stop() override;

    // Replaces the table for every later request; requests under way keep the one they have.
    void SetTable(std::shared_ptr<const CRateTable> table) { m_table.store(std::move(table)); }
    std::shared_ptr<const CRateTable> Table() const { return m_table.load(); }

    void Handle(const HTTP_IN& request, DONE done) override;
    // The account pages, with HTTPS served.
    bool NeedsTls(std::string_view path) const override;

    // The account pages' logins.
    CSessions& Sessions() { return m_sessions; }
    // Transactions waiting for their write.
    size_t WritesQueued() { return m_writer.Queued(); }

    // With bRequire, a rate query that carries a password and did not come over TLS is refused
    // as a wrong login, with a log line: an operator closes the clear path once the shops use
    // TLS. Set before the service starts.
    void RequireTlsForPasswords(bool bRequire) { m_bRequireTlsForPasswords = bRequire; }

private:
    void RateQuery(const HTTP_IN& request, std::string_view query, DONE done);
    void AnswerRateQuery(const RATE_REQUEST& request, DONE done);

    CStore& m_store;
    CAuthenticator& m_auth;
    CStoreWriter m_writer;
    std::atomic<std::shared_ptr<const CRateTable>> m_table;
    LOG m_log;
    CDayClock m_clock;
    CSessions m_sessions;
    // Shared with the CSV bodies still being sent, which find it stopped after Stop.
    std::shared_ptr<CPageWorkers> m_pageWorkers = std::make_shared<CPageWorkers>();
    std::unique_ptr<CAccountPages> m_pages;
    bool m_bRequireTlsForPasswords = false;
};

} // namespace zentab
