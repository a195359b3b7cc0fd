#include "server/accounts/money_text.h"

#include <algorithm>

namespace zentab {

namespace accounts {

std::string Money(int64_t nCents) {
    bool bNegative = nCents < 0;
    // The magnitude without overflow, the smallest int64_t included.
    uint64_t n =
        bNegative ? static_cast<uint64_t>(-(nCents + 1)) + 1 : static_cast<uint64_t>(nCents);
    std::string strWhole = std::to_string(n / 100);
    std::string text;
    for (size_t i = 0; i < strWhole.size(); ++i) {
        if (i > 0 && (strWhole.size() - i) % 3 == 0)
            text += ',';
        text += strWhole[i];
    }
    unsigned nFrac = static_cast<unsigned>(n % 100);
    text += nFrac < 10 ? ".0" : ".";
    text += std::to_string(nFrac);
    return bNegative ? "-" + text : text;
}

std::string PlainMoney(int64_t nCents) {
    std::string text = Money(nCents);
    std::erase(text, ',');
    return text;
}

} // namespace accounts

} // namespace zentab
