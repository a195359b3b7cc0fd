#pragma once
// The account pages' HTML: the frame every page shares, the login form, the chart of tax per
// month (inline SVG) and the quick links to periods. Every text from outside is escaped here.

#include "server/accounts/period.h"
#include "server/accounts/sessions.h"
#include "server/http/http_types.h"
#include "server/store/store.h"

#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace accounts {

// A whole page: the head with our stylesheet, the top bar (with strHeaderExtra at its end) and
// strMain; with the header fields of every account page.
HTTP_OUT HtmlPage(unsigned nStatus, const std::string& strTitle, const std::string& strHeaderExtra,
                  const std::string& strMain);
// A status line in a page: an alert, or a quiet note.
std::string MessageHtml(const std::string& strText, bool bAlert);
// The login form; strMID "" lets the merchant type the ID.
std::string LoginFormHtml(const std::string& strMID, const std::string& strToken,
                          const std::string& strMessage, bool bAlert);
// The login form as a page, with a fresh token of its own in the form and in the login cookie.
HTTP_OUT LoginPage(unsigned nStatus, const HTTP_IN& request, const std::string& strMID,
                   const std::string& strMessage, bool bAlert);
// The note on the overview after a change of password (?pw=CODE); nullptr for an unknown code.
const char* PasswordMessage(std::string_view code, bool& bAlert);
// The note on the overview after a key was revoked (?key=CODE); nullptr for an unknown code.
const char* KeyMessage(std::string_view code, bool& bAlert);
// The hidden field with the session's anti-forgery token, for every form that changes something.
std::string TokenFieldHtml(const SESSION_INFO& session);
// The tax per month of the period as bars, at most the last kChartMonths months of it.
std::string ChartSvg(const std::vector<MONTH_TAX>& months, const PERIOD& period);
// The chart's figures as a table that screen readers read and the screen does not show.
std::string ChartTableHtml(const std::vector<MONTH_TAX>& months, const PERIOD& period);
std::string QuickPeriodsHtml(int64_t nToday);

constexpr int kChartMonths = 36;

} // namespace accounts

} // namespace zentab
