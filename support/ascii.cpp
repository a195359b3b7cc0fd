#include "support/ascii.h"

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& ch : lower) {
        ch = AsciiLower(ch);
    }
    return lower;
}

std::string_view TrimAscii(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsAsciiSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int HexDigitValue(char ch) {
    if (IsAsciiDigit(ch)) {
        return ch - '0';
    }
    const char lower = AsciiLower(ch);
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}
