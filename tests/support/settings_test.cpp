// The settings store through its public calls, on whatever realises it on this platform.

#include "support/setting_table.h"
#include "support/settings.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test runs under zentab::test::IsolatedTest, and the default checks below only hold if
// nothing is stored when a test starts.
class SettingsTest : public zentab::test::IsolatedTest {};

TEST_F(SettingsTest, MissingValueReadsAsTheDefault) {
    EXPECT_EQ(0u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ(1234u, theSettings.GetDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 1234));
    EXPECT_EQ(settingRateHost.pszDefault,
              GetSettingString(szSectionZentab, "", szValueRateHost, settingRateHost.pszDefault));
}

TEST_F(SettingsTest, ValuesWrittenAreReadBack) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 12345));
    // 0xFFFFFFFF is the largest DWORD, so this checks that the top of the range is stored and read
    // back unchanged rather than truncated or sign-extended.
    ASSERT_TRUE(theSettings.SetDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0xFFFFFFFFu));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "rates.example"));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 777));
    EXPECT_EQ(777u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ(0xFFFFFFFFu, theSettings.GetDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0));
    EXPECT_EQ("rates.example", GetSettingString(szSectionZentab, "", szValueRateHost, ""));
}

TEST_F(SettingsTest, EmptySubKeyIsTheSectionItself) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", "Shared", 5));
    // A null subkey and an empty one reach the same place, while "sub" is a separate key that
    // still holds nothing and so yields the default 0.
    EXPECT_EQ(5u, GetSettingDWORD(szSectionZentab, nullptr, "Shared", 0));
    EXPECT_EQ(0u, GetSettingDWORD(szSectionZentab, "sub", "Shared", 0));
}

TEST_F(SettingsTest, NamesMatchWhateverTheirCase) {
    ASSERT_TRUE(SetSettingDWORD("TTS", "Rates.Example", "AvgeMS", 40));
    // Folding applies to the section, the subkey and the value name alike.
    EXPECT_EQ(40u, GetSettingDWORD("tts", "RATES.EXAMPLE", "avgems", 0));
    ASSERT_TRUE(SetSettingDWORD("tts", "rates.example", "AVGEMS", 41));
    EXPECT_EQ(41u, GetSettingDWORD("TTS", "Rates.Example", "AvgeMS", 0));
    // Letters beyond ASCII fold as well.
    ASSERT_TRUE(SetSettingDWORD("Zentab", "\xC9t\xC9", "\xC0", 42));
    EXPECT_EQ(42u, GetSettingDWORD("zentab", "\xE9t\xE9", "\xE0", 0));
}

TEST_F(SettingsTest, StringValuesRoundTrip) {
    // The empty string must read back as empty, not as "default", so an empty value counts as
    // stored rather than missing.
    const std::string values[] = {
        "localhost",           "C:\\path\\\"quoted\" \\", "", "trailing backslash\\",
        "tab\tnew\nline\rend", "caf\xE9 \x80 100%",
    };
    for (const std::string& value : values) {
        // The trace adds the value to any failure message, so a failure shows which value broke.
        SCOPED_TRACE(value);
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, value.c_str()));
        EXPECT_EQ(value, GetSettingString(szSectionZentab, "", szValueRateHost, "default"));
    }
}

TEST_F(SettingsTest, ValuesOfTheOtherKindReadAsTheDefault) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", "Number", 7));
    // A DWORD holding 7 does not turn into the text "7".
    EXPECT_EQ("default", GetSettingString(szSectionZentab, "", "Number", "default"));
}

} // namespace
