#include "support/text.h"

#include <cstddef>

// POSIX has no thread code page; 8-bit text is Windows-1252 here, converted with a table of our
// own: 0x00-0x7F and 0xA0-0xFF are the code points of the same number, so only 0x80-0x9F needs
// one. The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
// the control character of the same number, as Windows maps them, so a text survives the round
// trip. A table rather than iconv: iconv_open loads the converter modules on every start, which a
// one-shot program pays for on each call.
namespace {

constexpr OLECHAR kaHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80-0x87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88-0x8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90-0x97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98-0x9F
};

constexpr char chDefault = '?';

OLECHAR ByteToUnit(unsigned char ch) {
    return ch >= 0x80 && ch < 0xA0 ? kaHigh[ch - 0x80] : static_cast<OLECHAR>(ch);
}

// The byte of a UTF-16 unit, or the default character when it has none. Surrogates never have
// one, so a pair becomes two defaults, one for each unit, as Windows gives it, and the text keeps
// its length in characters.
char UnitToByte(OLECHAR ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<char>(ch);
    }
    for (std::size_t i = 0; i < sizeof kaHigh / sizeof kaHigh[0]; ++i) {
        if (kaHigh[i] == ch) {
            return static_cast<char>(0x80 + i);
        }
    }
    return chDefault;
}

} // namespace

WideString AnsiToWide(std::string_view text) {
    WideString result;
    result.reserve(text.size());
    for (char ch : text) {
        result.push_back(ByteToUnit(static_cast<unsigned char>(ch)));
    }
    return result;
}

std::string WideToAnsi(WideStringView text) {
    std::string result;
    result.reserve(text.size());
    for (OLECHAR ch : text) {
        result.push_back(UnitToByte(ch));
    }
    return result;
}
