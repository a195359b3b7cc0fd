#include "support/printable.h"

std::string PrintableText(std::string_view text) {
    static constexpr char szHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += szHex[b >> 4];
            out += szHex[b & 0x0F];
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F in UTF-8: the C1 controls, such as U+009B (CSI).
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

std::string QuotedPrintable(std::string_view text) {
    return "\"" + PrintableText(text) + "\"";
}
