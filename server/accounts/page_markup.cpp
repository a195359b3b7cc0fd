#include "server/accounts/page_markup.h"

#include "server/accounts/html_escape.h"
#include "server/accounts/money_text.h"
#include "server/accounts/page_http.h"
#include "support/civil_day.h"

#include <algorithm>
#include <array>

namespace zentab {

namespace accounts {

namespace {

// The program's icon, drawn inline so that the page needs nothing but its stylesheet.
constexpr const char* kIcon =
    "<svg class=\"icon\" viewBox=\"0 0 16 16\" width=\"32\" height=\"32\" aria-hidden=\"true\">"
    "<rect x=\"0.5\" y=\"0.5\" width=\"15\" height=\"15\" rx=\"3\" fill=\"#1f7a3f\" "
    "stroke=\"#0d3d1e\"/><circle cx=\"5\" cy=\"5\" r=\"2\" fill=\"#fff\"/>"
    "<circle cx=\"11\" cy=\"11\" r=\"2\" fill=\"#fff\"/><line x1=\"11.8\" y1=\"3.2\" "
    "x2=\"4.2\" y2=\"12.8\" stroke=\"#fff\" stroke-width=\"2\"/></svg>";

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

HTTP_OUT HtmlPage(unsigned nStatus, const std::string& strTitle, const std::string& strHeaderExtra,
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

std::string MessageHtml(const std::string& strText, bool bAlert) {
    return std::string("<p class=\"") + (bAlert ? "alert" : "note") + "\" role=\"" +
           (bAlert ? "alert" : "status") + "\">" + HtmlEscape(strText) + "</p>\n";
}

std::string LoginFormHtml(const std::string& strMID, const std::string& strToken,
                          const std::string& strMessage, bool bAlert) {
    std::string html = "<section class=\"card narrow\">\n<h1>Log in</h1>\n";
    if (!strMessage.empty())
        html += MessageHtml(strMessage, bAlert);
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

HTTP_OUT LoginPage(unsigned nStatus, const HTTP_IN& request, const std::string& strMID,
                   const std::string& strMessage, bool bAlert) {
    std::string strToken = CSessions::RandomId();
    HTTP_OUT out = HtmlPage(nStatus, "Log in - Quenmark account", "",
                            LoginFormHtml(strMID, strToken, strMessage, bAlert));
    out.headers.emplace_back("Set-Cookie",
                             SetCookieText(kLoginCookie, strToken, request.bSecure, false));
    return out;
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

const char* KeyMessage(std::string_view code, bool& bAlert) {
    if (code == "revoked") {
        bAlert = false;
        return "The key has been revoked: calculators that use it are refused from now on.";
    }
    if (code == "gone") {
        bAlert = true;
        return "That key was not found: it may have been revoked already.";
    }
    if (code == "failed") {
        bAlert = true;
        return "The key could not be revoked: please try again in a minute.";
    }
    return nullptr;
}

std::string TokenFieldHtml(const SESSION_INFO& session) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + session.strToken + "\">";
}

namespace {

// The months the chart shows, at most the last kChartMonths of the period, with their tax.
struct CHART_MONTHS {
    int64_t nFirstIndex = 0;
    bool bCut = false;
    std::vector<int64_t> values;
    int64_t nMax = 0;
};

CHART_MONTHS ChartMonths(const std::vector<MONTH_TAX>& months, const PERIOD& period) {
    CHART_MONTHS chart;
    chart.nFirstIndex = MonthIndexOfDay(period.nFirst);
    int64_t nLastIndex = MonthIndexOfDay(period.nLast);
    chart.bCut = nLastIndex - chart.nFirstIndex + 1 > kChartMonths;
    if (chart.bCut)
        chart.nFirstIndex = nLastIndex - kChartMonths + 1;
    chart.values.assign(static_cast<size_t>(nLastIndex - chart.nFirstIndex + 1), 0);
    for (const MONTH_TAX& m : months) {
        int64_t nIndex = MonthIndex(m.nYear, static_cast<unsigned>(m.nMonth)) - chart.nFirstIndex;
        if (nIndex < 0 || nIndex >= static_cast<int64_t>(chart.values.size()))
            continue;
        chart.values[static_cast<size_t>(nIndex)] = m.nTaxCents;
        chart.nMax = std::max(chart.nMax, m.nTaxCents);
    }
    return chart;
}

} // namespace

std::string ChartTableHtml(const std::vector<MONTH_TAX>& months, const PERIOD& period) {
    const CHART_MONTHS chart = ChartMonths(months, period);
    std::string html = "<table class=\"visually-hidden\" id=\"chart-table\"><caption>Tax per "
                       "month</caption>\n<thead><tr><th scope=\"col\">Month</th><th scope=\"col\">"
                       "Tax</th></tr></thead><tbody>\n";
    for (size_t i = 0; i < chart.values.size(); ++i) {
        const int64_t nIndex = chart.nFirstIndex + static_cast<int64_t>(i);
        html += std::string("<tr><th scope=\"row\">") +
                kMonthNames[static_cast<size_t>(nIndex % 12)] + " " + std::to_string(nIndex / 12) +
                "</th><td>$" + Money(chart.values[i]) + "</td></tr>\n";
    }
    return html + "</tbody></table>\n";
}

std::string ChartSvg(const std::vector<MONTH_TAX>& months, const PERIOD& period) {
    const CHART_MONTHS chart = ChartMonths(months, period);
    const int64_t nFirstIndex = chart.nFirstIndex;
    const bool bCut = chart.bCut;
    const std::vector<int64_t>& values = chart.values;
    const int64_t nMax = chart.nMax;
    size_t nBars = values.size();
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
        std::string strMoney = Money(values[i]);
        svg += "<g><title>" + strLabel + ": $" + strMoney + "</title><rect class=\"bar\" x=\"" +
               std::to_string(nX) + "\" y=\"" + std::to_string(kTop + kHeight - nH) +
               "\" width=\"" + std::to_string(kBar) + "\" height=\"" + std::to_string(nH) + "\"/>";
        if (values[i] > 0)
            svg += "<text class=\"value\" x=\"" + std::to_string(nX + kBar / 2) + "\" y=\"" +
                   std::to_string(kTop + kHeight - nH - 6) + "\">" +
                   strMoney.substr(0, strMoney.find('.')) + "</text>";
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

std::string QuickPeriodsHtml(int64_t nToday) {
    std::string html = "<nav class=\"quick\" aria-label=\"Periods\">";
    for (const QUICK_PERIOD& link : QuickPeriods(nToday)) {
        html += "<a href=\"/account?from=" + FormatIsoDay(link.nFirst) +
                "&amp;to=" + FormatIsoDay(link.nLast) + "\">" + link.pszText + "</a> ";
    }
    return html + "</nav>\n";
}

} // namespace accounts

} // namespace zentab
