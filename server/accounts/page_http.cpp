#include "server/accounts/page_http.h"

#include <sodium.h>

namespace zentab {

namespace accounts {

std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t nEnd = header.find(';');
        std::string_view pair = header.substr(0, nEnd);
        header = nEnd == std::string_view::npos ? std::string_view{} : header.substr(nEnd + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        size_t nEq = pair.find('=');
        if (nEq != std::string_view::npos && pair.substr(0, nEq) == name) {
            std::string_view value = pair.substr(nEq + 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return std::string(value);
        }
    }
    return {};
}

std::string SetCookieText(std::string_view name, const std::string& strValue, bool bSecure,
                          bool bClear) {
    std::string text = std::string(name) + "=" + strValue + "; Path=/; HttpOnly; SameSite=Strict";
    if (bSecure)
        text += "; Secure";
    if (bClear)
        text += "; Max-Age=0";
    return text;
}

std::string ParamValue(const std::vector<QUERY_PARAM>& params, std::string_view key) {
    const QUERY_PARAM* p = FindParam(params, key);
    return p == nullptr ? std::string() : p->strValue;
}

void Wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
    text.clear();
}

void WipeParams(std::vector<QUERY_PARAM>& params) {
    for (QUERY_PARAM& p : params)
        Wipe(p.strValue);
}

// Every account page: no cache may keep it, no other site may frame it, and nothing but our own
// stylesheet may load.
void AddPageHeaders(HTTP_OUT& out) {
    out.headers.emplace_back("Cache-Control", "no-store");
    out.headers.emplace_back("Pragma", "no-cache");
    out.headers.emplace_back("X-Frame-Options", "DENY");
    out.headers.emplace_back("Referrer-Policy", "no-referrer");
    out.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'self'; form-action 'self'; "
                             "frame-ancestors 'none'; base-uri 'none'");
}

// "no-store" alone does not keep a browser from showing the account again on Back after a
// logout: Chromium restores such a page from its back/forward cache. Clear-Site-Data "cache"
// empties the caches of this origin, that one included; the cookie goes by its own removal
// (a "cookies" directive would also drop the login form's token).
void AddSessionEndHeaders(HTTP_OUT& out, bool bSecure) {
    out.headers.emplace_back("Set-Cookie", SetCookieText(kSessionCookie, "", bSecure, true));
    out.headers.emplace_back("Clear-Site-Data", "\"cache\"");
}

HTTP_OUT PlainPage(unsigned nStatus, const std::string& strText) {
    HTTP_OUT out;
    out.nStatus = nStatus;
    out.strContentType = "text/plain; charset=us-ascii";
    out.strBody = strText + "\r\n";
    AddPageHeaders(out);
    return out;
}

HTTP_OUT RedirectTo(const std::string& strLocation) {
    HTTP_OUT out = PlainPage(303, "303 See Other");
    out.headers.emplace_back("Location", strLocation);
    return out;
}

} // namespace accounts

} // namespace zentab
