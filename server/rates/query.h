#pragma once
// Decoding of the query strings and form bodies that quenmarkd receives. Pure functions with no
// I/O, so that the fuzz target and the unit tests can drive them directly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

struct QUERY_PARAM {
    std::string strKey;   // decoded key bytes (the keys we know are ASCII)
    std::string strValue; // decoded value, converted from Windows-1252 to UTF-8
    bool bHasValue;       // "V1" has no "=", "Pwd=" has an empty value
};

// Splits at "&", turns "+" into a blank and "%XX" into its byte, and reads the value bytes as
// Windows-1252. Returns false when an escape is not "%" followed by two hexadecimal digits.
bool DecodeQuery(std::string_view query, std::vector<QUERY_PARAM>& params);

// The first parameter whose key equals pszKey (case-sensitive, as the client writes them).
const QUERY_PARAM* FindParam(const std::vector<QUERY_PARAM>& params, std::string_view key);

std::string Cp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot hold, and invalid UTF-8, become "?".
std::string Utf8ToCp1252(std::string_view text);

// The request target with the values of password-like keys replaced by "***" and every byte
// that is not printable ASCII written as \xHH, fit for one line of a log.
std::string MaskTargetForLog(std::string_view target);

// Escapes the five characters that matter in HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

// A customer ID as the client writes it: decimal digits of a value from 1 to 2147483647.
std::optional<uint32_t> ParseMID(std::string_view text);

// An amount such as "12.50" or "3" into cents; at most two decimals, not negative, bounded.
std::optional<int64_t> ParseAmountCents(std::string_view text);

} // namespace zentab
