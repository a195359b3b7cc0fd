// The account's overview: the period, its totals per jurisdiction, the tax per month, a page
// of its transactions, the calculator keys with their revoke buttons, and the form to change
// the password.

#include "server/accounts/account_page.h"
#include "server/accounts/csv_text.h"
#include "server/accounts/html_escape.h"
#include "server/accounts/money_text.h"
#include "server/accounts/page_http.h"
#include "server/accounts/page_markup.h"
#include "server/accounts/period.h"
#include "server/accounts/tax_split.h"
#include "server/http/query_string.h"
#include "server/rates/rate_table.h"
#include "support/civil_day.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zentab {

using namespace accounts;

namespace {

constexpr size_t kPageRows = 50;

const char* KindLabel(JURISDICTION_KIND nKind) {
    switch (nKind) {
    case JURISDICTION_KIND::state:
        return "State";
    case JURISDICTION_KIND::county:
        return "County";
    case JURISDICTION_KIND::city:
        return "City";
    case JURISDICTION_KIND::special:
        return "Special district";
    }
    return "";
}

std::string NumCell(const std::string& strText) {
    return "<td class=\"num\">" + strText + "</td>";
}

// One table per state, its own rate first, then its counties, cities and districts, each with
// its own tax, gross sales, number of sales and code: the tax first, so that on a phone, where
// the table may scroll sideways, the figure to file is in view. The state's total is the sum of
// its rows.
// The transactions recorded before places were kept are said apart.
std::string StatesHtml(const std::vector<JURISDICTION_TOTAL>& totals, const PERIOD& period) {
    std::string html;
    if (totals.empty())
        return "<p>No transactions in this period.</p>\n";
    for (size_t i = 0; i < totals.size();) {
        const JURISDICTION_TOTAL& first = totals[i];
        if (first.strState.empty()) {
            html += "<p class=\"note\" id=\"unplaced\">" + std::to_string(first.nCount) +
                    " older transactions were recorded before the place was kept: gross sales $" +
                    Money(first.nAmountCents) + ", tax $" + Money(first.nTaxCents) +
                    ". They count in the totals above, in no state below.</p>\n";
            ++i;
            continue;
        }
        const std::string strState = HtmlEscape(first.strState);
        const std::string strName = HtmlEscape(std::string(StateName(first.strState)));
        const std::string strTitle = strName.empty() ? strState : strName + " (" + strState + ")";
        html += "<div class=\"state\" id=\"state-" + strState + "\">\n<h3 id=\"state-" + strState +
                "-h\">" + strTitle +
                "</h3>\n<div class=\"scroll\" tabindex=\"0\" role=\"region\" "
                "aria-labelledby=\"state-" +
                strState + "-h\"><table class=\"jurisdictions\" data-state=\"" + strState +
                "\">\n<thead><tr><th scope=\"col\">Jurisdiction</th><th scope=\"col\" "
                "class=\"num\">Tax</th><th scope=\"col\" class=\"num\">Gross sales</th><th "
                "scope=\"col\" class=\"num\">Sales</th><th scope=\"col\">Code</th></tr></thead>"
                "<tbody>\n";
        int64_t nCount = 0, nGross = 0, nTax = 0, nLowest = 0;
        for (; i < totals.size() && totals[i].strState == first.strState; ++i) {
            const JURISDICTION_TOTAL& t = totals[i];
            const bool bState = t.nKind == JURISDICTION_KIND::state;
            if (bState) {
                nCount = t.nCount;
                nGross = t.nAmountCents;
                for (const auto& [strPrecision, nSales] : t.precisions) {
                    if (IsLowestOfSeveral(strPrecision))
                        nLowest += nSales;
                }
            }
            nTax += t.nTaxCents;
            std::string strWho = KindLabel(t.nKind);
            if (!bState)
                strWho +=
                    t.strName.empty() ? std::string(" (no name)") : " " + HtmlEscape(t.strName);
            html += std::string("<tr data-kind=\"") + KindText(t.nKind) + "\"><th scope=\"row\">" +
                    strWho + "</th>" + NumCell("$" + Money(t.nTaxCents)) +
                    NumCell("$" + Money(t.nAmountCents)) + NumCell(std::to_string(t.nCount)) +
                    "<td>" + HtmlEscape(bState ? t.strState : t.strCode) + "</td></tr>\n";
        }
        html += "</tbody><tfoot><tr><th scope=\"row\">Total</th>" + NumCell("$" + Money(nTax)) +
                NumCell("$" + Money(nGross)) + NumCell(std::to_string(nCount)) +
                "<td></td></tr></tfoot></table></div>\n<p><a class=\"worksheet\" "
                "href=\"/account/worksheet.csv?state=" +
                strState + "&amp;" + period.Query() + "\" download>Return worksheet for " +
                strTitle + " (CSV)</a></p>\n";
        // Sales whose ZIP code's area has several rates and that were answered with the lowest,
        // for want of a fuller address: the merchant may want to look at those.
        if (nLowest > 0)
            html += "<p class=\"note\" id=\"lowest-" + strState + "\">" + std::to_string(nLowest) +
                    (nLowest == 1 ? " sale was" : " sales were") +
                    " answered with the lowest of several rates of a ZIP code's area, as no fuller "
                    "address was given: the jurisdictions above are those of that rate. A ZIP+4 "
                    "code or the street address gives the rate of the buyer's own place. The "
                    "worksheet's precision column says which lines they are in.</p>\n";
        html += "</div>\n";
    }
    return html;
}

} // namespace

void CAccountPages::Overview(const SESSION_INFO& session, std::string_view query, DONE done) {
    int64_t nToday = Today();
    PERIOD period = ReadPeriod(query, nToday);
    PERIOD_TOTALS totals;
    std::vector<MONTH_TAX> months;
    std::vector<TRANSACTION_RECORD> records;
    size_t nPages = 1;
    std::vector<JURISDICTION_TOTAL> jurisdictions;
    bool bOk = m_store.PeriodTotals(session.nMID, period.From(), period.To(), totals) &&
               m_store.TaxPerMonth(session.nMID, period.From(), period.To(), months) &&
               m_store.JurisdictionTotals(session.nMID, period.From(), period.To(), jurisdictions);
    std::vector<MERCHANT_KEY> keys;
    std::string strKeyError;
    bOk = bOk && m_store.ListKeys(session.nMID, keys, strKeyError);
    if (bOk) {
        nPages =
            std::max<size_t>(1, static_cast<size_t>((totals.nCount + kPageRows - 1) / kPageRows));
        period.nPage = std::min(period.nPage, nPages);
        bOk = m_store.ListTransactionsInPeriod(session.nMID, period.From(), period.To(),
                                               (period.nPage - 1) * kPageRows, kPageRows, records);
    }
    if (!bOk)
        return done(PlainPage(500, "500 Internal Server Error"));

    std::string strMID = std::to_string(session.nMID);
    std::string strPeriod = "<span class=\"nowrap\">" + FormatIsoDay(period.nFirst) +
                            "</span> to <span class=\"nowrap\">" + FormatIsoDay(period.nLast) +
                            "</span>";
    std::string strHeader = "<div class=\"who\"><span>Customer ID <strong>" + strMID +
                            "</strong></span><form method=\"post\" action=\"/account/logout\">" +
                            TokenFieldHtml(session) +
                            "<button type=\"submit\" class=\"secondary\">Log out</button></form>"
                            "</div>";
    std::string html;
    std::vector<QUERY_PARAM> params;
    DecodeQuery(query, params);
    bool bAlert = false;
    const char* pszPassword = PasswordMessage(ParamValue(params, "pw"), bAlert);
    if (pszPassword != nullptr)
        html += MessageHtml(pszPassword, bAlert);
    const char* pszKey = KeyMessage(ParamValue(params, "key"), bAlert);
    if (pszKey != nullptr)
        html += MessageHtml(pszKey, bAlert);

    // The period.
    html +=
        "<section class=\"card\" aria-labelledby=\"period-h\">\n<h1 id=\"period-h\">Period</h1>\n"
        "<form method=\"get\" action=\"/account\" class=\"period\">\n"
        "<div class=\"field\"><label for=\"from\">From</label><input id=\"from\" "
        "type=\"date\" name=\"from\" value=\"" +
        FormatIsoDay(period.nFirst) +
        "\" required></div>\n"
        "<div class=\"field\"><label for=\"to\">To</label><input id=\"to\" type=\"date\" "
        "name=\"to\" value=\"" +
        FormatIsoDay(period.nLast) +
        "\" required></div>\n<button type=\"submit\">Show</button>\n</form>\n" +
        QuickPeriodsHtml(nToday);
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
        "<p><a class=\"button\" href=\"/account/export.csv?" +
        period.Query() + "\" download>Download the period as CSV</a></p>\n</section>\n";

    // Per state and jurisdiction.
    html += "<section class=\"card\" aria-labelledby=\"states-h\">\n<h2 id=\"states-h\">Tax per "
            "state and jurisdiction</h2>\n";
    html += StatesHtml(jurisdictions, period);
    html += "<p class=\"note\">The calculator shows a special district's tax within the city's "
            "or the county's; here it stands apart, as a return asks for it. A county, city or "
            "district is listed where it has a rate of its own.</p>\n</section>\n";

    // Tax per month.
    html += "<section class=\"card\" aria-labelledby=\"chart-h\">\n<h2 id=\"chart-h\">Tax per "
            "month</h2>\n<div class=\"scroll\">" +
            ChartSvg(months, period) + "</div>\n" + ChartTableHtml(months, period) + "</section>\n";

    // Transactions.
    html +=
        "<section class=\"card\" aria-labelledby=\"tx-h\">\n<h2 id=\"tx-h\">Transactions</h2>\n";
    if (records.empty()) {
        html += "<p>No transactions in this period.</p>\n";
    } else {
        html += "<p class=\"note\">Newest first; page " + std::to_string(period.nPage) + " of " +
                std::to_string(nPages) +
                ". Times are UTC.</p>\n<div class=\"scroll\" tabindex=\"0\" role=\"region\" "
                "aria-label=\"Transactions, a table that scrolls sideways\"><table "
                "class=\"transactions\">\n"
                "<thead><tr><th scope=\"col\" class=\"num\">Amount</th><th scope=\"col\" "
                "class=\"num\">Tax</th><th scope=\"col\">Place</th><th scope=\"col\">ZIP</th>"
                "<th scope=\"col\">Time</th><th scope=\"col\" class=\"num\">Rate %</th>"
                "<th scope=\"col\" class=\"num\">State</th><th scope=\"col\" class=\"num\">County"
                "</th><th scope=\"col\" class=\"num\">City</th><th scope=\"col\" "
                "class=\"num\">Special</th><th scope=\"col\">TID</th></tr></thead><tbody>\n";
        for (const TRANSACTION_RECORD& r : records) {
            std::optional<SPLIT_TAX> split = SplitOf(r);
            auto cell = [&](int64_t SPLIT_TAX::*member) {
                return "<td class=\"num\">" + (split ? Money((*split).*member) : "&ndash;") +
                       "</td>";
            };
            // The state, and the city where the table names one.
            std::string strPlace = "&ndash;";
            if (r.optPlace) {
                strPlace = HtmlEscape(r.optPlace->strState);
                if (!r.optPlace->strCity.empty())
                    strPlace += ", " + HtmlEscape(r.optPlace->strCity);
            }
            html += "<tr><td class=\"num\">" + Money(r.nAmountCents) + "</td><td class=\"num\">" +
                    Money(r.nTaxCents) + "</td><td>" + strPlace + "</td><td>" +
                    HtmlEscape(r.strZIPs) + "</td><td>" + FormatTime(r.nCreated) +
                    "</td><td class=\"num\">" + HtmlEscape(r.strRate) + "</td>" +
                    cell(&SPLIT_TAX::nState) + cell(&SPLIT_TAX::nCounty) + cell(&SPLIT_TAX::nCity) +
                    cell(&SPLIT_TAX::nSpecial) + "<td>" + std::to_string(r.nTID) + "</td></tr>\n";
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

    // Calculator keys.
    html += "<section class=\"card\" id=\"keys\" aria-labelledby=\"keys-h\">\n"
            "<h2 id=\"keys-h\">Calculator keys</h2>\n";
    if (keys.empty()) {
        html += "<p>No calculator keys.</p>\n";
    } else {
        html += "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"Calculator "
                "keys, a table that scrolls sideways\">"
                "<table class=\"keys\">\n<thead><tr><th scope=\"col\">Label</th><th "
                "scope=\"col\">Key</th><th scope=\"col\">Made</th><th scope=\"col\">Last used"
                "</th><th scope=\"col\"><span class=\"visually-hidden\">Revoke</span></th>"
                "</tr></thead><tbody>\n";
        for (const MERCHANT_KEY& key : keys) {
            const std::string strID = std::to_string(key.nID);
            const std::string strLabel =
                key.strLabel.empty() ? "(no label)" : HtmlEscape(key.strLabel);
            html += "<tr data-key=\"" + strID + "\"><th scope=\"row\">" + strLabel + "</th><td>k" +
                    strID + "-&hellip;</td><td>" + FormatTime(key.nCreated) + "</td><td>" +
                    (key.nLastUsed != 0 ? FormatTime(key.nLastUsed) : "never") +
                    "</td><td><form method=\"post\" action=\"/account/keys/revoke\">" +
                    TokenFieldHtml(session) + "<input type=\"hidden\" name=\"id\" value=\"" +
                    strID + "\"><button type=\"submit\" class=\"secondary\" aria-label=\"Revoke " +
                    strLabel + "\">Revoke</button></form></td></tr>\n";
        }
        html += "</tbody></table></div>\n";
    }
    html += "<p class=\"note\">A key answers the calculator's rate queries in place of your "
            "password (set it as the calculator's <code>Pwd</code>) but never opens this page. "
            "A revoked key is refused from then on. Times are UTC; a use is recorded at most "
            "hourly. Your operator makes new keys.</p>\n</section>\n";

    // Password.
    html += "<section class=\"card narrow\" id=\"password\" aria-labelledby=\"pw-h\">\n"
            "<h2 id=\"pw-h\">Change your password</h2>\n"
            "<form method=\"post\" action=\"/account/password\">" +
            TokenFieldHtml(session) + "\n<input type=\"text\" name=\"username\" value=\"" + strMID +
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
    done(HtmlPage(200, "Quenmark account " + strMID, strHeader, html));
}

} // namespace zentab
