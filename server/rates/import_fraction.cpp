#include "server/rates/import_fraction.h"

#include "server/rates/import_csv.h"
#include "support/ascii.h"

#include <cstdio>

namespace zentab {

bool ParseFraction(std::string_view text, int64_t& nMillionths) {
    text = TrimAscii(text);
    size_t nDot = text.find('.');
    std::string_view whole = text.substr(0, nDot);
    std::string_view frac = nDot == std::string_view::npos ? "" : text.substr(nDot + 1);
    if (whole.empty() && frac.empty())
        return false;
    if ((!whole.empty() && !IsDigits(whole)) || (!frac.empty() && !IsDigits(frac)))
        return false;
    if (nDot != std::string_view::npos && frac.empty() && whole.empty())
        return false;
    int64_t nWhole = 0;
    for (char c : whole) {
        nWhole = nWhole * 10 + (c - '0');
        if (nWhole > 0)
            return false; // a fraction is below 1: 1 or more would be a rate of 100% or more
    }
    int64_t n = 0;
    for (size_t i = 0; i < frac.size(); ++i) {
        if (i >= 6) {
            if (frac[i] != '0')
                return false; // finer than 1/10000 percent
            continue;
        }
        n = n * 10 + (frac[i] - '0');
    }
    for (size_t i = frac.size(); i < 6; ++i)
        n *= 10;
    nMillionths = n;
    return true;
}

std::string FormatPercent(int64_t nMillionths) {
    std::string s = std::to_string(nMillionths / 10000);
    int64_t nFrac = nMillionths % 10000;
    if (nFrac) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%04lld", static_cast<long long>(nFrac));
        std::string strFrac = sz;
        while (strFrac.back() == '0')
            strFrac.pop_back();
        s += "." + strFrac;
    }
    return s;
}

} // namespace zentab
