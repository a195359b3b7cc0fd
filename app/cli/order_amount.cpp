// The order amount rule of zentabctl. Only the shapes a US merchant writes are taken; a comma that
// does not stand before exactly three digits (the decimal comma of "10,50") and every other
// character are refused rather than read up to.

#include "app/cli/order_amount.h"

#include "support/ascii.h"

namespace zentab {

namespace {

// A run of ASCII digits from pos; returns its length.
std::size_t DigitRun(std::string_view text, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < text.size() && IsAsciiDigit(text[pos + n])) {
        ++n;
    }
    return n;
}

} // namespace

std::optional<std::string> ReadOrderAmount(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '$') {
        ++pos;
    }
    std::string strWhole;
    const std::size_t nFirst = DigitRun(text, pos);
    if (nFirst == 0) {
        return std::nullopt;
    }
    strWhole.append(text.substr(pos, nFirst));
    pos += nFirst;
    if (pos < text.size() && text[pos] == ',') {
        // Separators group the whole part in threes from the point: the first group has one to
        // three digits, every later one exactly three.
        if (nFirst > 3) {
            return std::nullopt;
        }
        while (pos < text.size() && text[pos] == ',') {
            if (DigitRun(text, pos + 1) != 3) {
                return std::nullopt;
            }
            strWhole.append(text.substr(pos + 1, 3));
            pos += 4;
        }
    }
    // Leading zeros carry no value; they do not count towards the limit.
    const std::size_t nSignificant = strWhole.find_first_not_of('0');
    if (nSignificant != std::string::npos &&
        strWhole.size() - nSignificant > nMaxAmountWholeDigits) {
        return std::nullopt;
    }
    std::string strAmount = strWhole;
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t nCents = DigitRun(text, pos + 1);
        // Three digits after a point are a thousands group in much of the world ("1.234").
        if (nCents < 1 || nCents > 2) {
            return std::nullopt;
        }
        strAmount.append(text.substr(pos, 1 + nCents));
        pos += 1 + nCents;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    return strAmount;
}

std::string OrderAmountRefusal(std::string_view text) {
    return "the amount must be digits with an optional point and cents, an optional $ and "
           "thousands separators (1,234.56), not '" +
           std::string(text) + "'";
}

} // namespace zentab
