// The one UTF-8 decoder: well-formed sequences at the edges of each length, and every kind of
// ill-formed one, each of whose bytes is refused alone.

#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every decoded value, with -1 for each refused byte.
std::vector<long> DecodeAll(const std::string& text) {
    std::vector<long> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = DecodeUtf8(text, &i);
        out.push_back(cp ? static_cast<long>(*cp) : -1);
    }
    return out;
}

TEST(Utf8, DecodesShortestFormsAndRefusesTheRestByteByByte) {
    const struct {
        std::string text;
        std::vector<long> values;
    } cases[] = {
        {"a", {'a'}},
        {"\x7F", {0x7F}},
        {"\xC2\x80", {0x80}},
        {"\xDF\xBF", {0x7FF}},
        {"\xE0\xA0\x80", {0x800}},
        {"\xED\x9F\xBF", {0xD7FF}},
        {"\xEE\x80\x80", {0xE000}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x90\x80\x80", {0x10000}},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"Fr\xC3\xA9mont", {'F', 'r', 0xE9, 'm', 'o', 'n', 't'}},
        // Overlong forms of "/", "," and U+07FF, U+FFFF.
        {"\xC0\xAF", {-1, -1}},
        {"\xC0\xAC", {-1, -1}},
        {"\xE0\x80\xAF", {-1, -1, -1}},
        {"\xF0\x80\x80\xAF", {-1, -1, -1, -1}},
        {"\xE0\x9F\xBF", {-1, -1, -1}},
        {"\xF0\x8F\xBF\xBF", {-1, -1, -1, -1}},
        // Surrogates, and values above U+10FFFF.
        {"\xED\xA0\x80", {-1, -1, -1}},
        {"\xED\xBF\xBF", {-1, -1, -1}},
        {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},
        {"\xF7\xBF\xBF\xBF", {-1, -1, -1, -1}},
        {"\xF8\x88\x80\x80\x80", {-1, -1, -1, -1, -1}},
        // Cut short, a stray continuation, a bad continuation: the next byte is read afresh.
        {"a\xC3", {'a', -1}},
        {"\xE2\x82", {-1, -1}},
        {"\x80"
         "a",
         {-1, 'a'}},
        {"\xC3(", {-1, '('}},
        {"\xE2\x28\xA1", {-1, '(', -1}},
        {"\xFF\xFE", {-1, -1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeAll(c.text), c.values) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, EncodesEveryLengthInItsShortestFormAndReadsItBack) {
    for (const char32_t cp :
         {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string text;
        AppendUtf8(text, cp);
        const std::size_t cbExpected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        EXPECT_EQ(text.size(), cbExpected) << std::hex << static_cast<unsigned long>(cp);
        EXPECT_EQ(DecodeAll(text), std::vector<long>{static_cast<long>(cp)})
            << std::hex << static_cast<unsigned long>(cp);
    }
}

} // namespace
