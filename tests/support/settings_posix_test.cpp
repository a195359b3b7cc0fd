// The POSIX settings file: where it lives, what it looks like, and what happens when it holds
// something we did not write.

#include "support/setting_types.h"
#include "support/settings.h"
#include "support/settings_file.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using zentab::test::ReadFile;
using zentab::test::RunChild;
using zentab::test::ScopedEnv;
using zentab::test::WriteFile;

namespace {

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";
constexpr char kZentabKey[] = "[HKEY_CURRENT_USER\\software\\Brendale\\Zentab]";

class SettingsFileTest : public zentab::test::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        fs::create_directories(settingsFile().parent_path());
    }
    std::string FileText() const { return ReadFile(settingsFile()).value_or("<missing>"); }
    bool Store(const std::string& text) const { return WriteFile(settingsFile(), text); }
    // The response times (section TTS) live in a file of their own beside the settings.
    fs::path timingFile() const { return settingsFile().parent_path() / "timing.reg"; }
    // The timing file once every response time this process set is written.
    std::string TimingText() const {
        FlushSettings();
        return ReadFile(timingFile()).value_or("<missing>");
    }

    // Every file and folder below the test's folder, relative to it.
    std::set<std::string> Tree() const {
        FlushSettings();
        std::set<std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            tree.insert(fs::relative(entry.path(), root()).generic_string());
        }
        return tree;
    }
};

TEST_F(SettingsFileTest, ReadingAMissingValueCreatesItsKeys) {
    fs::remove_all(configHome());
    EXPECT_EQ(0u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ(0u, GetSettingDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0));
    EXPECT_EQ(std::string(kHeader) + "[HKEY_CURRENT_USER\\software\\Brendale]\r\n\r\n" +
                  kZentabKey + "\r\n\r\n",
              FileText());
    EXPECT_EQ(std::string(kHeader) +
                  "[HKEY_CURRENT_USER\\software\\Brendale]\r\n\r\n"
                  "[HKEY_CURRENT_USER\\software\\Brendale\\TTS]\r\n\r\n"
                  "[HKEY_CURRENT_USER\\software\\Brendale\\TTS\\rates.example]\r\n\r\n",
              TimingText());
}

TEST_F(SettingsFileTest, ValuesAreWrittenAsARegistryExport) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 12345));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "localhost"));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueAccountHost, "a\"b\\c"));
    EXPECT_EQ(std::string(kHeader) + "[HKEY_CURRENT_USER\\software\\Brendale]\r\n\r\n" +
                  kZentabKey +
                  "\r\n"
                  "\"MID\"=dword:00003039\r\n"
                  "\"RateHost\"=\"localhost\"\r\n"
                  "\"AccountHost\"=\"a\\\"b\\\\c\"\r\n\r\n",
              FileText());
}

TEST_F(SettingsFileTest, ValuesStoredByHandReadAsTheRegistryWouldReadThem) {
    const DWORD kDefault = 0xD5D5D5D5u;
    const struct {
        const char* valueLine;
        DWORD expected;
    } cases[] = {
        {"\"V\"=dword:00003039", 12345},
        {"\"V\"=dword:FFFFFFFF", 0xFFFFFFFFu},
        {"\"V\"=dword:7", 7},
        {"\"V\"=hex(4):39,30,00,00", 12345},
        {"\"V\"=hex(b):01,02,03,04,05,06,07,08", kDefault}, // 8 bytes: too long
        {"\"V\"=hex:01,02,03,04,05", kDefault},
        {"\"V\"=hex:01,02", 0x0201}, // missing high bytes read as 0
        {"\"V\"=hex:ff", 0xFF},
        {"\"V\"=hex:", 0},
        {"\"V\"=hex:01,02,\\\r\n  03", 0x030201}, // continued on the next line
        {"\"V\"=\"ab\"", 0x006261},               // a string and its NUL fit in four bytes
        {"\"V\"=\"abcd\"", kDefault},
        {"\"v\"=dword:00000009", 9}, // names match whatever their case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valueLine);
        ASSERT_TRUE(Store(std::string(kHeader) + kZentabKey + "\r\n" + c.valueLine + "\r\n"));
        EXPECT_EQ(c.expected, GetSettingDWORD("zentab", "", "V", kDefault));
    }
}

// A file we cannot fully understand still gives what it holds, but is never replaced: that would
// lose the part we could not read.
TEST_F(SettingsFileTest, DamagedFileGivesWhatItCanAndIsNeverRewritten) {
    const std::string good =
        std::string(kHeader) + kZentabKey + "\r\n\"MID\"=dword:00000007\r\n\r\n";
    const std::string tts =
        "[HKEY_CURRENT_USER\\software\\Brendale\\TTS\\h]\r\n\"AvgeMS\"=dword:00000010\r\n";
    const struct {
        const char* name;
        std::string text;
        DWORD mid;
        DWORD avge;
    } cases[] = {
        {"stray line", good + "this is no registry line\r\n" + tts, 7, 16},
        {"cut in a value", good + tts + "\"Other\"=dwo", 7, 16},
        {"unclosed quote", good + "\"Bad=dword:00000001\r\n" + tts, 7, 16},
        {"bad hex", good + "\"Bin\"=hex:0g,11\r\n" + tts, 7, 16},
        {"bad key line",
         good + "[HKEY_CURRENT_USER\\software\\Brendale\\TTS\r\n\"MID\"=dword:1\r\n" + tts, 7, 16},
        {"no header", std::string(kZentabKey) + "\r\n\"MID\"=dword:00000007\r\n" + tts, 7, 16},
        {"binary junk", good + std::string("\0\x01\xff\xfe[\"\\", 8) + "\r\n" + tts, 7, 16},
        {"deletion line", good + "\"Gone\"=-\r\n" + tts, 7, 16},
        {"hex data cut before a key", good + "\"Bin\"=hex:01,\\\r\n" + tts, 7, 16},
        {"not a settings file at all",
         std::string("\x7f"
                     "ELF\0\0\x02",
                     7),
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Store(c.text));
        EXPECT_EQ(c.mid, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
        EXPECT_EQ(c.avge, GetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 0));
        EXPECT_EQ(3u, GetSettingDWORD(szSectionTTS, "new host", szValueAvgeMS, 3));
        EXPECT_FALSE(SetSettingDWORD(szSectionZentab, "", szValueMID, 8));
        EXPECT_FALSE(SetSettingString(szSectionZentab, "", szValueRateHost, "x"));
        EXPECT_EQ(c.text, FileText());
    }
}

TEST_F(SettingsFileTest, UnreadableFileGivesDefaultsAndIsLeftAlone) {
    // A folder where the file should be cannot be read, whoever runs the test.
    fs::create_directories(settingsFile());
    fs::create_directories(settingsFile() / "inside");
    EXPECT_EQ(5u, GetSettingDWORD(szSectionZentab, "", szValueMID, 5));
    EXPECT_FALSE(SetSettingDWORD(szSectionZentab, "", szValueMID, 8));
    EXPECT_TRUE(fs::is_directory(settingsFile() / "inside"));
}

// When the lock cannot be taken (here its file cannot be opened, whoever runs the test), the values
// can still be read, but nothing is written without it.
TEST_F(SettingsFileTest, WithoutTheLockValuesAreReadButNotWritten) {
    const std::string text = std::string(kHeader) + kZentabKey + "\r\n\"MID\"=dword:00000007\r\n";
    ASSERT_TRUE(Store(text));
    fs::create_directories(settingsFile().parent_path() / "settings.reg.lock");
    EXPECT_EQ(7u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ(9u, GetSettingDWORD(szSectionTTS, "new host", szValueAvgeMS, 9));
    EXPECT_FALSE(SetSettingDWORD(szSectionZentab, "", szValueMID, 8));
    EXPECT_EQ(text, FileText());
}

// Whatever the file held beside our values (other keys, comments, other value types) is still
// there, unchanged, after we write.
TEST_F(SettingsFileTest, WritingKeepsEverythingElseTheFileHeld) {
    const std::string before = std::string(kHeader) + "; exported by hand\r\n" +
                               "[HKEY_CURRENT_USER\\Software\\Other\\App]\r\n"
                               "\"List\"=hex(7):61,00,62,00,00,00\r\n"
                               "@=\"default value\"\r\n\r\n" +
                               kZentabKey +
                               "\r\n"
                               "; the merchant\r\n"
                               "\"MID\"=dword:00000001\r\n"
                               "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,"
                               "12,13,14,15,16,17,\\\r\n"
                               "  18,19,1a,1b,1c,1d,1e,1f,20\r\n\r\n";
    ASSERT_TRUE(Store(before));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 2));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 3));

    REG_DOCUMENT expected = ParseRegText(before);
    ASSERT_TRUE(expected.bComplete);
    // The write lists the keys above the value that the file only implied (Brendale).
    SetRegValue(EnsureRegKey(expected, {"HKEY_CURRENT_USER", "software", "Brendale", "Zentab"}, 3),
                "MID", dwSettingTypeDWORD, std::string("\x02\0\0\0", 4));
    EXPECT_EQ(3u, GetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 0));
    const REG_DOCUMENT after = ParseRegText(FileText());
    EXPECT_TRUE(after.bComplete);
    EXPECT_EQ(FormatRegText(expected), FormatRegText(after));
    EXPECT_NE(std::string::npos, FileText().find("; the merchant\r\n\"MID\"=dword:00000002"));
}

// Response times go to timing.reg and never touch settings.reg; one that only an earlier version
// stored in settings.reg is still read from there, until the host's first new sample replaces it.
TEST_F(SettingsFileTest, TimingValuesLiveBesideTheSettingsAndOlderOnesAreStillRead) {
    const std::string before = std::string(kHeader) + kZentabKey +
                               "\r\n\"MID\"=dword:00003039\r\n\r\n"
                               "[HKEY_CURRENT_USER\\software\\Brendale\\TTS\\old.example]\r\n"
                               "\"AvgeMS\"=dword:00000010\r\n\r\n";
    ASSERT_TRUE(Store(before));
    EXPECT_EQ(16u, GetSettingDWORD(szSectionTTS, "old.example", szValueAvgeMS, 0));
    EXPECT_EQ(0u, GetSettingDWORD(szSectionTTS, "new.example", szValueAvgeMS, 0));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "new.example", szValueAvgeMS, 5));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "OLD.example", szValueAvgeMS, 20));
    EXPECT_EQ(20u, GetSettingDWORD(szSectionTTS, "old.example", szValueAvgeMS, 0));
    EXPECT_EQ(5u, GetSettingDWORD(szSectionTTS, "new.example", szValueAvgeMS, 0));
    EXPECT_EQ(before, FileText());

    REG_DOCUMENT timing = ParseRegText(TimingText());
    EXPECT_TRUE(timing.bComplete);
    for (const char* pszHost : {"old.example", "new.example"}) {
        const REG_KEY* pKey =
            FindRegKey(timing, {"HKEY_CURRENT_USER", "software", "Brendale", "TTS", pszHost});
        ASSERT_NE(nullptr, pKey) << pszHost;
        EXPECT_NE(nullptr, FindRegValue(*pKey, szValueAvgeMS)) << pszHost;
    }
    // The settings a person sets still go to settings.reg.
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 7));
    EXPECT_NE(std::string::npos, FileText().find("\"MID\"=dword:00000007"));
    EXPECT_EQ(std::string::npos, TimingText().find("MID"));
}

// A damaged timing file (a crash before the disk had its data) does not stop the response times
// being saved, as a damaged settings file stops every write: the next sample replaces it.
TEST_F(SettingsFileTest, DamagedTimingFileIsReplacedByTheNextSample) {
    const std::string settings =
        std::string(kHeader) + kZentabKey + "\r\n\"MID\"=dword:00000007\r\n";
    ASSERT_TRUE(Store(settings));
    ASSERT_TRUE(WriteFile(timingFile(), std::string(64, '\0')));
    EXPECT_EQ(0u, GetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 0));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 42));
    EXPECT_EQ(42u, GetSettingDWORD(szSectionTTS, "h", szValueAvgeMS, 0));
    EXPECT_TRUE(ParseRegText(TimingText()).bComplete);
    EXPECT_EQ(settings, FileText());
}

// Response times are written behind the caller: this process reads each value back at once,
// the file gets the latest of a quick run of them without anybody waiting for it, and a value the
// file already holds does not replace the file again.
TEST_F(SettingsFileTest, ResponseTimesAreWrittenBehindTheCaller) {
    const auto ValueInFile = [this](const char* pszHost) -> std::optional<DWORD> {
        const std::optional<std::string> text = ReadFile(timingFile());
        if (!text) {
            return std::nullopt;
        }
        const REG_DOCUMENT doc = ParseRegText(*text);
        const REG_KEY* pKey =
            FindRegKey(doc, {"HKEY_CURRENT_USER", "software", "Brendale", "TTS", pszHost});
        const REG_ENTRY* pEntry = pKey != nullptr ? FindRegValue(*pKey, "AvgeMS") : nullptr;
        if (pEntry == nullptr) {
            return std::nullopt;
        }
        return DwordFromBytes(pEntry->data);
    };
    for (DWORD dw = 1; dw <= 200; ++dw) {
        ASSERT_TRUE(SetSettingDWORD(szSectionTTS, dw % 2 != 0 ? "odd" : "even", szValueAvgeMS, dw));
        ASSERT_EQ(dw,
                  GetSettingDWORD(szSectionTTS, dw % 2 != 0 ? "odd" : "even", szValueAvgeMS, 0));
    }
    // No flush: the writer gets there by itself (the limit only bounds a failing test).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ValueInFile("odd") != 199u || ValueInFile("even") != 200u) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ValueInFile("odd"), 199u);
    EXPECT_EQ(ValueInFile("even"), 200u);

    struct stat before {};
    ASSERT_EQ(0, ::stat(timingFile().c_str(), &before));
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "even", szValueAvgeMS, 200));
    FlushSettings();
    struct stat after {};
    ASSERT_EQ(0, ::stat(timingFile().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged value replaced the file";
    ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "even", szValueAvgeMS, 201));
    FlushSettings();
    EXPECT_EQ(ValueInFile("even"), 201u);
}

// A value read while the writer moves it from memory to the file is found in one or the other:
// another thread keeps the writer busy, and every value set is read back at once.
TEST_F(SettingsFileTest, AValueBeingWrittenIsNeverMissedByAReader) {
    std::atomic<bool> bStop{false};
    std::thread flusher([&bStop] {
        while (!bStop) {
            FlushSettings();
        }
    });
    int nMissed = 0;
    for (DWORD dw = 1; dw <= 3000 && nMissed < 5; ++dw) {
        ASSERT_TRUE(SetSettingDWORD(szSectionTTS, "busy", szValueAvgeMS, dw));
        const DWORD dwRead = GetSettingDWORD(szSectionTTS, "busy", szValueAvgeMS, 0);
        if (dwRead != dw) {
            ++nMissed;
            ADD_FAILURE() << "set " << dw << ", read " << dwRead;
        }
    }
    bStop = true;
    flusher.join();
}

// A file saved by regedit on Windows (UTF-16 with a byte-order mark) can be moved here.
TEST_F(SettingsFileTest, ReadsAnExportSavedOnWindows) {
    const std::string text = std::string(kHeader) + kZentabKey +
                             "\r\n\"MID\"=dword:0000002a\r\n\"RateHost\"=\"h\xE9\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        utf16.push_back(static_cast<char>(b)); // all of these are Latin-1 in 1252
        utf16.push_back('\0');
    }
    ASSERT_TRUE(Store(utf16));
    EXPECT_EQ(42u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
    EXPECT_EQ("h\xE9", GetSettingString(szSectionZentab, "", szValueRateHost, ""));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 43));
    EXPECT_EQ("h\xE9", GetSettingString(szSectionZentab, "", szValueRateHost, ""));
}

// Sub-keys are names inside the file, never paths: nothing appears outside it, the file keeps
// its structure, and each name reads back as itself.
TEST_F(SettingsFileTest, HostileSubKeysStayNamesInsideTheFile) {
    const std::vector<std::string> subKeys = {
        "../x", "a]\nb",   "..",     ".",        "a\\b",      "/etc/passwd",
        "[x]",  "q\"uote", "%2E%2E", "c\r\n[d]", "tab\there", std::string("nul\0cut", 7)};
    for (std::size_t i = 0; i < subKeys.size(); ++i) {
        ASSERT_TRUE(SetSettingDWORD(szSectionTTS, subKeys[i].c_str(), szValueAvgeMS,
                                    static_cast<DWORD>(100 + i)));
    }
    for (std::size_t i = 0; i < subKeys.size(); ++i) {
        SCOPED_TRACE(subKeys[i]);
        EXPECT_EQ(100 + i, GetSettingDWORD(szSectionTTS, subKeys[i].c_str(), szValueAvgeMS, 0));
    }
    EXPECT_EQ(
        (std::set<std::string>{"config", "config/Brendale", "config/Brendale/settings.reg.lock",
                               "config/Brendale/timing.reg", "home", "log"}),
        Tree());

    REG_DOCUMENT doc = ParseRegText(TimingText());
    EXPECT_TRUE(doc.bComplete);
    for (const std::string& subKey : {std::string("../x"), std::string("a]\nb"),
                                      std::string("a\\b"), std::string("c\r\n[d]")}) {
        SCOPED_TRACE(subKey);
        const REG_KEY* pKey =
            FindRegKey(doc, {"HKEY_CURRENT_USER", "software", "Brendale", "TTS", subKey});
        ASSERT_NE(nullptr, pKey);
        EXPECT_NE(nullptr, FindRegValue(*pKey, "AvgeMS"));
    }
    // Every line of the file is a header, key, value or empty line of its own.
    const std::string text = TimingText();
    std::size_t nKeyLines = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(std::string::npos, end);
        const std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.front() == '[') {
            EXPECT_EQ(0u, line.find("[HKEY_CURRENT_USER\\software\\Brendale")) << line;
            ++nKeyLines;
        }
        EXPECT_EQ(std::string::npos, line.find('\n')) << line;
        pos = end + 2;
    }
    EXPECT_EQ(2 + subKeys.size(), nKeyLines); // Brendale, TTS and one line per sub-key
}

TEST_F(SettingsFileTest, HostileValueNamesRoundTrip) {
    const std::string names[] = {"a\"b", "back\\slash", "line\nbreak", "=dword:00000001", "[k]"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", names[i].c_str(), static_cast<DWORD>(i)));
    }
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(i, GetSettingDWORD(szSectionZentab, "", names[i].c_str(), 99)) << names[i];
    }
    EXPECT_TRUE(ParseRegText(FileText()).bComplete);
}

TEST_F(SettingsFileTest, FileLocationFollowsTheEnvironment) {
    const fs::path home = root() / "home";
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        fs::path expected;
    } cases[] = {
        {"XDG_CONFIG_HOME set", (root() / "xdg").string(), root() / "xdg"},
        {"XDG_CONFIG_HOME unset", std::nullopt, home / ".config"},
        {"XDG_CONFIG_HOME empty", std::string(), home / ".config"},
        {"XDG_CONFIG_HOME relative", std::string("relative"), home / ".config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 1));
        EXPECT_TRUE(fs::is_regular_file(c.expected / "Brendale" / "settings.reg"));
        fs::remove_all(c.expected);
    }
    EXPECT_FALSE(fs::exists(root() / "relative"));
}

// A string's data that fit in four bytes read as a number, as the registry reads them.
TEST_F(SettingsFileTest, StringDataThatFitReadAsANumber) {
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", "Short", "ab")); // "ab" and its NUL
    EXPECT_EQ(0x006261u, GetSettingDWORD(szSectionZentab, "", "Short", 9));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", "Long", "abcd"));
    EXPECT_EQ(9u, GetSettingDWORD(szSectionZentab, "", "Long", 9));
}

// Other programs see what one program wrote.
class SettingsProcessTest : public zentab::test::IsolatedTest {
protected:
    const fs::path kHelper = zentab::test::ExecutableDir() / ZENTAB_SUPPORT_HELPER_NAME;
};

TEST_F(SettingsProcessTest, ValuesWrittenAreReadBackByAnotherProcess) {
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

// A process keeps the text it parsed while the file is unchanged; a change by another process
// (a new file by rename) or by hand (the same file rewritten in place, at the same size) is seen at
// the next read. The file is left to settle first, so that the process does keep its text.
TEST_F(SettingsProcessTest, ChangesByOthersAreSeenAfterTheFileWasKept) {
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"another process",
         [&] {
             ASSERT_EQ(0, RunChild(kHelper, {"set", "Zentab", "", "MID", "2"}).nExitCode);
         }},
        {"in place by hand",
         [&] {
             std::string text = ReadFile(settingsFile()).value();
             const std::size_t pos = text.find("dword:00000001");
             ASSERT_NE(std::string::npos, pos);
             text.replace(pos, 14, "dword:00000002");
             std::FILE* pFile = std::fopen(settingsFile().c_str(), "r+");
             ASSERT_NE(nullptr, pFile);
             ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), pFile));
             ASSERT_EQ(0, std::fclose(pFile));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 1));
        settle();
        // Read by another process, so that this one reads the settled file afresh and keeps it.
        ASSERT_EQ(0, RunChild(kHelper, {"set", "Zentab", "", "MID", "1"}).nExitCode);
        settle();
        ASSERT_EQ(1u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
        ASSERT_EQ(1u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
        c.change();
        EXPECT_EQ(2u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
        // And a write of this process keeps the other's change to another value.
        ASSERT_EQ(0, RunChild(kHelper, {"set", "Zentab", "", "RatePort", "81"}).nExitCode);
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 3));
        EXPECT_EQ(81u, GetSettingDWORD(szSectionZentab, "", szValueRatePort, 0));
        EXPECT_EQ("3\n", RunChild(kHelper, {"get", "Zentab", "", "MID", "0"}).strOut);
    }
}

// A program killed at any point of its timing writes (the host pool writes one after every query)
// leaves the settings file whole, customer ID and all, and the timing file readable.
TEST_F(SettingsProcessTest, KillingATimingWriterAnywhereNeverCostsTheSettings) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 12345));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "rates.example"));
    const std::optional<std::string> settingsBefore = ReadFile(settingsFile());
    ASSERT_TRUE(settingsBefore.has_value());
    const fs::path timingFile = settingsFile().parent_path() / "timing.reg";

    std::string strHelper = kHelper.string();
    std::string strCommand = "time-forever";
    std::string strHost = "rates.example";
    char* argv[] = {strHelper.data(), strCommand.data(), strHost.data(), nullptr};
    const auto stopWriter = [](pid_t pid) {
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int nStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
        EXPECT_TRUE(WIFSIGNALED(nStatus)) << "the writer ended by itself";
    };
    // How long the writer takes to start (much longer under the sanitizers): the kills below
    // fall anywhere from its start to well into its writes.
    const auto start = std::chrono::steady_clock::now();
    pid_t pidFirst = -1;
    ASSERT_EQ(0, posix_spawn(&pidFirst, strHelper.c_str(), nullptr, nullptr, argv, environ));
    while (!fs::exists(timingFile) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto startUS = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    stopWriter(pidFirst);
    ASSERT_TRUE(fs::exists(timingFile)) << "the writer wrote nothing in 20 s";

    std::mt19937 generator(std::random_device{}());
    std::uniform_int_distribution<long long> delayUS(0, startUS + 20000);
    for (int i = 0; i < 60; ++i) {
        pid_t pid = -1;
        ASSERT_EQ(0, posix_spawn(&pid, strHelper.c_str(), nullptr, nullptr, argv, environ));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUS(generator)));
        stopWriter(pid);

        SCOPED_TRACE("kill " + std::to_string(i));
        EXPECT_EQ(settingsBefore, ReadFile(settingsFile()));
        EXPECT_EQ(12345u, GetSettingDWORD(szSectionZentab, "", szValueMID, 0));
        if (const std::optional<std::string> timing = ReadFile(timingFile)) {
            EXPECT_TRUE(ParseRegText(*timing).bComplete);
        }
    }
    // The writer really wrote: its samples were taken, and they read back.
    EXPECT_GT(GetSettingDWORD(szSectionTTS, "rates.example", szValueAvgeMS, 0), 0u);
}

// Two programs that write at the same time lose none of each other's values.
TEST_F(SettingsProcessTest, TwoProcessesWritingAtOnceLoseNothing) {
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

namespace {

// What stands at the file's path is read only when it is a regular file of sane size: a FIFO
// (which would block the open, and the lock every other program waits for), a link to a device
// without end, or a huge file give the defaults at once, say so, and are left as they are.
TEST_F(SettingsFileTest, ANonFileOrHugeFileAtThePathGivesTheDefaultsAndSaysSo) {
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "is not a regular file"},
        {"link to /dev/zero",
         [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
         "is not a regular file"},
        {"folder", [](const fs::path& p) { return fs::create_directory(p); },
         "is not a regular file"},
        {"larger than 1 MB",
         [](const fs::path& p) {
             return WriteFile(p, std::string(kHeader) + kZentabKey + "\r\n\"MID\"=dword:7\r\n" +
                                     std::string(1024 * 1024, ';'));
         },
         "is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(settingsFile());
        ASSERT_TRUE(c.make(settingsFile()));
        const auto before = fs::symlink_status(settingsFile()).type();

        std::atomic<bool> bDone{false};
        DWORD dwMID = 1;
        std::thread reader([&] {
            dwMID = GetSettingDWORD(szSectionZentab, "", szValueMID, 99);
            bDone = true;
        });
        for (int i = 0; i < 500 && !bDone; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!bDone) {
            // Unblock the reader so that the test can end: open the FIFO's writing side.
            const int fd = ::open(settingsFile().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        reader.join();
        EXPECT_TRUE(bDone.load());
        EXPECT_EQ(dwMID, 99u);
        EXPECT_FALSE(SetSettingDWORD(szSectionZentab, "", szValueMID, 5));
        EXPECT_EQ(fs::symlink_status(settingsFile()).type(), before);

        const std::string log = ReadFile(logDir() / "debug.txt").value_or("");
        EXPECT_NE(log.find("settings file " + settingsFile().string() + ": " + c.why),
                  std::string::npos)
            << log;
    }
}

TEST_F(SettingsFileTest, DamagedFileIsReportedWithItsFileAndLine) {
    ASSERT_TRUE(Store(std::string(kHeader) + kZentabKey +
                      "\r\n\"MID\"=dword:00000007\r\nthis is no registry line\r\n"));
    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 0), 7u);
    const std::string log = ReadFile(logDir() / "debug.txt").value_or("");
    EXPECT_NE(log.find("settings file " + settingsFile().string() + ": line 5 cannot be read"),
              std::string::npos)
        << log;
}

// The password is kept in the user's own file (0600) and reads back as written.
TEST_F(SettingsFileTest, SecretRoundTripsInTheUsersOwnFile) {
    std::string value;
    EXPECT_FALSE(GetSettingSecret(szSectionZentab, szValuePwd, &value));
    ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, "s3cret \"pw\"\\"));
    ASSERT_TRUE(GetSettingSecret(szSectionZentab, szValuePwd, &value));
    EXPECT_EQ(value, "s3cret \"pw\"\\");
    EXPECT_EQ(fs::status(settingsFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A value sealed on Windows cannot be opened here and counts as unset.
    ASSERT_TRUE(Store(std::string(kHeader) + kZentabKey + "\r\n\"Pwd\"=hex:01,00,00,00,d0,8c\r\n"));
    EXPECT_FALSE(GetSettingSecret(szSectionZentab, szValuePwd, &value));
}

} // namespace
