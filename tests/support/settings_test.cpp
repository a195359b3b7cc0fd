// The settings store through its public calls, on whatever realises it on this platform.

#include "support/settings.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using zentab::test::RunChild;

namespace {

const fs::path kHelper = ZENTAB_SUPPORT_HELPER;

class SettingsTest : public zentab::test::IsolatedTest {};

TEST_F(SettingsTest, MissingValueReadsAsTheDefault) {
    EXPECT_EQ(0u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ(1234u, theSettings.GetDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 1234));
    EXPECT_EQ(szDefaultRateHost,
              GetSettingString(szSectionZentab, "", szValueRateHost, szDefaultRateHost));
}

TEST_F(SettingsTest, ValuesWrittenAreReadBackHereAndByAnotherProcess) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 12345));
    ASSERT_TRUE(theSettings.SetDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0xFFFFFFFFu));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "rates.example"));

    EXPECT_EQ("12345\n", RunChild(kHelper, {"get", "Zentab", "", "MID", "0"}).strOut);
    EXPECT_EQ("4294967295\n",
              RunChild(kHelper, {"get", "TTS", "rates.example", "AvgeMS", "0"}).strOut);
    EXPECT_EQ("rates.example",
              RunChild(kHelper, {"get-string", "Zentab", "", "RateHost", "x"}).strOut);

    ASSERT_EQ(0, RunChild(kHelper, {"set", "Zentab", "", "MID", "777"}).nExitCode);
    ASSERT_EQ(
        0,
        RunChild(kHelper, {"set-string", "Zentab", "", "AccountHost", "acct.example"}).nExitCode);
    EXPECT_EQ(777u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ("acct.example", GetSettingString(szSectionZentab, "", szValueAccountHost, ""));
    // The other values are still there.
    EXPECT_EQ(0xFFFFFFFFu, GetSettingDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0));
}

TEST_F(SettingsTest, EmptySubKeyIsTheSectionItself) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", "Shared", 5));
    EXPECT_EQ(5u, GetSettingDWORD(szSectionZentab, nullptr, "Shared", 0));
    EXPECT_EQ(0u, GetSettingDWORD(szSectionZentab, "sub", "Shared", 0));
}

TEST_F(SettingsTest, NamesMatchWhateverTheirCase) {
    ASSERT_TRUE(SetSettingDWORD("TTS", "Rates.Example", "AvgeMS", 40));
    EXPECT_EQ(40u, GetSettingDWORD("tts", "RATES.EXAMPLE", "avgems", 0));
    ASSERT_TRUE(SetSettingDWORD("tts", "rates.example", "AVGEMS", 41));
    EXPECT_EQ(41u, GetSettingDWORD("TTS", "Rates.Example", "AvgeMS", 0));
    // Letters beyond ASCII fold as well.
    ASSERT_TRUE(SetSettingDWORD("Zentab", "\xC9t\xC9", "\xC0", 42));
    EXPECT_EQ(42u, GetSettingDWORD("zentab", "\xE9t\xE9", "\xE0", 0));
}

TEST_F(SettingsTest, StringValuesRoundTrip) {
    const std::string values[] = {
        "localhost",           "C:\\path\\\"quoted\" \\", "", "trailing backslash\\",
        "tab\tnew\nline\rend", "caf\xE9 \x80 100%",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, value.c_str()));
        EXPECT_EQ(value, GetSettingString(szSectionZentab, "", szValueRateHost, "default"));
    }
}

TEST_F(SettingsTest, ValuesOfTheOtherKindReadAsTheDefault) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", "Number", 7));
    EXPECT_EQ("default", GetSettingString(szSectionZentab, "", "Number", "default"));
    // A string's data that fit in four bytes read as a number, as the registry reads them:
    // "ab" and its NUL.
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", "Short", "ab"));
    EXPECT_EQ(0x006261u, GetSettingDWORD(szSectionZentab, "", "Short", 9));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", "Long", "abcd"));
    EXPECT_EQ(9u, GetSettingDWORD(szSectionZentab, "", "Long", 9));
}

// Two programs that write at the same time lose none of each other's values.
TEST_F(SettingsTest, TwoProcessesWritingAtOnceLoseNothing) {
    // The lock is under test here, not the disk: on a memory file system (where there is one) the
    // flush after each of the thousand writes costs nothing.
    std::optional<zentab::test::TempDir> memoryDir;
    std::optional<zentab::test::ScopedEnv> memoryConfig;
    if (fs::is_directory("/dev/shm")) {
        memoryDir.emplace("/dev/shm");
        memoryConfig.emplace("XDG_CONFIG_HOME", memoryDir->path().string());
    }
    constexpr int kCount = 500;
    zentab::test::ChildResult a;
    zentab::test::ChildResult b;
    {
        std::jthread ta([&] {
            a = RunChild(kHelper, {"write-many", "TTS", "race", "a", std::to_string(kCount)});
        });
        std::jthread tb([&] {
            b = RunChild(kHelper, {"write-many", "TTS", "race", "b", std::to_string(kCount)});
        });
    }
    EXPECT_EQ(0, a.nExitCode);
    EXPECT_EQ(0, b.nExitCode);
    int nLost = 0;
    for (int i = 0; i < kCount; ++i) {
        for (const char* prefix : {"a", "b"}) {
            const std::string name = prefix + std::to_string(i);
            if (GetSettingDWORD("TTS", "race", name.c_str(), 0xDEADu) != static_cast<DWORD>(i)) {
                ++nLost;
                ADD_FAILURE() << name << " lost";
            }
        }
        if (nLost > 10) {
            break; // enough to see what went wrong
        }
    }
}

} // namespace
