#pragma once
// Decoding of the query strings and form bodies that quenmarkd receives, and their form in the
// log. Pure functions with no I/O, so that the fuzz target and the unit tests can drive them.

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

// The first parameter whose key equals key (case-sensitive, as the client writes them).
const QUERY_PARAM* FindParam(const std::vector<QUERY_PARAM>& params, std::string_view key);

// The request target with the values of password-like keys replaced by "***" and every byte
// that is not printable ASCII written as \xHH, fit for one line of a log.
std::string MaskTargetForLog(std::string_view target);

} // namespace zentab
