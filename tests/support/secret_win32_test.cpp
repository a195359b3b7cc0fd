// The password on Windows: sealed with the data protection API for the user's account, kept in
// the registry as binary data that do not contain it, and read back through the same seal.

#include "support/settings.h"
#include "support/settings_key.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SecretTest : public zentab::test::IsolatedTest {};

TEST_F(SecretTest, PasswordIsStoredSealedAndReadsBack) {
    const std::string strPlain = "s3cret-pw";
    ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, strPlain));
    std::string strRead;
    ASSERT_TRUE(GetSettingSecret(szSectionZentab, szValuePwd, &strRead));
    EXPECT_EQ(strRead, strPlain);

    const SettingsKey key = OpenSettingsKey(szSectionZentab, "");
    ASSERT_TRUE(key);
    DWORD dwType = 0;
    std::string data;
    ASSERT_TRUE(QuerySettingValue(key, szValuePwd, 4096, &dwType, &data));
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data.find(strPlain), std::string::npos);

    const struct {
        const char* pszName;
        DWORD dwType;
        std::string data;
        bool bReads;
        std::string strExpected;
    } cases[] = {
        {"string as a .reg file imports it", REG_SZ, std::string("plain", 6), true, "plain"},
        {"damaged seal", REG_BINARY, data.substr(0, data.size() / 2), false, ""},
        {"bytes that were never sealed", REG_BINARY, "\x01\x02\x03", false, ""},
        {"a number", REG_DWORD, std::string("\x07\0\0\0", 4), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_TRUE(SetSettingValue(key, szValuePwd, c.dwType, c.data));
        std::string strValue;
        EXPECT_EQ(GetSettingSecret(szSectionZentab, szValuePwd, &strValue), c.bReads);
        if (c.bReads) {
            EXPECT_EQ(strValue, c.strExpected);
            // Read once, it is sealed in place and still reads the same.
            ASSERT_TRUE(QuerySettingValue(key, szValuePwd, 4096, &dwType, &data));
            EXPECT_EQ(dwType, static_cast<DWORD>(REG_BINARY));
            EXPECT_TRUE(GetSettingSecret(szSectionZentab, szValuePwd, &strValue));
            EXPECT_EQ(strValue, c.strExpected);
        }
    }
}

} // namespace
