#include "support/utf8.h"

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t* pi) {
    const auto b0 = static_cast<unsigned char>(text[(*pi)++]);
    if (b0 < 0x80) {
        return b0;
    }
    int nMore = 0;
    char32_t cp = 0;
    char32_t cpMin = 0;
    if ((b0 & 0xE0) == 0xC0) {
        nMore = 1;
        cp = b0 & 0x1F;
        cpMin = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        nMore = 2;
        cp = b0 & 0x0F;
        cpMin = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        nMore = 3;
        cp = b0 & 0x07;
        cpMin = 0x10000;
    } else {
        return std::nullopt;
    }
    std::size_t j = *pi;
    for (int k = 0; k < nMore; ++k, ++j) {
        if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    // An overlong form would let a byte such as "," or "/" pass a check in disguise.
    if (cp < cpMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    *pi = j;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
