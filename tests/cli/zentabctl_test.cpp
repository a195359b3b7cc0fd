// zentabctl as an executable: each test runs it in a folder of its own (the current directory, with
// log/) and with a settings file of its own (XDG_CONFIG_HOME), against a real quenmarkd or a
// loopback socket.

#include "support/settings.h"
#include "tests/common/scripted_server.h"
#include "tests/common/temp_dir.h"
#ifdef QUENMARKD_BIN
#include "tests/common/quenmarkd_process.h"
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zentab::test {
namespace {

namespace fs = std::filesystem;

struct RUN_RESULT {
    int nExit = -1;
    std::string out;
    std::string err;
};

// zentabctl's own path and then args, as posix_spawn takes them (pointers into strings, which
// must outlive them).
std::vector<char*> SpawnArgs(std::vector<std::string>& argStrings,
                             const std::vector<std::string>& args) {
    argStrings = {ZENTABCTL_BIN};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Runs zentabctl in the current directory with the current environment; its input (empty unless
// given) and output go through files of the test's folder.
RUN_RESULT RunZentabctl(const std::vector<std::string>& args, const std::string& input = "") {
    const fs::path inFile = fs::current_path() / ".zentabctl.in";
    const fs::path outFile = fs::current_path() / ".zentabctl.out";
    const fs::path errFile = fs::current_path() / ".zentabctl.err";
    if (!WriteFile(inFile, input)) {
        ADD_FAILURE() << "cannot write " << inFile;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStrings;
    std::vector<char*> argv = SpawnArgs(argStrings, args);

    RUN_RESULT result;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, ZENTABCTL_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << ZENTABCTL_BIN << ": " << rc;
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outFile).value_or("");
    result.err = ReadFile(errFile).value_or("");
    return result;
}

const std::string kMerchantHint =
    "Merchant ID not entered or not valid\n"
    "zentabctl: check the customer ID and the password: zentabctl config get shows "
    "MID, zentabctl config set MID ID stores it, zentabctl config set Pwd reads the "
    "password from standard input\n";

const std::string kHttpHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";

int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

class ZentabctlTest : public IsolatedTest {
protected:
    void PointAt(std::uint16_t nPort, DWORD dwMID) {
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "127.0.0.1"));
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, nPort));
        if (dwMID != 0) {
            ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, dwMID));
        }
    }

    std::string Log() const { return ReadFile(logDir() / "debug.txt").value_or(""); }
};

TEST_F(ZentabctlTest, HelpDescribesEveryCommand) {
    for (const auto& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"rate", "--help"},
          std::vector<std::string>{"-h"}}) {
        const RUN_RESULT r = RunZentabctl(args);
        EXPECT_EQ(r.nExit, 0) << args[0];
        EXPECT_EQ(r.err, "");
        for (const char* pszPart : {"zentabctl rate ZIP", "--amount", "--json", "--city",
                                    "config get", "config set", "account", "Exit status"}) {
            EXPECT_NE(r.out.find(pszPart), std::string::npos) << pszPart;
        }
    }
}

TEST_F(ZentabctlTest, BadArgumentsAreRefusedBeforeAnyQuery) {
    // A valid customer ID and a rate service that counts connections.
    ScriptedServer server(
        ScriptedServer::Answer(kHttpHead + "6.25,Sales,MA,6.25,S,0,B,0,02134\r\n"));
    PointAt(server.port(), 12345);
    const struct {
        std::vector<std::string> args;
        const char* pszError;
    } cases[] = {
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"rate"}, "rate needs a ZIP code"},
        {{"rate", "1234"}, "exactly five digits, or ZIP+4 as 98501-1001 or 985011001, not '1234'"},
        {{"rate", "98501-100"}, "exactly five digits"},
        {{"rate", "98501-10011"}, "exactly five digits"},
        {{"rate", "98501 1001"}, "exactly five digits"},
        {{"rate", "9850110011"}, "exactly five digits"},
        {{"rate", "--address", "1 Main St"}, "rate needs a ZIP code"},
        {{"rate", "--city", "Olympia", "--state", "WA", "--address", "1 Main St"},
         "--address needs the ZIP code of the address"},
        {{"rate", "98501", "--address", "  "}, "the address is empty"},
        {{"rate", "98501", "--address", "1 Main St\x1b[2J"}, "the address has a control character"},
        {{"rate", "98501", "--address", std::string(201, 'x')}, "longer than 200 bytes"},
        {{"rate", "98501", "--address", "1 \xe4\xb8\xad St"},
         "a character the rate service's text"},
        {{"rate", "123456"}, "exactly five digits"},
        {{"rate", "0213a"}, "exactly five digits"},
        {{"rate", "02 34"}, "exactly five digits"},
        {{"rate", "\xef\xbc\x90"
                  "2134"},
         "exactly five digits"},
        {{"rate", "02134", "10001"}, "more than one ZIP code"},
        {{"rate", "02134", "--bogus"}, "unknown option '--bogus'"},
        {{"rate", "02134", "--amount"}, "--amount needs a value"},
        {{"rate", "02134", "--amount", "1", "--amount=2"}, "--amount given twice"},
        {{"rate", "02134", "--city", "Boston"}, "not both"},
        {{"rate", "02134", "--record"}, "--record needs a ZIP code and --amount"},
        {{"rate", "--city", "Boston", "--state", "MA", "--amount", "1", "--record"},
         "--record needs a ZIP code and --amount"},
        {{"rate", "02134", "--amount", "12,50", "--record"}, "not '12,50'"},
        // An amount is read whole or refused, never taxed as the prefix that looks like a number.
        {{"rate", "02134", "--amount", "1,23"}, "the amount must be digits"},
        {{"rate", "02134", "--amount", "10,50"}, "not '10,50'"},
        {{"rate", "02134", "--amount", "1 000"}, "not '1 000'"},
        {{"rate", "02134", "--amount", "abc"}, "not 'abc'"},
        {{"rate", "02134", "--amount=-5"}, "not '-5'"},
        {{"rate", "02134", "--amount", "12a", "--json"}, "not '12a'"},
        {{"rate", "--city", "Boston", "--county", "Suffolk", "--state", "MA", "--amount", "1e3"},
         "not '1e3'"},
        {{"config"}, "config needs get or set"},
        {{"config", "delete", "MID"}, "config needs get or set"},
        {{"config", "get", "Password"}, "unknown setting 'Password'"},
        {{"config", "get", "MID", "RateHost"}, "at most one NAME"},
        {{"config", "set", "MID"}, "config set takes NAME and VALUE"},
        {{"config", "set", "MID", "-1"}, "MID takes a whole number from 0 to 4294967295"},
        {{"config", "set", "MID", "4294967296"}, "from 0 to 4294967295"},
        {{"config", "set", "MID", "12a"}, "from 0 to 4294967295"},
        {{"config", "set", "RatePort", "0"}, "RatePort takes a whole number from 1 to 65535"},
        {{"config", "set", "RatePort", "65536"}, "from 1 to 65535"},
        {{"config", "set", "RateHost", ""}, "RateHost needs a host name"},
        // A list of rate hosts is checked as the calculator checks it before it is stored.
        {{"config", "set", "RateHost", "a,,b"}, "entry 2 is empty"},
        {{"config", "set", "RateHost", "a,b:0"}, "'b:0' has a port that is not"},
        {{"config", "set", "RateHost", "a:65536,b"}, "'a:65536' has a port"},
        {{"config", "set", "RateHost", "rates_1.example"}, "is not a host name"},
        {{"config", "set", "RateHost", "h1,h2,h3,h4,h5,h6,h7,h8,h9,h10,h11"}, "more than 10 hosts"},
        // Time-outs beyond what a wait can take would be cut when read; they are refused.
        {{"config", "set", "ReceiveTimeoutMS", "600001"},
         "ReceiveTimeoutMS takes a whole number from 0 to 600000"},
        {{"config", "set", "ConnectTimeoutMS", "2147483648"}, "from 0 to 600000"},
        {{"config", "set", "OfflineDays", "3651"},
         "OfflineDays takes a whole number from 0 to 3650"},
        // The password never comes from the command line (every user sees it in ps).
        {{"config", "set", "Pwd", "hunter2"}, "Pwd is read from standard input"},
        {{"config", "set", "Pwd"}, "Pwd needs a password on standard input"},
        {{"account", "now"}, "account takes no arguments"},
    };
    const std::string before = ReadFile(settingsFile()).value_or("");
    for (const auto& c : cases) {
        const RUN_RESULT r = RunZentabctl(c.args);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.nExit, 2) << shown << " " << c.pszError;
        EXPECT_EQ(r.out, "") << c.pszError;
        EXPECT_EQ(r.err.rfind("zentabctl: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.pszError), std::string::npos) << r.err;
        EXPECT_EQ(CountLines(r.err, ""), 1) << r.err;
    }
    EXPECT_EQ(server.connections(), 0);
    // A refused setting changes nothing in the file.
    EXPECT_EQ(ReadFile(settingsFile()).value_or(""), before);
}

TEST_F(ZentabctlTest, ConfigWritesTheSettingsFileAndReadsItBack) {
    const RUN_RESULT fresh = RunZentabctl({"config", "get"});
    EXPECT_EQ(fresh.nExit, 0);
    EXPECT_EQ(fresh.out, "MID=0\nRateHost=localhost\nRatePort=80\nAccountHost=localhost\n"
                         "ConnectTimeoutMS=3000\nReceiveTimeoutMS=10000\nRateTLS=0\nRateCAFile=\n"
                         "Pwd=(not set: the customer ID is sent)\nOfflineDays=30\n");

    const std::vector<std::vector<std::string>> sets = {
        {"MID", "4294967295"},
        {"ratehost", "rates.example"},
        {"RatePort", "8080"},
        {"AccountHost", "my.example"},
        {"CONNECTTIMEOUTMS", "250"},
        {"ReceiveTimeoutMS", "0"},
        {"RateTLS", "1"},
        {"RateCAFile", "/etc/zentab/ca.pem"},
    };
    for (const auto& s : sets) {
        const RUN_RESULT r = RunZentabctl({"config", "set", s[0], s[1]});
        EXPECT_EQ(r.nExit, 0) << s[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Another process (this one) reads what zentabctl stored, with the right types.
    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueMID, 1), 4294967295u);
    EXPECT_EQ(GetSettingString(szSectionZentab, "", szValueRateHost, ""), "rates.example");
    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueRatePort, 1), 8080u);
    EXPECT_EQ(GetSettingDWORD(szSectionZentab, "", szValueReceiveTimeoutMS, 1), 0u);
    const std::string file = ReadFile(settingsFile()).value_or("");
    EXPECT_NE(file.find("\"RatePort\"=dword:00001f90"), std::string::npos) << file;

    const RUN_RESULT one = RunZentabctl({"config", "get", "accounthost"});
    EXPECT_EQ(one.nExit, 0);
    EXPECT_EQ(one.out, "my.example\n");
    const RUN_RESULT all = RunZentabctl({"config", "get"});
    EXPECT_EQ(all.out, "MID=4294967295\nRateHost=rates.example\nRatePort=8080\n"
                       "AccountHost=my.example\nConnectTimeoutMS=250\nReceiveTimeoutMS=0\n"
                       "RateTLS=1\nRateCAFile=/etc/zentab/ca.pem\n"
                       "Pwd=(not set: the customer ID is sent)\nOfflineDays=30\n");

    // The CA file may be emptied again (back to the system's store); a host name may not.
    const RUN_RESULT emptied = RunZentabctl({"config", "set", "RateCAFile", ""});
    EXPECT_EQ(emptied.nExit, 0) << emptied.err;
    EXPECT_EQ(RunZentabctl({"config", "get", "RateCAFile"}).out, "\n");
}

TEST_F(ZentabctlTest, RateHostListIsStoredAsWritten) {
    const RUN_RESULT r = RunZentabctl({"config", "set", "RateHost", "a.example,b.example:8081"});
    EXPECT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(GetSettingString(szSectionZentab, "", szValueRateHost, ""),
              "a.example,b.example:8081");
    EXPECT_EQ(RunZentabctl({"config", "get", "RateHost"}).out, "a.example,b.example:8081\n");
}

TEST_F(ZentabctlTest, StoppedServerEndsInCantConnectAfterTheTransportsTries) {
    RefusingPort refusing;
    PointAt(refusing.port(), 12345);
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueConnectTimeoutMS, 1000));
    const auto start = std::chrono::steady_clock::now();
    const RUN_RESULT r = RunZentabctl({"rate", "02134", "--amount", "100"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't connect to Quenmark\nzentabctl: tried 127.0.0.1:" +
                         std::to_string(refusing.port()) +
                         " (the settings RateHost and RatePort; change them with zentabctl "
                         "config set)\n");

    const std::string log = Log();
    // Ten refused connections, the pool giving up, and the query object's code.
    EXPECT_EQ(CountLines(log, "connect()"), 10) << log;
    EXPECT_EQ(CountLines(log, "Error: Couldn't GetNextBestConnection()"), 1) << log;
    EXPECT_NE(log.find("CTaxCalcImp::Error(80040205)\n"), std::string::npos) << log;
    EXPECT_LT(log.find("Error: Couldn't GetNextBestConnection()"),
              log.find("CTaxCalcImp::Error(80040205)"));

    // The next run's first line moves this log aside.
    const RUN_RESULT json = RunZentabctl({"rate", "02134", "--json"});
    EXPECT_EQ(json.nExit, 1);
    EXPECT_EQ(ReadFile(logDir() / "debug.old").value_or(""), log);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["result"], 0x80040205u);
    EXPECT_EQ(j["message"], "Can't connect to Quenmark");
    EXPECT_EQ(j["computed"], "");
    EXPECT_EQ(j["zip"], "02134");
}

TEST_F(ZentabctlTest, WindowsTextsOfTheAnswerArePrintedAsUtf8) {
    ScriptedServer server(ScriptedServer::Answer(kHttpHead + "5.125,Use,NM,5.125,Do\xf1"
                                                             "a Ana,0,Espa\xf1ola,0,87532\r\n"));
    PointAt(server.port(), 12345);
    const RUN_RESULT json = RunZentabctl({"rate", "87532", "--amount", "10", "--json"});
    ASSERT_EQ(json.nExit, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["computed"], "Computed Use Tax: 5.125%");
    EXPECT_EQ(j["county"], "Do\xc3\xb1"
                           "a Ana");
    EXPECT_EQ(j["city"], "Espa\xc3\xb1ola");
    EXPECT_EQ(j["state_tax"], "$0.51 ");

    const RUN_RESULT text = RunZentabctl({"rate", "87532"});
    ASSERT_EQ(text.nExit, 0) << text.err;
    EXPECT_NE(text.out.find(" Espa\xc3\xb1ola "), std::string::npos) << text.out;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=87532 ", 0), 0u)
        << requests[0];
}

// Names come from the server: control characters in them reach a terminal as commands (clear the
// screen, set the window title), so the text output shows them escaped; JSON escapes them itself.
TEST_F(ZentabctlTest, ControlCharactersFromTheServerAreShownEscaped) {
    ScriptedServer server(ScriptedServer::Answer(
        kHttpHead + "6.25,Sales,M\x7f"
                    "A,6.25,Suf\x1b[2Jfolk,0,Bo\x1b]0;owned\x07st\\on,0,02134\r\n"));
    PointAt(server.port(), 12345);

    const RUN_RESULT text = RunZentabctl({"rate", "02134"});
    ASSERT_EQ(text.nExit, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x7f'), std::string::npos) << text.out;
    for (const char* pszShown : {"Bo\\x1B]0;owned\\x07st\\\\on", "Suf\\x1B[2Jfolk", "M\\x7FA"}) {
        EXPECT_NE(text.out.find(pszShown), std::string::npos) << pszShown << "\n" << text.out;
    }

    const RUN_RESULT json = RunZentabctl({"rate", "02134", "--json"});
    ASSERT_EQ(json.nExit, 0) << json.err;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
    EXPECT_EQ(nlohmann::json::parse(json.out)["city"], "Bo\x1b]0;owned\x07st\\on");
}

// Without a log folder nothing is logged: no folder is made, and the open is not tried (its
// retries take two seconds and end in an "Error opening" line). A file named log is no folder.
TEST_F(ZentabctlTest, MissingLogFolderIsNotCreatedNorTriedToOpen) {
    for (const bool bFileNamedLog : {false, true}) {
        SCOPED_TRACE(bFileNamedLog ? "a file named log" : "no log");
        fs::remove_all(logDir());
        if (bFileNamedLog) {
            ASSERT_TRUE(WriteFile(logDir(), "not a folder"));
        }
        // No customer ID: the query object fails before sending and logs its code.
        const RUN_RESULT r = RunZentabctl({"rate", "02134"});
        EXPECT_EQ(r.nExit, 1);
        // A tried open ends, after its retries, in an "Error opening" line here.
        EXPECT_EQ(r.err, kMerchantHint);
        EXPECT_EQ(fs::is_directory(logDir()), false);
    }
}

// The output and exit status of a shell command line.
std::pair<int, std::string> Shell(const std::string& strCommand) {
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr) {
        return {-1, ""};
    }
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pPipe)) > 0) {
        strOut.append(buf, n);
    }
    const int status = pclose(pPipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, strOut};
}

TEST_F(ZentabctlTest, EveryProgramPrintsTheProjectVersion) {
    std::vector<std::pair<std::string, std::string>> programs = {{"zentabctl", ZENTABCTL_BIN}};
#ifdef QUENMARKD_BIN
    programs.emplace_back("quenmarkd", QUENMARKD_BIN);
#endif
#ifdef ZENTAB_BIN
    // Before any window: no display is needed.
    programs.emplace_back("zentab",
                          "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= " ZENTAB_BIN);
#endif
    for (const auto& [name, command] : programs) {
        SCOPED_TRACE(name);
        const auto [nExit, out] = Shell(command + " --version");
        EXPECT_EQ(nExit, 0);
        EXPECT_EQ(out, name + " " + ZENTAB_PROJECT_VERSION + "\n");
    }
    EXPECT_EQ(RunZentabctl({"--version", "x"}).nExit, 2);
#ifdef ZENTAB_BIN
    const auto [nExit, out] = Shell("env -u DISPLAY QT_QPA_PLATFORM= " ZENTAB_BIN " --help");
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(out.rfind("Usage: zentab\n", 0), 0u) << out;
#endif
}

// The pages are made from the programs' help: every option and command the help names is on the
// page, in roff that groff reads without a warning, and the page shows the help's text.
TEST_F(ZentabctlTest, ManPagesListEveryOptionOfTheHelp) {
    struct PAGE {
        const char* pszProgram;
        std::string help;
        std::vector<std::string> musts; // named in the issue of missing options
    };
    std::vector<PAGE> pages = {{"zentabctl",
                                RunZentabctl({"--help"}).out,
                                {"--batch", "--record", "--parallel", "--version", "--json",
                                 "config set", "account", "OfflineDays"}}};
#ifdef ZENTAB_BIN
    pages.push_back({"zentab",
                     Shell("env -u DISPLAY " ZENTAB_BIN " --help").second,
                     {"--help", "--version", "OfflineDays"}});
#endif
    for (const PAGE& page : pages) {
        SCOPED_TRACE(page.pszProgram);
        ASSERT_FALSE(page.help.empty());
        const fs::path out = fs::current_path() / (std::string(page.pszProgram) + ".1");
        const std::string strCommand = std::string(ZENTAB_MAN_PAGE_BIN) + " " + page.pszProgram +
                                       " " + ZENTAB_SOURCE_DIR + "/packaging/man/" +
                                       page.pszProgram + ".1 " + out.string();
        ASSERT_EQ(Shell(strCommand).first, 0) << strCommand;
        const std::string roff = ReadFile(out).value_or("");
        EXPECT_EQ(roff.find("goes here"), std::string::npos) << "the marker line stays";
        const auto escaped = [](std::string text) {
            for (std::size_t n = 0; (n = text.find('-', n)) != std::string::npos; n += 2) {
                text.insert(n, "\\");
            }
            return text;
        };
        std::set<std::string> options;
        const std::regex option("--[a-z]+");
        for (auto it = std::sregex_iterator(page.help.begin(), page.help.end(), option);
             it != std::sregex_iterator(); ++it) {
            options.insert(it->str());
        }
        for (const std::string& must : page.musts) {
            EXPECT_NE(page.help.find(must), std::string::npos) << must << " missing from the help";
            options.insert(must);
        }
        for (const std::string& name : options) {
            EXPECT_NE(roff.find(escaped(name)), std::string::npos) << name;
        }
        // groff reads it without a warning, and what it shows has the help's own lines.
        const auto [nWarnings, warnings] = Shell("groff -man -ww -z " + out.string() + " 2>&1");
        EXPECT_EQ(nWarnings, 0);
        EXPECT_EQ(warnings, "");
        const std::string shown =
            Shell("groff -man -Tascii -P-c -rLL=100n " + out.string() + " 2>/dev/null | col -bx")
                .second;
        EXPECT_NE(shown.find("SYNOPSIS"), std::string::npos) << shown;
        std::istringstream lines(page.help);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t nText = line.find_first_not_of(' ');
            if (nText == std::string::npos || line.rfind("Usage: ", 0) == 0) {
                continue;
            }
            EXPECT_NE(shown.find(line.substr(nText)), std::string::npos) << line;
        }
    }
}

struct BROWSER_CASE {
    const char* pszName;
    const char* pszScript; // nullptr: no xdg-open on PATH
    bool bOpened;
};

TEST_F(ZentabctlTest, AccountOpensTheBrowserOrPrintsTheAddress) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 4294967295u));
    const BROWSER_CASE cases[] = {
        {"handler", "#!/bin/sh\nprintf '%s' \"$1\" > \"$ZT_OPENED\"\n", true},
        {"failing handler", "#!/bin/sh\nprintf '%s' \"$1\" > \"$ZT_OPENED\"\nexit 3\n", false},
        {"none", nullptr, false},
    };
    const std::string url = "http://localhost/m.cgi?MID=4294967295&Login";
    for (const BROWSER_CASE& c : cases) {
        const fs::path bin = root() / (std::string("bin-") + (c.pszScript ? "x" : "none") +
                                       std::to_string(&c - cases));
        fs::create_directories(bin);
        const fs::path opened = root() / "opened.txt";
        fs::remove(opened);
        if (c.pszScript != nullptr) {
            ASSERT_TRUE(WriteFile(bin / "xdg-open", c.pszScript));
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        ScopedEnv path("PATH", bin.string());
        ScopedEnv target("ZT_OPENED", opened.string());
        const RUN_RESULT r = RunZentabctl({"account"});
        EXPECT_EQ(r.nExit, 0) << c.pszName;
        EXPECT_EQ(r.out, c.bOpened ? "" : url + "\n") << c.pszName;
        if (c.pszScript != nullptr) {
            EXPECT_EQ(ReadFile(opened).value_or(""), url) << c.pszName;
        }
    }
}

TEST_F(ZentabctlTest, AccountHostTooLongOpensNothing) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 1));
    ASSERT_TRUE(
        SetSettingString(szSectionZentab, "", szValueAccountHost, std::string(60, 'h').c_str()));
    ScopedEnv path("PATH", root().string());
    const RUN_RESULT r = RunZentabctl({"account"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("AccountHost"), std::string::npos) << r.err;
    EXPECT_EQ(CountLines(Log(), "AccountHost too long"), 1) << Log();
}

// Answers no rate service gives are refused through the query object's own failures: an id past
// the 32-bit range (once shown cut to 2147483647), a response without a status line (once read
// as a success), and a recorded purchase whose answer names no id (once shown as TID 0).
TEST_F(ZentabctlTest, HostileAnswersAreRefused) {
    const std::string rateLine = "6.25,Sales,MA,6.25,Suffolk,0,Boston,0,02134\r\n";
    const std::vector<std::string> record = {"rate", "02134", "--amount", "10", "--record"};
    const std::vector<std::string> plain = {"rate", "02134", "--amount", "10"};
    const struct {
        const char* pszName;
        std::string response;
        std::vector<std::string> args;
        std::uint32_t nResult;
        const char* pszMessage;
        const char* pszLogLine;
    } cases[] = {
        {"TID just past the range", kHttpHead + "TID=2147483648," + rateLine, record, 0x80040201u,
         "Unknown error condition", "Err#2"},
        {"TID far past the range", kHttpHead + "TID=99999999999999," + rateLine, plain, 0x80040201u,
         "Unknown error condition", "Err#2"},
        {"recorded without a TID", kHttpHead + rateLine, record, 0x80040201u,
         "Unknown error condition", "Err: recorded without a TID"},
        {"header fields without a status line", "Content-Type: text/plain\r\n\r\n" + rateLine,
         plain, 0x80040205u, "Can't connect to Quenmark", "Err: response without a status line"},
        {"blank lines and a body", "\r\n\r\n" + rateLine, plain, 0x80040205u,
         "Can't connect to Quenmark", "Err: response without a status line"},
        {"a status line of another protocol", "ICY 200 OK\r\n\r\n" + rateLine, record, 0x80040205u,
         "Can't connect to Quenmark", "Err: response without a status line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedServer server(ScriptedServer::Answer(c.response));
        PointAt(server.port(), 12345);

        const RUN_RESULT text = RunZentabctl(c.args);
        EXPECT_EQ(text.nExit, 1);
        EXPECT_EQ(text.out, "");
        // The calculator's message first; what to check may follow.
        EXPECT_EQ(text.err.substr(0, text.err.find('\n') + 1), std::string(c.pszMessage) + "\n");
        const std::string log = Log();
        EXPECT_EQ(CountLines(log, c.pszLogLine), 1) << log;
        char szCode[40];
        std::snprintf(szCode, sizeof szCode, "CTaxCalcImp::Error(%08x)", c.nResult);
        EXPECT_EQ(CountLines(log, szCode), 1) << log;

        std::vector<std::string> json = c.args;
        json.push_back("--json");
        const RUN_RESULT j = RunZentabctl(json);
        EXPECT_EQ(j.nExit, 1);
        const auto parsed = nlohmann::json::parse(j.out);
        EXPECT_EQ(parsed["result"], c.nResult);
        EXPECT_FALSE(parsed.contains("tid")) << j.out;
        // A refused answer is not asked again: one exchange per query of each run (a recorded
        // purchase runs the rate query first).
        const bool bRecordedAfterARate = std::string(c.pszLogLine) == "Err: recorded without a TID";
        EXPECT_EQ(server.connections(), bRecordedAfterARate ? 4 : 2);
    }
}

// zentabctl with its standard input and output on pipes, so that a test can write a line, read
// the answer and only then write the next.
class PipedZentabctl {
public:
    explicit PipedZentabctl(const std::vector<std::string>& args) {
        int anIn[2] = {-1, -1};
        int anOut[2] = {-1, -1};
        if (pipe(anIn) != 0 || pipe(anOut) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, anIn[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, anOut[1], STDOUT_FILENO);
        for (int fd : {anIn[0], anIn[1], anOut[0], anOut[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<std::string> argStrings;
        std::vector<char*> argv = SpawnArgs(argStrings, args);
        const int rc = posix_spawn(&m_pid, ZENTABCTL_BIN, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(anIn[0]);
        close(anOut[1]);
        m_fdIn = anIn[1];
        m_fdOut = anOut[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << ZENTABCTL_BIN << ": " << rc;
            m_pid = -1;
        }
    }
    ~PipedZentabctl() {
        CloseInput();
        if (m_fdOut >= 0) {
            close(m_fdOut);
        }
        if (m_pid > 0) {
            Wait();
        }
    }
    PipedZentabctl(const PipedZentabctl&) = delete;
    PipedZentabctl& operator=(const PipedZentabctl&) = delete;

    bool Write(const std::string& bytes) {
        return m_fdIn >= 0 &&
               write(m_fdIn, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void CloseInput() {
        if (m_fdIn >= 0) {
            close(m_fdIn);
            m_fdIn = -1;
        }
    }
    // The next line of output, waiting up to a minute for it (the machine may be loaded); none
    // when the output ended or nothing came.
    std::optional<std::string> ReadLine() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::size_t nEnd = m_pending.find('\n');
            if (nEnd != std::string::npos) {
                std::string line = m_pending.substr(0, nEnd);
                m_pending.erase(0, nEnd + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd = {m_fdOut, POLLIN, 0};
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char achBuffer[4096];
            const ssize_t n = read(m_fdOut, achBuffer, sizeof achBuffer);
            if (n <= 0) {
                return std::nullopt;
            }
            m_pending.append(achBuffer, static_cast<std::size_t>(n));
        }
    }
    int Wait() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_fdIn = -1;
    int m_fdOut = -1;
    std::string m_pending;
};

// Rows come out while the input is still open: each line is answered before the next is even
// written, in order, with one query or several on the wire.
TEST_F(ZentabctlTest, BatchRowsComeOutBeforeTheInputEnds) {
    ScriptedServer server(
        ScriptedServer::Answer(kHttpHead + "6.25,Sales,MA,6.25,S,0,B,0,02134\r\n"));
    PointAt(server.port(), 12345);
    for (const char* pszParallel : {"1", "3"}) {
        SCOPED_TRACE(pszParallel);
        PipedZentabctl batch({"rate", "--batch", "-", "--parallel", pszParallel});
        ASSERT_TRUE(batch.Write("zip,amount\n"));
        EXPECT_EQ(batch.ReadLine().value_or("<none>").rfind("line,tax_type,total_rate,", 0), 0u);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(batch.Write("02134," + std::to_string(10 * (i + 1)) + "\n"));
            const std::string row = batch.ReadLine().value_or("<none>");
            EXPECT_EQ(row.rfind(std::to_string(i + 2) + ",Sales,6.25,", 0), 0u) << row;
        }
        batch.CloseInput();
        EXPECT_EQ(batch.ReadLine(), std::nullopt);
        EXPECT_EQ(batch.Wait(), 0);
    }
}

// A line beyond the cap gets its own row, by its number and without its text; the lines around
// it are answered. A line exactly at the cap (with or without a CR) is still read.
TEST_F(ZentabctlTest, BatchRefusesAnOverlongLineByItsNumber) {
    ScriptedServer server(
        ScriptedServer::Answer(kHttpHead + "6.25,Sales,MA,6.25,S,0,B,0,02134\r\n"));
    PointAt(server.port(), 12345);
    constexpr std::size_t nCap = 4096;
    const auto padded = [](std::size_t nBytes) { // "02134," blanks "100": a valid order
        return "02134," + std::string(nBytes - 9, ' ') + "100";
    };
    const std::string input = "02134,1\n" + padded(nCap) + "\n" + padded(nCap) + "\r\n" +
                              padded(nCap + 1) + "\n" + std::string(3'000'000, '9') + "\n" +
                              "02134,2";
    const struct {
        int nLine;
        bool bOk;
    } expected[] = {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, true}};
    for (const char* pszParallel : {"1", "4"}) {
        SCOPED_TRACE(pszParallel);
        const RUN_RESULT r =
            RunZentabctl({"rate", "--batch", "-", "--json", "--parallel", pszParallel}, input);
        EXPECT_EQ(r.nExit, 1) << r.err;
        // Nothing of the long lines comes back.
        EXPECT_LT(r.out.size(), 6000u);
        EXPECT_EQ(r.out.find("9999"), std::string::npos);
        std::vector<nlohmann::json> rows;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            rows.push_back(nlohmann::json::parse(line));
        }
        ASSERT_EQ(rows.size(), std::size(expected)) << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].dump());
            EXPECT_EQ(rows[i]["line"], expected[i].nLine);
            if (expected[i].bOk) {
                EXPECT_EQ(rows[i]["result"], 0u);
                EXPECT_TRUE(rows[i]["message"].is_null());
            } else {
                EXPECT_TRUE(rows[i]["result"].is_null());
                EXPECT_EQ(rows[i]["message"], "line longer than 4096 bytes");
            }
        }
    }
    EXPECT_EQ(server.connections(), 8);
}

// Controls in arguments, input and answers are shown, not obeyed, on every output: U+009B and
// U+009D (the 8-bit forms of ESC [ and ESC ]) as well as ESC. CSV cells that a spreadsheet would
// run as formulas are guarded.
// The precision the service states, in every output of zentabctl. Whatever it says, the rates
// are the rate line's; a value this client does not read is no precision at all.
TEST_F(ZentabctlTest, PrecisionOfTheAnswerInTextJsonAndBatch) {
    const std::string sLine = "7.75,Sales,CA,6,San Diego,0.25,Jamul,1.5,91935\r\n";
    const struct {
        const char* pszName;
        std::string fieldLine; // empty: an older service, without the field
        nlohmann::json precision;
        std::string notice;
    } cases[] = {
        {"an older service", "", nullptr, ""},
        {"address", "X-Rate-Precision: address\r\n", "address", ""},
        {"zip4", "X-Rate-Precision: zip4\r\n", "zip4", ""},
        {"zip5", "X-Rate-Precision: zip5\r\n", "zip5", ""},
        {"lowest of three", "X-Rate-Precision: zip5-lowest-of-3\r\n", "zip5-lowest-of-3",
         "ZIP code 91935 has 3 rates; the lowest is shown. Give the ZIP+4 code or the street "
         "address for the exact one.\n"},
        {"an unknown word", "X-Rate-Precision: rooftop\r\n", nullptr, ""},
        {"a count that is no number", "X-Rate-Precision: zip5-lowest-of-x\r\n", nullptr, ""},
        {"an absurd count", "X-Rate-Precision: zip5-lowest-of-4294967299\r\n", nullptr, ""},
        {"two values", "X-Rate-Precision: zip4\r\nX-Rate-Precision: zip5-lowest-of-3\r\n", nullptr,
         ""},
    };
    std::string strRatesText; // the text output of the first case, which has no notice
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedServer server(ScriptedServer::Answer(
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + c.fieldLine + "\r\n" + sLine));
        PointAt(server.port(), 12345);

        const RUN_RESULT text = RunZentabctl({"rate", "91935", "--amount", "100"});
        EXPECT_EQ(text.nExit, 0) << text.err;
        EXPECT_EQ(text.err, "");
        if (strRatesText.empty()) {
            strRatesText = text.out;
            EXPECT_NE(strRatesText.find("Computed Sales Tax: 7.75%\n"), std::string::npos);
        }
        // The rates as always, then the notice on a line of its own.
        EXPECT_EQ(text.out, strRatesText + c.notice);

        const RUN_RESULT json = RunZentabctl({"rate", "91935", "--amount", "100", "--json"});
        EXPECT_EQ(json.nExit, 0) << json.err;
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["precision"], c.precision);
        EXPECT_EQ(j["computed"], "Computed Sales Tax: 7.75%");
        EXPECT_EQ(j["total_tax"], "$7.75 ");
        EXPECT_EQ(j["message"], nullptr);

        const RUN_RESULT batch = RunZentabctl({"rate", "--batch", "-"}, "zip,amount\n91935,100\n");
        EXPECT_EQ(batch.nExit, 0) << batch.err;
        const std::size_t nBreak = batch.out.find('\n');
        ASSERT_NE(nBreak, std::string::npos) << batch.out;
        const std::string header = batch.out.substr(0, nBreak);
        const std::string row = batch.out.substr(nBreak + 1);
        EXPECT_EQ(header.substr(header.rfind(',')), ",precision");
        EXPECT_EQ(row.rfind("2,Sales,7.75,Jamul,", 0), 0u) << row;
        const std::string strShown = c.precision.is_null() ? "" : c.precision.get<std::string>();
        EXPECT_EQ(row.substr(row.rfind(',')), "," + strShown + "\n");

        // On the threads of a parallel batch too, each on connections of its own.
        const RUN_RESULT lines = RunZentabctl({"rate", "--batch", "-", "--json", "--parallel", "2"},
                                              "91935,100\n91935\n");
        EXPECT_EQ(lines.nExit, 0) << lines.err;
        std::istringstream in(lines.out);
        int nRows = 0;
        for (std::string line; std::getline(in, line); ++nRows) {
            EXPECT_EQ(nlohmann::json::parse(line)["precision"], c.precision) << line;
        }
        EXPECT_EQ(nRows, 2);
    }
}

// A ZIP+4 code goes out as typed, a street line beside it (blanks as "+", in Windows-1252); a
// five-digit query is the same request as ever.
TEST_F(ZentabctlTest, ZipPlusFourAndStreetLinesGoOnTheWire) {
    ScriptedServer server(
        ScriptedServer::Answer("HTTP/1.1 200 OK\r\nX-Rate-Precision: address\r\n\r\n"
                               "8.9,Sales,WA,6.5,Thurston,0,Olympia,2.4,98501\r\n"));
    PointAt(server.port(), 12345);
    const std::string sStart = "GET /tc/rates.cgi?V1&MID=12345&Pwd=12345&";
    const struct {
        std::vector<std::string> args;
        std::string query;
    } cases[] = {
        {{"rate", "02134"}, "ZIP=02134"},
        {{"rate", "98501-1001"}, "ZIP=98501-1001"},
        {{"rate", "985011001", "--json"}, "ZIP=985011001"},
        {{"rate", "98501", "--address", "123 N Main St"}, "ZIP=98501&ADDR=123+N+Main+St"},
        {{"rate", "98501-1001", "--address= 1 Capitol Way #2 "},
         "ZIP=98501-1001&ADDR=1+Capitol+Way+%232"},
        {{"rate", "87501", "--address", "12 Ca\xc3\xb1on Rd"}, "ZIP=87501&ADDR=12+Ca%F1on+Rd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const int nBefore = server.connections();
        const RUN_RESULT r = RunZentabctl(c.args);
        EXPECT_EQ(r.nExit, 0) << r.err;
        ASSERT_TRUE(server.WaitServed(nBefore + 1));
        const std::string request = server.requests().back();
        EXPECT_EQ(request.rfind(sStart + c.query + " HTTP/1.1\r\n", 0), 0u) << request;
    }

    // The batch's zip4 and address columns; a line that cannot be sent fails in its own row.
    const int nBefore = server.connections();
    const RUN_RESULT batch =
        RunZentabctl({"rate", "--batch", "-", "--json"}, "ZIP,Zip4,Address,Amount\n"
                                                         "98501,1001,123 N Main St,10\n"
                                                         "98501,,,\n"
                                                         "985011001,,\"1 Capitol Way, Apt 2\",\n"
                                                         "98501,10x1,,\n"
                                                         ",1001,,\n"
                                                         "98501-1001,2002,,\n"
                                                         "98501,,1 Main\x01 St,\n");
    EXPECT_EQ(batch.nExit, 1) << batch.err;
    std::vector<nlohmann::json> rows;
    std::istringstream in(batch.out);
    for (std::string line; std::getline(in, line);) {
        rows.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(rows.size(), 7u) << batch.out;
    const char* const apszMessages[] = {
        nullptr,
        nullptr,
        nullptr,
        "zip4 must be the four digits of ZIP+4, not '10x1'",
        "no ZIP code and no city, county and state",
        "ZIP+4 given in zip and in zip4; give it once",
        "the address has a control character",
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].dump());
        if (apszMessages[i] == nullptr) {
            EXPECT_EQ(rows[i]["result"], 0u);
            EXPECT_EQ(rows[i]["precision"], "address");
        } else {
            EXPECT_EQ(rows[i]["message"], apszMessages[i]);
            EXPECT_TRUE(rows[i]["precision"].is_null());
        }
    }
    ASSERT_TRUE(server.WaitServed(nBefore + 3));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(nBefore + 3));
    const char* const apszQueries[] = {
        "ZIP=98501-1001&ADDR=123+N+Main+St",
        "ZIP=98501",
        "ZIP=985011001&ADDR=1+Capitol+Way%2C+Apt+2",
    };
    for (std::size_t i = 0; i < std::size(apszQueries); ++i) {
        const std::string& request = requests[static_cast<std::size_t>(nBefore) + i];
        EXPECT_EQ(request.rfind(sStart + apszQueries[i] + " HTTP/1.1\r\n", 0), 0u) << request;
    }

    // A street line places nothing without its ZIP code.
    const RUN_RESULT names =
        RunZentabctl({"rate", "--batch", "-", "--json"},
                     "city,county,state,address\nOlympia,Thurston,WA,1 Main St\n");
    EXPECT_EQ(names.nExit, 1);
    EXPECT_EQ(nlohmann::json::parse(names.out)["message"], "an address needs its ZIP code");
    EXPECT_EQ(server.connections(), nBefore + 3);
}

TEST_F(ZentabctlTest, ControlsAndFormulasAreDefused) {
    // 0x9D is one of the bytes Windows-1252 leaves undefined: it reads as U+009D.
    ScriptedServer server(
        ScriptedServer::Answer(kHttpHead + "6.25,Sales,MA,6.25,@SUM(A1),0,=HYPERLINK(\"x\")\x9d"
                                           "0;t\x07,0,02134\r\n"));
    PointAt(server.port(), 12345);
    const std::string c1 = "\xc2\x9b"; // U+009B in UTF-8
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        std::string input;
        const char* pszShown; // in standard output or error, as written
    } cases[] = {
        {"argument in a usage error", {"rate", c1 + "2J"}, "", "not '\\u009B2J'"},
        {"unknown option", {"rate", "02134", "--" + c1}, "", "unknown option '--\\u009B'"},
        {"batch input in JSON",
         {"rate", "--batch", "-", "--json"},
         c1 + "2J,5\n",
         "not '\\u009b2J'"},
        {"batch input in CSV", {"rate", "--batch", "-"}, c1 + "2J,5\n", "not '\\u009B2J'"},
        {"answer in JSON", {"rate", "02134", "--json"}, "", "=HYPERLINK(\\\"x\\\")\\u009d0;t"},
        {"answer as text", {"rate", "02134"}, "", "=HYPERLINK(\"x\")\\u009D0;t\\x07"},
        {"answer in batch CSV",
         {"rate", "--batch", "-"},
         "02134\n",
         ",\"'=HYPERLINK(\"\"x\"\")\\u009D0;t\\x07\",\"'@SUM(A1)\",MA,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const RUN_RESULT r = RunZentabctl(c.args, c.input);
        const std::string shown = r.out + r.err;
        for (const std::string& raw :
             {c1, std::string("\xc2\x9d"), std::string("\x07"), std::string("\x1b")}) {
            EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
        }
        EXPECT_NE(shown.find(c.pszShown), std::string::npos) << shown;
    }
    // JSON readers get the characters back.
    const RUN_RESULT json = RunZentabctl({"rate", "02134", "--json"});
    EXPECT_EQ(nlohmann::json::parse(json.out)["city"], "=HYPERLINK(\"x\")\xc2\x9d"
                                                       "0;t\x07");
}

#ifdef QUENMARKD_BIN

// One row of the sample table: state, county, city and the rates as text.
struct TABLE_ROW {
    std::string state, county, city;
};

TABLE_ROW SampleRow(const std::string& zip) {
    std::ifstream in(ZENTAB_SOURCE_DIR "/data/rates.csv");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(zip + ",", 0) == 0) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string s; std::getline(fields, s, ',');) {
                f.push_back(s);
            }
            if (f.size() >= 4) {
                return {f[1], f[2], f[3]};
            }
        }
    }
    ADD_FAILURE() << zip << " not in the sample table";
    return {};
}

// The precision quenmarkd states for a five-digit ZIP code with one rate in the sample table.
// Checked, then taken out so that the rest of the object compares whole.
void ExpectFiveDigitPrecision(nlohmann::json& j) {
    ASSERT_TRUE(j.contains("precision")) << j.dump();
    EXPECT_EQ(j["precision"], "zip5") << j.dump();
    j.erase("precision");
}

class ZentabctlServerTest : public ZentabctlTest {
protected:
    void SetUp() override {
        ZentabctlTest::SetUp();
        server =
            std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv",
                                                QUENMARKD_OPTIONS{12345, "12345", {}});
        ASSERT_TRUE(server->IsReady());
        PointAt(server->port(), 12345);
    }
    void TearDown() override {
        server.reset();
        ZentabctlTest::TearDown();
    }

    std::unique_ptr<CQuenmarkdProcess> server;
};

TEST_F(ZentabctlServerTest, JsonGivesTheRatesAndTaxesOfTheTable) {
    const TABLE_ROW row = SampleRow("02134");
    const RUN_RESULT r = RunZentabctl({"rate", "02134", "--amount", "100", "--json"});
    ASSERT_EQ(r.nExit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto j = nlohmann::json::parse(r.out);
    ExpectFiveDigitPrecision(j);
    const nlohmann::json expected = {
        {"computed", "Computed Sales Tax: 6.25%"},
        {"city", row.city},
        {"county", row.county},
        {"state", "MA"},
        {"zip", "02134"},
        {"city_rate", "--"},
        {"county_rate", "--"},
        {"state_rate", "6.25%"},
        {"city_tax", "$0.00 "},
        {"county_tax", "$0.00 "},
        {"state_tax", "$6.25 "},
        {"total_tax", "$6.25 "},
        {"result", 0},
        {"message", nullptr},
        {"source", "service"},
        {"date", nullptr},
    };
    EXPECT_EQ(j, expected) << r.out;

    // A dollar sign and thousands separators are read, not stopped at.
    const RUN_RESULT big = RunZentabctl({"rate", "02134", "--amount", "$1,234.56", "--json"});
    ASSERT_EQ(big.nExit, 0) << big.err;
    EXPECT_EQ(nlohmann::json::parse(big.out)["total_tax"], "$77.16 ") << big.out;
}

// A table with ZIP+4 and street-address rows through the real quenmarkd: each form of the
// query answers the row that covers it, with the precision the service states, in text and in
// JSON; a purchase at a ZIP+4 code is recorded at that code's rate.
TEST_F(ZentabctlTest, ZIP4AndAddressAnswersSayHowPreciseTheyAre) {
    const std::string strTable =
        "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate\n"
        "98501,WA,Thurston,Olympia,6.5,0,2.4,0,8.9\n"
        "98502,WA,Thurston,Olympia,6.5,0,2.4,0,8.9\n"
        "zip,plus4_low,plus4_high,state,county,city,state_rate,county_rate,city_rate,"
        "special_rate,combined_rate,first_day,last_day,county_code,city_code,special_name,"
        "special_code\n"
        "98501,1100,1199,WA,Thurston,Tumwater,6.5,0,3,0,9.5,,,,3404,,\n"
        "zip,street,house_low,house_high,side,state,county,city,state_rate,county_rate,"
        "city_rate,special_rate,combined_rate,first_day,last_day,county_code,city_code,"
        "special_name,special_code\n"
        "98501,N Main Street,101,199,odd,WA,Thurston,Lacey,6.5,0,3.2,0,9.7,,,,3403,,\n";
    TempDir tables(root());
    ASSERT_TRUE(WriteFile(tables / "rates.csv", strTable));
    CQuenmarkdProcess server(QUENMARKD_BIN, (tables / "rates.csv").string(),
                             QUENMARKD_OPTIONS{12345, "12345", {}});
    ASSERT_TRUE(server.IsReady());
    PointAt(server.port(), 12345);

    struct CASE {
        std::vector<std::string> args;
        const char* pszComputed;
        const char* pszCity;
        const char* pszPrecision;
    };
    const CASE cases[] = {
        {{"98502"}, "Computed Sales Tax: 8.9%", "Olympia", "zip5"},
        {{"98501"}, "Computed Sales Tax: 8.9%", "Olympia", "zip5-lowest-of-3"},
        {{"98501-1150"}, "Computed Sales Tax: 9.5%", "Tumwater", "zip4"},
        {{"985011199"}, "Computed Sales Tax: 9.5%", "Tumwater", "zip4"},
        {{"98501-1200"}, "Computed Sales Tax: 8.9%", "Olympia", "zip5-lowest-of-3"},
        {{"98501", "--address", "151 North Main St, Apt 2"},
         "Computed Sales Tax: 9.7%",
         "Lacey",
         "address"},
        // The even side of the street has no row of its own: the ZIP+4 row answers.
        {{"98501-1150", "--address", "150 N Main St"},
         "Computed Sales Tax: 9.5%",
         "Tumwater",
         "zip4"},
    };
    for (const CASE& c : cases) {
        std::vector<std::string> args = {"rate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1]);
        std::vector<std::string> jsonArgs = args;
        jsonArgs.push_back("--json");
        const RUN_RESULT json = RunZentabctl(jsonArgs);
        ASSERT_EQ(json.nExit, 0) << json.err;
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["computed"], c.pszComputed) << json.out;
        EXPECT_EQ(j["city"], c.pszCity) << json.out;
        EXPECT_EQ(j["precision"], c.pszPrecision) << json.out;

        const RUN_RESULT text = RunZentabctl(args);
        ASSERT_EQ(text.nExit, 0) << text.err;
        const std::string strLowest = "ZIP code 98501 has 3 rates; the lowest is shown. Give the "
                                      "ZIP+4 code or the street address for the exact one.";
        EXPECT_EQ((text.out + text.err).find(strLowest) != std::string::npos,
                  std::string(c.pszPrecision) == "zip5-lowest-of-3")
            << text.out << text.err;
    }

    const RUN_RESULT bought =
        RunZentabctl({"rate", "98501-1150", "--amount", "100", "--record", "--json"});
    ASSERT_EQ(bought.nExit, 0) << bought.err;
    const auto j = nlohmann::json::parse(bought.out);
    EXPECT_GT(j["tid"].get<int>(), 0) << bought.out;
    EXPECT_EQ(j["total_tax"], "$9.50 ") << bought.out;
    EXPECT_EQ(j["precision"], "zip4") << bought.out;

    // At a street address, the address row's rate.
    const RUN_RESULT atAddress = RunZentabctl(
        {"rate", "98501", "--address", "151 N Main St", "--amount", "100", "--record", "--json"});
    ASSERT_EQ(atAddress.nExit, 0) << atAddress.err;
    const auto a = nlohmann::json::parse(atAddress.out);
    EXPECT_GT(a["tid"].get<int>(), j["tid"].get<int>()) << atAddress.out;
    EXPECT_EQ(a["total_tax"], "$9.70 ") << atAddress.out;
    EXPECT_EQ(a["precision"], "address") << atAddress.out;
}

// Sends one HTTP request to 127.0.0.1 and reads the reply until the server closes.
std::string HttpExchange(std::uint16_t nPort, const std::string& strRequest) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(strRequest.size())) {
            char buf[4096];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
                strReply.append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return strReply;
}

std::string BodyAfterHeaders(const std::string& strReply) {
    const std::size_t nEnd = strReply.find("\r\n\r\n");
    return nEnd == std::string::npos ? std::string() : strReply.substr(nEnd + 4);
}

TEST_F(ZentabctlServerTest, RecordAddsATransactionWithItsOwnId) {
    std::vector<int> tids;
    for (const char* pszAmount : {"19.99", "0"}) {
        const RUN_RESULT r =
            RunZentabctl({"rate", "10001", "--amount", pszAmount, "--record", "--json"});
        ASSERT_EQ(r.nExit, 0) << r.err;
        const auto j = nlohmann::json::parse(r.out);
        ASSERT_TRUE(j.contains("tid")) << r.out;
        tids.push_back(j["tid"].get<int>());
    }
    EXPECT_GT(tids[0], 0);
    EXPECT_GT(tids[1], tids[0]);
    // Without --record nothing is recorded; the text form names the id.
    ASSERT_EQ(RunZentabctl({"rate", "10001", "--amount", "5"}).nExit, 0);
    const RUN_RESULT text = RunZentabctl({"rate", "10001", "--amount", "5", "--record"});
    ASSERT_EQ(text.nExit, 0) << text.err;
    EXPECT_NE(text.out.find("TID:     " + std::to_string(tids[1] + 1) + "\n"), std::string::npos)
        << text.out;
    std::string strList;
    ASSERT_EQ(server->RunCommand({"merchant", "list", "--db", server->dbPath()}, &strList), 0);
    EXPECT_EQ(strList, "12345 transactions=3\n");
}

// Logs in to the account page as a browser does (the form's token and cookie with the password)
// and returns the page.
std::string AccountPage(std::uint16_t nPort) {
    const std::string strForm =
        HttpExchange(nPort, "GET /m.cgi?MID=12345&Login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::smatch token, cookie, session;
    if (!std::regex_search(strForm, token, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")) ||
        !std::regex_search(strForm, cookie, std::regex("Set-Cookie: (zt_login=[0-9a-f]+)")))
        return strForm;
    const std::string strBody = "MID=12345&Pwd=12345&csrf=" + token[1].str();
    const std::string strLogin = HttpExchange(
        nPort, "POST /m.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\nCookie: " +
                   cookie[1].str() + "\r\nContent-Length: " + std::to_string(strBody.size()) +
                   "\r\n\r\n" + strBody);
    if (!std::regex_search(strLogin, session, std::regex("Set-Cookie: (zt_session=[0-9a-f]+)")))
        return strLogin;
    return HttpExchange(nPort, "GET /account HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                   session[1].str() + "\r\n\r\n");
}

// The dialog's figures add up to the combined rate, and the account page records the very taxes
// the calculator showed, per jurisdiction.
TEST_F(ZentabctlServerTest, TextShowsWhatTheDialogShowsAndTheAccountPageAgrees) {
    const struct {
        const char* pszZIP;
        const char* pszComputed;
        const char* pszRates[3]; // city, county, state
        const char* pszTaxes[3];
        const char* pszTotal;
    } cases[] = {
        // New York City's special district goes with the city: 4.5 + 0.375.
        {"10001",
         "Computed Sales Tax: 8.875%",
         {"4.875%", "--", "4%"},
         {"$4.88 ", "$0.00 ", "$4.00 "},
         "$8.88 "},
        // Chicago's with the city too, since it has a city rate: 1.25 + 1.
        {"60601",
         "Computed Sales Tax: 10.25%",
         {"2.25%", "1.75%", "6.25%"},
         {"$2.25 ", "$1.75 ", "$6.25 "},
         "$10.25 "},
    };
    for (const auto& c : cases) {
        const RUN_RESULT r = RunZentabctl({"rate", c.pszZIP, "--amount", "100"});
        ASSERT_EQ(r.nExit, 0) << r.err;
        const TABLE_ROW row = SampleRow(c.pszZIP);
        std::istringstream out(r.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 6u) << r.out;
        EXPECT_EQ(lines[0], c.pszComputed);
        const struct {
            const char* pszLabel;
            std::string name;
        } labels[] = {{"City:", row.city}, {"County:", row.county}, {"State:", row.state}};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& line = lines[i + 1];
            std::istringstream words(line);
            std::string label;
            words >> label;
            EXPECT_EQ(label, labels[i].pszLabel);
            EXPECT_NE(line.find(" " + labels[i].name + " "), std::string::npos) << line;
            EXPECT_NE(line.find(" " + std::string(c.pszRates[i]) + " "), std::string::npos) << line;
            // The tax text keeps its trailing blank.
            EXPECT_EQ(line.substr(line.size() - std::strlen(c.pszTaxes[i])), c.pszTaxes[i]) << line;
        }
        EXPECT_EQ(lines[4].rfind("Total:", 0), 0u);
        EXPECT_EQ(lines[4].substr(lines[4].size() - std::strlen(c.pszTotal)), c.pszTotal);
        EXPECT_EQ(lines[5], std::string("ZIP:     ") + c.pszZIP);

        // The dialog records no transaction; the calculator's transaction query for the same
        // amount does ("Amt" as the calculator writes it). The newest row of the account page
        // then shows the amount, the state, county and city tax, and the total, each as the
        // calculator printed it (without its "$" and trailing blank).
        const std::string strLine = BodyAfterHeaders(HttpExchange(
            server->port(), std::string("GET /tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=") +
                                c.pszZIP + "&Amt=100.00 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(strLine.rfind("TID=", 0), 0u) << strLine;
        auto RateOf = [](const std::string& strComputed) {
            // "Computed Sales Tax: 8.875%" shows the rate "8.875".
            return strComputed.substr(20, strComputed.size() - 21);
        };
        auto bare = [](const char* pszTax) {
            std::string text(pszTax + 1);
            return text.substr(0, text.size() - 1);
        };
        const std::string strPage = AccountPage(server->port());
        // The row: amount and total first, then place, ZIP code, time and rate, then state,
        // county, city and special districts: the page keeps the special districts apart, taken
        // out of the city's tax where the calculator shows them.
        const std::size_t nZIP = strPage.find("<td>" + std::string(c.pszZIP) + "</td>");
        ASSERT_NE(nZIP, std::string::npos) << strPage;
        const std::size_t nStart = strPage.rfind("<tr>", nZIP);
        const std::size_t nEnd = strPage.find("</tr>", nZIP);
        const std::string strRate = "<td class=\"num\">" + RateOf(c.pszComputed) + "</td>";
        const std::size_t nRate = strPage.find(strRate, nZIP);
        ASSERT_LT(nRate, nEnd) << strPage;
        auto centsIn = [](const std::string& strCells) {
            std::vector<int64_t> cells;
            std::regex cell(R"re(<td class="num">([0-9]+)\.([0-9][0-9])</td>)re");
            for (auto it = std::sregex_iterator(strCells.begin(), strCells.end(), cell);
                 it != std::sregex_iterator(); ++it)
                cells.push_back(std::stoll((*it)[1]) * 100 + std::stoll((*it)[2]));
            return cells;
        };
        const std::vector<int64_t> head = centsIn(strPage.substr(nStart, nZIP - nStart));
        const std::vector<int64_t> cells =
            centsIn(strPage.substr(nRate + strRate.size(), nEnd - nRate - strRate.size()));
        auto cents = [&bare](const char* pszTax) {
            const std::string text = bare(pszTax);
            return std::stoll(text.substr(0, text.find('.'))) * 100 +
                   std::stoll(text.substr(text.find('.') + 1));
        };
        ASSERT_EQ(head.size(), 2u) << strPage.substr(nStart, nEnd - nStart);
        EXPECT_EQ(head[0], 10000);
        EXPECT_EQ(head[1], cents(c.pszTotal));
        ASSERT_EQ(cells.size(), 4u) << strPage.substr(nStart, nEnd - nStart);
        EXPECT_EQ(cells[0], cents(c.pszTaxes[2]));
        EXPECT_EQ(cells[1], cents(c.pszTaxes[1]));
        EXPECT_EQ(cells[2] + cells[3], cents(c.pszTaxes[0]));
        EXPECT_GT(cells[3], 0);
    }
}

TEST_F(ZentabctlServerTest, WrongOrMissingCustomerId) {
    const struct {
        DWORD dwMID;
        bool bQuerySent;
    } cases[] = {{999, true}, {0, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, c.dwMID));
        const RUN_RESULT r = RunZentabctl({"rate", "02134"});
        EXPECT_EQ(r.nExit, 1) << c.dwMID;
        EXPECT_EQ(r.out, "");
        // The dialog's words, then where to look from a terminal.
        EXPECT_EQ(r.err, kMerchantHint) << c.dwMID;
        const RUN_RESULT json = RunZentabctl({"rate", "02134", "--json"});
        EXPECT_EQ(json.nExit, 1);
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["result"], 0x80040200u);
        EXPECT_EQ(j["message"], "Merchant ID not entered or not valid");
        EXPECT_EQ(json.err, kMerchantHint.substr(kMerchantHint.find('\n') + 1));
    }
}

TEST_F(ZentabctlServerTest, CityLookupAndWindowsTextsOnTheWire) {
    const RUN_RESULT r =
        RunZentabctl({"rate", "--city", "Chicago", "--county", "Cook", "--state", "IL", "--json"});
    ASSERT_EQ(r.nExit, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["computed"], "Computed Sales Tax: 10.25%");
    EXPECT_EQ(j["city"], "Chicago");
    const std::string zips = j["zip"];
    EXPECT_EQ(zips.rfind("60601,", 0), 0u) << zips;

    // A UTF-8 argument goes out as its Windows-1252 byte; the unknown city comes back as the
    // service's error.
    const RUN_RESULT accented = RunZentabctl({"rate", "--city", "Bogot\xc3\xa1", "--state", "MA"});
    EXPECT_EQ(accented.nExit, 1);
    EXPECT_EQ(accented.err, "City not entered or not valid\n");
    const std::string access = ReadFile(server->accessLogPath()).value_or("");
    EXPECT_NE(access.find("CCI=Bogot%E1"), std::string::npos) << access;
}

// A batch with good, refused and unknown lines answers every line in input order, each with its
// own message; a failing line does not stop the rest, and the exit status says one failed. The
// same holds with queries overlapping on several connections.
TEST_F(ZentabctlServerTest, BatchAnswersEveryLineInOrderWithItsOwnMessage) {
    const RUN_RESULT single = RunZentabctl({"rate", "02134", "--amount", "100", "--json"});
    ASSERT_EQ(single.nExit, 0) << single.err;
    nlohmann::json good = nlohmann::json::parse(single.out);

    const std::string input = "02134,100\n"
                              "1234,5\n"
                              "99999,10\n"
                              "Chicago,Cook,IL,10\n"
                              "\n"
                              "\"02134\",\"100\"\r\n"
                              "02134,,,,100,extra\n"
                              "02134,\"10,50\"\n"
                              "02134,\"$1,234.56\"\n";
    const struct {
        int nLine;
        std::optional<std::uint32_t> result; // none: refused before any query
        const char* pszMessage;              // part of the message; null: no message
    } expected[] = {
        {1, 0u, nullptr},
        {2, std::nullopt, "exactly five digits, or ZIP+4 as 98501-1001 or 985011001, not '1234'"},
        {3, 0x80040204u, "not a valid ZIP code"},
        {4, 0u, nullptr},
        {5, std::nullopt, "empty line"},
        {6, 0u, nullptr},
        {7, std::nullopt, "6 fields"},
        {8, std::nullopt, "the amount must be digits with an optional point and cents"},
        {9, 0u, nullptr},
    };
    for (const char* pszParallel : {"1", "3"}) {
        SCOPED_TRACE(std::string("--parallel ") + pszParallel);
        const RUN_RESULT r =
            RunZentabctl({"rate", "--batch", "-", "--json", "--parallel", pszParallel}, input);
        EXPECT_EQ(r.nExit, 1) << r.err;
        std::vector<nlohmann::json> rows;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            rows.push_back(nlohmann::json::parse(line)); // one JSON object per line
        }
        ASSERT_EQ(rows.size(), std::size(expected)) << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            const auto& want = expected[i];
            SCOPED_TRACE(row.dump());
            EXPECT_EQ(row["line"], want.nLine);
            if (want.result) {
                EXPECT_EQ(row["result"], *want.result);
            } else {
                EXPECT_TRUE(row["result"].is_null());
            }
            if (want.pszMessage == nullptr) {
                EXPECT_TRUE(row["message"].is_null());
            } else {
                EXPECT_NE(row["message"].get<std::string>().find(want.pszMessage),
                          std::string::npos);
            }
        }
        // A good line carries the answer of `rate --json`, its amounts and rates as plain
        // numbers for a program to read.
        nlohmann::json first = rows[0];
        ExpectFiveDigitPrecision(first);
        const nlohmann::json expectedFirst = {
            {"line", 1},
            {"tax_type", "Sales"},
            {"total_rate", 6.25},
            {"city", good["city"]},
            {"county", good["county"]},
            {"state", "MA"},
            {"zip", "02134"},
            {"city_rate", 0},
            {"county_rate", 0},
            {"state_rate", 6.25},
            {"city_tax", 0},
            {"county_tax", 0},
            {"state_tax", 6.25},
            {"total_tax", 6.25},
            {"result", 0},
            {"message", nullptr},
            {"source", "service"},
            {"date", nullptr},
        };
        EXPECT_EQ(first, expectedFirst);
        EXPECT_EQ(rows[5]["zip"], "02134");
        EXPECT_EQ(rows[3]["city"], "Chicago");
        EXPECT_EQ(rows[3]["total_tax"], 1.04);
        EXPECT_EQ(rows[3]["state_rate"], 6.25);
        EXPECT_EQ(rows[8]["total_tax"], 77.16);
        // A refused line has no numbers at all.
        EXPECT_TRUE(rows[1]["total_rate"].is_null());
        EXPECT_TRUE(rows[1]["state_rate"].is_null());
        EXPECT_TRUE(rows[1]["total_tax"].is_null());
    }
    // The pool's average was saved for the next run.
    EXPECT_GT(GetSettingDWORD(szSectionTTS, "127.0.0.1", szValueAvgeMS, 0), 0u);
}

// CSV in, CSV out: a header line names the columns (in any order) and is answered by the output's
// header; every later line gets one row, and a batch that fully succeeds exits with 0.
TEST_F(ZentabctlServerTest, BatchFileAsCsvWithAHeader) {
    ASSERT_TRUE(WriteFile(fs::current_path() / "orders.csv",
                          "Amount,ZIP\n100,02134\n19.99,10001\n,60601\n"));
    const RUN_RESULT r = RunZentabctl({"rate", "--batch", "orders.csv", "--parallel", "2"});
    EXPECT_EQ(r.nExit, 0) << r.err;
    std::vector<std::string> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 4u) << r.out;
    EXPECT_EQ(rows[0], "line,tax_type,total_rate,city,county,state,zip,city_rate,county_rate,"
                       "state_rate,city_tax,county_tax,state_tax,total_tax,result,message,source,"
                       "date,precision");
    // Amounts and rates are plain numbers: no "$", no "%", no trailing blank, 0 for the
    // window's "--".
    EXPECT_EQ(rows[1].rfind("2,Sales,6.25,", 0), 0u) << rows[1];
    EXPECT_NE(rows[1].find(",MA,02134,0,0,6.25,0,0,6.25,6.25,0,"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2].rfind("3,Sales,8.875,New York,", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find(",NY,10001,4.875,0,4,0.97,0,0.8,1.77,0,"), std::string::npos) << rows[2];
    // Without an amount the taxes are empty cells.
    EXPECT_EQ(rows[3].rfind("4,Sales,10.25,Chicago,", 0), 0u) << rows[3];
    EXPECT_NE(rows[3].find(",60601,"), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find(",,,,0,"), std::string::npos) << rows[3];
}

TEST_F(ZentabctlServerTest, BatchArgumentsAndInputThatCannotRun) {
    const struct {
        std::vector<std::string> args;
        int nExit;
        const char* pszError;
    } cases[] = {
        // One rate host: at most four queries on the wire.
        {{"rate", "--batch", "-", "--parallel", "5"}, 2, "at most 4"},
        {{"rate", "--batch", "-", "--parallel", "0"}, 2, "--parallel takes a whole number"},
        {{"rate", "--batch", "-", "--record"}, 2, "not '--record'"},
        {{"rate", "--batch", "-", "02134"}, 2, "not '02134'"},
        {{"rate", "--batch"}, 2, "--batch needs a value"},
        {{"rate", "--batch", "missing.csv"}, 1, "cannot read missing.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RUN_RESULT r = RunZentabctl(c.args, "02134,1\n");
        EXPECT_EQ(r.nExit, c.nExit);
        EXPECT_NE(r.err.find(c.pszError), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Today's date as the calculator dates its saved answers (local time).
std::string LocalIsoToday() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    localtime_r(&now, &tmNow);
    char sz[16];
    std::strftime(sz, sizeof sz, "%Y-%m-%d", &tmNow);
    return sz;
}

std::string SavedNotice() {
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    localtime_r(&now, &tmNow);
    static const char* const aszMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
    return std::string("Quenmark could not be reached: these are the rates of ") +
           aszMonths[tmNow.tm_mon] + " " + std::to_string(tmNow.tm_mday) + ", " +
           std::to_string(tmNow.tm_year + 1900) + ".";
}

// The service goes away in the middle of a run: what it answered before is shown with its date,
// exit status 3, in every form; what it never answered, and a purchase to record, fail as
// before; once it is back its answers are fresh again.
TEST_F(ZentabctlServerTest, SavedRatesWhileTheServiceIsDown) {
    const RUN_RESULT before = RunZentabctl({"rate", "02134", "--amount", "100"});
    ASSERT_EQ(before.nExit, 0) << before.err;
    const RUN_RESULT beforeJson = RunZentabctl({"rate", "02134", "--amount", "100", "--json"});
    ASSERT_EQ(beforeJson.nExit, 0) << beforeJson.err;
    nlohmann::json fresh = nlohmann::json::parse(beforeJson.out);
    EXPECT_EQ(fresh["source"], "service");
    EXPECT_TRUE(fresh["date"].is_null());
    ASSERT_EQ(
        RunZentabctl({"rate", "--city", "Chicago", "--county", "Cook", "--state", "IL"}).nExit, 0);
    EXPECT_TRUE(fs::exists(configHome() / "Brendale" / "saved-rates.txt"));

    ASSERT_NE(server->Stop(), -1);
    const std::string notice = SavedNotice();

    const RUN_RESULT text = RunZentabctl({"rate", "02134", "--amount", "100"});
    EXPECT_EQ(text.nExit, 3) << text.err;
    EXPECT_EQ(text.out, before.out);
    EXPECT_EQ(text.err, notice + "\n");

    const RUN_RESULT json = RunZentabctl({"rate", "02134", "--amount", "100", "--json"});
    EXPECT_EQ(json.nExit, 3) << json.err;
    EXPECT_EQ(json.err, "");
    nlohmann::json saved = nlohmann::json::parse(json.out);
    EXPECT_EQ(saved["source"], "saved");
    EXPECT_EQ(saved["date"], LocalIsoToday());
    EXPECT_EQ(saved["message"], notice);
    EXPECT_EQ(saved["result"], 0x00040206u);
    // Saved rates say nothing of precision: they are an earlier answer's.
    EXPECT_TRUE(saved["precision"].is_null()) << json.out;
    // Every figure is what the service said.
    for (const char* pszKey : {"source", "date", "message", "result", "precision"}) {
        saved.erase(pszKey);
        fresh.erase(pszKey);
    }
    EXPECT_EQ(saved, fresh);

    // A batch: saved rows with their date, a ZIP code never answered fails in its own row.
    const RUN_RESULT batch =
        RunZentabctl({"rate", "--batch", "-", "--json"}, "02134,100\n10001,5\nChicago,Cook,IL\n");
    EXPECT_EQ(batch.nExit, 1) << batch.err;
    std::vector<nlohmann::json> rows;
    std::istringstream lines(batch.out);
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(rows.size(), 3u) << batch.out;
    EXPECT_EQ(rows[0]["source"], "saved");
    EXPECT_EQ(rows[0]["date"], LocalIsoToday());
    EXPECT_EQ(rows[0]["total_tax"], 6.25);
    EXPECT_EQ(rows[1]["message"], "Can't connect to Quenmark");
    EXPECT_TRUE(rows[1]["source"].is_null());
    EXPECT_EQ(rows[2]["source"], "saved");
    EXPECT_EQ(rows[2]["city"], "Chicago");
    // Only saved rows: the batch says so by its status.
    EXPECT_EQ(RunZentabctl({"rate", "--batch", "-"}, "02134,100\n").nExit, 3);

    // A purchase is never recorded against saved rates.
    const RUN_RESULT record = RunZentabctl({"rate", "02134", "--amount", "100", "--record"});
    EXPECT_EQ(record.nExit, 1);
    EXPECT_EQ(record.out, "");
    EXPECT_EQ(record.err.rfind("Can't connect to Quenmark\n", 0), 0u) << record.err;

    // OfflineDays 0 turns the copy off.
    ASSERT_EQ(RunZentabctl({"config", "set", "OfflineDays", "0"}).nExit, 0);
    EXPECT_EQ(RunZentabctl({"rate", "02134"}).nExit, 1);
    ASSERT_EQ(RunZentabctl({"config", "set", "OfflineDays", "30"}).nExit, 0);

    // Back again (on a new port): fresh answers.
    ASSERT_TRUE(server->Start());
    PointAt(server->port(), 0);
    const RUN_RESULT after = RunZentabctl({"rate", "02134", "--amount", "100", "--json"});
    EXPECT_EQ(after.nExit, 0) << after.err;
    EXPECT_EQ(nlohmann::json::parse(after.out)["source"], "service");
}

TEST_F(ZentabctlServerTest, ZipOutsideTheTable) {
    const RUN_RESULT r = RunZentabctl({"rate", "99999", "--amount", "100"});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.err, "not a valid ZIP code\nzentabctl: the rate service has no rates for ZIP code "
                     "99999\n");
    EXPECT_NE(Log().find("CTaxCalcImp::Error(80040204)"), std::string::npos) << Log();
}

// A merchant with a password of its own: the calculator sends the customer ID's text until the
// password is set (from standard input), then the password; neither the log, the output nor the
// access log ever shows it.
TEST_F(ZentabctlTest, PwdSetFromStandardInputIsSentAndNeverShown) {
    const std::string strPassword = "Open Sesame&1";
    CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv",
                             QUENMARKD_OPTIONS{12345, strPassword, {}});
    ASSERT_TRUE(server.IsReady());
    PointAt(server.port(), 12345);

    const RUN_RESULT before = RunZentabctl({"rate", "02134"});
    EXPECT_EQ(before.nExit, 1);
    EXPECT_EQ(before.err, kMerchantHint);

    const RUN_RESULT set = RunZentabctl({"config", "set", "Pwd"}, strPassword + "\n");
    ASSERT_EQ(set.nExit, 0) << set.err;
    EXPECT_EQ(set.out + set.err, ""); // no prompt when standard input is not a terminal
    EXPECT_EQ(fs::status(settingsFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(RunZentabctl({"config", "get", "Pwd"}).out, "(set)\n");

    const RUN_RESULT after = RunZentabctl({"rate", "02134", "--amount", "10"});
    EXPECT_EQ(after.nExit, 0) << after.err;
    EXPECT_NE(after.out.find("Computed Sales Tax: 6.25%"), std::string::npos) << after.out;

    const RUN_RESULT all = RunZentabctl({"config", "get"});
    for (const std::string& shown : {all.out, all.err, after.out, after.err, Log(),
                                     ReadFile(server.accessLogPath()).value_or("")}) {
        EXPECT_EQ(shown.find("Sesame"), std::string::npos) << shown;
    }
    EXPECT_NE(all.out.find("Pwd=(set)\n"), std::string::npos) << all.out;
}

// The password line ends at its newline, a Windows line end or the end of the input; an empty line
// is no password. Each password read is the one the server then accepts.
TEST_F(ZentabctlTest, PwdLineEndings) {
    const std::string strPassword = "Open Sesame&1";
    CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv",
                             QUENMARKD_OPTIONS{12345, strPassword, {}});
    ASSERT_TRUE(server.IsReady());
    PointAt(server.port(), 12345);
    const struct {
        const char* name;
        std::string input;
        bool bAccepted;
    } cases[] = {
        {"newline", strPassword + "\n", true},
        {"Windows line end", strPassword + "\r\n", true},
        {"no line end", strPassword, true},
        {"only the first line", strPassword + "\nsecond line\n", true},
        {"empty line", "\n" + strPassword + "\n", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A wrong password first, so that a row passes only on the password it stored itself.
        ASSERT_EQ(RunZentabctl({"config", "set", "Pwd"}, "wrong\n").nExit, 0);
        const RUN_RESULT set = RunZentabctl({"config", "set", "Pwd"}, c.input);
        if (!c.bAccepted) {
            EXPECT_NE(set.nExit, 0);
            EXPECT_NE(set.err.find("Pwd needs a password on standard input"), std::string::npos)
                << set.err;
            continue;
        }
        ASSERT_EQ(set.nExit, 0) << set.err;
        const RUN_RESULT rate = RunZentabctl({"rate", "02134"});
        EXPECT_EQ(rate.nExit, 0) << rate.err;
        EXPECT_NE(rate.out.find("Computed Sales Tax: 6.25%"), std::string::npos) << rate.out;
    }
}

#endif

} // namespace
} // namespace zentab::test
