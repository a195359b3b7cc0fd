#include "server/rates/import_day.h"

#include "server/rates/import_csv.h"
#include "server/rates/rate_table.h"
#include "support/printable.h"

std::string FormatDay(int32_t nDays) {
    return nDays == kOpenFirstDay || nDays == kOpenLastDay ? "" : FormatIsoDay(nDays);
}

bool ParseDay(std::string_view text, int32_t& nDay) {
    text = Trim(text);
    int nYear = 0;
    unsigned nMonth = 0, nDom = 0;
    auto number = [](std::string_view s, unsigned& n) {
        if (!IsDigits(s) || s.size() > 4)
            return false;
        n = 0;
        for (char c : s)
            n = n * 10 + static_cast<unsigned>(c - '0');
        return true;
    };
    unsigned y = 0;
    if (text.size() == 8 && IsDigits(text)) {
        if (text == "29991231" || text == "99991231") {
            nDay = kOpenLastDay;
            return true;
        }
        if (!number(text.substr(0, 4), y) || !number(text.substr(4, 2), nMonth) ||
            !number(text.substr(6, 2), nDom))
            return false;
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        if (!number(text.substr(0, 4), y) || !number(text.substr(5, 2), nMonth) ||
            !number(text.substr(8, 2), nDom))
            return false;
    } else {
        size_t a = text.find('/'), b = text.rfind('/');
        if (a == std::string_view::npos || a == b || b + 5 != text.size() || a > 2 || b - a > 3)
            return false;
        if (!number(text.substr(0, a), nMonth) || !number(text.substr(a + 1, b - a - 1), nDom) ||
            !number(text.substr(b + 1), y))
            return false;
    }
    nYear = static_cast<int>(y);
    if (nYear == 2999 && nMonth == 12 && nDom == 31) {
        nDay = kOpenLastDay;
        return true;
    }
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nYear < 1900 || nMonth < 1 || nMonth > 12 || nDom < 1 ||
        nDom > kDays[nMonth - 1] + (nMonth == 2 && bLeap ? 1 : 0))
        return false;
    nDay = DayFromCivil(nYear, nMonth, nDom);
    return true;
}

bool ParsePeriod(const std::string& strBegin, const std::string& strEnd, int32_t& nFirst,
                 int32_t& nLast, std::string& strWhy) {
    if (!ParseDay(strBegin, nFirst) || nFirst == kOpenLastDay) {
        strWhy = "bad begin date " + QuotedPrintable(strBegin);
        return false;
    }
    nLast = kOpenLastDay;
    if (!strEnd.empty() && !ParseDay(strEnd, nLast)) {
        strWhy = "bad end date " + QuotedPrintable(strEnd);
        return false;
    }
    if (nLast < nFirst) {
        strWhy = "the end date is before the begin date";
        return false;
    }
    return true;
}
