#pragma once
// The ASCII character rules every text reader here shares. They look at bytes only: no locale,
// and a byte above 0x7F is never a digit, a space or a letter, so UTF-8 text passes through
// untouched.

#include <string>
#include <string_view>

inline bool IsAsciiDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// ' ', \t, \n, \v, \f and \r: what the C library's isspace takes in the "C" locale.
inline bool IsAsciiSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

inline char AsciiLower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch;
}
std::string AsciiLower(std::string_view text);

// The text without the IsAsciiSpace characters at both ends.
std::string_view TrimAscii(std::string_view text);

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character.
int HexDigitValue(char ch);
