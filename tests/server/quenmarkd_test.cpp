// quenmarkd as an executable: real HTTP on 127.0.0.1 against the binary with the sample table.

#include "server/store/store.h"
#include "support/civil_day.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace zentab;

namespace {

const std::string kRates = ZENTAB_SOURCE_DIR "/data/rates.csv";
constexpr const char* kLoginError = "ERR2147746304\r\n";
constexpr const char* kFailed = "ERR2147746305\r\n";
constexpr const char* kStateError = "ERR2147746306\r\n";
constexpr const char* kCityError = "ERR2147746307\r\n";
constexpr const char* kZIPError = "ERR2147746308\r\n";

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::string& strPath, const std::string& strText) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file << strText;
}

// The body that the server answers to a path sent the way the calculator sends it.
std::string Query(const CQuenmarkdProcess& server, const std::string& strPath) {
    RAW_REPLY reply = Exchange(server.port(), ClientRequest(strPath));
    EXPECT_TRUE(reply.bClosed) << "the server must close after its answer: " << strPath;
    return BodyOf(reply.strData);
}

std::string RatePath(const std::string& strParams, uint32_t nMID = 12345,
                     const std::string& strPwd = "12345") {
    return "/tc/rates.cgi?V1&MID=" + std::to_string(nMID) + "&Pwd=" + strPwd + strParams;
}

// Polls the server's standard error until it contains strText (reloads happen asynchronously).
bool WaitForServerMessage(const CQuenmarkdProcess& server, const std::string& strText) {
    for (int i = 0; i < 500; ++i) {
        if (server.ServerErrors().find(strText) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class QuenmarkdTest : public ::testing::Test {
protected:
    CQuenmarkdProcess m_server{QUENMARKD_BIN, kRates};
    void SetUp() override { ASSERT_TRUE(m_server.IsReady()); }
};

TEST_F(QuenmarkdTest, AnswersRateLinesAndErrorCodes) {
    struct CASE {
        std::string strPath;
        std::string strBody;
    };
    const CASE cases[] = {
        // Massachusetts has no local tax: the state rate is the whole rate.
        {RatePath("&ZIP=02134"), "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n"},
        // The three rates add up to the combined one: a special district's rate is shown with
        // the city where there is a city rate (New York City's 0.375, Chicago's 1).
        {RatePath("&ZIP=10001"), "8.875,Sales,NY,4,New York,0,New York,4.875,10001\r\n"},
        {RatePath("&ZIP=60601"), "10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25,60601\r\n"},
        {RatePath("&ZIP=19901"), "0,Sales,DE,0,Kent,0,Dover,0,19901\r\n"},
        {RatePath("&ZIP=06103"), "6.35,Sales,CT,6.35,Capitol,0,Hartford,0,06103\r\n"},
        // Mecklenburg County's rate rose to 8.25 on 2026-04-01 (the older row keeps 7.25 for
        // the days before).
        {RatePath("&ZIP=28202"), "8.25,Sales,NC,4.75,Mecklenburg,3.5,Charlotte,0,28202\r\n"},
        // Logins: wrong password, unknown ID, ID 0, a negative or missing ID, no password.
        {RatePath("&ZIP=02134", 12345, "54321"), kLoginError},
        {RatePath("&ZIP=02134", 777, "777"), kLoginError},
        {RatePath("&ZIP=02134", 0, "0"), kLoginError},
        {"/tc/rates.cgi?V1&MID=-12345&Pwd=12345&ZIP=02134", kLoginError},
        {"/tc/rates.cgi?V1&Pwd=12345&ZIP=02134", kLoginError},
        {"/tc/rates.cgi?V1&MID=12345&ZIP=02134", kLoginError},
        // The login is checked before the location: no table content for strangers.
        {RatePath("&ZIP=ABCDE", 777, "777"), kLoginError},
        // ZIP codes: malformed, or well-formed but without known rates (California).
        {RatePath("&ZIP=ABCDE"), kZIPError},
        {RatePath("&ZIP=90210"), kZIPError},
        {RatePath("&ZIP=0213"), kZIPError},
        {RatePath("&ZIP=021345"), kZIPError},
        {RatePath("&ZIP="), kZIPError},
        {RatePath("&ZIP=02%00134"), kZIPError},
        // By city: state missing or unknown, city unknown.
        {RatePath("&CCI=Boston"), kStateError},
        {RatePath("&CST=Atlantis&CCI=Boston"), kStateError},
        {RatePath(""), kStateError},
        {RatePath("&CST=MA&CCI=Gotham"), kCityError},
        {RatePath("&CST=MA"), kCityError},
        // A known state without rates in the sample is a city not in the table.
        {RatePath("&CST=CA&CCI=Los+Angeles"), kCityError},
        // Anything else: no version, a broken escape, a bad amount.
        {"/tc/rates.cgi?MID=12345&Pwd=12345&ZIP=02134", kFailed},
        {RatePath("&ZIP=02134&CCI=%G1"), kFailed},
        {RatePath("&ZIP=02134&Amt=ten"), kFailed},
        {RatePath("&ZIP=02134&Amt=-1.00"), kFailed},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(Query(m_server, c.strPath), c.strBody) << c.strPath;
}

TEST_F(QuenmarkdTest, CityLookupAnswersAllZIPCodesOfTheCity) {
    // The Chicago ZIP codes as the table lists them (after the rates may come a row's days).
    std::istringstream table(ReadFile(kRates));
    std::string strLine, strZIPs;
    while (std::getline(table, strLine)) {
        std::vector<std::string> fields;
        std::istringstream row(strLine);
        for (std::string f; std::getline(row, f, ',');)
            fields.push_back(f);
        if (fields.size() >= 9 && fields[1] == "IL" && fields[3] == "Chicago")
            strZIPs += (strZIPs.empty() ? "" : ",") + fields[0];
    }
    ASSERT_GT(strZIPs.size(), 5u * 20);
    const std::string expected = "10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25," + strZIPs + "\r\n";
    // Names match without regard to case, the state by code or name, the county with or
    // without "County"; blanks arrive as "+" and as "%20".
    for (const char* pszParams : {"&CCI=Chicago&CCO=Cook&CST=IL", "&CCI=chicago&CST=Illinois",
                                  "&CCI=CHICAGO&CST=il", "&CCI=Chicago&CCO=Cook+County&CST=IL"}) {
        EXPECT_EQ(Query(m_server, RatePath(pszParams)), expected) << pszParams;
    }
    EXPECT_EQ(Query(m_server, RatePath("&CCI=Chicago&CCO=Kings&CST=IL")), kCityError);
    // The calculator's own blank handling: "Staten Island" goes out as "Staten+Island".
    std::string strStaten = Query(m_server, RatePath("&CCI=Staten Island&CST=NY"));
    EXPECT_EQ(strStaten.rfind("8.875,Sales,NY,4,Richmond,0,Staten Island,4.875,103", 0), 0u)
        << strStaten;
}

TEST_F(QuenmarkdTest, TransactionsGetIncreasingIdsThatSurviveARestart) {
    std::regex lineForm(R"(TID=(\d+),6\.25,Sales,MA,6\.25,Suffolk,0,Allston,0,02134\r\n)");
    std::smatch match;
    std::vector<long> tids;
    for (int i = 0; i < 2; ++i) {
        std::string strBody = Query(m_server, RatePath("&ZIP=02134&Amt=100.00"));
        ASSERT_TRUE(std::regex_match(strBody, match, lineForm)) << strBody;
        tids.push_back(std::stol(match[1]));
    }
    ASSERT_EQ(m_server.Stop(), 0) << "SIGTERM must end the server cleanly";
    ASSERT_TRUE(m_server.Start());
    std::string strBody = Query(m_server, RatePath("&ZIP=02134&Amt=0.00"));
    ASSERT_TRUE(std::regex_match(strBody, match, lineForm)) << strBody;
    tids.push_back(std::stol(match[1]));
    EXPECT_GT(tids[0], 0);
    EXPECT_LT(tids[0], tids[1]);
    EXPECT_LT(tids[1], tids[2]);
    // A failed lookup records nothing and carries no id.
    EXPECT_EQ(Query(m_server, RatePath("&ZIP=90210&Amt=1.00")), kZIPError);

    // The account page lists them after a correct password, and nothing after a wrong one.
    std::string strForm =
        Exchange(m_server.port(), ClientRequest("/m.cgi?MID=12345&Login")).strData;
    EXPECT_EQ(StatusOf(strForm), 200);
    EXPECT_NE(strForm.find("type=\"password\""), std::string::npos);
    EXPECT_NE(strForm.find("name=\"MID\" value=\"12345\""), std::string::npos);
    // The form's token and the cookie that goes with it; a login answers with a session cookie.
    std::smatch token, cookie;
    ASSERT_TRUE(
        std::regex_search(strForm, token, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")));
    ASSERT_TRUE(std::regex_search(strForm, cookie, std::regex("Set-Cookie: (zt_login=[0-9a-f]+)")));
    auto post = [&](const std::string& strFields) {
        return Exchange(m_server.port(), "POST /m.cgi HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nCookie: " +
                                             cookie[1].str() + "\r\nContent-Length: " +
                                             std::to_string(strFields.size()) + "\r\n\r\n" +
                                             strFields)
            .strData;
    };
    std::string strLogin = post("MID=12345&Pwd=12345&csrf=" + token[1].str());
    EXPECT_EQ(StatusOf(strLogin), 303);
    std::smatch session;
    ASSERT_TRUE(
        std::regex_search(strLogin, session, std::regex("Set-Cookie: (zt_session=[0-9a-f]+)")))
        << strLogin;
    std::string strPage = Exchange(m_server.port(), "GET /account HTTP/1.1\r\nHost: localhost\r\n"
                                                    "Cookie: " +
                                                        session[1].str() + "\r\n\r\n")
                              .strData;
    EXPECT_EQ(StatusOf(strPage), 200);
    for (long tid : tids)
        EXPECT_NE(strPage.find("<td>" + std::to_string(tid) + "</td>"), std::string::npos) << tid;
    EXPECT_NE(strPage.find("<td class=\"num\">100.00</td><td class=\"num\">6.25</td>"),
              std::string::npos)
        << strPage;
    std::string strDenied = post("MID=12345&Pwd=nope&csrf=" + token[1].str());
    EXPECT_EQ(StatusOf(strDenied), 403);
    EXPECT_EQ(strDenied.find("zt_session"), std::string::npos);
    EXPECT_EQ(strDenied.find("<td>" + std::to_string(tids[0]) + "</td>"), std::string::npos);
}

TEST_F(QuenmarkdTest, AccessLogNeverHoldsAPassword) {
    const std::string strSecret = "Zq7secret";
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {4242, strSecret, {}});
    ASSERT_TRUE(server.IsReady());
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 4242, strSecret)).substr(0, 5), "6.25,");
    Query(server, RatePath("&ZIP=02134", 4242, strSecret + "x"));
    // The key written with an escape, and in another case, is still a password key.
    Query(server, "/tc/rates.cgi?V1&MID=4242&%50wd=" + strSecret + "&ZIP=02134");
    Query(server, "/tc/rates.cgi?V1&MID=4242&pwd=" + strSecret + "&password=" + strSecret);
    std::string strBody = "MID=4242&Pwd=" + strSecret;
    Exchange(server.port(), "POST /m.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                std::to_string(strBody.size()) + "\r\n\r\n" + strBody);
    std::string strLog = ReadFile(server.accessLogPath());
    EXPECT_EQ(strLog.find(strSecret), std::string::npos) << strLog;
    EXPECT_EQ(server.ServerErrors().find(strSecret), std::string::npos);
    // One line per request, with the masked value and the rest of the target intact.
    EXPECT_EQ(std::count(strLog.begin(), strLog.end(), '\n'), 5) << strLog;
    EXPECT_NE(strLog.find("\"GET /tc/rates.cgi?V1&MID=4242&Pwd=***&ZIP=02134 HTTP/1.1\" 200"),
              std::string::npos)
        << strLog;
}

TEST_F(QuenmarkdTest, ReloadKeepsTheOldTableWhenTheNewOneIsBroken) {
    namespace fs = std::filesystem;
    std::string strTable = m_server.dir() + "/rates.csv";
    fs::copy_file(kRates, strTable);
    CQuenmarkdProcess server(QUENMARKD_BIN, strTable);
    ASSERT_TRUE(server.IsReady());
    const std::string strAllston = "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n";
    ASSERT_EQ(Query(server, RatePath("&ZIP=02134")), strAllston);

    // Broken: a rate that is not a number on the last line.
    std::string strGood = ReadFile(kRates);
    WriteFile(strTable, strGood + "99999,MA,Nowhere,Nowhere,6.25,x,0,0,6.25\n");
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitForServerMessage(server, "keeping the old table"));
    const std::string strBadLine =
        "line " + std::to_string(std::count(strGood.begin(), strGood.end(), '\n') + 1);
    EXPECT_NE(server.ServerErrors().find(strBadLine), std::string::npos) << server.ServerErrors();
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134")), strAllston);
    EXPECT_EQ(Query(server, RatePath("&ZIP=99999")), kZIPError);

    // A good file replaces the table as a whole. Without a city rate, the special district's
    // rate is shown with the county.
    WriteFile(strTable, "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,"
                        "combined_rate\n02134,MA,Suffolk,Boston,6.25,0,0,0.5,6.75\n");
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitForServerMessage(server, "reloaded"));
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134")),
              "6.75,Sales,MA,6.25,Suffolk,0.5,Boston,0,02134\r\n");
    EXPECT_EQ(Query(server, RatePath("&ZIP=10001")), kZIPError);
}

TEST_F(QuenmarkdTest, NamesTravelAsWindows1252) {
    std::string strTable = m_server.dir() + "/accents.csv";
    // "Cañon City" in UTF-8 in the table; the client sends and reads Windows-1252.
    WriteFile(strTable, "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,"
                        "combined_rate\n81212,MA,Fr\xC3\xA9mont,Ca\xC3\xB1on City,1,2,3,0,6\n");
    CQuenmarkdProcess server(QUENMARKD_BIN, strTable);
    ASSERT_TRUE(server.IsReady());
    const std::string expected = "6,Sales,MA,1,Fr\xE9mont,2,Ca\xF1on City,3,81212\r\n";
    EXPECT_EQ(Query(server, RatePath("&ZIP=81212")), expected);
    EXPECT_EQ(Query(server, RatePath("&CST=MA&CCI=Ca%F1on City")), expected);
    EXPECT_EQ(Query(server, RatePath("&CST=MA&CCI=Ca%F1on+City&CCO=Fr%E9mont")), expected);
}

TEST_F(QuenmarkdTest, ClosesAfterEachAnswerUnlessAskedToKeepTheConnection) {
    const std::string strPath = RatePath("&ZIP=02134");
    // The calculator sends HTTP/1.1 without a Connection header and reads until the close. The
    // first query checks the password (a slow hash), which on a loaded machine takes a while:
    // the limits are generous, and each read ends as soon as its answer is in.
    RAW_REPLY reply = Exchange(m_server.port(), ClientRequest(strPath), std::chrono::seconds(30));
    EXPECT_TRUE(reply.bClosed);
    EXPECT_NE(reply.strData.find("Connection: close\r\n"), std::string::npos);

    std::string strRequest =
        "GET " + strPath + " HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
    CTestConnection conn2(m_server.port());
    ASSERT_TRUE(conn2.Send(strRequest));
    RAW_REPLY first = conn2.Read(std::chrono::seconds(30), "02134\r\n");
    EXPECT_FALSE(first.bClosed);
    ASSERT_TRUE(conn2.Send(strRequest));
    RAW_REPLY second = conn2.Read(std::chrono::seconds(30), "02134\r\n");
    EXPECT_EQ(BodyOf(second.strData), "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n");
}

TEST_F(QuenmarkdTest, OtherPathsAndMalformedRequestsGetHttpErrors) {
    struct CASE {
        std::string strRequest;
        int nStatus;
    };
    const CASE cases[] = {
        {ClientRequest("/"), 404},
        {ClientRequest("/tc/rates.cgi.bak?V1"), 404},
        {ClientRequest("/m.cgi?MID=abc&Login"), 400},
        {"POST /tc/rates.cgi?V1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"HELLO\r\n\r\n", 400},
        {"GET /tc/rates.cgi?V1 HTTP/9.9\r\n\r\n", 400},
        {std::string("GET /tc/rates.cgi?V1&MID=1\0\0&Pwd=1 HTTP/1.1\r\n\r\n", 47), 400},
        // A 100 KB header line, and a 100 KB request line.
        {"GET / HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n", 431},
        {"GET /tc/rates.cgi?V1&" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"POST /m.cgi HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'a'), 413},
    };
    for (const CASE& c : cases) {
        RAW_REPLY reply = Exchange(m_server.port(), c.strRequest, std::chrono::seconds(10));
        EXPECT_EQ(StatusOf(reply.strData), c.nStatus) << c.strRequest.substr(0, 60);
        EXPECT_TRUE(reply.bClosed);
    }
    // Still serving.
    EXPECT_EQ(Query(m_server, RatePath("&ZIP=02134")).substr(0, 5), "6.25,");
}

TEST(QuenmarkdSlowClientTest, ASlowClientIsCutOffWhileOthersAreServed) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, {12345, "", {"--read-timeout-ms", "1500"}});
    ASSERT_TRUE(server.IsReady());
    CTestConnection slow(server.port());
    ASSERT_TRUE(slow.IsOpen());
    std::string strRequest = ClientRequest(RatePath("&ZIP=02134"));
    auto start = std::chrono::steady_clock::now();
    bool bClosed = false;
    // One byte a second; the server must give up on the whole request, not per byte.
    for (size_t i = 0; i < strRequest.size() && !bClosed; ++i) {
        if (!slow.Send(strRequest.substr(i, 1)))
            break;
        bClosed = slow.Read(std::chrono::seconds(1)).bClosed;
        if (i == 1) {
            EXPECT_EQ(Query(server, RatePath("&ZIP=10001")).substr(0, 6), "8.875,");
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(8))
            break;
    }
    EXPECT_TRUE(bClosed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(QuenmarkdStopTest, SigtermFinishesTheRequestUnderWay) {
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates);
    ASSERT_TRUE(server.IsReady());
    uint16_t nPort = server.port();
    // The password is checked (a slow hash) before the stop, so that the request under way needs
    // only the table: the five seconds of grace are the server's to keep, not the hash's.
    ASSERT_EQ(
        BodyOf(Exchange(nPort, ClientRequest(RatePath("&ZIP=02134")), std::chrono::seconds(30))
                   .strData),
        "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n");
    CTestConnection conn(nPort);
    std::string strRequest = ClientRequest(RatePath("&ZIP=02134"));
    ASSERT_TRUE(conn.Send(strRequest.substr(0, 20)));
    // The request is under way once the server has read its start.
    ASSERT_TRUE(conn.WaitUntilServerRead(std::chrono::seconds(10)));
    ASSERT_TRUE(server.Signal(SIGTERM));
    ASSERT_TRUE(WaitForServerMessage(server, "stopping"));
    // No new connections once stopping: the listeners close on each worker's thread just after
    // the message, so a query may still get through until then, but not for long.
    bool bRefused = false;
    for (auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !bRefused && std::chrono::steady_clock::now() < tEnd;) {
        bRefused = Exchange(nPort, ClientRequest(RatePath("&ZIP=02134")), std::chrono::seconds(2))
                       .strData.find("02134\r\n") == std::string::npos;
    }
    EXPECT_TRUE(bRefused);
    ASSERT_TRUE(conn.Send(strRequest.substr(20)));
    RAW_REPLY reply = conn.Read(std::chrono::seconds(5));
    EXPECT_EQ(BodyOf(reply.strData), "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n");
    int nStatus = server.Stop();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

TEST(QuenmarkdCommandTest, MerchantCommandsAndTableCheck) {
    // The server looks at the database files before every password check, so a change made by
    // a command is seen by the next query, with no wait.
    QUENMARKD_OPTIONS options;
    options.extra = {"--db-check-ms", "0"};
    CQuenmarkdProcess server(QUENMARKD_BIN, kRates, options);
    ASSERT_TRUE(server.IsReady());
    const std::string strDB = server.dbPath();
    std::string strOut;
    EXPECT_EQ(server.RunCommand({"--help"}, &strOut), 0);
    for (const char* pszWord : {"serve", "merchant add", "check-rates", "--port-file"})
        EXPECT_NE(strOut.find(pszWord), std::string::npos) << pszWord;

    struct CASE {
        std::vector<std::string> args;
        int nExit;
    };
    const CASE cases[] = {
        {{"merchant", "add", "--db", strDB, "12345"}, 1}, // exists already
        {{"merchant", "add", "--db", strDB, "0"}, 2},
        {{"merchant", "add", "--db", strDB, "2147483648"}, 2},
        {{"merchant", "remove", "--db", strDB, "999"}, 1},
        {{"merchant", "passwd", "--db", strDB, "12345"}, 2}, // no new password given
        {{"merchant", "frobnicate", "--db", strDB}, 2},
        {{"serve", "--db", strDB}, 2},
        {{"nonsense"}, 2},
        {{"check-rates", kRates}, 0},
        {{"check-rates", server.dir() + "/missing.csv"}, 1},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(server.RunCommand(c.args), c.nExit) << c.args[0] << " " << c.args[1];
    }

    // Merchants added, changed and removed while the server runs take effect without a restart.
    ASSERT_EQ(
        server.RunCommand({"merchant", "add", "--db", strDB, "2001", "--password", "first-2001"}),
        0);
    // Without a password a random one is made and printed once; the ID's text is not one.
    ASSERT_EQ(server.RunCommand({"merchant", "add", "--db", strDB, "2002"}, &strOut), 0);
    const std::string strShown = "its password, shown only this once: ";
    ASSERT_NE(strOut.find(strShown), std::string::npos) << strOut;
    const std::string strMade = strOut.substr(strOut.find(strShown) + strShown.size(), 20);
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2001, "first-2001")).substr(0, 5), "6.25,");
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2002, strMade)).substr(0, 5), "6.25,");
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2002, "2002")), kLoginError);
    ASSERT_EQ(server.RunCommand({"merchant", "remove", "--db", strDB, "2002"}), 0);
    ASSERT_EQ(server.RunCommand({"merchant", "passwd", "--db", strDB, "2001", "--password-stdin"},
                                nullptr, "n3w pass\n"),
              0);
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2001, "first-2001")), kLoginError);
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2001, "n3w pass")).substr(0, 5), "6.25,");
    ASSERT_EQ(server.RunCommand({"merchant", "list", "--db", strDB}, &strOut), 0);
    EXPECT_EQ(strOut, "2001 transactions=0\n12345 transactions=0\n");
    ASSERT_EQ(server.RunCommand({"merchant", "remove", "--db", strDB, "2001"}), 0);
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134", 2001, "n3w pass")), kLoginError);

    std::string strBad = server.dir() + "/bad.csv";
    WriteFile(strBad, "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,"
                      "combined_rate\n02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n"
                      "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n");
    EXPECT_EQ(server.RunCommand({"check-rates", strBad}), 1);
}

// What a command writes to its standard error (and output), with its exit status.
std::pair<int, std::string> RunWithErrors(const std::vector<std::string>& args) {
    std::string strCommand = QUENMARKD_BIN;
    for (const std::string& a : args)
        strCommand += " '" + a + "'";
    strCommand += " 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
        return {-1, ""};
    std::string strOut;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pPipe)) > 0)
        strOut.append(buf, n);
    int nStatus = pclose(pPipe);
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, strOut};
}

const std::string kHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate\n";
const std::string kDatedHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
    "first_day,last_day\n";

// A folder of tables, one per state: check-rates reads it as one table, serve answers from all
// of its files, and a SIGHUP reads the folder again.
TEST(QuenmarkdFolderTest, FolderOfTablesIsOneTable) {
    namespace fs = std::filesystem;
    CQuenmarkdProcess scratch(QUENMARKD_BIN, kRates, {0, "", {}});
    ASSERT_TRUE(scratch.IsReady());
    const std::string strFolder = scratch.dir() + "/tables";
    fs::create_directory(strFolder);
    WriteFile(strFolder + "/IL.csv", kHeader + "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\n");
    WriteFile(strFolder + "/NY.csv",
              kDatedHeader + "10001,NY,New York,New York,4,0,4.5,0.375,8.875,2000-01-01,\n");
    WriteFile(strFolder + "/notes.txt", "not a table\n");
    auto [nExit, strOut] = RunWithErrors({"check-rates", strFolder});
    EXPECT_EQ(nExit, 0) << strOut;
    EXPECT_NE(strOut.find("2 ZIP codes, 2 rows, OK"), std::string::npos) << strOut;

    CQuenmarkdProcess server(QUENMARKD_BIN, strFolder, {12345, "12345", {"--time-zone", "UTC"}});
    ASSERT_TRUE(server.IsReady());
    EXPECT_EQ(Query(server, RatePath("&ZIP=60601")),
              "10.25,Sales,IL,6.25,Cook,1.75,Chicago,2.25,60601\r\n");
    EXPECT_EQ(Query(server, RatePath("&ZIP=10001")),
              "8.875,Sales,NY,4,New York,0,New York,4.875,10001\r\n");

    // A third state's file, and a broken one that keeps the old table.
    WriteFile(strFolder + "/MA.csv", kHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n");
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitForServerMessage(server, "reloaded " + strFolder + ": 3 ZIP codes"));
    EXPECT_EQ(Query(server, RatePath("&ZIP=02134")),
              "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n");
    WriteFile(strFolder + "/OR.csv", kHeader + "97001,OR,Wasco,Antelope,0,0,0,0.5,0.6\n");
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitForServerMessage(server, "keeping the old table"));
    EXPECT_NE(server.ServerErrors().find(strFolder + "/OR.csv, line 2: combined rate 0.6"),
              std::string::npos)
        << server.ServerErrors();
    EXPECT_EQ(Query(server, RatePath("&ZIP=97001")), kZIPError);
    EXPECT_EQ(Query(server, RatePath("&ZIP=60601")).substr(0, 6), "10.25,");
}

// check-rates and the loader refuse what would answer wrongly, naming the file and the line.
TEST(QuenmarkdFolderTest, CheckRatesNamesTheFileAndLineOfAFault) {
    namespace fs = std::filesystem;
    CQuenmarkdProcess scratch(QUENMARKD_BIN, kRates, {0, "", {}});
    ASSERT_TRUE(scratch.IsReady());
    struct CASE {
        std::vector<std::pair<std::string, std::string>> files; // name, text
        std::string strError;                                   // after the folder's path and "/"
    };
    const std::string kIL = "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25";
    const CASE cases[] = {
        {{{"IL.csv", kHeader + "# Cook County\n" + kIL +
                         "\n60602,IL,Cook,Chicago,6.25,1.75,1.25,"
                         "1,9.25\n"}},
         "IL.csv, line 4: combined rate 9.25 is not the sum"},
        // One ZIP code in two files whose periods overlap.
        {{{"A.csv", kDatedHeader + kIL + ",,2026-06-30\n"},
          {"B.csv", kDatedHeader + kIL + ",2026-06-01,\n"}},
         "B.csv, line 2: ZIP code 60601 from 2026-06-01 overlaps "},
        {{{"A.csv", kDatedHeader + kIL + ",2026-02-29,\n"}},
         "A.csv, line 2: first day \"2026-02-29\" is not a date"},
        {{{"A.csv", kHeader + kIL + "\n"}, {"B.csv", ""}}, "B.csv: no header line"},
        {{}, "no *.csv files in the folder"},
    };
    int nFolder = 0;
    for (const CASE& c : cases) {
        const std::string strFolder = scratch.dir() + "/t" + std::to_string(nFolder++);
        fs::create_directory(strFolder);
        for (const auto& [strName, strText] : c.files)
            WriteFile(strFolder + "/" + strName, strText);
        auto [nExit, strOut] = RunWithErrors({"check-rates", strFolder});
        EXPECT_EQ(nExit, 1) << strOut;
        EXPECT_NE(strOut.find(strFolder + (c.files.empty() ? ": " : "/") + c.strError),
                  std::string::npos)
            << strOut << " / " << c.strError;
    }
    // A file alone names itself too.
    auto [nExit, strOut] = RunWithErrors({"check-rates", scratch.dir() + "/t0/IL.csv"});
    EXPECT_EQ(nExit, 1);
    EXPECT_EQ(strOut, scratch.dir() + "/t0/IL.csv, line 4: combined rate 9.25 is not the sum of "
                                      "the state, county, city and special rates (10.25)\n");
    // A zone the system does not know is refused rather than read as UTC.
    EXPECT_EQ(scratch.RunCommand({"serve", "--rates", kRates, "--db", scratch.dbPath(),
                                  "--time-zone", "Mars/Olympus_Mons"}),
              2);
    EXPECT_EQ(scratch.RunCommand({"serve", "--rates", kRates, "--db", scratch.dbPath(),
                                  "--time-zone", "../../etc/passwd"}),
              2);
}

// The day through which a table was checked: check-rates shows it, and quenmarkd warns at start
// and on every reload about each file checked more than 90 days before today, naming it. The
// days are counted back from today in the local zone, which both commands use here.
TEST(QuenmarkdStaleTableTest, WarnsAboutFilesCheckedLongAgo) {
    namespace fs = std::filesystem;
    CQuenmarkdProcess scratch(QUENMARKD_BIN, kRates, {0, "", {}});
    ASSERT_TRUE(scratch.IsReady());
    const std::time_t now = std::time(nullptr);
    std::tm tmNow{};
    ASSERT_NE(localtime_r(&now, &tmNow), nullptr);
    const auto nToday = static_cast<int32_t>(DaysFromCivil(tmNow.tm_year + 1900,
                                                           static_cast<unsigned>(tmNow.tm_mon + 1),
                                                           static_cast<unsigned>(tmNow.tm_mday)));
    const std::string strOld = FormatIsoDay(nToday - 120);
    const std::string strFresh = FormatIsoDay(nToday);
    auto table = [](const std::string& strChecked, const std::string& strRow) {
        return (strChecked.empty() ? "" : "# checked-through: " + strChecked + "\n") + kHeader +
               strRow + "\n";
    };
    const std::string kMA = "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25";
    const std::string kIL = "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25";
    const std::string kNY = "10001,NY,New York,New York,4,0,4.5,0.375,8.875";
    const std::string kWarning = "quenmarkd: warning: rate table ";

    // check-rates, one file at a time: the day after the sizes, and the warning when it is old.
    struct CASE {
        std::string strChecked; // empty: the file has no checked-through line
        std::string strOutput;  // after the file's name
        bool bWarns;
    };
    const CASE cases[] = {
        {strOld, ": 1 ZIP code, 1 row, checked through " + strOld + ", OK\n", true},
        {FormatIsoDay(nToday - 30),
         ": 1 ZIP code, 1 row, checked through " + FormatIsoDay(nToday - 30) + ", OK\n", false},
        {"", ": 1 ZIP code, 1 row, OK\n", false},
    };
    for (const CASE& c : cases) {
        const std::string strFile = scratch.dir() + "/one.csv";
        WriteFile(strFile, table(c.strChecked, kMA));
        auto [nExit, strOut] = RunWithErrors({"check-rates", strFile});
        EXPECT_EQ(nExit, 0) << strOut;
        EXPECT_NE(strOut.find(strFile + c.strOutput), std::string::npos) << strOut;
        const std::string strWarning =
            kWarning + strFile + " was checked through " + strOld + ", 120 days ago";
        EXPECT_EQ(strOut.find(strWarning) != std::string::npos, c.bWarns) << strOut;
        if (!c.bWarns) {
            EXPECT_EQ(strOut.find("warning"), std::string::npos) << strOut;
        }
    }

    // A folder: one old file, one fresh, one without the line.
    const std::string strFolder = scratch.dir() + "/tables";
    fs::create_directory(strFolder);
    WriteFile(strFolder + "/IL.csv", table(strOld, kIL));
    WriteFile(strFolder + "/MA.csv", table(strFresh, kMA));
    WriteFile(strFolder + "/NY.csv", table("", kNY));
    auto [nExit, strOut] = RunWithErrors({"check-rates", strFolder});
    EXPECT_EQ(nExit, 0) << strOut;
    EXPECT_NE(strOut.find(strFolder + ": 3 ZIP codes, 3 rows, checked through " + strOld + " (" +
                          strFolder + "/IL.csv), " + strFresh + " (" + strFolder +
                          "/MA.csv), OK\n"),
              std::string::npos)
        << strOut;

    CQuenmarkdProcess server(QUENMARKD_BIN, strFolder);
    ASSERT_TRUE(server.IsReady());
    const std::string strStart = server.ServerErrors();
    EXPECT_NE(strStart.find(kWarning + strFolder + "/IL.csv was checked through " + strOld +
                            ", 120 days ago"),
              std::string::npos)
        << strStart;
    EXPECT_EQ(strStart.find("MA.csv was checked"), std::string::npos) << strStart;
    EXPECT_EQ(strStart.find("NY.csv was checked"), std::string::npos) << strStart;
    // The old table still serves: a warning, not a refusal.
    EXPECT_EQ(Query(server, RatePath("&ZIP=60601")).substr(0, 6), "10.25,");

    // On reload the warnings follow the files as they are now.
    WriteFile(strFolder + "/IL.csv", table(strFresh, kIL));
    WriteFile(strFolder + "/MA.csv", table(strOld, kMA));
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitForServerMessage(server, "reloaded " + strFolder));
    const std::string strReload = server.ServerErrors().substr(strStart.size());
    EXPECT_NE(strReload.find(kWarning + strFolder + "/MA.csv was checked through " + strOld),
              std::string::npos)
        << strReload;
    EXPECT_EQ(strReload.find("IL.csv was checked"), std::string::npos) << strReload;

    // A fresh table says nothing at start.
    WriteFile(strFolder + "/MA.csv", table(strFresh, kMA));
    ASSERT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.ServerErrors().find("warning", strStart.size() + strReload.size()),
              std::string::npos)
        << server.ServerErrors();
}

// A command line for the shell, each argument in single quotes.
std::string ShellCommand(const std::vector<std::string>& args) {
    std::string strCommand = QUENMARKD_BIN;
    for (const std::string& a : args) {
        strCommand += " '";
        for (char c : a)
            strCommand += c == '\'' ? std::string("'\\''") : std::string(1, c);
        strCommand += "'";
    }
    return strCommand;
}

// What a command writes to its standard error and output, with its exit status, fed strStdin
// from a file.
std::pair<int, std::string> RunWithInput(const std::string& strDir,
                                         const std::vector<std::string>& args,
                                         const std::string& strStdin) {
    const std::string strInput = strDir + "/stdin.txt";
    WriteFile(strInput, strStdin);
    FILE* pPipe = popen((ShellCommand(args) + " <" + strInput + " 2>&1").c_str(), "r");
    if (pPipe == nullptr)
        return {-1, ""};
    std::string strOut;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pPipe)) > 0;)
        strOut.append(buf, n);
    int nStatus = pclose(pPipe);
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, strOut};
}

// merchant add and passwd take only passwords the account page would take: 8 to 128 printable
// ASCII characters, given, read from standard input, made, or the ID's text when asked for by
// name. A refused password changes nothing, and makes no database.
TEST(QuenmarkdCommandTest, MerchantPasswordsFollowTheAccountPageRule) {
    ASSERT_GE(sodium_init(), 0);
    zentab::test::TempDir dir;
    const std::string strDir = dir.path().string();
    const std::string strDB = strDir + "/merchants.db";
    const std::string kRule = "quenmarkd: the password must have 8 to 128 characters";
    const std::string kID = "<the ID>";
    struct CASE {
        std::vector<std::string> options; // after "merchant VERB --db DB ID"
        std::string strStdin;
        std::string strPassword; // the merchant's password afterwards; "" when refused
        std::string strMessage;  // how the command's output starts
    };
    const CASE cases[] = {
        {{"--password", ""}, "", "", kRule},
        {{"--password", "1234567"}, "", "", kRule},
        {{"--password", "12345678"}, "", "12345678", ""},
        {{"--password", std::string(128, '~')}, "", std::string(128, '~'), ""},
        {{"--password", std::string(129, 'x')}, "", "", kRule},
        {{"--password", "tab\there!"}, "", "", kRule},
        {{"--password", "p\xC3\xA4ssword"}, "", "", kRule},
        {{"--password", "delete\x7Fme"}, "", "", kRule},
        {{"--password", " Open Sesame & 'quotes' "}, "", " Open Sesame & 'quotes' ", ""},
        {{"--password-stdin"}, "\n", "", kRule},
        {{"--password-stdin"}, "\r\n", "", kRule},
        {{"--password-stdin"}, "", "", "quenmarkd: no password on standard input"},
        {{"--password-stdin"}, "short\n", "", kRule},
        {{"--password-stdin"}, "long enough\r\nsecond line\n", "long enough", ""},
        {{"--password-is-id"}, "", kID, "quenmarkd: merchant "},
        {{"--password", "12345678", "--password-is-id"}, "", "", "quenmarkd: give one of"},
    };

    // Refused before the database is opened: none is made.
    for (const CASE& c : cases) {
        if (!c.strPassword.empty())
            continue;
        std::vector<std::string> args = {"merchant", "add", "--db", strDB, "3000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto [nExit, strOut] = RunWithInput(strDir, args, c.strStdin);
        EXPECT_EQ(nExit, 2) << strOut;
        EXPECT_EQ(strOut.rfind(c.strMessage, 0), 0u) << strOut;
        EXPECT_FALSE(std::filesystem::exists(strDB)) << strOut;
    }

    std::string strListed;
    uint32_t nMID = 3000;
    for (const CASE& c : cases) {
        for (const std::string strVerb : {"add", "passwd"}) {
            const std::string strID = std::to_string(++nMID);
            const bool bPasswd = strVerb == "passwd";
            // passwd changes a merchant that holds a password of its own.
            if (bPasswd) {
                ASSERT_EQ(RunWithInput(strDir,
                                       {"merchant", "add", "--db", strDB, strID, "--password",
                                        "the-old-one"},
                                       "")
                              .first,
                          0);
            }
            std::vector<std::string> args = {"merchant", strVerb, "--db", strDB, strID};
            args.insert(args.end(), c.options.begin(), c.options.end());
            auto [nExit, strOut] = RunWithInput(strDir, args, c.strStdin);
            const std::string strWhat = strVerb + " " + c.options.front() + " " + c.strPassword;
            EXPECT_EQ(nExit, c.strPassword.empty() ? 2 : 0) << strWhat << ": " << strOut;
            EXPECT_EQ(strOut.rfind(c.strMessage, 0), 0u) << strWhat << ": " << strOut;

            // The stored hash is that of the password expected: the new one, else the old one.
            std::string strExpected = c.strPassword == kID ? strID : c.strPassword;
            if (strExpected.empty() && bPasswd)
                strExpected = "the-old-one";
            CStore store;
            std::string strError;
            ASSERT_TRUE(store.Open(strDB, strError)) << strError;
            std::optional<std::string> optHash = store.GetMerchantHash(nMID);
            ASSERT_EQ(optHash.has_value(), !strExpected.empty()) << strWhat;
            if (optHash) {
                strListed += strID + " transactions=0\n";
                EXPECT_EQ(crypto_pwhash_str_verify(optHash->c_str(), strExpected.data(),
                                                   strExpected.size()),
                          0)
                    << strWhat;
            }
        }
    }
    EXPECT_EQ(RunWithInput(strDir, {"merchant", "list", "--db", strDB}, ""),
              std::make_pair(0, strListed));
}

// import -o never replaces what is not a regular file (run as root, it once turned /dev/full into
// a regular file); through a symbolic link it writes the file the link names and keeps the link.
TEST(QuenmarkdCommandTest, ImportWritesOnlyARegularFile) {
    namespace fs = std::filesystem;
    zentab::test::TempDir dir;
    const std::string strDir = dir.path().string();
    const std::string strFixtures = ZENTAB_SOURCE_DIR "/tests/server/fixtures/import/";
    ASSERT_EQ(mkfifo((strDir + "/fifo").c_str(), 0600), 0);
    WriteFile(strDir + "/old.csv", "the old table\n");
    fs::create_symlink(strDir + "/old.csv", strDir + "/to-old");
    fs::create_symlink(strDir + "/fifo", strDir + "/to-fifo");
    fs::create_symlink(strDir + "/nowhere/x.csv", strDir + "/to-nothing");
    struct CASE {
        std::string strTarget;
        std::string strRefusal; // after "quenmarkd: import: -o PATH"; "" when written
    };
    const CASE cases[] = {
        {"fifo", " is a FIFO, not a regular file; nothing written\n"},
        {"to-fifo", " is a FIFO, not a regular file; nothing written\n"},
        {"to-nothing", " is a symbolic link to nothing that can be written; nothing written\n"},
        {"to-old", ""},
        {"new.csv", ""},
    };
    for (const CASE& c : cases) {
        const std::string strTarget = strDir + "/" + c.strTarget;
        auto [nExit, strOut] =
            RunWithInput(strDir,
                         {"import", "zip-csv", strFixtures + "zip-csv.csv", "-o", strTarget,
                          "--zip-directory", strFixtures + "zip-directory.csv"},
                         "");
        if (c.strRefusal.empty()) {
            EXPECT_EQ(nExit, 0) << c.strTarget << ": " << strOut;
            EXPECT_NE(strOut.find("wrote " + strTarget + ": "), std::string::npos) << strOut;
            EXPECT_EQ(ReadFile(strTarget).rfind("# Imported by quenmarkd import zip-csv", 0), 0u)
                << c.strTarget;
        } else {
            EXPECT_EQ(nExit, 2) << c.strTarget << ": " << strOut;
            EXPECT_EQ(strOut, "quenmarkd: import: -o " + strTarget + c.strRefusal);
        }
    }
    EXPECT_TRUE(fs::is_fifo(strDir + "/fifo"));
    EXPECT_TRUE(fs::is_symlink(strDir + "/to-old"));
    EXPECT_TRUE(fs::is_symlink(strDir + "/to-nothing"));
    // Nothing but what the test made and the two tables: no temporary file left anywhere.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(strDir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fifo", "new.csv", "old.csv", "stdin.txt", "to-fifo",
                                               "to-nothing", "to-old"}));
}

// check-rates shows the names of files as it shows their content: a name holding ESC or BEL
// reaches the terminal escaped.
TEST(QuenmarkdFolderTest, CheckRatesEscapesFileNames) {
    zentab::test::TempDir dir;
    const std::string strFolder = (dir / "tables").string();
    std::filesystem::create_directory(strFolder);
    const std::string strRow = "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\n";
    WriteFile(strFolder + "/\x1B]0;x\x07.csv", kHeader + strRow + "60602,IL\n");
    WriteFile(dir.path().string() + "/ok\x1B[2J.csv", kHeader + strRow);
    struct CASE {
        std::string strPath;
        int nExit;
        std::string strOut;
    };
    const CASE cases[] = {
        {strFolder, 1, strFolder + "/\\x1B]0;x\\x07.csv, line 3: expected 9 fields, found 2\n"},
        {dir.path().string() + "/ok\x1B[2J.csv", 0,
         dir.path().string() + "/ok\\x1B[2J.csv: 1 ZIP code, 1 row, OK\n"},
    };
    for (const CASE& c : cases) {
        auto [nExit, strOut] = RunWithErrors({"check-rates", c.strPath});
        EXPECT_EQ(nExit, c.nExit) << strOut;
        EXPECT_EQ(strOut, c.strOut);
    }
}

} // namespace

// A usage error is the error and one line pointing at the help of the command it belongs to;
// that help is the command's own, not the whole usage.
TEST(QuenmarkdCommandTest, UsageErrorsPointAtTheCommandsHelp) {
    test::TempDir dir;
    const std::string strDB = (dir / "m.db").string();
    struct CASE {
        std::vector<std::string> args;
        std::string strError;   // the first line, after "quenmarkd: "
        std::string strCommand; // whose help the second line names; empty: the whole help
    };
    const CASE cases[] = {
        {{}, "no command", ""},
        {{"nonsense"}, "unknown command nonsense", ""},
        {{"serve", "--bogus", "1"}, "unknown option --bogus", "serve"},
        {{"serve", "--rates"}, "--rates needs a value", "serve"},
        {{"merchant"}, "merchant needs add, remove, list, passwd or key", "merchant"},
        {{"merchant", "frobnicate", "--db", strDB},
         "unknown merchant command frobnicate",
         "merchant"},
        {{"merchant", "add", "--db", strDB, "0"},
         "the ID must be a number from 1 to 2147483647",
         "merchant"},
        {{"merchant", "list"}, "merchant list needs --db or a --config that sets db", "merchant"},
        {{"merchant", "key"}, "merchant key needs add, list or remove", "merchant"},
        {{"merchant", "key", "rotate", "--db", strDB, "12345"},
         "unknown merchant key command rotate",
         "merchant"},
        {{"merchant", "key", "add", "--db", strDB}, "merchant key add needs one ID", "merchant"},
        {{"merchant", "key", "remove", "--db", strDB, "12345"},
         "merchant key remove needs an ID and a key id",
         "merchant"},
        {{"merchant", "key", "remove", "--db", strDB, "12345", "x1"},
         "the key id must be a number as merchant key list shows it",
         "merchant"},
        {{"merchant", "key", "list", "--db", strDB, "12345", "--label", "x"},
         "merchant key list takes no --label",
         "merchant"},
        {{"merchant", "key", "add", "--db", strDB, "12345", "--label", "a\tb"},
         "the label may have at most 100 characters, none of them a control character",
         "merchant"},
        {{"merchant", "key", "list", "12345"},
         "merchant key list needs --db or a --config that sets db",
         "merchant"},
        {{"check-rates"}, "check-rates needs one FILE or FOLDER", "check-rates"},
        {{"import"}, "import needs a FORMAT, files and -o TABLE", "import"},
        {{"import", "zip-csv", "in.csv", "-o", "out.csv", "--bogus", "1"},
         "unknown option --bogus",
         "import"},
    };
    for (const CASE& c : cases) {
        auto [nExit, strOut] = RunWithErrors(c.args);
        const std::string strSee =
            "see quenmarkd " + (c.strCommand.empty() ? "" : c.strCommand + " ") + "--help";
        EXPECT_EQ(nExit, 2) << strOut;
        EXPECT_EQ(strOut, "quenmarkd: " + c.strError + "\nquenmarkd: " + strSee + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(strDB)) << "a usage error made the database";

    // Each command's help names the command and leaves the others out.
    struct HELP {
        std::string strCommand;
        std::string strHas;
        std::string strLacks;
    };
    const HELP helps[] = {
        {"serve", "--port-file", "merchant add"},
        {"merchant", "merchant list (--db FILE|URI | --config FILE)", "--tls-cert"},
        {"check-rates", "check-rates FILE|FOLDER", "merchant add"},
        {"import", "import FORMAT FILE...", "merchant add"},
    };
    for (const HELP& h : helps) {
        auto [nExit, strOut] = RunWithErrors({h.strCommand, "--help"});
        EXPECT_EQ(nExit, 0) << h.strCommand;
        EXPECT_NE(strOut.find(h.strHas), std::string::npos) << h.strCommand << ":\n" << strOut;
        EXPECT_EQ(strOut.find(h.strLacks), std::string::npos) << h.strCommand << ":\n" << strOut;
    }
}

// The merchant commands read the database from the service's settings file; only add makes a
// database, the others refuse a path where there is none (a typo would leave an empty one).
TEST(QuenmarkdCommandTest, MerchantCommandsTakeTheServicesConfigAndNeverMakeADatabaseButByAdd) {
    test::TempDir dir;
    const std::string strDB = (dir / "state" / "quenmarkd.db").string();
    const std::string strOther = (dir / "other.db").string();
    const std::string strConf = (dir / "quenmarkd.conf").string();
    WriteFile(strConf, "rates = " + kRates + "\ndb = " + strDB + "\nport = 80\n");

    const std::vector<std::vector<std::string>> refused = {
        {"merchant", "list", "--config", strConf},
        {"merchant", "remove", "--config", strConf, "5"},
        {"merchant", "passwd", "--config", strConf, "5", "--password-is-id"},
        // The command line wins over the file.
        {"merchant", "list", "--config", strConf, "--db", strOther},
    };
    for (const auto& args : refused) {
        auto [nExit, strOut] = RunWithErrors(args);
        EXPECT_EQ(nExit, 1) << args[1] << ": " << strOut;
        EXPECT_NE(strOut.find("does not exist (quenmarkd merchant add makes it)"),
                  std::string::npos)
            << strOut;
    }
    EXPECT_FALSE(std::filesystem::exists(strDB));
    EXPECT_FALSE(std::filesystem::exists(strOther));

    auto [nAdd, strAdd] =
        RunWithErrors({"merchant", "add", "--config", strConf, "5", "--password-is-id"});
    ASSERT_EQ(nAdd, 0) << strAdd;
    EXPECT_TRUE(std::filesystem::exists(strDB));
    auto [nList, strList] = RunWithErrors({"merchant", "list", "--config", strConf});
    EXPECT_EQ(nList, 0);
    EXPECT_EQ(strList, "5 transactions=0\n");

    WriteFile(strConf, "db = " + strDB + "\nno-such-setting = 1\n");
    auto [nBad, strBad] = RunWithErrors({"merchant", "list", "--config", strConf});
    EXPECT_EQ(nBad, 2);
    EXPECT_EQ(strBad, "quenmarkd: " + strConf + ":2: unknown setting 'no-such-setting'\n");
}

// A database that root made (a merchant added before the service's first start) cannot be opened
// by the service's user: the message says whose the files are and what to run. Needs root, to
// make the files as one user and open them as another.
TEST(QuenmarkdCommandTest, ADatabaseOfAnotherUserSaysWhoseItIsAndWhatToRun) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string strState = (dir / "state").string();
    const std::string strDB = strState + "/quenmarkd.db";
    ASSERT_EQ(RunWithErrors({"merchant", "add", "--db", strDB, "5", "--password-is-id"}).first, 0);
    std::filesystem::permissions(strState, std::filesystem::perms(0755));

    // "merchant list" as nobody: its exit status and what it wrote.
    auto listAsNobody = [](const std::string& strPath) {
        const std::string strCommand =
            std::string("/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups ") +
            QUENMARKD_BIN + " merchant list --db '" + strPath + "' 2>&1";
        std::pair<int, std::string> result{-1, ""};
        FILE* pPipe = popen(strCommand.c_str(), "r");
        if (pPipe == nullptr)
            return result;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pPipe)) > 0;)
            result.second.append(buf, n);
        int nStatus = pclose(pPipe);
        result.first = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        return result;
    };
    auto [nStatus, strOut] = listAsNobody(strDB);
    EXPECT_EQ(nStatus, 1) << strOut;
    EXPECT_NE(strOut.find(strDB + " is owned by root:root (mode 0600), and quenmarkd runs as "
                                  "nobody, who cannot write it"),
              std::string::npos)
        << strOut;
    EXPECT_NE(strOut.find("run as root: chown nobody:nogroup '" + strDB + "' '" + strState + "'"),
              std::string::npos)
        << strOut;

    // Made by root in a folder that belongs to the service's user (its state folder before the
    // first start), the database is that user's, who can open it.
    const std::string strTheirs = (dir / "theirs").string();
    std::filesystem::create_directory(strTheirs);
    const passwd* pNobody = getpwnam("nobody");
    ASSERT_NE(pNobody, nullptr);
    ASSERT_EQ(chown(strTheirs.c_str(), pNobody->pw_uid, pNobody->pw_gid), 0);
    const std::string strTheirDB = strTheirs + "/quenmarkd.db";
    ASSERT_EQ(RunWithErrors({"merchant", "add", "--db", strTheirDB, "6", "--password-is-id"}).first,
              0);
    struct stat st {};
    ASSERT_EQ(stat(strTheirDB.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pNobody->pw_uid);
    auto [nTheirs, strTheirs2] = listAsNobody(strTheirDB);
    EXPECT_EQ(nTheirs, 0) << strTheirs2;
    EXPECT_EQ(strTheirs2, "6 transactions=0\n");
}
