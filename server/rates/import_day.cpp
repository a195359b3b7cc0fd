#include "server/rates/import_day.h"

#include "server/rates/import_csv.h"
#include "server/rates/rate_table.h"
#include "support/ascii.h"
#include "support/civil_day.h"
#include "support/printable.h"

namespace zentab {

std::string FormatDay(int32_t nDays) {
    return nDays == kOpenFirstDay || nDays == kOpenLastDay ? "" : FormatIsoDay(nDays);
}

// Each written form is brought to YYYY-MM-DD and read by civil_day. Rate files hold no day before
// 1900: an earlier year is a typing error, not a period.
bool ParseDay(std::string_view text, int32_t& nDay) {
    text = TrimAscii(text);
    std::string strIso;
    if (text.size() == 8 && IsDigits(text)) {
        if (text == "29991231" || text == "99991231") {
            nDay = kOpenLastDay;
            return true;
        }
        strIso = std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
                 std::string(text.substr(6, 2));
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        strIso = text;
    } else {
        // M/D/YYYY, the month and the day with one or two digits.
        const size_t a = text.find('/'), b = text.rfind('/');
        if (a == std::string_view::npos || a == b || b + 5 != text.size() || a > 2 || b - a > 3)
            return false;
        auto twoDigits = [](std::string_view s) {
            return IsDigits(s) ? std::string(2 - s.size(), '0') + std::string(s) : std::string();
        };
        const std::string strMonth = twoDigits(text.substr(0, a));
        const std::string strDom = twoDigits(text.substr(a + 1, b - a - 1));
        if (strMonth.empty() || strDom.empty())
            return false;
        strIso = std::string(text.substr(b + 1)) + "-" + strMonth + "-" + strDom;
    }
    if (strIso == "2999-12-31") {
        nDay = kOpenLastDay;
        return true;
    }
    int64_t nDays = 0;
    if (!ParseIsoDay(strIso, nDays) || nDays < DaysFromCivil(1900, 1, 1))
        return false;
    nDay = static_cast<int32_t>(nDays);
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

} // namespace zentab
