#include "server/rates/query.h"

namespace zentab {

std::optional<uint32_t> ParseMID(std::string_view text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t nValue = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        nValue = nValue * 10 + static_cast<uint64_t>(c - '0');
    }
    if (nValue == 0 || nValue > 2147483647u)
        return std::nullopt;
    return static_cast<uint32_t>(nValue);
}

std::optional<int64_t> ParseAmountCents(std::string_view text) {
    size_t nDot = text.find('.');
    std::string_view whole = text.substr(0, nDot);
    std::string_view frac =
        nDot == std::string_view::npos ? std::string_view{} : text.substr(nDot + 1);
    // Up to a trillion dollars: far beyond any sale, far below int64 overflow in tax products.
    if (whole.empty() || whole.size() > 12 || frac.size() > 2)
        return std::nullopt;
    if (nDot != std::string_view::npos && frac.empty())
        return std::nullopt;
    int64_t nCents = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        nCents = nCents * 10 + (c - '0');
    }
    for (size_t i = 0; i < 2; ++i) {
        int nDigit = 0;
        if (i < frac.size()) {
            if (frac[i] < '0' || frac[i] > '9')
                return std::nullopt;
            nDigit = frac[i] - '0';
        }
        nCents = nCents * 10 + nDigit;
    }
    return nCents;
}

} // namespace zentab
