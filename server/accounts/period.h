#pragma once
// The period an account page shows: whole UTC days, chosen by the from= and to= fields of its
// address, this year so far when none is given; and the quick choices around today.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace accounts {

// The page accepts days of the years 1970 to 9999: no transaction is older than 1970.
bool ParsePageDay(std::string_view text, int64_t& nDay);
// Days since 1970 of a time in seconds since 1970 (UTC), also before 1970.
int64_t DayOfTime(int64_t nSeconds);
// "YYYY-MM-DD HH:MM" in UTC.
std::string FormatTime(int64_t nSeconds);
// Months counted from year 0 (year * 12 + month - 1), which a chart steps through.
int64_t MonthIndex(int64_t nYear, unsigned nMonth);
int64_t MonthIndexOfDay(int64_t nDay);
// The first day of a month index.
int64_t FirstDayOfMonthIndex(int64_t nIndex);

struct PERIOD {
    int64_t nFirst = 0; // days since 1970, both included
    int64_t nLast = 0;
    size_t nPage = 1;
    std::string strError; // what was wrong with the fields, for the page to say

    // [From, To) in seconds since 1970, as the store takes them.
    int64_t From() const { return nFirst * 86400; }
    int64_t To() const { return (nLast + 1) * 86400; }
    // "from=...&amp;to=..." for a link in HTML.
    std::string Query() const;
};

// The period of a page's query (and its page number); today's year so far by default.
PERIOD ReadPeriod(std::string_view query, int64_t nToday);

struct QUICK_PERIOD {
    const char* pszText;
    int64_t nFirst, nLast;
};
// This and last month, quarter and year, as seen on nToday.
std::vector<QUICK_PERIOD> QuickPeriods(int64_t nToday);

} // namespace accounts

} // namespace zentab
