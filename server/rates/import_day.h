#pragma once
// The days of the downloaded rate files. Days are counted as in the rate table (days since
// 1970-01-01, kOpenFirstDay/kOpenLastDay for an open bound).

#include <cstdint>
#include <string>
#include <string_view>

namespace zentab {

// "YYYY-MM-DD" for a day; empty for an open bound.
std::string FormatDay(int32_t nDay);
// Reads YYYYMMDD, YYYY-MM-DD or M/D/YYYY; 29991231 and 99991231 read as the open last day.
// Empty text is false.
bool ParseDay(std::string_view text, int32_t& nDay);
// A record's begin and end dates; an empty end is open. On failure says why.
bool ParsePeriod(const std::string& strBegin, const std::string& strEnd, int32_t& nFirst,
                 int32_t& nLast, std::string& strWhy);

} // namespace zentab
