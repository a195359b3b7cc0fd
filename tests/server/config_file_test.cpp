// quenmarkd's settings file: the parser against real files in a temporary folder, and the binary
// started with --config.

#include "server/config_file.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace {

using zentab::test::TempDir;
using zentab::test::WriteFile;
using SETTINGS = std::map<std::string, std::string>;

const std::vector<std::string> kKnown = {
    "--rates",     "--db",         "--listen",  "--port",
    "--port-file", "--access-log", "--threads", "--read-timeout-ms"};

class ConfigFileTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_strPath = (m_dir / "quenmarkd.conf").string();

    bool Read(const std::string& strText, SETTINGS& settings, std::string& strError) {
        EXPECT_TRUE(WriteFile(m_strPath, strText));
        return ReadConfigFile(m_strPath, kKnown, settings, strError);
    }
};

TEST_F(ConfigFileTest, ReadsNamesAndValues) {
    struct CASE {
        std::string strText;
        SETTINGS expected;
    };
    const CASE cases[] = {
        {"", {}},
        {"# only a comment\n\n   \n", {}},
        {"# the packaged file\nrates = /usr/share/quenmarkd/rates.csv\n"
         "db=/var/lib/quenmarkd/quenmarkd.db\nlisten =\t127.0.0.1 \nport = 80\n",
         {{"--rates", "/usr/share/quenmarkd/rates.csv"},
          {"--db", "/var/lib/quenmarkd/quenmarkd.db"},
          {"--listen", "127.0.0.1"},
          {"--port", "80"}}},
        // Written on Windows; no line end after the last line.
        {"port = 0\r\nthreads = 256\r\nread-timeout-ms = 3600000",
         {{"--port", "0"}, {"--threads", "256"}, {"--read-timeout-ms", "3600000"}}},
        // A value runs to the end of the line: '#' and '=' inside it are part of it, and so are
        // inner blanks.
        {"access-log = /var/log/q#1=a b.log\n  # indented comment\n",
         {{"--access-log", "/var/log/q#1=a b.log"}}},
        {"access-log = -\n", {{"--access-log", "-"}}},
    };
    for (const CASE& c : cases) {
        SETTINGS settings{{"--stale", "x"}};
        std::string strError;
        EXPECT_TRUE(Read(c.strText, settings, strError)) << c.strText << ": " << strError;
        EXPECT_EQ(settings, c.expected) << c.strText;
    }
}

TEST_F(ConfigFileTest, RefusesBadLinesNamingFileAndLine) {
    struct CASE {
        std::string strText;
        std::string strError; // after "FILE:"
    };
    const CASE cases[] = {
        {"port 80\n", "1: expected 'name = value'"},
        {"# settings\n\nbogus = 1\n", "3: unknown setting 'bogus'"},
        {"PORT = 80\n", "1: unknown setting 'PORT'"},
        {"--port = 80\n", "1: unknown setting '--port'"},
        {"config = /etc/other.conf\n", "1: unknown setting 'config'"},
        {"= 80\n", "1: unknown setting ''"},
        {"port = 80\nlisten = ::1\nport = 81\n", "3: port is already set on line 1"},
        {"rates =\n", "1: rates needs a value"},
        {"port = 65536\n", "1: bad value '65536' for port (a number from 0 to 65535)"},
        {"port = -1\n", "1: bad value '-1' for port (a number from 0 to 65535)"},
        {"port = 8o8o\n", "1: bad value '8o8o' for port (a number from 0 to 65535)"},
        {"port = 99999999999999999999\n",
         "1: bad value '99999999999999999999' for port (a number from 0 to 65535)"},
        {"threads = 0\n", "1: bad value '0' for threads (a number from 1 to 256)"},
        {"read-timeout-ms = 1e3\n",
         "1: bad value '1e3' for read-timeout-ms (a number from 1 to 3600000)"},
        {std::string("listen = 127.0.0.1\0x\n", 21), "1: contains a NUL byte"},
    };
    for (const CASE& c : cases) {
        SETTINGS settings{{"--db", "kept"}};
        std::string strError;
        EXPECT_FALSE(Read(c.strText, settings, strError)) << c.strText;
        EXPECT_EQ(strError, m_strPath + ":" + c.strError) << c.strText;
        // A refused file changes nothing.
        EXPECT_EQ(settings, (SETTINGS{{"--db", "kept"}})) << c.strText;
    }
}

TEST_F(ConfigFileTest, RefusesAMissingOrOversizedFile) {
    SETTINGS settings;
    std::string strError;
    std::string strMissing = (m_dir / "absent.conf").string();
    EXPECT_FALSE(ReadConfigFile(strMissing, kKnown, settings, strError));
    EXPECT_EQ(strError.rfind(strMissing + ": cannot read", 0), 0u) << strError;

    EXPECT_FALSE(Read(std::string(100 * 1024, '#'), settings, strError));
    EXPECT_EQ(strError, m_strPath + ": too large for a settings file");
}

TEST_F(ConfigFileTest, CommandLineWinsOverTheFile) {
    ASSERT_TRUE(WriteFile(m_strPath, "port = 80\nlisten = 0.0.0.0\nthreads = 2\n"));
    SETTINGS options{{"--port", "0"}, {"--rates", "a.csv"}};
    std::string strError;
    ASSERT_TRUE(MergeConfigFile(m_strPath, kKnown, options, strError)) << strError;
    EXPECT_EQ(
        options,
        (SETTINGS{
            {"--port", "0"}, {"--rates", "a.csv"}, {"--listen", "0.0.0.0"}, {"--threads", "2"}}));
}

// The binary: values the command line leaves out come from the file, the others from the command
// line. The file names an address and port that cannot be served here and a missing table, so
// the server starts only if the command line's values win; its short read time-out, which only
// the file gives, closes an idle connection well before the default ten seconds.
TEST(QuenmarkdConfigTest, ServeTakesTheFileUnderTheCommandLine) {
    TempDir dir;
    std::string strConfig = (dir / "quenmarkd.conf").string();
    ASSERT_TRUE(WriteFile(strConfig, "listen = 192.0.2.1\nport = 1\nrates = /nonexistent.csv\n"
                                     "read-timeout-ms = 300\n"));
    CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv",
                             {12345, "12345", {"--config", strConfig}});
    ASSERT_TRUE(server.IsReady()) << server.ServerErrors();
    RAW_REPLY reply = Exchange(server.port(), "", std::chrono::seconds(5));
    EXPECT_TRUE(reply.bClosed);
}

TEST(QuenmarkdConfigTest, ServeRefusesABadFileWithItsLine) {
    TempDir dir;
    struct CASE {
        std::string strText;
        std::string strMessage;
    };
    const CASE cases[] = {
        {"rates = x.csv\nprot = 80\n", ":2: unknown setting 'prot'"},
        {"port = eighty\n", ":1: bad value 'eighty' for port"},
    };
    for (const CASE& c : cases) {
        std::string strConfig = (dir / "quenmarkd.conf").string();
        ASSERT_TRUE(WriteFile(strConfig, c.strText));
        std::string strCommand = std::string(QUENMARKD_BIN) + " serve --db " +
                                 (dir / "q.db").string() + " --config " + strConfig + " 2>&1";
        FILE* pipe = popen(strCommand.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string strOutput;
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            strOutput.append(buffer, n);
        int nStatus = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 2) << c.strText;
        EXPECT_NE(strOutput.find("quenmarkd: " + strConfig + c.strMessage), std::string::npos)
            << strOutput;
    }
}

} // namespace
