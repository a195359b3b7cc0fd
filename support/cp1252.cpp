#include "support/cp1252.h"

#include "support/utf8.h"

#include <array>
#include <cstddef>
#include <optional>

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest are the code points of the same number.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char16_t Cp1252ToUnicode(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

int UnicodeToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    for (size_t k = 0; k < kCp1252High.size(); ++k) {
        if (kCp1252High[k] == cp)
            return static_cast<int>(0x80 + k);
    }
    return -1;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            AppendUtf8(out, Cp1252ToUnicode(c));
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const std::optional<char32_t> optCp = DecodeUtf8(text, &i);
        if (!optCp) {
            out.push_back('?');
            continue;
        }
        const int nByte = UnicodeToCp1252(*optCp);
        out.push_back(nByte < 0 ? '?' : static_cast<char>(nByte));
    }
    return out;
}
