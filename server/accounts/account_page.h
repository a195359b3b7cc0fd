#pragma once
// The merchant's account pages: the login form that the calculator's Log in button opens
// (/m.cgi?MID=..&Login), and behind a session cookie the period's transactions, its totals per
// jurisdiction, the tax per month as a chart, the period as CSV, a state's return worksheet, the
// calculator keys (listed, revoked), the change of password and the logout. Plain HTML and one
// stylesheet of our own; no page needs a script, and none holds a password or a session id.
//
// Routing and the session check are here; each group of pages has its file (login_pages.cpp,
// overview_page.cpp, export_page.cpp, password_page.cpp), their HTML is in page_markup.h.

#include "server/accounts/page_workers.h"
#include "server/accounts/sessions.h"
#include "server/http/http_types.h"
#include "server/store/store.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zentab {

enum class ACCOUNT_LOGIN { accepted, refused, busy };

class CAccountPages {
public:
    using DONE = std::function<void(HTTP_OUT)>;
    // Checks a merchant's password and passes the result to done, now or later on another
    // thread. Failures count towards the login throttle.
    using CHECK =
        std::function<void(const HTTP_IN& request, uint32_t nMID, const std::string& strPassword,
                           std::function<void(ACCOUNT_LOGIN)> done)>;
    // Today, for the default period; tests and the server pass the system's time.
    using NOW = std::function<std::time_t()>;

    // Exports of one merchant that may run at once; a further one is refused until one ends.
    static constexpr int kExportsPerMerchant = 2;
    // Rows read from the store at a time while a CSV file is sent.
    static constexpr size_t kExportPageRows = 2000;

    // The pages' queries run on workers (see CPageWorkers), which must outlive every response
    // these pages gave, CSV bodies still being sent included.
    CAccountPages(CStore& store, CSessions& sessions, std::shared_ptr<CPageWorkers> workers,
                  CHECK check, NOW now = {});

    // True for the paths served here.
    static bool Owns(std::string_view path);
    // Call on a worker thread: the pages that show a period query the store.
    void Handle(const HTTP_IN& request, std::string_view path, std::string_view query, DONE done);

private:
    // Exports running per merchant, shared with the bodies that are still being sent.
    struct EXPORTS {
        std::mutex lock;
        std::map<uint32_t, int> running;
    };

    // The session of the request's cookie, once its merchant's stored hash is still the one it
    // began with; a session that fails this ends. *pbUnavailable: the store could not say.
    std::optional<SESSION_INFO> CurrentSession(const std::string& strSession, bool* pbUnavailable);
    void LoginForm(const HTTP_IN& request, std::string_view query, DONE done);
    void Login(const HTTP_IN& request, DONE done);
    void Logout(const HTTP_IN& request, const std::string& strSession, const SESSION_INFO& session,
                DONE done);
    void Overview(const SESSION_INFO& session, std::string_view query, DONE done);
    void Export(const SESSION_INFO& session, std::string_view query, DONE done);
    void Worksheet(const SESSION_INFO& session, std::string_view query, DONE done);
    void ChangePassword(const HTTP_IN& request, const std::string& strSession,
                        const SESSION_INFO& session, DONE done);
    void RevokeKey(const HTTP_IN& request, const SESSION_INFO& session, DONE done);
    int64_t Today() const;

    CStore& m_store;
    CSessions& m_sessions;
    std::shared_ptr<CPageWorkers> m_workers;
    CHECK m_check;
    NOW m_now;
    std::shared_ptr<EXPORTS> m_exports = std::make_shared<EXPORTS>();
};

} // namespace zentab
