#include "support/setting_types.h"
#include "support/settings_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RegKeyName, EscapesWhatWouldBreakALineOrLookLikeAPath) {
    const struct {
        std::string name;
        std::string escaped;
    } cases[] = {
        {"rates.example", "rates.example"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"...", "..."},
        {"../x", "..%2Fx"},
        {"a]\nb", "a%5D%0Ab"},
        {"a\\b", "a%5Cb"},
        {"[q\"]", "%5Bq%22%5D"},
        {"50%", "50%25"},
        {"caf\xE9", "caf\xE9"},
        {"del\x7F", "del%7F"},
        {"-leading", "%2Dleading"},
        {"in-between", "in-between"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.escaped, EscapeRegKeyName(c.name));
        std::string back;
        ASSERT_TRUE(UnescapeRegKeyName(c.escaped, &back));
        EXPECT_EQ(c.name, back);
    }
    std::string ignored;
    for (const char* bad : {"%", "%4", "%zz", "a%G0"}) {
        EXPECT_FALSE(UnescapeRegKeyName(bad, &ignored)) << bad;
    }
}

TEST(RegNames, CompareWithoutCase) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"AvgeMS", "avgems", true}, {"Zentab", "ZENTAB", true}, {"\xE9t\xE9", "\xC9T\xC9", true},
        {"\x9A", "\x8A", true},                              // s caron
        {"\xFF", "\x9F", true},     {"\xF7", "\xD7", false}, // division and multiplication
        {"a", "ab", false},         {"[", "{", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, RegNamesEqual(c.a, c.b)) << c.a << " / " << c.b;
    }
}

// Whatever a document holds comes back the same from its text.
TEST(RegText, FormatThenParseKeepsEveryValue) {
    REG_DOCUMENT doc;
    doc.comments.push_back("; top");
    REG_KEY& key = EnsureRegKey(doc, {"HKEY_CURRENT_USER", "software", "Brendale", "a]\nb"}, 3);
    SetRegValue(key, "dword", dwSettingTypeDWORD, std::string("\x78\x56\x34\x12", 4));
    SetRegValue(key, "short dword", dwSettingTypeDWORD, std::string("\x01", 1));
    SetRegValue(key, "string", dwSettingTypeString, std::string("q\"\\\n\x01\xE9", 6) + '\0');
    SetRegValue(key, "unterminated string", dwSettingTypeString, "abc");
    SetRegValue(key, "empty string", dwSettingTypeString, std::string(1, '\0'));
    SetRegValue(key, "no data", dwSettingTypeString, "");
    SetRegValue(key, "inner nul", dwSettingTypeString, std::string("a\0b\0", 4));
    SetRegValue(key, "", dwSettingTypeBinary,
                std::string(200, '\xAB')); // default value, wrapped over lines
    SetRegValue(key, "qword", 11, std::string("\1\2\3\4\5\6\7\x08", 8));
    SetRegValue(key, "type 0x12345", 0x12345, "x");
    key.entries.push_back(REG_ENTRY{true, "", 0, "", "; between values"});

    const std::string text = FormatRegText(doc);
    const REG_DOCUMENT back = ParseRegText(text);
    EXPECT_TRUE(back.bComplete) << text;
    ASSERT_EQ(doc.keys.size(), back.keys.size());
    for (std::size_t k = 0; k < doc.keys.size(); ++k) {
        EXPECT_EQ(doc.keys[k].path, back.keys[k].path);
        ASSERT_EQ(doc.keys[k].entries.size(), back.keys[k].entries.size());
        for (std::size_t i = 0; i < doc.keys[k].entries.size(); ++i) {
            const REG_ENTRY& want = doc.keys[k].entries[i];
            const REG_ENTRY& got = back.keys[k].entries[i];
            SCOPED_TRACE(want.strName);
            EXPECT_EQ(want.bComment, got.bComment);
            EXPECT_EQ(want.strName, got.strName);
            EXPECT_EQ(want.dwType, got.dwType);
            EXPECT_EQ(want.data, got.data);
            EXPECT_EQ(want.strComment, got.strComment);
        }
    }
    EXPECT_EQ(doc.comments, back.comments);
    EXPECT_EQ(text, FormatRegText(back));
    // No line of the text is longer than regedit's.
    for (std::size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos;
         pos = end + 2) {
        EXPECT_LE(end - pos, 80u) << text.substr(pos, end - pos);
    }
}

TEST(RegText, AcceptsTheFormsOfHandWrittenFiles) {
    const REG_DOCUMENT doc = ParseRegText("REGEDIT4\n\n"
                                          "[HKEY_CURRENT_USER\\software\\Brendale\\Zentab]  \n"
                                          "  \"MID\" = dword:0000002A\n"
                                          "\"Bin\"=hex:01, 02 ,\\\n"
                                          "      03\n"
                                          "[hkey_current_user\\SOFTWARE\\brendale\\zentab]\n"
                                          "\"Later\"=\"x\"\n");
    EXPECT_TRUE(doc.bComplete);
    ASSERT_EQ(1u, doc.keys.size()); // the same key twice is one key
    const REG_KEY& key = doc.keys[0];
    ASSERT_NE(nullptr, FindRegValue(key, "mid"));
    EXPECT_EQ(std::string("\x2A\0\0\0", 4), FindRegValue(key, "mid")->data);
    ASSERT_NE(nullptr, FindRegValue(key, "bin"));
    EXPECT_EQ("\x01\x02\x03", FindRegValue(key, "bin")->data);
    ASSERT_NE(nullptr, FindRegValue(key, "later"));
}

// A byte read as signed would spread its sign over the higher bytes.
TEST(DwordBytes, LeastSignificantByteFirst) {
    const struct {
        std::string bytes;
        DWORD dwValue;
    } cases[] = {
        {"", 0},
        {"\xFF", 0xFFu},
        {"\x34\x12", 0x1234u},
        {std::string("\0\x80", 2), 0x8000u},
        {"\x78\x56\x34\x12", 0x12345678u},
        {"\xFE\xFF\xFF\xFF", 0xFFFFFFFEu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dwValue);
        EXPECT_EQ(c.dwValue, DwordFromBytes(c.bytes));
        if (c.bytes.size() == sizeof(DWORD)) {
            EXPECT_EQ(c.bytes, DwordToBytes(c.dwValue));
        }
    }
    EXPECT_EQ(std::string(sizeof(DWORD), '\0'), DwordToBytes(0));
}

} // namespace
