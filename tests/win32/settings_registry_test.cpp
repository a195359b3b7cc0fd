// The settings store against the real registry. Each test starts without settings: the test
// support (IsolatedTest, on Windows) keeps HKEY_CURRENT_USER\software\Brendale aside meanwhile.

#include "support/setting_table.h"
#include "support/settings.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

constexpr char szZentabKey[] = "software\\Brendale\\Zentab";

// Owns a key opened directly, to look at what the store left behind.
class Key {
public:
    explicit Key(const std::string& strPath) {
        if (RegOpenKeyExA(HKEY_CURRENT_USER, strPath.c_str(), 0, KEY_READ | KEY_WRITE, &m_hKey) !=
            ERROR_SUCCESS)
            m_hKey = nullptr;
    }
    ~Key() {
        if (m_hKey != nullptr)
            RegCloseKey(m_hKey);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool exists() const { return m_hKey != nullptr; }
    HKEY get() const { return m_hKey; }

    DWORD valueCount() const {
        DWORD nValues = 0;
        DWORD nSubKeys = 0;
        RegQueryInfoKeyA(m_hKey, nullptr, nullptr, nullptr, &nSubKeys, nullptr, nullptr, &nValues,
                         nullptr, nullptr, nullptr, nullptr);
        return nValues;
    }

    // Type and raw bytes of a value; false when it is missing.
    bool query(const char* pszName, DWORD* pdwType, std::vector<BYTE>* pData) const {
        DWORD cb = 0;
        if (RegQueryValueExA(m_hKey, pszName, nullptr, pdwType, nullptr, &cb) != ERROR_SUCCESS)
            return false;
        pData->resize(cb);
        return RegQueryValueExA(m_hKey, pszName, nullptr, pdwType, pData->data(), &cb) ==
               ERROR_SUCCESS;
    }

    void put(const char* pszName, DWORD dwType, const std::vector<BYTE>& data) const {
        ASSERT_EQ(RegSetValueExA(m_hKey, pszName, 0, dwType, data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }

private:
    HKEY m_hKey = nullptr;
};

class SettingsRegistry : public IsolatedTest {};

TEST_F(SettingsRegistry, ReadingOnAFreshProfileCreatesTheEmptyKeys) {
    ASSERT_FALSE(Key("software\\Brendale").exists());

    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 0), 0u);
    Key zentab(szZentabKey);
    ASSERT_TRUE(zentab.exists());
    EXPECT_EQ(zentab.valueCount(), 0u);

    // A host without an entry: the default, and the host's key below TTS, empty.
    EXPECT_EQ(theSettings.GetDWORD(szSectionTTS, "rates.example.com", szValueAvgeMS, 77), 77u);
    Key host("software\\Brendale\\TTS\\rates.example.com");
    ASSERT_TRUE(host.exists());
    EXPECT_EQ(host.valueCount(), 0u);
}

TEST_F(SettingsRegistry, WrittenNumbersAreFourByteDwordsThatReadBack) {
    for (DWORD dwValue : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(dwValue);
        ASSERT_TRUE(theSettings.SetDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, dwValue));
        EXPECT_EQ(GetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 99), dwValue);

        Key host("software\\Brendale\\TTS\\127.0.0.1");
        DWORD dwType = REG_NONE;
        std::vector<BYTE> data;
        ASSERT_TRUE(host.query(szValueAvgeMS, &dwType, &data));
        EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));
        ASSERT_EQ(data.size(), 4u);
        DWORD dwStored = 0;
        std::memcpy(&dwStored, data.data(), 4);
        EXPECT_EQ(dwStored, dwValue);
    }
}

TEST_F(SettingsRegistry, TheEmptySubKeyIsTheSectionKeyItself) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 4242));
    Key zentab(szZentabKey);
    ASSERT_TRUE(zentab.exists());
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    ASSERT_TRUE(zentab.query(szValueMID, &dwType, &data));
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_DWORD));

    // And a value put there from outside is what the store reads.
    const DWORD dwOutside = 777;
    zentab.put(szValueMID, REG_DWORD,
               std::vector<BYTE>(reinterpret_cast<const BYTE*>(&dwOutside),
                                 reinterpret_cast<const BYTE*>(&dwOutside) + 4));
    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 0), 777u);
}

// Values stored by hand, of any type: data that fit in four bytes read as a little-endian number
// with missing high bytes zero; longer data read as the default.
TEST_F(SettingsRegistry, ValuesStoredByHandReadByTheirSize) {
    struct Case {
        const char* pszWhat;
        DWORD dwType;
        std::vector<BYTE> data;
        DWORD dwExpected;
    };
    const DWORD dwDefault = 0xDEFA;
    const std::vector<Case> cases = {
        {"a 64-bit number", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, dwDefault},
        {"five bytes", REG_BINARY, {1, 2, 3, 4, 5}, dwDefault},
        {"two bytes", REG_BINARY, {0x34, 0x12}, 0x1234u},
        {"one byte", REG_BINARY, {0xFF}, 0xFFu},
        {"no bytes", REG_BINARY, {}, 0u},
        {"a short text", REG_SZ, {'a', 'b', 0}, 0x6261u},
        {"a longer text", REG_SZ, {'1', '2', '3', '4', 0}, dwDefault},
    };
    ASSERT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 0), 0u); // makes the key
    Key zentab(szZentabKey);
    ASSERT_TRUE(zentab.exists());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        zentab.put("Hand", c.dwType, c.data);
        EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", "Hand", dwDefault), c.dwExpected);
    }
}

TEST_F(SettingsRegistry, StringValuesAreRegSz) {
    EXPECT_EQ(GetSettingString(szSectionZentab, "", szValueRateHost, settingRateHost.pszDefault),
              settingRateHost.pszDefault);
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "rates.example.com"));
    EXPECT_EQ(GetSettingString(szSectionZentab, "", szValueRateHost, "x"), "rates.example.com");

    Key zentab(szZentabKey);
    DWORD dwType = REG_NONE;
    std::vector<BYTE> data;
    ASSERT_TRUE(zentab.query(szValueRateHost, &dwType, &data));
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("rates.example.com", 18));

    // A number under a host name's value is no host name.
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueAccountHost, 5));
    EXPECT_EQ(GetSettingString(szSectionZentab, "", szValueAccountHost, "fallback"), "fallback");
}

// A user profile without HKEY_CURRENT_USER\software (HKEY_CURRENT_USER is mapped, for this
// process, to an empty key): the store only opens "software" and never creates it.
TEST_F(SettingsRegistry, WithoutTheSoftwareKeyNothingIsReadWrittenOrCreated) {
    const std::string strEmpty =
        "Software\\ZentabTests\\empty-" + std::to_string(GetCurrentProcessId());
    HKEY hEmpty = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, strEmpty.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &hEmpty, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, hEmpty), ERROR_SUCCESS);
    RegCloseKey(hEmpty);
    struct Restore {
        std::string strKey;
        ~Restore() {
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            RegDeleteTreeA(HKEY_CURRENT_USER, strKey.c_str());
        }
    } restore{strEmpty};

    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 31), 31u);
    EXPECT_FALSE(SetSettingDWORD(szSectionZentab, "", szValueMID, 1));
    EXPECT_FALSE(SetSettingString(szSectionZentab, "", szValueRateHost, "h"));
    EXPECT_FALSE(Key("software").exists());
}

} // namespace
} // namespace zentab::test
