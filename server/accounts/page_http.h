#pragma once
// The HTTP side of the account pages: their cookies, the fields of a posted form, and the plain
// answers and header fields that every page carries.

#include "server/http/http_types.h"
#include "server/http/query_string.h"

#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace accounts {

// The session's id, known to the browser only through this cookie.
constexpr std::string_view kSessionCookie = "zt_session";
// The login form's own anti-forgery token lives in a cookie of its own until the login: a form
// posted from another site carries neither it nor, with SameSite=Strict, the cookie.
constexpr std::string_view kLoginCookie = "zt_login";

// The value of one cookie in a Cookie header field, "" when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);
// A Set-Cookie field value; bClear makes the browser drop the cookie at once.
std::string SetCookieText(std::string_view name, const std::string& strValue, bool bSecure,
                          bool bClear);
// The value of a form field, "" when it is not there.
std::string ParamValue(const std::vector<QUERY_PARAM>& params, std::string_view key);
// Overwrites a secret before its memory is given back.
void Wipe(std::string& text);
void WipeParams(std::vector<QUERY_PARAM>& params);

// The header fields of every account page (no cache, no framing, only our stylesheet).
void AddPageHeaders(HTTP_OUT& out);
// The header fields of an answer that ends a session: besides the cookie's removal, the
// browser drops what it cached of the account, its back/forward copies included.
void AddSessionEndHeaders(HTTP_OUT& out, bool bSecure);
HTTP_OUT PlainPage(unsigned nStatus, const std::string& strText);
HTTP_OUT RedirectTo(const std::string& strLocation);

} // namespace accounts

} // namespace zentab
