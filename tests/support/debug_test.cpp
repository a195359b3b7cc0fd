#include "support/debug.h"
#include "support/debug_internal.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using zentab::test::ReadFile;
using zentab::test::RunChild;
using zentab::test::WriteFile;

namespace {

const fs::path kHelper = zentab::test::ExecutableDir() / ZENTAB_SUPPORT_HELPER_NAME;

// A log read as the text file it is: the platform's line ends read as "\n".
std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

class DebugLogTest : public zentab::test::IsolatedTest {
protected:
    fs::path current() const { return logDir() / "debug.txt"; }
    fs::path old() const { return logDir() / "debug.old"; }

    // The log's text after its time-stamp line and the empty line.
    std::string Body() const {
        const std::string text = ReadText(current()).value_or("");
        const std::size_t pos = text.find("\n\n");
        return pos == std::string::npos ? "<no time-stamp>" : text.substr(pos + 2);
    }
};

// Passes a text as the format, as the transport does with lines it formatted itself.
std::int32_t LogText(const char* pszText) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    return theDebug.Printf(pszText);
#pragma GCC diagnostic pop
}

const std::regex kStampedLog(
    R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \d{4}\n\n)");

TEST_F(DebugLogTest, FirstLineRotatesTheLogAndStampsTheNewOne) {
    ASSERT_TRUE(WriteFile(current(), "previous run\n"));
    ASSERT_TRUE(WriteFile(old(), "run before that\n"));

    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(7, theDebug.Printf("hello %d", 5));
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(5, theDebug.Printf("again"));

    EXPECT_EQ("previous run\n", ReadFile(old()));
    const std::string text = ReadText(current()).value_or("");
    EXPECT_TRUE(std::regex_search(text, kStampedLog)) << text;
    EXPECT_EQ("hello 5\nagain\n", Body());
    // The stamp is the local time of the opening.
    const std::string stamp = text.substr(0, 24);
    EXPECT_TRUE(stamp == FormatDebugTimeStamp(std::localtime(&before)) ||
                stamp == FormatDebugTimeStamp(std::localtime(&after)))
        << stamp;
}

TEST(DebugTimeStamp, FormatsFixedWidthOrQuestionMarks) {
    auto tmOf = [](int year, int mon, int mday, int wday, int hour, int min, int sec) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = mon;
        tm.tm_mday = mday;
        tm.tm_wday = wday;
        tm.tm_hour = hour;
        tm.tm_min = min;
        tm.tm_sec = sec;
        return tm;
    };
    const std::string unknown = "??? ??? ?? ??:??:?? ????";
    const struct {
        std::tm tm;
        std::string expected;
    } cases[] = {
        {tmOf(2011, 11, 2, 5, 9, 5, 7), "Fri Dec 02 09:05:07 2011"},
        {tmOf(2026, 0, 31, 0, 23, 59, 59), "Sun Jan 31 23:59:59 2026"},
        {tmOf(999, 5, 1, 1, 0, 0, 0), "Mon Jun 01 00:00:00 0999"},
        {tmOf(10000, 0, 1, 1, 0, 0, 0), unknown}, // would not fit in four digits
        {tmOf(2011, 12, 2, 5, 9, 5, 7), unknown}, // no such month
        {tmOf(2011, 11, 2, 7, 9, 5, 7), unknown}, // no such weekday
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FormatDebugTimeStamp(&c.tm));
    }
    EXPECT_EQ(unknown, FormatDebugTimeStamp(nullptr));
}

TEST_F(DebugLogTest, LineEndsAndResults) {
    const std::string longPlain(20000, 'p');
    const struct {
        const char* name;
        std::function<std::int32_t()> log;
        std::int32_t nExpected;
        std::string expectedBody;
    } cases[] = {
        {"line end added", [] { return theDebug.Printf("no line end"); }, 11, "no line end\n"},
        {"line end kept", [] { return theDebug.Printf("has one\n"); }, 8, "has one\n"},
        {"result code line",
         [] { return theDebug.Printf("CTaxCalcImp::Error(%08x)\n", 0x80040201u); }, 29,
         "CTaxCalcImp::Error(80040201)\n"},
        {"empty text", [] { return LogText(""); }, 0, ""},
        {"formatted empty text", [] { return theDebug.Printf("%s", ""); }, 0, ""},
        {"long text without %", [&] { return LogText(longPlain.c_str()); }, 20000,
         longPlain + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zentab::test::ResetDebugLog();
        EXPECT_EQ(c.nExpected, c.log());
        EXPECT_EQ(c.expectedBody, Body());
    }
}

TEST_F(DebugLogTest, OverlongFormattedLineIsCutAndTheRunGoesOn) {
    const struct {
        std::size_t cchFormatted;
        std::size_t cchWritten;
    } cases[] = {{12286, 12286}, {12287, 12287}, {12288, 12287}, {50000, 12287}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cchFormatted);
        zentab::test::ResetDebugLog();
        const std::string text(c.cchFormatted, 'f');
        EXPECT_EQ(static_cast<std::int32_t>(c.cchWritten), theDebug.Printf("%s", text.c_str()));
        EXPECT_EQ(1, theDebug.Printf("%c", 'z'));
        EXPECT_EQ(std::string(c.cchWritten, 'f') + "\nz\n", Body());
    }
}

// Once the log is open, writing a line allocates nothing: it is formatted in the one buffer.
TEST_F(DebugLogTest, WritingALineAllocatesNothing) {
    ASSERT_EQ(5, theDebug.Printf("open%c", '!'));
    const std::string text(5000, 't');
    g_bCounting = true;
    ::operator delete(::operator new(64)); // the counter sees what containers allocate
    ASSERT_EQ(1, g_nAllocations);
    g_nAllocations = 0;
    theDebug.Printf("CTaxCalcImp::Error(%08x)\n", 0x80040201u);
    theDebug.Printf("Err: %s - %s/%d", text.c_str(), "connect", 111);
    LogText("Error: nMaxTries");
    g_bCounting = false;
    EXPECT_EQ(0, g_nAllocations);
}

TEST_F(DebugLogTest, DepthIndentsBetweenEnterAndLeaveLines) {
    for (const char* line :
         {">enter", "inside", ">deeper", "deepest", "<back", "<out", "after", "<extra"}) {
        LogText(line);
    }
    EXPECT_EQ(">enter\n"
              "   inside\n"
              "   >deeper\n"
              "      deepest\n"
              "   <back\n"
              "<out\n"
              "after\n"
              "<extra\n",
              Body());
    EXPECT_EQ(0, nDebugDepth);
}

TEST_F(DebugLogTest, WriteFollowsDepthAndAddsLineEndOnRequest) {
    theDebug.Write(">a\n", true);
    theDebug.Write("b", false);
    theDebug.Write("c\n", false);
    theDebug.Write("<d", true);
    EXPECT_EQ(">a\n\n   b   c\n<d\n", Body());
}

TEST_F(DebugLogTest, MissingFolderCostsOneWaitThenSilence) {
    fs::remove_all(logDir());
    using Clock = std::chrono::steady_clock;

    testing::internal::CaptureStderr();
    const auto t0 = Clock::now();
    EXPECT_EQ(0, theDebug.Printf("first %d", 1));
    const auto firstWait = Clock::now() - t0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(firstWait, std::chrono::milliseconds(1500));
    EXPECT_LT(firstWait, std::chrono::seconds(20));
    EXPECT_EQ("Error opening log" + std::string(szDebugPathSeparator) + "debug.txt for output\n",
              err);

    const auto t1 = Clock::now();
    EXPECT_EQ(0, LogText("second"));
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(500));

    // Even once the folder exists, the run stays silent.
    fs::create_directories(logDir());
    EXPECT_EQ(0, LogText("third"));
    EXPECT_FALSE(fs::exists(current()));
}

// Whole runs of a second program: one that logs nothing leaves both files as they were; the next
// that logs keeps the last log as debug.old.
TEST_F(DebugLogTest, RunsRotateOnlyWhenTheyLog) {
    ASSERT_EQ(0, RunChild(kHelper, {"log", "first run"}).nExitCode);
    const std::string firstLog = ReadFile(current()).value_or("");
    EXPECT_TRUE(std::regex_search(ReadText(current()).value_or(""), kStampedLog)) << firstLog;
    EXPECT_FALSE(fs::exists(old()));

    ASSERT_TRUE(WriteFile(old(), "older\n"));
    const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(current(), oldTime);
    fs::last_write_time(old(), oldTime);
    // As the file system stored them (its resolution may be coarser).
    const auto currentTime = fs::last_write_time(current());
    const auto oldFileTime = fs::last_write_time(old());
    ASSERT_EQ(0, RunChild(kHelper, {"log-none"}).nExitCode);
    EXPECT_EQ(firstLog, ReadFile(current()));
    EXPECT_EQ("older\n", ReadFile(old()));
    EXPECT_EQ(currentTime, fs::last_write_time(current()));
    EXPECT_EQ(oldFileTime, fs::last_write_time(old()));

    ASSERT_EQ(0, RunChild(kHelper, {"log", "third run", "more"}).nExitCode);
    EXPECT_EQ(firstLog, ReadFile(old()));
    EXPECT_EQ("third run\nmore\n", Body());
}

// The log outlives the program's other globals: a line written from a global's teardown lands in
// the run's own log instead of reopening (and rotating) it.
TEST_F(DebugLogTest, GlobalTeardownCanStillLog) {
    ASSERT_TRUE(WriteFile(current(), "previous run\n"));
    ASSERT_EQ(0, RunChild(kHelper, {"log-at-exit", "main line"}).nExitCode);
    EXPECT_EQ("previous run\n", ReadFile(old()));
    EXPECT_EQ("main line\nteardown line\n", Body());
}

} // namespace
