// The settings as the system uses them: each read through its row of the table, from a real store
// in the test's own folder (the settings file, or the registry under Wine).

#include "support/setting_table.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class SettingTableTest : public zentab::test::IsolatedTest {};

TEST_F(SettingTableTest, NumbersReadWithinTheirRange) {
    const struct {
        const SETTING_INFO* pSetting;
        std::optional<DWORD> stored;
        DWORD dwRead;
    } cases[] = {
        {&settingMID, std::nullopt, 0},
        {&settingMID, 4294967295u, 4294967295u},
        {&settingRatePort, std::nullopt, 80},
        {&settingRatePort, 8080, 8080},
        {&settingRatePort, 65535, 65535},
        {&settingRatePort, 0, 80},
        {&settingRatePort, 65536, 80},
        {&settingConnectTimeoutMS, std::nullopt, 3000},
        {&settingConnectTimeoutMS, 0, 3000},
        {&settingConnectTimeoutMS, 1, 1},
        {&settingConnectTimeoutMS, 600001, 600000},
        {&settingReceiveTimeoutMS, std::nullopt, 10000},
        {&settingReceiveTimeoutMS, 0, 10000},
        {&settingReceiveTimeoutMS, 4294967295u, 600000},
        // A stored value that is not 0 never turns TLS off.
        {&settingRateTLS, std::nullopt, 0},
        {&settingRateTLS, 1, 1},
        {&settingRateTLS, 2, 1},
        {&settingRateTLS, 4294967295u, 1},
    };
    for (const auto& c : cases) {
        const SETTING_INFO& s = *c.pSetting;
        if (c.stored) {
            ASSERT_TRUE(SetSettingDWORD(s.pszSection, "", s.pszName, *c.stored));
        }
        EXPECT_EQ(ReadSetting(s), c.dwRead)
            << s.pszName << " stored as " << (c.stored ? std::to_string(*c.stored) : "nothing");
    }
    // The per-host averages sit in a sub-key each.
    EXPECT_EQ(ReadSetting(settingAvgeMS, "b.example:8081"), 0u);
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "b.example:8081", szValueAvgeMS, 250));
    EXPECT_EQ(ReadSetting(settingAvgeMS, "b.example:8081"), 250u);
}

TEST_F(SettingTableTest, TextsReadAsStoredOrTheirDefault) {
    EXPECT_EQ(ReadSettingText(settingRateHost), "localhost");
    EXPECT_EQ(ReadSettingText(settingAccountHost), "localhost");
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "a.example,b.example:81"));
    EXPECT_EQ(ReadSettingText(settingRateHost), "a.example,b.example:81");
}

TEST(SettingTable, UsersMayStoreTheRangeAndZeroWhereZeroIsTheDefault) {
    const struct {
        const SETTING_INFO* pSetting;
        DWORD dwValue;
        bool bAccepted;
    } cases[] = {
        {&settingMID, 0, true},
        {&settingMID, 4294967295u, true},
        {&settingRatePort, 0, false},
        {&settingRatePort, 1, true},
        {&settingRatePort, 65535, true},
        {&settingRatePort, 65536, false},
        {&settingConnectTimeoutMS, 0, true},
        {&settingConnectTimeoutMS, 600000, true},
        {&settingConnectTimeoutMS, 600001, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingAccepts(*c.pSetting, c.dwValue), c.bAccepted)
            << c.pSetting->pszName << " " << c.dwValue;
    }
}

} // namespace
