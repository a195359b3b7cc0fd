// Reading a control's text as a number. The Windows dialog manager reads the number from a
// buffer of 30 characters, so only the first 29 count, and it treats the extreme values of the
// conversion as overflow, so -2147483648 reads as 0 like 2147483648; the other front ends and
// the tests' window go through this function and read the same texts the same way.

#include "app/levadi_dlg.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr std::size_t cchMaxNumberText = 29;
constexpr std::int64_t nMaxMagnitude = 2147483647;

bool IsSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

} // namespace

int DlgTextToInt(const std::string& text) {
    const std::string_view view = std::string_view(text).substr(0, cchMaxNumberText);
    std::size_t i = 0;
    while (i < view.size() && IsSpace(view[i])) {
        ++i;
    }
    bool bNegative = false;
    if (i < view.size() && (view[i] == '+' || view[i] == '-')) {
        bNegative = view[i] == '-';
        ++i;
    }
    // Gathered in 64 bits and given up once beyond the limit, so that a long run of digits reads
    // as 0 instead of wrapping into some other customer's ID.
    std::int64_t nValue = 0;
    bool bDigits = false;
    for (; i < view.size() && view[i] >= '0' && view[i] <= '9'; ++i) {
        bDigits = true;
        nValue = nValue * 10 + (view[i] - '0');
        if (nValue > nMaxMagnitude) {
            return 0;
        }
    }
    if (!bDigits) {
        return 0;
    }
    return static_cast<int>(bNegative ? -nValue : nValue);
}
