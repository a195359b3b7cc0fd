#pragma once
// The merchant's account pages: the login form that the calculator's Log in button opens
// (/m.cgi?MID=..&Login), and behind a session cookie the period's transactions, its totals per
// jurisdiction, the tax per month as a chart, the period as CSV, the change of password and the
// logout. Plain HTML and one stylesheet of our own; no page needs a script, and none holds a
// password or a session id.

#include "server/accounts/sessions.h"
#include "server/http/http_types.h"
#include "server/store/store.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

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

    CAccountPages(CStore& store, CSessions& sessions, CHECK check, NOW now = {});

    // True for the paths served here.
    static bool Owns(std::string_view path);
    void Handle(const HTTP_IN& request, std::string_view path, std::string_view query, DONE done);

private:
    void LoginForm(const HTTP_IN& request, std::string_view query, DONE done);
    void Login(const HTTP_IN& request, DONE done);
    void Overview(const SESSION_INFO& session, std::string_view query, DONE done);
    void Export(const SESSION_INFO& session, std::string_view query, DONE done);
    void ChangePassword(const HTTP_IN& request, const std::string& strSession,
                        const SESSION_INFO& session, DONE done);

    CStore& m_store;
    CSessions& m_sessions;
    CHECK m_check;
    NOW m_now;
};

// Days since 1970-01-01 of a "YYYY-MM-DD" text; false unless it is a real date from 1970 to
// 9999.
bool ParseDay(std::string_view text, int64_t& nDay);
std::string FormatDay(int64_t nDay);
// The value of one cookie in a Cookie header field, "" when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);
// One CSV field: quoted when it needs to be, and with a leading quote mark when a spreadsheet
// would read it as a formula.
std::string CsvField(std::string_view text);
