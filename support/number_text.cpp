#include "support/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace {

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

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
        while (p < pEnd && IsSpace(*p)) {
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
    while (p < pEnd && IsDigit(*p)) {
        ++p;
    }
    n.pIntEnd = p;
    n.pFrac = p;
    n.pFracEnd = p;
    if (p < pEnd && *p == '.') {
        n.pFrac = ++p;
        while (p < pEnd && IsDigit(*p)) {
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
        if (q < pEnd && IsDigit(*q)) {
            for (; q < pEnd && IsDigit(*q); ++q) {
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
