#include "support/civil_day.h"

#include "support/ascii.h"

#include <cstdio>

namespace {

// Floor division, so that days before 1970 and years before 0 fall into the right era.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Reads nLen digits at nAt; false if any of them is not a digit.
bool ReadDigits(std::string_view text, size_t nAt, size_t nLen, unsigned& nValue) {
    nValue = 0;
    for (size_t i = nAt; i < nAt + nLen; ++i) {
        if (!IsAsciiDigit(text[i])) {
            return false;
        }
        nValue = nValue * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

} // namespace

// The year is counted from March, so that the leap day is the last day of the year and the
// months' lengths repeat in a five-month pattern; 400 years (146097 days) make one era.
int64_t DaysFromCivil(int64_t nYear, unsigned nMonth, unsigned nDay) {
    nYear -= nMonth <= 2 ? 1 : 0;
    const int64_t nEra = FloorDiv(nYear, 400);
    const auto nYearOfEra = static_cast<unsigned>(nYear - nEra * 400);
    const unsigned nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
    const unsigned nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
    return nEra * 146097 + static_cast<int64_t>(nDayOfEra) - 719468;
}

CIVIL_DATE CivilFromDays(int64_t nDays) {
    nDays += 719468; // from 0000-03-01
    const int64_t nEra = FloorDiv(nDays, 146097);
    const auto nDayOfEra = static_cast<unsigned>(nDays - nEra * 146097);
    const unsigned nYearOfEra =
        (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const unsigned nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const unsigned nMonthFromMarch = (5 * nDayOfYear + 2) / 153;
    const unsigned nDay = nDayOfYear - (153 * nMonthFromMarch + 2) / 5 + 1;
    const unsigned nMonth = nMonthFromMarch < 10 ? nMonthFromMarch + 3 : nMonthFromMarch - 9;
    return {static_cast<int64_t>(nYearOfEra) + nEra * 400 + (nMonth <= 2 ? 1 : 0), nMonth, nDay};
}

bool IsCivilDay(int64_t nYear, unsigned nMonth, unsigned nDay) {
    static constexpr unsigned anDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nMonth < 1 || nMonth > 12 || nDay < 1) {
        return false;
    }
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nDay <= anDays[nMonth - 1] + (nMonth == 2 && bLeap ? 1 : 0);
}

bool ParseIsoDay(std::string_view text, int64_t& nDays) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    unsigned nYear = 0, nMonth = 0, nDay = 0;
    if (!ReadDigits(text, 0, 4, nYear) || !ReadDigits(text, 5, 2, nMonth) ||
        !ReadDigits(text, 8, 2, nDay)) {
        return false;
    }
    if (nYear == 0 || !IsCivilDay(nYear, nMonth, nDay)) {
        return false;
    }
    nDays = DaysFromCivil(nYear, nMonth, nDay);
    return true;
}

std::string FormatIsoDay(int64_t nDays) {
    const CIVIL_DATE date = CivilFromDays(nDays);
    char sz[48];
    std::snprintf(sz, sizeof sz, "%s%04lld-%02u-%02u", date.nYear < 0 ? "-" : "",
                  static_cast<long long>(date.nYear < 0 ? -date.nYear : date.nYear), date.nMonth,
                  date.nDay);
    return sz;
}
