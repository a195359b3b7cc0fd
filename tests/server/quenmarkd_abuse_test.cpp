// quenmarkd under abuse and trouble, as the real binary over real HTTP on 127.0.0.1: a client
// that holds many connections, one that guesses passwords, a flood of password checks, a
// database locked by another process, log rotation and a stop with idle connections.

#include "tests/common/quenmarkd_process.h"
#include "tests/server/http_client.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const std::string kRates = ZENTAB_SOURCE_DIR "/data/rates.csv";
const std::string kAllston = "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n";
constexpr const char* kLoginError = "ERR2147746304\r\n";
constexpr const char* kFailed = "ERR2147746305\r\n";
constexpr const char* kAttacker = "127.0.0.2";

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string RatePath(const std::string& strPwd = "12345", const std::string& strParams = "",
                     uint32_t nMID = 12345) {
    return "/tc/rates.cgi?V1&MID=" + std::to_string(nMID) + "&Pwd=" + strPwd + "&ZIP=02134" +
           strParams;
}

std::string Query(uint16_t nPort, const std::string& strPath, const char* pszSource = nullptr,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return BodyOf(Exchange(nPort, ClientRequest(strPath), limit, pszSource).strData);
}

std::string AccountPost(const std::string& strFields, const std::string& strCookie = "") {
    return "POST /m.cgi HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\n" +
           (strCookie.empty() ? std::string() : "Cookie: " + strCookie + "\r\n") +
           "Content-Length: " + std::to_string(strFields.size()) + "\r\n\r\n" + strFields;
}

// Logs in to the account page from pszSource as a browser does: the login form first, then the
// password with the form's token and cookie. The whole answer to the login (303 and a session
// cookie when accepted).
std::string AccountLogin(uint16_t nPort, const std::string& strPassword,
                         const char* pszSource = nullptr) {
    std::string strForm = Exchange(nPort, ClientRequest("/m.cgi?MID=12345&Login"),
                                   std::chrono::seconds(10), pszSource)
                              .strData;
    std::smatch token, cookie;
    if (!std::regex_search(strForm, token, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")) ||
        !std::regex_search(strForm, cookie, std::regex("Set-Cookie: (zt_login=[0-9a-f]+)")))
        return strForm;
    return Exchange(nPort,
                    AccountPost("MID=12345&Pwd=" + strPassword + "&csrf=" + token[1].str(),
                                cookie[1].str()),
                    std::chrono::seconds(10), pszSource)
        .strData;
}

size_t CountOf(const std::string& strText, const std::string& strWhat) {
    size_t n = 0;
    for (size_t at = strText.find(strWhat); at != std::string::npos;
         at = strText.find(strWhat, at + 1))
        ++n;
    return n;
}

mode_t ModeOf(const std::string& strPath) {
    struct stat st {};
    return stat(strPath.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(QuenmarkdAbuseTest, AClientHoldingConnectionsLeavesRoomForOthers) {
    struct CASE {
        const char* pszName;
        std::vector<std::string> extra;
        bool bRefusesExcess; // the server closes the holder's surplus connections at once
        bool bHolderLetsGo;  // the holder closes its connections before the other client asks
    };
    const CASE cases[] = {
        // The limits that follow from 64 descriptors: the holder gets its share, no more.
        {"default limits", {"--threads", "2"}, true, false},
        // Limits above what the descriptors allow: accept fails with EMFILE. The server must
        // rest rather than spin and flood its log, and serve again once descriptors are free.
        {"out of descriptors",
         {"--threads", "2", "--max-connections", "1000", "--max-connections-per-client", "1000"},
         false,
         true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        QUENMARKD_OPTIONS options{12345, "12345", c.extra, 64};
        CQuenmarkdProcess server(QUENMARKD_BIN, kRates, options);
        ASSERT_TRUE(server.IsReady());
        ASSERT_EQ(Query(server.port(), RatePath()), kAllston);
        std::vector<std::unique_ptr<CTestConnection>> held;
        for (int i = 0; i < 100; ++i) {
            held.push_back(std::make_unique<CTestConnection>(server.port()));
            ASSERT_TRUE(held.back()->IsOpen()) << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        size_t nClosed = 0;
        for (auto& conn : held)
            nClosed += conn->Read(std::chrono::milliseconds(20)).bClosed ? 1 : 0;
        EXPECT_EQ(nClosed > 50, c.bRefusesExcess) << nClosed << " closed";
        // Once per interval, not once per try.
        EXPECT_LE(CountOf(server.ServerErrors(), "accept:"), 1u) << server.ServerErrors();
        if (c.bHolderLetsGo)
            held.clear();
        EXPECT_EQ(Query(server.port(), RatePath(), kAttacker, std::chrono::seconds(1)), kAllston);
    }
}

TEST(QuenmarkdAbuseTest, AMerchantIsServedWhileAnotherAddressGuessesItsPassword) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "12345", {}});
    ASSERT_TRUE(server.IsReady());
    for (int i = 0; i < 15; ++i) {
        // The guesser tries the rate path and the account page in turn.
        if (i % 2 == 0) {
            EXPECT_EQ(Query(server.port(), RatePath("guess" + std::to_string(i)), kAttacker),
                      kLoginError);
        } else {
            EXPECT_EQ(StatusOf(AccountLogin(server.port(), "guess" + std::to_string(i), kAttacker)),
                      403);
        }
        EXPECT_EQ(Query(server.port(), RatePath()), kAllston) << i;
        EXPECT_EQ(StatusOf(AccountLogin(server.port(), "12345")), 303) << i;
    }
    // The guesser has locked himself out: even the right password fails from his address.
    EXPECT_EQ(Query(server.port(), RatePath(), kAttacker), kLoginError);
    EXPECT_EQ(StatusOf(AccountLogin(server.port(), "12345", kAttacker)), 403);
    // Guesses at unknown IDs count like those at known ones: the twenty-first failure from one
    // address, each at another ID, locks the address out of every ID.
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(Query(server.port(), RatePath("x", "", 7000 + i), "127.0.0.3"), kLoginError);
    EXPECT_EQ(Query(server.port(), RatePath(), "127.0.0.3"), kLoginError);
    EXPECT_EQ(Query(server.port(), RatePath()), kAllston);
}

TEST(QuenmarkdAbuseTest, RateQueriesAreAnsweredWhilePasswordChecksArePending) {
    // One request thread and one check thread, so that any wait for a check shows.
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates,
                             {12345, "12345", {"--threads", "1", "--verify-threads", "1"}});
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(Query(server.port(), RatePath()), kAllston); // the password is remembered now
    // Eight guesses from eight addresses, each a slow check; they queue for the one thread.
    std::vector<std::unique_ptr<CTestConnection>> guesses;
    for (int i = 0; i < 8; ++i) {
        std::string strSource = "127.0.0." + std::to_string(10 + i);
        guesses.push_back(std::make_unique<CTestConnection>(server.port(), strSource.c_str()));
        ASSERT_TRUE(guesses.back()->IsOpen());
        ASSERT_TRUE(guesses.back()->Send(ClientRequest(RatePath("wrong", "", 12345 + i % 2))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Query(server.port(), RatePath()), kAllston);
    // The merchant was answered before the checks queued ahead of it were done.
    // A check done by now has its answer in what this first read takes; the others are read
    // when they come.
    std::vector<std::string> answers;
    for (auto& conn : guesses)
        answers.push_back(conn->Read(std::chrono::milliseconds(10)).strData);
    EXPECT_GT(std::count(answers.begin(), answers.end(), std::string()), 0);
    for (size_t i = 0; i < guesses.size(); ++i) {
        if (answers[i].empty())
            answers[i] = guesses[i]->Read(std::chrono::seconds(30)).strData;
        EXPECT_EQ(BodyOf(answers[i]), kLoginError) << i;
    }
}

TEST(QuenmarkdAbuseTest, ALockedDatabaseHoldsUpOnlyWrites) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "12345", {"--threads", "1"}});
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(Query(server.port(), RatePath()), kAllston);
    sqlite3* pDB = nullptr;
    ASSERT_EQ(sqlite3_open(server.dbPath().c_str(), &pDB), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> holder(pDB, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(pDB, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    CTestConnection write(server.port());
    ASSERT_TRUE(write.Send(ClientRequest(RatePath("12345", "&Amt=10.00"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A lookup and the account page (a read) go on while the write waits.
    EXPECT_EQ(Query(server.port(), RatePath()), kAllston);
    EXPECT_EQ(StatusOf(AccountLogin(server.port(), "12345")), 303);
    EXPECT_TRUE(write.Read(std::chrono::milliseconds(10)).strData.empty());
    // The write gives up after its bound (about a second), well before the client would.
    EXPECT_EQ(BodyOf(write.Read(std::chrono::seconds(4)).strData), kFailed);

    ASSERT_EQ(sqlite3_exec(pDB, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(Query(server.port(), RatePath("12345", "&Amt=10.00")).rfind("TID=", 0), 0u);
}

TEST(QuenmarkdAbuseTest, FilesLogAndAnswerHeaders) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "12345", {}});
    ASSERT_TRUE(server.IsReady());
    ASSERT_EQ(Query(server.port(), RatePath("12345", "&Amt=1.00")).rfind("TID=", 0), 0u);
    for (const std::string& strPath : {server.dbPath(), server.dbPath() + "-wal",
                                       server.dbPath() + "-shm", server.accessLogPath()})
        EXPECT_EQ(ModeOf(strPath), 0600u) << strPath;

    // Every kind of answer says its type is not to be guessed.
    const std::string requests[] = {ClientRequest(RatePath()), ClientRequest("/nothing"),
                                    ClientRequest("/m.cgi?MID=12345&Login"),
                                    AccountPost("MID=12345&Pwd=12345"), "HELLO\r\n\r\n"};
    for (const std::string& strRequest : requests) {
        std::string strReply = Exchange(server.port(), strRequest).strData;
        EXPECT_NE(strReply.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos)
            << strReply;
    }

    // A quote or a backslash in the target cannot end the field or forge a line.
    Query(server.port(), "/tc/rates.cgi?V1&MID=1\"&Pwd=x&ZIP=\\\"");
    std::string strLog = ReadFile(server.accessLogPath());
    EXPECT_NE(
        strLog.find("\"GET /tc/rates.cgi?V1&MID=1\\x22&Pwd=***&ZIP=\\x5C\\x22 HTTP/1.1\" 200"),
        std::string::npos)
        << strLog;

    // Log rotation: the file is renamed, SIGHUP makes the server open a new one.
    std::string strOld = server.accessLogPath() + ".1";
    std::filesystem::rename(server.accessLogPath(), strOld);
    ASSERT_TRUE(server.Signal(SIGHUP));
    bool bReloaded = false;
    for (int i = 0; i < 500 && !bReloaded; ++i) {
        bReloaded = server.ServerErrors().find("reloaded") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bReloaded) << server.ServerErrors();
    EXPECT_EQ(Query(server.port(), "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=10001").substr(0, 6),
              "8.875,");
    std::string strNew = ReadFile(server.accessLogPath());
    EXPECT_EQ(CountOf(strNew, "\n"), 1u) << strNew;
    EXPECT_NE(strNew.find("ZIP=10001"), std::string::npos) << strNew;
    EXPECT_EQ(ReadFile(strOld).find("ZIP=10001"), std::string::npos);
    EXPECT_EQ(ModeOf(server.accessLogPath()), 0600u);
}

TEST(QuenmarkdAbuseTest, SigtermClosesIdleKeptConnectionsAtOnce) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "12345", {}});
    ASSERT_TRUE(server.IsReady());
    CTestConnection idle(server.port());
    ASSERT_TRUE(
        idle.Send("GET " + RatePath() + " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n"));
    // The first query checks the password, a slow hash: a generous limit for a loaded machine,
    // and the read ends as soon as the answer is in.
    RAW_REPLY first = idle.Read(std::chrono::seconds(30), "02134\r\n");
    ASSERT_EQ(BodyOf(first.strData), kAllston);
    ASSERT_FALSE(first.bClosed);
    ASSERT_TRUE(server.Signal(SIGTERM));
    // Well within the five seconds of grace that requests under way get.
    EXPECT_TRUE(idle.Read(std::chrono::seconds(2)).bClosed);
    int nStatus = server.Stop();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

} // namespace
