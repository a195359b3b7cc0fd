// Two real quenmarkd instances on one PostgreSQL database that the test starts: transactions
// through both share one sequence of ids and one account page, whose worksheets per state add up
// to the transactions, and one browser session is served by both in turn; a password changed
// through one is refused by the other within a second, guesses at both count together, and the
// database going away and coming back loses no acknowledged transaction while lookups go on
// being answered. Then one instance killed (SIGKILL) in the middle of a burst of purchases, on
// PostgreSQL and on SQLite: no answered id is lost.

#include "tests/common/postgres_server.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"
#include "tests/server/test_browser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using CLOCK = std::chrono::steady_clock;
using zentab::test::TempDir;

constexpr uint32_t kMID = 12345;
const std::string kPassword = "first-Pass1";
const std::string kBadLogin = "ERR2147746304\r\n";
const std::string kFailed = "ERR2147746305\r\n";

class QuenmarkdPostgresTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pg.IsRunning()) << m_pg.Log();
        ASSERT_FALSE(m_pg.CreateDatabase("quenmarkd").empty());
        // A password in the URI, which the server (trusting local connections) never asks for:
        // it must not reach a log.
        m_strUri = "postgresql://postgres:s3cret-Word@127.0.0.1:" + std::to_string(m_pg.port()) +
                   "/quenmarkd";
        QUENMARKD_OPTIONS options{0, "", {"--db", m_strUri}};
        m_a = std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN,
                                                  ZENTAB_SOURCE_DIR "/data/rates.csv", options);
        ASSERT_TRUE(m_a->IsReady());
        std::string strOut;
        ASSERT_EQ(m_a->RunCommand({"merchant", "add", "--db", m_strUri, std::to_string(kMID),
                                   "--password-stdin"},
                                  &strOut, kPassword + "\n"),
                  0)
            << strOut;
        m_b = std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN,
                                                  ZENTAB_SOURCE_DIR "/data/rates.csv", options);
        ASSERT_TRUE(m_b->IsReady());
    }

    // A rate query as the calculator sends it; the body of the answer. The limit is generous: a
    // password check on a busy machine can take seconds.
    static std::string Rate(const CQuenmarkdProcess& server, const std::string& strParams,
                            const std::string& strPassword = kPassword,
                            std::chrono::milliseconds limit = 30s) {
        return BodyOf(Exchange(server.port(),
                               ClientRequest("/tc/rates.cgi?V1&MID=" + std::to_string(kMID) +
                                             "&Pwd=" + strPassword + strParams),
                               limit)
                          .strData);
    }
    // The id of a recorded purchase, 0 when the answer is no transaction.
    static int64_t Record(const CQuenmarkdProcess& server, std::chrono::milliseconds limit = 30s) {
        std::string strBody = Rate(server, "&ZIP=02134&Amt=1.00", kPassword, limit);
        return strBody.rfind("TID=", 0) == 0 ? std::atoll(strBody.c_str() + 4) : 0;
    }

    CPostgresServer m_pg;
    std::string m_strUri;
    std::unique_ptr<CQuenmarkdProcess> m_a, m_b;
};

TEST_F(QuenmarkdPostgresTest, TransactionsThroughBothShareTheIdsAndTheAccountPage) {
    std::vector<int64_t> ids;
    for (int i = 0; i < 8; ++i) {
        ids.push_back(Record(i % 2 == 0 ? *m_a : *m_b));
        ASSERT_GT(ids.back(), 0) << i;
        if (i > 0) {
            EXPECT_GT(ids[i], ids[i - 1]) << "ids grow over both instances";
        }
    }
    for (CQuenmarkdProcess* pServer : {m_a.get(), m_b.get()}) {
        CBrowser browser(pServer->port());
        ASSERT_TRUE(browser.LogIn(kPassword, kMID));
        RESPONSE csv = browser.Get("/account/export.csv?from=" + TodayUtc() + "&to=" + TodayUtc());
        ASSERT_EQ(csv.nStatus, 200);
        std::set<int64_t> listed;
        std::istringstream lines(csv.strBody);
        std::string strLine;
        std::getline(lines, strLine); // the header
        while (std::getline(lines, strLine))
            listed.insert(std::atoll(strLine.c_str()));
        EXPECT_EQ(listed, std::set<int64_t>(ids.begin(), ids.end())) << pServer->port();
    }
    std::string strOut;
    ASSERT_EQ(m_a->RunCommand({"merchant", "list", "--db", m_strUri}, &strOut), 0);
    EXPECT_EQ(strOut, "12345 transactions=8\n");
}

// Purchases in three states through both instances: each state's worksheet adds up, to the
// cent, to the sums of the state's rows in the CSV file.
TEST_F(QuenmarkdPostgresTest, EachStatesWorksheetIsTheSumOfItsTransactions) {
    const char* const purchases[] = {"&ZIP=02134&Amt=1234.56", "&ZIP=10001&Amt=19.99",
                                     "&ZIP=60601&Amt=250.00",  "&ZIP=60602&Amt=3.33",
                                     "&ZIP=10001&Amt=0.07",    "&ZIP=02134&Amt=0.99"};
    for (size_t i = 0; i < std::size(purchases); ++i)
        ASSERT_EQ(Rate(i % 2 == 0 ? *m_a : *m_b, purchases[i]).rfind("TID=", 0), 0u) << i;
    CBrowser browser(m_b->port());
    ASSERT_TRUE(browser.LogIn(kPassword, kMID));
    const std::string strPeriod = "from=" + TodayUtc() + "&to=" + TodayUtc();
    RESPONSE csv = browser.Get("/account/export.csv?" + strPeriod);
    ASSERT_EQ(csv.nStatus, 200);
    auto split = [](const std::string& strLine) {
        std::vector<std::string> fields;
        std::stringstream in(strLine);
        for (std::string strField; std::getline(in, strField, ',');)
            fields.push_back(strField);
        fields.resize(17);
        return fields;
    };
    auto cents = [](const std::string& text) {
        return static_cast<int64_t>(std::llround(std::stod(text) * 100));
    };
    // Per state: the gross sales and the tax of its rows.
    std::map<std::string, std::pair<int64_t, int64_t>> fromCsv;
    std::istringstream lines(csv.strBody);
    std::string strLine;
    std::getline(lines, strLine);
    while (std::getline(lines, strLine)) {
        const std::vector<std::string> f = split(strLine.substr(0, strLine.size() - 1));
        fromCsv[f[10]].first += cents(f[4]);
        fromCsv[f[10]].second += cents(f[9]);
    }
    ASSERT_EQ(fromCsv.size(), 3u);
    for (const auto& [strState, sums] : fromCsv) {
        RESPONSE sheet = browser.Get("/account/worksheet.csv?state=" + strState + "&" + strPeriod);
        ASSERT_EQ(sheet.nStatus, 200) << strState;
        std::istringstream sheetLines(sheet.strBody);
        std::getline(sheetLines, strLine);
        EXPECT_EQ(strLine, "code,name,kind,gross_sales,tax,precision\r");
        int64_t nTax = 0, nStateGross = -1;
        while (std::getline(sheetLines, strLine)) {
            const std::vector<std::string> f = split(strLine.substr(0, strLine.size() - 1));
            nTax += cents(f[4]);
            if (f[2] == "state")
                nStateGross = cents(f[3]);
        }
        EXPECT_EQ(nTax, sums.second) << strState;
        EXPECT_EQ(nStateGross, sums.first) << strState;
    }
}

// As a plain round-robin balancer sends them: every request of the browser goes to the other
// instance than the one before, from the login form to the logout.
TEST_F(QuenmarkdPostgresTest, OneBrowserSessionIsServedByBothInstancesInTurn) {
    const int64_t nTID = Record(*m_b);
    ASSERT_GT(nTID, 0);
    CBrowser browser(m_a->port());
    int nRequest = 0;
    auto next = [&]() -> CBrowser& {
        browser.SetPort((nRequest++ % 2 == 0 ? m_a : m_b)->port());
        return browser;
    };
    RESPONSE form = next().Get("/m.cgi?MID=12345&Login"); // a
    ASSERT_EQ(form.nStatus, 200);
    RESPONSE login = next().Post("/m.cgi", "MID=12345&Pwd=" + kPassword + // b
                                               "&csrf=" + CBrowser::TokenIn(form.strBody));
    ASSERT_EQ(login.nStatus, 303) << login.strBody;
    ASSERT_EQ(login.Header("location"), "/account");
    const std::string strSession = browser.Session();
    ASSERT_FALSE(strSession.empty());

    RESPONSE page = next().Get("/account"); // a
    ASSERT_EQ(page.nStatus, 200);
    EXPECT_NE(page.strBody.find(std::to_string(nTID)), std::string::npos)
        << "the transaction recorded through the other instance";
    const std::string strToken = CBrowser::TokenIn(page.strBody);
    ASSERT_EQ(strToken.size(), 64u);
    const std::string strNew = "second-Pass2";
    const std::string strChange = "&old=" + kPassword + "&new=" + strNew + "&new2=" + strNew;
    // A form without this session's token is refused; the one from the page is taken.
    RESPONSE forged = next().Post("/account/password", "csrf=" + std::string(64, 'a') + strChange);
    EXPECT_EQ(forged.nStatus, 403);                                                      // b
    RESPONSE changed = next().Post("/account/password", "csrf=" + strToken + strChange); // a
    EXPECT_EQ(changed.Header("location"), "/account?pw=changed#password");
    // The session goes on with the new password at the instance that did not change it.
    page = next().Get("/account?pw=changed"); // b
    ASSERT_EQ(page.nStatus, 200);
    EXPECT_EQ(CBrowser::TokenIn(page.strBody), strToken);

    RESPONSE logout = next().Post("/account/logout", "csrf=" + strToken); // a
    EXPECT_EQ(logout.nStatus, 303);
    EXPECT_EQ(logout.Header("location"), "/m.cgi?MID=12345&Login&LoggedOut");
    // Ended for both, even for a browser that kept the cookie.
    for (CQuenmarkdProcess* pServer : {m_b.get(), m_a.get()}) {
        browser.SetCookie("zt_session", strSession);
        browser.SetPort(pServer->port());
        EXPECT_EQ(browser.Get("/account").nStatus, 401) << pServer->port();
    }
    // The database keeps no session id: one read from it would open the account.
    bool bOk = false;
    std::string strRows = m_pg.Psql("quenmarkd", "SELECT key, token FROM sessions", &bOk);
    ASSERT_TRUE(bOk);
    EXPECT_EQ(strRows.find(strSession), std::string::npos);
}

TEST_F(QuenmarkdPostgresTest, APasswordChangedThroughOneIsRefusedByTheOtherWithinASecond) {
    // The other instance has checked the old password and remembers it, and has a page open.
    ASSERT_EQ(Rate(*m_b, "&ZIP=02134").substr(0, 5), "6.25,");
    CBrowser other(m_b->port());
    ASSERT_TRUE(other.LogIn(kPassword, kMID));
    CBrowser browser(m_a->port());
    ASSERT_TRUE(browser.LogIn(kPassword, kMID));
    const std::string strNew = "second-Pass2";
    RESPONSE r = browser.Post("/account/password", "csrf=" + browser.Token() + "&old=" + kPassword +
                                                       "&new=" + strNew + "&new2=" + strNew);
    ASSERT_EQ(r.Header("location"), "/account?pw=changed#password");
    // The first query that the other instance refuses must have been sent within a second of
    // the change (the refusal itself waits for a slow check, which a busy machine delays).
    auto refusedAfter = [&](CLOCK::time_point tChange, const std::string& strPassword) {
        while (CLOCK::now() - tChange < 5s) {
            auto tSent = CLOCK::now();
            if (Rate(*m_b, "&ZIP=02134", strPassword) == kBadLogin)
                return tSent - tChange;
            std::this_thread::sleep_for(10ms);
        }
        return CLOCK::duration::max();
    };
    EXPECT_LT(refusedAfter(CLOCK::now(), kPassword), 1s)
        << "the old password still worked after a second";
    EXPECT_EQ(other.Get("/account").nStatus, 401) << "the other instance's login ended";
    EXPECT_EQ(browser.Get("/account").nStatus, 200) << "the changing login goes on";
    EXPECT_EQ(Rate(*m_b, "&ZIP=02134", strNew).substr(0, 5), "6.25,");

    // A removed merchant too.
    ASSERT_EQ(m_a->RunCommand({"merchant", "remove", "--db", m_strUri, std::to_string(kMID)}), 0);
    EXPECT_LT(refusedAfter(CLOCK::now(), strNew), 1s);
}

TEST_F(QuenmarkdPostgresTest, GuessesAtBothInstancesCountTogether) {
    // Five failures are free for one address and ID; eight, four at each instance, lock the
    // address out of that ID on both (for four seconds), also for the right password.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(Rate(i % 2 == 0 ? *m_a : *m_b, "&ZIP=02134", "guess" + std::to_string(i)),
                  kBadLogin);
    EXPECT_EQ(Rate(*m_a, "&ZIP=02134"), kBadLogin);
    EXPECT_EQ(Rate(*m_b, "&ZIP=02134"), kBadLogin);
    // Another address is not locked out.
    EXPECT_EQ(
        BodyOf(Exchange(m_b->port(),
                        ClientRequest("/tc/rates.cgi?V1&MID=12345&Pwd=" + kPassword + "&ZIP=02134"),
                        10s, "127.0.0.2")
                   .strData)
            .substr(0, 5),
        "6.25,");
}

TEST_F(QuenmarkdPostgresTest, TheDatabaseGoingAwayLosesNoAcknowledgedTransaction) {
    for (CQuenmarkdProcess* pServer : {m_a.get(), m_b.get()})
        ASSERT_EQ(Rate(*pServer, "&ZIP=02134").substr(0, 5), "6.25,");
    // A merchant that neither instance has seen yet.
    ASSERT_EQ(
        m_a->RunCommand({"merchant", "add", "--db", m_strUri, "777", "--password", "seven-Pass7"}),
        0);
    // Purchases go on through both instances all along.
    std::mutex lock;
    std::vector<int64_t> acknowledged;
    size_t nAcknowledgedBy[2] = {0, 0};
    std::atomic<int> nRefused{0};
    std::atomic<bool> bStop{false};
    std::thread buyer([&] {
        for (int i = 0; !bStop; ++i) {
            int64_t nTID = Record(i % 2 == 0 ? *m_a : *m_b);
            if (nTID > 0) {
                std::lock_guard guard(lock);
                acknowledged.push_back(nTID);
                ++nAcknowledgedBy[i % 2];
            } else {
                ++nRefused;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    // Waits until each instance has acknowledged more than it had.
    auto waitForMore = [&](size_t nA, size_t nB) {
        auto more = [&] {
            std::lock_guard guard(lock);
            return nAcknowledgedBy[0] > nA && nAcknowledgedBy[1] > nB;
        };
        for (auto tEnd = CLOCK::now() + 20s; !more() && CLOCK::now() < tEnd;)
            std::this_thread::sleep_for(20ms);
        return more();
    };
    EXPECT_TRUE(waitForMore(2, 2));

    ASSERT_TRUE(m_pg.Stop());
    for (CQuenmarkdProcess* pServer : {m_a.get(), m_b.get()}) {
        for (int i = 0; i < 3; ++i) {
            // Lookups are answered from the table and the remembered password; purchases are
            // refused, and at once, well before the calculator's time-out of 10 s.
            EXPECT_EQ(Rate(*pServer, "&ZIP=10001", kPassword, 5s).substr(0, 6), "8.875,");
            EXPECT_EQ(Rate(*pServer, "&ZIP=10001&Amt=5", kPassword, 5s), kFailed);
        }
        // The unseen merchant's password cannot be checked: an error, not "wrong password".
        EXPECT_EQ(
            BodyOf(Exchange(pServer->port(),
                            ClientRequest("/tc/rates.cgi?V1&MID=777&Pwd=seven-Pass7&ZIP=10001"), 5s)
                       .strData),
            kFailed);
    }
    size_t nA = 0, nB = 0;
    {
        std::lock_guard guard(lock);
        nA = nAcknowledgedBy[0];
        nB = nAcknowledgedBy[1];
    }
    ASSERT_TRUE(m_pg.Start()) << m_pg.Log();
    EXPECT_TRUE(waitForMore(nA + 1, nB + 1)) << "both instances reconnect by themselves";
    bStop = true;
    buyer.join();
    EXPECT_GT(nRefused.load(), 0);

    bool bOk = false;
    std::string strTIDs = m_pg.Psql("quenmarkd", "SELECT tid FROM transactions ORDER BY tid", &bOk);
    ASSERT_TRUE(bOk);
    std::set<int64_t> stored;
    std::istringstream lines(strTIDs);
    for (std::string strLine; std::getline(lines, strLine);)
        stored.insert(std::atoll(strLine.c_str()));
    std::lock_guard guard(lock);
    for (int64_t nTID : acknowledged)
        EXPECT_EQ(stored.count(nTID), 1u) << "acknowledged " << nTID << " but not stored";

    for (CQuenmarkdProcess* pServer : {m_a.get(), m_b.get()}) {
        std::string strLog = pServer->ServerErrors();
        EXPECT_NE(strLog.find("database connection (writes) lost"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("database connection (writes) regained"), std::string::npos)
            << strLog;
        EXPECT_NE(strLog.find("password=*** "), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("host=127.0.0.1"), std::string::npos) << strLog;
        EXPECT_EQ(strLog.find("s3cret"), std::string::npos) << strLog;
    }
}

enum class ENGINE { sqlite, postgres };

// Purchases from several clients at once, the instance killed (SIGKILL) in the middle: every id
// it answered is in the database afterwards. An id is answered only after its commit, which is
// on disk before it returns (PostgreSQL's WAL flush, SQLite's synchronous=FULL); what a kill
// cannot show is the flush itself, which only a power failure tests.
class KillDuringBurstTest : public ::testing::TestWithParam<ENGINE> {};

std::string EngineName(const ::testing::TestParamInfo<ENGINE>& param) {
    return param.param == ENGINE::sqlite ? "SQLite" : "PostgreSQL";
}

TEST_P(KillDuringBurstTest, NoAnsweredTransactionIsLost) {
    std::unique_ptr<CPostgresServer> pg;
    QUENMARKD_OPTIONS options; // SQLite: the fixture's file, merchant 12345 with its ID as password
    std::string strUri;
    if (GetParam() == ENGINE::postgres) {
        pg = std::make_unique<CPostgresServer>();
        ASSERT_TRUE(pg->IsRunning()) << pg->Log();
        strUri = pg->CreateDatabase("burst");
        ASSERT_FALSE(strUri.empty());
        options = {0, "", {"--db", strUri}};
    }
    CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv", options);
    ASSERT_TRUE(server.IsReady()) << server.ServerErrors();
    if (GetParam() == ENGINE::postgres) {
        ASSERT_EQ(
            server.RunCommand({"merchant", "add", "--db", strUri, "12345", "--password-is-id"}), 0);
    }
    const uint16_t nPort = server.port();
    std::mutex lock;
    std::condition_variable more;
    std::vector<int64_t> answered;
    std::atomic<bool> bStop{false};
    std::vector<std::thread> buyers;
    for (int i = 0; i < 6; ++i) {
        buyers.emplace_back([&] {
            while (!bStop) {
                std::string strBody =
                    BodyOf(Exchange(nPort,
                                    ClientRequest(
                                        "/tc/rates.cgi?V1&MID=12345&Pwd=12345&ZIP=02134&Amt=1.00"),
                                    30s)
                               .strData);
                if (strBody.rfind("TID=", 0) == 0) {
                    std::lock_guard guard(lock);
                    answered.push_back(std::atoll(strBody.c_str() + 4));
                    more.notify_all();
                }
            }
        });
    }
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(more.wait_for(guard, 120s, [&] { return answered.size() >= 300; }))
            << answered.size() << " answered";
    }
    EXPECT_TRUE(server.Signal(SIGKILL));
    bStop = true;
    for (std::thread& buyer : buyers)
        buyer.join();
    server.Stop();

    std::set<int64_t> stored;
    if (GetParam() == ENGINE::postgres) {
        bool bOk = false;
        std::istringstream lines(pg->Psql("burst", "SELECT tid FROM transactions", &bOk));
        ASSERT_TRUE(bOk);
        for (std::string strLine; std::getline(lines, strLine);)
            stored.insert(std::atoll(strLine.c_str()));
    } else {
        // Opening the file recovers it from its log, as the next start of the server would.
        sqlite3* pDB = nullptr;
        ASSERT_EQ(sqlite3_open(server.dbPath().c_str(), &pDB), SQLITE_OK);
        sqlite3_stmt* pStmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(pDB, "SELECT tid FROM transactions", -1, &pStmt, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(pStmt) == SQLITE_ROW)
            stored.insert(sqlite3_column_int64(pStmt, 0));
        sqlite3_finalize(pStmt);
        sqlite3_close(pDB);
    }
    std::lock_guard guard(lock);
    ASSERT_FALSE(answered.empty());
    size_t nLost = 0;
    for (int64_t nTID : answered)
        nLost += stored.count(nTID) == 0 ? 1 : 0;
    EXPECT_EQ(nLost, 0u) << "of " << answered.size() << " answered, " << stored.size() << " stored";
}

INSTANTIATE_TEST_SUITE_P(Engines, KillDuringBurstTest,
                         ::testing::Values(ENGINE::sqlite, ENGINE::postgres), EngineName);

// The password given in --db is blanked in the process's arguments, which every user of the
// machine may read, while the instance goes on serving with it.
TEST_F(QuenmarkdPostgresTest, APasswordInTheArgumentsIsBlankedWhileItServes) {
    for (CQuenmarkdProcess* pServer : {m_a.get(), m_b.get()}) {
        ASSERT_EQ(Rate(*pServer, "&ZIP=02134").substr(0, 5), "6.25,");
        std::ifstream cmdline("/proc/" + std::to_string(pServer->pid()) + "/cmdline",
                              std::ios::binary);
        std::string strArgs((std::istreambuf_iterator<char>(cmdline)),
                            std::istreambuf_iterator<char>());
        ASSERT_NE(strArgs.find("--db"), std::string::npos) << "the arguments were read";
        EXPECT_NE(strArgs.find("127.0.0.1:" + std::to_string(m_pg.port())), std::string::npos)
            << "the rest of the URI stays, for whoever looks at the process list";
        EXPECT_EQ(strArgs.find("s3cret-Word"), std::string::npos);
        // Rate queries that need the database go on: a transaction is recorded.
        EXPECT_EQ(Rate(*pServer, "&ZIP=02134&Amt=1.00").rfind("TID=", 0), 0u);
    }
}

// A role that must give its password (scram-sha-256): quenmarkd reaches it with the password
// from --db-password-file, a password that holds what a URI would need to encode.
TEST_F(QuenmarkdPostgresTest, ThePasswordComesFromAFile) {
    const std::string strPassword = "p@ss w/rd?%&=#'x";
    bool bOk = false;
    m_pg.Psql("quenmarkd", "CREATE ROLE zentab_pw LOGIN SUPERUSER PASSWORD 'p@ss w/rd?%&=#''x'",
              &bOk);
    ASSERT_TRUE(bOk);
    {
        // Ahead of the fixture's "trust" lines, so that it applies to this role.
        std::string strHba = m_pg.dir() + "/data/pg_hba.conf";
        std::ifstream in(strHba);
        std::string strOld((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::ofstream(strHba, std::ios::trunc) << "host all zentab_pw 127.0.0.1/32 scram-sha-256\n"
                                               << strOld;
    }
    m_pg.Psql("postgres", "SELECT pg_reload_conf()", &bOk);
    ASSERT_TRUE(bOk);
    const std::string strUri =
        "postgresql://zentab_pw@127.0.0.1:" + std::to_string(m_pg.port()) + "/quenmarkd";
    // The server reads the new rules on the signal: wait until the role must give a password.
    bool bRefused = false;
    for (auto tEnd = CLOCK::now() + 60s; !bRefused && CLOCK::now() < tEnd;) {
        bRefused = m_a->RunCommand({"merchant", "list", "--db", strUri}) != 0;
        if (!bRefused)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(bRefused) << "without a password the role is refused";

    TempDir dir;
    auto writeFile = [&](const char* pszName, const std::string& strText) {
        std::string strPath = (dir / pszName).string();
        std::ofstream(strPath) << strText;
        chmod(strPath.c_str(), 0600);
        return strPath;
    };
    std::string strGood = writeFile("good", strPassword + "\n");
    std::string strBad = writeFile("bad", "not-the-Password1\n");
    // The URI, and libpq's keyword=value form of the same.
    const std::string strKeywords =
        "host=127.0.0.1 port=" + std::to_string(m_pg.port()) + " dbname=quenmarkd user=zentab_pw";
    for (const std::string& strDB : {strUri, strKeywords}) {
        std::string strOut;
        EXPECT_EQ(m_a->RunCommand(
                      {"merchant", "list", "--db", strDB, "--db-password-file", strGood}, &strOut),
                  0)
            << strDB;
        EXPECT_EQ(strOut, "12345 transactions=0\n");
    }
    EXPECT_NE(m_a->RunCommand({"merchant", "list", "--db", strUri, "--db-password-file", strBad}),
              0);

    // The same from the settings file of serve, which names the password file.
    std::string strConfig = writeFile("quenmarkd.conf", "db-password-file = " + strGood + "\n");
    CQuenmarkdProcess server(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv",
                             {0, "", {"--db", strUri, "--config", strConfig}});
    ASSERT_TRUE(server.IsReady()) << server.ServerErrors();
    EXPECT_EQ(Rate(server, "&ZIP=02134&Amt=1.00").rfind("TID=", 0), 0u);
    EXPECT_EQ(server.ServerErrors().find(strPassword), std::string::npos);
}

} // namespace
