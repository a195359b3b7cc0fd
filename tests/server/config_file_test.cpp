// quenmarkd's settings file and the table of serve's options: the parser against real files in
// a temporary folder, the options turned into settings, and the binary started with --config.

#include "server/config_file.h"
#include "server/serve_options.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace zentab;

namespace {

using zentab::test::TempDir;
using zentab::test::WriteFile;
using SETTINGS = std::map<std::string, std::string>;

// Runs a shell command and gives what it wrote (standard error too, where it says 2>&1) and its
// wait status.
std::string RunCommand(const std::string& strCommand, int& nStatus) {
    std::string strOutput;
    nStatus = -1;
    FILE* pipe = popen(strCommand.c_str(), "r");
    if (pipe == nullptr)
        return strOutput;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        strOutput.append(buffer, n);
    nStatus = pclose(pipe);
    return strOutput;
}

class ConfigFileTest : public ::testing::Test {
protected:
    TempDir m_dir;
    std::string m_strPath = (m_dir / "quenmarkd.conf").string();

    bool Read(const std::string& strText, SETTINGS& settings, std::string& strError) {
        EXPECT_TRUE(WriteFile(m_strPath, strText));
        return ReadConfigFile(m_strPath, settings, strError);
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
        // Every option of serve but --config is a setting.
        {"public-host = tax.example\ndb-password-file = /etc/quenmarkd/db.pw\n"
         "verify-queue = 100000\nsession-idle-seconds = 1\ntime-zone = America/New_York\n",
         {{"--public-host", "tax.example"},
          {"--db-password-file", "/etc/quenmarkd/db.pw"},
          {"--verify-queue", "100000"},
          {"--session-idle-seconds", "1"},
          {"--time-zone", "America/New_York"}}},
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
        // The ranges of the options' table hold in the file as on the command line.
        {"verify-queue = 0\n", "1: bad value '0' for verify-queue (a number from 1 to 100000)"},
        {"tls-port = 65536\n", "1: bad value '65536' for tls-port (a number from 0 to 65535)"},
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

// What is not a small regular file is refused without hanging on a FIFO or reading a long file
// whole; a symbolic link to a settings file is read.
TEST_F(ConfigFileTest, RefusesWhatIsNoSmallRegularFile) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(WriteFile((m_dir / "real.conf").string(), "port = 8080\n"));
    fs::create_symlink(m_dir / "real.conf", m_dir / "link.conf");
    ASSERT_EQ(mkfifo((m_dir / "fifo.conf").c_str(), 0600), 0);
    fs::create_directory(m_dir / "folder.conf");
    // Exactly at the cap, and one byte over.
    ASSERT_TRUE(WriteFile((m_dir / "full.conf").string(), std::string(kMaxConfigFileBytes, '#')));
    ASSERT_TRUE(
        WriteFile((m_dir / "over.conf").string(), std::string(kMaxConfigFileBytes + 1, '#')));
    struct CASE {
        std::string strName;
        std::string strError; // "" for a file that is read; else what follows its path
    };
    const CASE cases[] = {
        {"link.conf", ""},
        {"full.conf", ""},
        {"over.conf", ": larger than 65536 bytes"},
        {"fifo.conf", " is a FIFO, not a regular file"},
        {"folder.conf", " is a folder, not a regular file"},
        {"absent.conf", ": cannot read: No such file or directory"},
    };
    for (const CASE& c : cases) {
        const std::string strPath = (m_dir / c.strName).string();
        SETTINGS settings;
        std::string strError;
        EXPECT_EQ(ReadConfigFile(strPath, settings, strError), c.strError.empty()) << c.strName;
        EXPECT_EQ(strError, c.strError.empty() ? "" : strPath + c.strError);
    }
    SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(ReadConfigFile((m_dir / "link.conf").string(), settings, strError));
    EXPECT_EQ(settings, (SETTINGS{{"--port", "8080"}}));
}

// The settings file the package installs is one the service reads.
TEST(ConfigFilePackagedTest, PackagedFileIsRead) {
    SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(ReadConfigFile(ZENTAB_SOURCE_DIR "/packaging/quenmarkd.conf", settings, strError))
        << strError;
    EXPECT_EQ(settings, (SETTINGS{{"--rates", "/usr/share/quenmarkd/rates.csv"},
                                  {"--db", "/var/lib/quenmarkd/quenmarkd.db"},
                                  {"--listen", "127.0.0.1"},
                                  {"--port", "80"},
                                  {"--admin-port", "9180"}}));
}

TEST_F(ConfigFileTest, CommandLineWinsOverTheFile) {
    ASSERT_TRUE(WriteFile(m_strPath, "port = 80\nlisten = 0.0.0.0\nthreads = 2\n"));
    SETTINGS options{{"--port", "0"}, {"--rates", "a.csv"}};
    std::string strError;
    ASSERT_TRUE(MergeConfigFile(m_strPath, options, strError)) << strError;
    EXPECT_EQ(
        options,
        (SETTINGS{
            {"--port", "0"}, {"--rates", "a.csv"}, {"--listen", "0.0.0.0"}, {"--threads", "2"}}));
}

// Each option sets its own field; what is not given keeps its default, and an empty value stands
// for the default.
TEST(ServeOptionsTest, EachOptionSetsItsField) {
    SERVE_SETTINGS settings;
    std::string strError;
    ASSERT_TRUE(SettingsFromOptions({{"--rates", "r.csv"}, {"--db", "q.db"}, {"--access-log", ""}},
                                    settings, strError))
        << strError;
    EXPECT_EQ(settings.strRates, "r.csv");
    EXPECT_EQ(settings.strDB, "q.db");
    EXPECT_EQ(settings.strListen, "127.0.0.1");
    EXPECT_EQ(settings.nPort, 80);
    EXPECT_EQ(settings.strAccessLog, "");
    EXPECT_EQ(settings.nThreads, 0u);
    EXPECT_EQ(settings.nReadTimeoutMS, 10000u);
    EXPECT_EQ(settings.nTlsPort, 443);
    EXPECT_EQ(settings.nVerifyThreads, 0u);
    EXPECT_EQ(settings.nVerifyMemoryMB, 256u);
    EXPECT_EQ(settings.nVerifyQueue, 64u);
    EXPECT_EQ(settings.nSessionIdleSeconds, 900u);
    EXPECT_EQ(settings.nDBCheckMs, 100u);
    EXPECT_FALSE(settings.bAdmin);
    EXPECT_EQ(settings.strAdminListen, "127.0.0.1");
    EXPECT_EQ(settings.nRequireTlsForPasswords, 0u);
    EXPECT_EQ(settings.nNoPasswordAsKey, 0u);

    // Every option at once, each with a value of its own (numbers at the ends of their ranges).
    const std::map<std::string, std::string> all = {
        {"--config", "c.conf"},
        {"--rates", "tables"},
        {"--db", "postgresql://q@127.0.0.1/q"},
        {"--db-password-file", "db.pw"},
        {"--listen", "::1"},
        {"--port", "65535"},
        {"--port-file", "port.txt"},
        {"--public-host", "tax.example"},
        {"--tls-cert", "cert.pem"},
        {"--tls-key", "key.pem"},
        {"--tls-port", "0"},
        {"--access-log", "-"},
        {"--threads", "256"},
        {"--read-timeout-ms", "1"},
        {"--max-connections", "1000000"},
        {"--max-connections-per-client", "1"},
        {"--verify-threads", "64"},
        {"--verify-memory-mb", "65536"},
        {"--verify-queue", "100000"},
        {"--session-idle-seconds", "86400"},
        {"--db-check-ms", "60000"},
        {"--time-zone", "UTC"},
        {"--admin-port", "65534"},
        {"--admin-listen", "::1"},
        {"--admin-port-file", "admin.port"},
        {"--require-tls-for-passwords", ""}, // a flag: given, it is on
        {"--no-password-as-key", ""},
    };
    ASSERT_EQ(all.size(), ServeOptions().size()) << "a new option needs a value here";
    ASSERT_TRUE(SettingsFromOptions(all, settings, strError)) << strError;
    EXPECT_EQ(settings.strConfig, "c.conf");
    EXPECT_EQ(settings.strRates, "tables");
    EXPECT_EQ(settings.strDB, "postgresql://q@127.0.0.1/q");
    EXPECT_EQ(settings.strDBPasswordFile, "db.pw");
    EXPECT_EQ(settings.strListen, "::1");
    EXPECT_EQ(settings.nPort, 65535);
    EXPECT_EQ(settings.strPortFile, "port.txt");
    EXPECT_EQ(settings.strPublicHost, "tax.example");
    EXPECT_EQ(settings.strTlsCert, "cert.pem");
    EXPECT_EQ(settings.strTlsKey, "key.pem");
    EXPECT_EQ(settings.nTlsPort, 0);
    EXPECT_EQ(settings.strAccessLog, "-");
    EXPECT_EQ(settings.nThreads, 256u);
    EXPECT_EQ(settings.nReadTimeoutMS, 1u);
    EXPECT_EQ(settings.nMaxConnections, 1000000u);
    EXPECT_EQ(settings.nMaxConnectionsPerClient, 1u);
    EXPECT_EQ(settings.nVerifyThreads, 64u);
    EXPECT_EQ(settings.nVerifyMemoryMB, 65536u);
    EXPECT_EQ(settings.nVerifyQueue, 100000u);
    EXPECT_EQ(settings.nSessionIdleSeconds, 86400u);
    EXPECT_EQ(settings.nDBCheckMs, 60000u);
    EXPECT_EQ(settings.strTimeZone, "UTC");
    EXPECT_TRUE(settings.bAdmin);
    EXPECT_EQ(settings.nAdminPort, 65534u);
    EXPECT_EQ(settings.strAdminListen, "::1");
    EXPECT_EQ(settings.strAdminPortFile, "admin.port");
    EXPECT_EQ(settings.nRequireTlsForPasswords, 1u);
    EXPECT_EQ(settings.nNoPasswordAsKey, 1u);
}

TEST(ServeOptionsTest, RefusesBadValuesAndCombinations) {
    using OPTIONS = std::map<std::string, std::string>;
    struct CASE {
        OPTIONS options; // besides --rates and --db
        std::string strError;
    };
    const CASE cases[] = {
        {{{"--port", "65536"}}, "bad value '65536' for --port (a number from 0 to 65535)"},
        {{{"--port", "+80"}}, "bad value '+80' for --port (a number from 0 to 65535)"},
        {{{"--port", " 80"}}, "bad value ' 80' for --port (a number from 0 to 65535)"},
        {{{"--port", "0x50"}}, "bad value '0x50' for --port (a number from 0 to 65535)"},
        {{{"--threads", "0"}}, "bad value '0' for --threads (a number from 1 to 256)"},
        {{{"--threads", "257"}}, "bad value '257' for --threads (a number from 1 to 256)"},
        {{{"--read-timeout-ms", "3600001"}},
         "bad value '3600001' for --read-timeout-ms (a number from 1 to 3600000)"},
        {{{"--max-connections", "0"}},
         "bad value '0' for --max-connections (a number from 1 to 1000000)"},
        {{{"--max-connections-per-client", "1000001"}},
         "bad value '1000001' for --max-connections-per-client (a number from 1 to 1000000)"},
        {{{"--verify-threads", "65"}},
         "bad value '65' for --verify-threads (a number from 1 to 64)"},
        {{{"--verify-memory-mb", "65537"}},
         "bad value '65537' for --verify-memory-mb (a number from 1 to 65536)"},
        {{{"--verify-queue", "0"}}, "bad value '0' for --verify-queue (a number from 1 to 100000)"},
        {{{"--session-idle-seconds", "86401"}},
         "bad value '86401' for --session-idle-seconds (a number from 1 to 86400)"},
        {{{"--tls-cert", "c.pem"}, {"--tls-key", "k.pem"}, {"--tls-port", "65536"}},
         "bad value '65536' for --tls-port (a number from 0 to 65535)"},
        {{{"--bogus", "1"}}, "unknown option --bogus"},
        {{{"port", "80"}}, "unknown option port"},
        {{{"--rates", ""}}, "serve needs --rates"},
        {{{"--db", ""}}, "serve needs --db"},
        {{{"--tls-cert", "c.pem"}}, "--tls-cert and --tls-key go together"},
        {{{"--tls-key", "k.pem"}}, "--tls-cert and --tls-key go together"},
        {{{"--tls-port", "8443"}}, "--tls-port needs --tls-cert and --tls-key"},
        {{{"--admin-port", "65536"}},
         "bad value '65536' for --admin-port (a number from 0 to 65535)"},
        {{{"--admin-listen", "::1"}}, "--admin-listen needs --admin-port"},
        {{{"--admin-port-file", "a.port"}}, "--admin-port-file needs --admin-port"},
        {{{"--port", "9100"}, {"--admin-port", "9100"}},
         "--admin-port 9100 is a public port as well: the admin address needs a port of its own"},
        {{{"--tls-cert", "c.pem"},
          {"--tls-key", "k.pem"},
          {"--tls-port", "9443"},
          {"--admin-port", "9443"}},
         "--admin-port 9443 is a public port as well: the admin address needs a port of its own"},
    };
    for (const CASE& c : cases) {
        OPTIONS options = c.options;
        options.insert({{"--rates", "r.csv"}, {"--db", "q.db"}});
        SERVE_SETTINGS settings;
        settings.nPort = 1;
        std::string strError;
        EXPECT_FALSE(SettingsFromOptions(options, settings, strError)) << c.strError;
        EXPECT_EQ(strError, c.strError);
        EXPECT_EQ(settings.nPort, 1) << "a refusal changes nothing: " << c.strError;
    }
}

// What the program says about its options comes from their table: "quenmarkd --help" and the
// man page written at build time list each option with its value.
TEST(ServeOptionsTest, HelpAndManPageListEveryOption) {
    zentab::test::TempDir dir;
    int nHelpStatus = -1;
    const std::string strHelp = RunCommand(QUENMARKD_BIN " --help", nHelpStatus);
    ASSERT_EQ(nHelpStatus, 0);
    const std::string strPage = (dir / "quenmarkd.1").string();
    const std::string strCommand = std::string(QUENMARKD_MAN_PAGE_BIN) + " " + ZENTAB_SOURCE_DIR +
                                   "/packaging/man/quenmarkd.1 " + strPage;
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;
    std::ifstream file(strPage);
    std::string strRoff((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto roff = [](std::string text) {
        for (size_t n = 0; (n = text.find('-', n)) != std::string::npos; n += 2)
            text.insert(n, "\\");
        return text;
    };
    for (const SERVE_OPTION& option : ServeOptions()) {
        const std::string strName = std::string("--") + option.pszName;
        const std::string strHead = "\n    " + strName + " " + option.pszValue;
        const size_t nAt = strHelp.find(strHead);
        ASSERT_NE(nAt, std::string::npos) << strName;
        EXPECT_TRUE(std::isspace(static_cast<unsigned char>(strHelp[nAt + strHead.size()])))
            << strName;
        // A flag has no value to show.
        const std::string strValue = option.bFlag ? "" : " \\fI" + roff(option.pszValue) + "\\fR";
        EXPECT_NE(strRoff.find(".TP\n\\fB" + roff(strName) + "\\fR" + strValue + "\n"),
                  std::string::npos)
            << strName;
    }
    EXPECT_EQ(strRoff.find("go here"), std::string::npos) << "the marker line stays";
    std::istringstream lines(strHelp);
    for (std::string strLine; std::getline(lines, strLine);)
        EXPECT_LE(strLine.size(), 100u) << strLine;

    // A template without the line the options replace makes no page.
    ASSERT_TRUE(WriteFile((dir / "bare.1").string(), ".TH QUENMARKD 1\n"));
    EXPECT_NE(std::system((std::string(QUENMARKD_MAN_PAGE_BIN) + " " + (dir / "bare.1").string() +
                           " " + (dir / "out.1").string() + " 2>/dev/null")
                              .c_str()),
              0);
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
        int nStatus = -1;
        const std::string strOutput = RunCommand(strCommand, nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 2) << c.strText;
        EXPECT_NE(strOutput.find("quenmarkd: " + strConfig + c.strMessage), std::string::npos)
            << strOutput;
    }
}

// A FIFO (or a device) named as the settings file is refused at once: the server neither waits
// for a writer nor reads without end.
TEST(QuenmarkdConfigTest, ServeRefusesAFifoAsItsFile) {
    TempDir dir;
    const std::string strFifo = (dir / "quenmarkd.conf").string();
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    std::string strCommand = std::string(QUENMARKD_BIN) + " serve --rates x.csv --db " +
                             (dir / "q.db").string() + " --config " + strFifo + " 2>&1";
    int nStatus = -1;
    const std::string strOutput = RunCommand(strCommand, nStatus);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 2);
    EXPECT_EQ(strOutput, "quenmarkd: " + strFifo + " is a FIFO, not a regular file\n");
}

} // namespace
