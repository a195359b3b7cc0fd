// UTF-8 <-> UTF-16 for the terminal, with the 8-bit side converted by support/text.h.

#include "app/cli/text_utf8.h"

#include "support/text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i. Overlong forms, surrogates and values above
// U+10FFFF are rejected, one byte at a time, as U+FFFD.
char32_t DecodeOne(const std::string& text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i++]);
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
        return kReplacement;
    }
    std::size_t j = i;
    for (int k = 0; k < nMore; ++k, ++j) {
        if (j >= text.size() || (static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) {
            return kReplacement;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3F);
    }
    if (cp < cpMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kReplacement;
    }
    i = j;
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

} // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
    WideString wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeOne(utf8, i);
        if (cp >= 0x10000) {
            wide.push_back(static_cast<OLECHAR>(0xD800 + ((cp - 0x10000) >> 10)));
            wide.push_back(static_cast<OLECHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            wide.push_back(static_cast<OLECHAR>(cp));
        }
    }
    return WideToAnsi(wide);
}

std::string AnsiToUtf8(const std::string& ansi) {
    const WideString wide = AnsiToWide(ansi);
    std::string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = static_cast<char16_t>(wide[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            const char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string EscapeControls(const std::string& utf8) {
    static constexpr char szHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += szHex[b >> 4];
            out += szHex[b & 0x0F];
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += szHex[next >> 4];
            out += szHex[next & 0x0F];
            ++i;
        } else if (b == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}
