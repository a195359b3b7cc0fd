// UTF-8 <-> UTF-16 for the terminal, with the 8-bit side converted by support/text.h.

#include "app/cli/text_utf8.h"

#include "support/text.h"
#include "support/utf8.h"

#include <cstdint>

namespace zentab {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::string Utf8ToAnsi(const std::string& utf8) {
    WideString wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8(utf8, &i).value_or(kReplacement);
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

std::string EscapeJsonControls(const std::string& json) {
    static constexpr char szHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0u;
        if (b == 0x7F) {
            out += "\\u007f";
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += szHex[next >> 4];
            out += szHex[next & 0x0F];
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

} // namespace zentab
