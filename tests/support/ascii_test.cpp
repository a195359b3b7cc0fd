// The shared ASCII rules: which bytes are digits and spaces, lower case, trimming, hex digits.
// Bytes above 0x7F (UTF-8) and the C library's locale-dependent neighbours are the faults to catch.

#include "support/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Each byte against the "C" locale's rules, which the helpers must match without consulting it.
TEST(Ascii, ClassifiesEveryByteAsTheCLocaleDoes) {
    for (int n = 0; n < 256; ++n) {
        const char ch = static_cast<char>(n);
        const bool bAscii = n < 0x80;
        EXPECT_EQ(IsAsciiDigit(ch), bAscii && std::isdigit(n) != 0) << n;
        EXPECT_EQ(IsAsciiSpace(ch), bAscii && std::isspace(n) != 0) << n;
        EXPECT_EQ(AsciiLower(ch), bAscii ? static_cast<char>(std::tolower(n)) : ch) << n;
        const int nHex = HexDigitValue(ch);
        if (bAscii && std::isxdigit(n) != 0) {
            EXPECT_EQ(nHex, std::stoi(std::string(1, ch), nullptr, 16)) << n;
        } else {
            EXPECT_EQ(nHex, -1) << n;
        }
    }
}

TEST(Ascii, LowersAndTrimsTexts) {
    const struct {
        std::string text;
        std::string strLower;
        std::string strTrimmed;
    } cases[] = {
        {"", "", ""},
        {"Content-Length", "content-length", "Content-Length"},
        {" \t\n\v\f\rGZip \r\n", " \t\n\v\f\rgzip \r\n", "GZip"},
        {"   ", "   ", ""},
        {"\t", "\t", ""},
        {"a b", "a b", "a b"},
        {" inner  space ", " inner  space ", "inner  space"},
        // Letters outside ASCII are left as they are, and a non-breaking space is no blank.
        {"\xC3\x84RGER", "\xC3\x84rger", "\xC3\x84RGER"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        // A NUL is neither a space nor the end of the text.
        {std::string(" a\0b ", 5), std::string(" a\0b ", 5), std::string("a\0b", 3)},
        {std::string("\0 ", 2), std::string("\0 ", 2), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiLower(std::string_view(c.text)), c.strLower) << '"' << c.text << '"';
        EXPECT_EQ(TrimAscii(c.text), c.strTrimmed) << '"' << c.text << '"';
    }
    // The trimmed view lies inside the text it was given, not in a copy.
    const std::string_view text = "  abc  ";
    EXPECT_EQ(TrimAscii(text).data(), text.data() + 2);
}

} // namespace
