#include "support/number_text.h"

#include "support/ascii.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {

// Where the parts of a lenient number lie in the text.
struct NUMBER_PARTS {
    bool bNegative = false;
    bool bDigits = false;
    const char* pNumber = nullptr; // the first character after the sign
    const char* pEnd = nullptr;    // one past the number's last character
    const char* pInt = nullptr;
    const char* pIntEnd = nullptr;
    const char* pFrac = nullptr;
    const char* pFracEnd = nullptr;
    std::int64_t nExp = 0; // the exponent's value, held below 10^9 in magnitude
};

NUMBER_PARTS Scan(std::string_view text, NUMBER_LEAD lead) {
    NUMBER_PARTS n;
    const char* p = text.data();
    const char* const pEnd = p + text.size();
    if (lead == NUMBER_LEAD::SPACE_AND_SIGN) {
        while (p < pEnd && IsAsciiSpace(*p)) {
            ++p;
        }
        if (p < pEnd && (*p == '+' || *p == '-')) {
            n.bNegative = *p == '-';
            ++p;
        }
    } else if (p < pEnd && *p == '-') {
        n.bNegative = true;
        ++p;
    }
    n.pNumber = p;
    n.pInt = p;
    while (p < pEnd && IsAsciiDigit(*p)) {
        ++p;
    }
    n.pIntEnd = p;
    n.pFrac = p;
    n.pFracEnd = p;
    if (p < pEnd && *p == '.') {
        n.pFrac = ++p;
        while (p < pEnd && IsAsciiDigit(*p)) {
            ++p;
        }
        n.pFracEnd = p;
    }
    n.bDigits = n.pIntEnd != n.pInt || n.pFracEnd != n.pFrac;
    if (n.bDigits && p < pEnd && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        bool bExpNegative = false;
        if (q < pEnd && (*q == '+' || *q == '-')) {
            bExpNegative = *q == '-';
            ++q;
        }
        if (q < pEnd && IsAsciiDigit(*q)) {
            for (; q < pEnd && IsAsciiDigit(*q); ++q) {
                if (n.nExp < 100000000) {
                    n.nExp = n.nExp * 10 + (*q - '0');
                }
            }
            if (bExpNegative) {
                n.nExp = -n.nExp;
            }
            p = q;
        }
    }
    n.pEnd = p;
    return n;
}

template <typename T> T ReadLeading(std::string_view text, NUMBER_LEAD lead, bool* pbOutOfRange) {
    if (pbOutOfRange != nullptr) {
        *pbOutOfRange = false;
    }
    const NUMBER_PARTS n = Scan(text, lead);
    if (!n.bDigits) {
        return T(0);
    }
    T value = 0;
    const auto result = std::from_chars(n.pNumber, n.pEnd, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // The decimal magnitude is the position of the first significant digit plus the exponent:
        // positive for a number too large for the type, otherwise one too small.
        std::int64_t nMagnitude = n.nExp;
        const char* q = n.pInt;
        while (q < n.pIntEnd && *q == '0') {
            ++q;
        }
        if (q < n.pIntEnd) {
            nMagnitude += n.pIntEnd - q;
        } else {
            q = n.pFrac;
            while (q < n.pFracEnd && *q == '0') {
                ++q;
            }
            nMagnitude -= q - n.pFrac;
        }
        value = nMagnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
        if (pbOutOfRange != nullptr) {
            *pbOutOfRange = true;
        }
    }
    return n.bNegative ? -value : value;
}

} // namespace

double ReadLeadingDouble(std::string_view text, NUMBER_LEAD lead, bool* pbOutOfRange) {
    return ReadLeading<double>(text, lead, pbOutOfRange);
}

float ReadLeadingFloat(std::string_view text, NUMBER_LEAD lead, bool* pbOutOfRange) {
    return ReadLeading<float>(text, lead, pbOutOfRange);
}

std::optional<std::uint32_t> ReadUnsigned(std::string_view text, std::uint32_t nMax) {
    std::uint32_t nValue = 0;
    const char* const pEnd = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), pEnd, nValue);
    if (ec != std::errc() || ptr != pEnd || nValue > nMax) {
        return std::nullopt;
    }
    return nValue;
}

// The value is gathered in 64 bits and given up once its magnitude passes what any range can
// hold, so that a long run of digits reads as out of range instead of wrapping into some other
// number that happens to lie in it.
std::optional<std::int64_t> ReadLeadingInteger(std::string_view text, std::int64_t nMin,
                                               std::int64_t nMax) {
    std::size_t i = 0;
    while (i < text.size() && IsAsciiSpace(text[i])) {
        ++i;
    }
    bool bNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        bNegative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !IsAsciiDigit(text[i])) {
        return std::nullopt;
    }
    // Above every magnitude an int64_t range can ask for, and far from overflowing.
    constexpr std::uint64_t nGiveUp = std::uint64_t{1} << 63;
    std::uint64_t nMagnitude = 0;
    for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
        // Checked before the step, which must not wrap.
        if (nMagnitude > nGiveUp / 10) {
            return std::nullopt;
        }
        nMagnitude = nMagnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (nMagnitude > nGiveUp) {
            return std::nullopt;
        }
    }
    // -2^63 is the one magnitude that fits only with its sign.
    std::int64_t nValue = 0;
    if (bNegative) {
        nValue = nMagnitude == nGiveUp ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(nMagnitude);
    } else if (nMagnitude < nGiveUp) {
        nValue = static_cast<std::int64_t>(nMagnitude);
    } else {
        return std::nullopt;
    }
    if (nValue < nMin || nValue > nMax) {
        return std::nullopt;
    }
    return nValue;
}
