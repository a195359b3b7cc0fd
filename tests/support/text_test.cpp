#include "support/text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// OLECHAR is char16_t here and wchar_t on Windows; the tables are written in char16_t.
WideString W(std::u16string_view text) {
    return WideString(text.begin(), text.end());
}
WideString W(std::initializer_list<char16_t> units) {
    return WideString(units.begin(), units.end());
}

struct Case {
    const char* name;
    std::string ansi;
    WideString wide;
};

// Pairs that convert into each other both ways.
const Case kBothWays[] = {
    {"ASCII", "Zentab 94103", W(u"Zentab 94103")},
    {"empty", "", W(u"")},
    {"e acute", "caf\xE9", W(u"caf\u00E9")},
    {"euro", "\x80", W(u"\u20AC")},
    {"the rest of 0x80-0x9F", "\x82\x8A\x99\x9F", W(u"\u201A\u0160\u2122\u0178")},
    {"the bytes 1252 leaves undefined", "\x81\x8D\x8F\x90\x9D",
     W(u"\u0081\u008D\u008F\u0090\u009D")},
    {"NUL inside", std::string("a\0b", 3), W(std::u16string_view(u"a\0b", 3))},
    {"y diaeresis", "\xFF", W(u"\u00FF")},
};

TEST(Text, ConvertsWindows1252BothWays) {
    for (const Case& c : kBothWays) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wide, AnsiToWide(c.ansi));
        EXPECT_EQ(c.ansi, WideToAnsi(c.wide));
    }
}

TEST(Text, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    const WideString wide = AnsiToWide(all);
    EXPECT_EQ(256u, wide.size());
    EXPECT_EQ(all, WideToAnsi(wide));
}

TEST(Text, CharactersWithoutAByteBecomeQuestionMarks) {
    const struct {
        const char* name;
        WideString wide;
        std::string ansi;
    } cases[] = {
        {"CJK", W(u"\u4E2D"), "?"},
        {"surrogate pair: one per unit", W(u"a\U0001F600b"), "a??b"},
        {"lone high surrogate", W({u'a', 0xD800, u'b'}), "a?b"},
        {"lone low surrogate", W({0xDC00, u'b'}), "?b"},
        {"high surrogate at the end", W({u'a', 0xD83D}), "a?"},
        {"many", WideString(3000, static_cast<OLECHAR>(0x4E2D)), std::string(3000, '?')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ansi, WideToAnsi(c.wide));
    }
}

TEST(Text, LongTextsConvertWhole) {
    std::string ansi;
    for (int i = 0; i < 5000; ++i) {
        ansi += "\x80\xE9x";
    }
    const WideString wide = AnsiToWide(ansi);
    ASSERT_EQ(ansi.size(), wide.size());
    EXPECT_EQ(ansi, WideToAnsi(wide));
}

} // namespace
