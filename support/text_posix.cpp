#include "support/text.h"

#include "support/cp1252.h"

#include <cstddef>

// POSIX has no thread code page; 8-bit text is Windows-1252 here (support/cp1252.h). A table
// rather than iconv: iconv_open loads the converter modules on every start, which a one-shot
// program pays for on each call.
namespace {

constexpr char chDefault = '?';

OLECHAR ByteToUnit(unsigned char ch) {
    return static_cast<OLECHAR>(Cp1252ToUnicode(ch));
}

// The byte of a UTF-16 unit, or the default character when it has none. Surrogates never have
// one, so a pair becomes two defaults, one for each unit, as Windows gives it, and the text keeps
// its length in characters.
char UnitToByte(OLECHAR ch) {
    const int nByte = UnicodeToCp1252(static_cast<char32_t>(ch));
    return nByte < 0 ? chDefault : static_cast<char>(nByte);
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
