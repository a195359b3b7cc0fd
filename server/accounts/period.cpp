#include "server/accounts/period.h"

#include "server/http/query_string.h"
#include "support/civil_day.h"

#include <charconv>
#include <utility>

namespace zentab {

namespace accounts {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::string Two(unsigned n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

} // namespace

bool ParsePageDay(std::string_view text, int64_t& nDay) {
    int64_t n = 0;
    if (!ParseIsoDay(text, n) || CivilFromDays(n).nYear < 1970)
        return false;
    nDay = n;
    return true;
}

int64_t DayOfTime(int64_t nSeconds) {
    return FloorDiv(nSeconds, 86400);
}

std::string FormatTime(int64_t nSeconds) {
    int64_t nDay = DayOfTime(nSeconds);
    int64_t nRest = nSeconds - nDay * 86400;
    return FormatIsoDay(nDay) + " " + Two(static_cast<unsigned>(nRest / 3600)) + ":" +
           Two(static_cast<unsigned>(nRest / 60 % 60));
}

int64_t MonthIndex(int64_t nYear, unsigned nMonth) {
    return nYear * 12 + nMonth - 1;
}

int64_t MonthIndexOfDay(int64_t nDay) {
    CIVIL_DATE date = CivilFromDays(nDay);
    return MonthIndex(date.nYear, date.nMonth);
}

int64_t FirstDayOfMonthIndex(int64_t nIndex) {
    int64_t nYear = FloorDiv(nIndex, 12);
    return DaysFromCivil(nYear, static_cast<unsigned>(nIndex - nYear * 12 + 1), 1);
}

std::string PERIOD::Query() const {
    return "from=" + FormatIsoDay(nFirst) + "&amp;to=" + FormatIsoDay(nLast);
}

PERIOD ReadPeriod(std::string_view query, int64_t nToday) {
    PERIOD period;
    period.nFirst = DaysFromCivil(CivilFromDays(nToday).nYear, 1, 1);
    period.nLast = nToday;
    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(query, params))
        return period;
    const QUERY_PARAM* pFrom = FindParam(params, "from");
    const QUERY_PARAM* pTo = FindParam(params, "to");
    int64_t nDay = 0;
    if (pFrom != nullptr && !pFrom->strValue.empty()) {
        if (ParsePageDay(pFrom->strValue, nDay))
            period.nFirst = nDay;
        else
            period.strError = "The start date is not a date (YYYY-MM-DD).";
    }
    if (pTo != nullptr && !pTo->strValue.empty()) {
        if (ParsePageDay(pTo->strValue, nDay))
            period.nLast = nDay;
        else
            period.strError = "The end date is not a date (YYYY-MM-DD).";
    }
    if (period.nFirst > period.nLast) {
        std::swap(period.nFirst, period.nLast);
        period.strError = "The start date was after the end date; they have been swapped.";
    }
    const QUERY_PARAM* pPage = FindParam(params, "page");
    if (pPage != nullptr) {
        unsigned nPage = 0;
        const char* pEnd = pPage->strValue.data() + pPage->strValue.size();
        auto [p, ec] = std::from_chars(pPage->strValue.data(), pEnd, nPage);
        if (ec == std::errc() && p == pEnd && nPage > 0)
            period.nPage = nPage;
    }
    return period;
}

std::vector<QUICK_PERIOD> QuickPeriods(int64_t nToday) {
    CIVIL_DATE t = CivilFromDays(nToday);
    int64_t nMonth = MonthIndex(t.nYear, t.nMonth);
    int64_t nQuarter = MonthIndex(t.nYear, (t.nMonth - 1) / 3 * 3 + 1);
    int64_t nYear = MonthIndex(t.nYear, 1);
    return {
        {"This month", FirstDayOfMonthIndex(nMonth), nToday},
        {"Last month", FirstDayOfMonthIndex(nMonth - 1), FirstDayOfMonthIndex(nMonth) - 1},
        {"This quarter", FirstDayOfMonthIndex(nQuarter), nToday},
        {"Last quarter", FirstDayOfMonthIndex(nQuarter - 3), FirstDayOfMonthIndex(nQuarter) - 1},
        {"This year", FirstDayOfMonthIndex(nYear), nToday},
        {"Last year", FirstDayOfMonthIndex(nYear - 12), FirstDayOfMonthIndex(nYear) - 1},
    };
}

} // namespace accounts

} // namespace zentab
