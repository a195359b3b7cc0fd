// Calculator keys through the real quenmarkd, on SQLite and on a PostgreSQL server that the test
// starts: "merchant key add|list|remove" (the key shown once, only its hash stored), a key that
// answers rate queries as the password does but never opens the account page, the account page
// listing the keys by label and revoking one (at once, also at a second instance on the same
// database), --no-password-as-key, and keys that outlive a change of password.

#include "tests/common/postgres_server.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/server/http_client.h"
#include "tests/server/test_browser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMID = 12345;
const std::string kPassword = "first-Pass1";
const std::string kBadLogin = "ERR2147746304\r\n";
// What "merchant key add" prints, and the key in it.
const std::regex kAdded("merchant 12345 key ([0-9]+) added; the key, shown only this once: "
                        "(k[0-9]+-[2-9a-hjkmnp-z]{6}-[2-9a-hjkmnp-z]{6}-[2-9a-hjkmnp-z]{6}-"
                        "[2-9a-hjkmnp-z]{6})\n");

enum class ENGINE { sqlite, postgres };

std::string EngineName(const ::testing::TestParamInfo<ENGINE>& info) {
    return info.param == ENGINE::sqlite ? "SQLite" : "PostgreSQL";
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until check is true, within a generous limit (a loaded machine checks slowly).
bool WaitFor(const std::function<bool()>& check, std::chrono::seconds limit = 30s) {
    auto tEnd = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class MerchantKeysTest : public ::testing::TestWithParam<ENGINE> {
protected:
    void SetUp() override {
        if (GetParam() == ENGINE::postgres) {
            m_pg = std::make_unique<CPostgresServer>();
            ASSERT_TRUE(m_pg->IsRunning()) << m_pg->Log();
            m_strDB = m_pg->CreateDatabase("quenmarkd");
            ASSERT_FALSE(m_strDB.empty());
            m_server = Start({});
            ASSERT_TRUE(m_server->IsReady());
            std::string strOut;
            ASSERT_EQ(Command({"merchant", "add", "--db", m_strDB, std::to_string(kMID),
                               "--password-stdin"},
                              &strOut, kPassword + "\n"),
                      0)
                << strOut;
        } else {
            m_server = std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN,
                                                           ZENTAB_SOURCE_DIR "/data/rates.csv",
                                                           QUENMARKD_OPTIONS{kMID, kPassword, {}});
            ASSERT_TRUE(m_server->IsReady());
            m_strDB = m_server->dbPath();
        }
    }

    // Another instance on the same database.
    std::unique_ptr<CQuenmarkdProcess> Start(std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--db", m_strDB});
        return std::make_unique<CQuenmarkdProcess>(
            QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv", QUENMARKD_OPTIONS{0, "", extra});
    }
    int Command(const std::vector<std::string>& args, std::string* pOut = nullptr,
                const std::string& strStdin = "") {
        return m_server->RunCommand(args, pOut, strStdin);
    }
    // A new key of the merchant, as "merchant key add" prints it.
    std::string AddKey(const std::string& strLabel, int64_t* pnID = nullptr) {
        std::string strOut;
        std::vector<std::string> args = {"merchant", "key",   "add",
                                         "--db",     m_strDB, std::to_string(kMID)};
        if (!strLabel.empty())
            args.insert(args.end(), {"--label", strLabel});
        EXPECT_EQ(Command(args, &strOut), 0) << strOut;
        std::smatch match;
        if (!std::regex_match(strOut, match, kAdded)) {
            ADD_FAILURE() << strOut;
            return "";
        }
        if (pnID != nullptr)
            *pnID = std::stoll(match[1]);
        return match[2];
    }
    std::string ListKeys() {
        std::string strOut;
        EXPECT_EQ(
            Command({"merchant", "key", "list", "--db", m_strDB, std::to_string(kMID)}, &strOut),
            0);
        return strOut;
    }
    // A rate query as the calculator sends it; the body of the answer.
    static std::string Rate(const CQuenmarkdProcess& server, const std::string& strPwd,
                            const std::string& strParams = "&ZIP=02134", uint32_t nMID = kMID) {
        return BodyOf(Exchange(server.port(),
                               ClientRequest("/tc/rates.cgi?V1&MID=" + std::to_string(nMID) +
                                             "&Pwd=" + strPwd + strParams),
                               30s)
                          .strData);
    }
    // Everything the database holds of the merchants' credentials, as text.
    std::string StoredCredentials() {
        if (GetParam() == ENGINE::postgres)
            return m_pg->Psql("quenmarkd", "SELECT * FROM merchant_keys; SELECT * FROM merchants");
        return ReadFile(m_strDB) + ReadFile(m_strDB + "-wal");
    }

    std::unique_ptr<CPostgresServer> m_pg;
    std::string m_strDB;
    std::unique_ptr<CQuenmarkdProcess> m_server;
};

TEST_P(MerchantKeysTest, AddListAndRemoveThroughTheCommandLine) {
    int64_t nFront = 0, nBack = 0;
    const std::string strFront = AddKey("Front till", &nFront);
    const std::string strBack = AddKey("", &nBack);
    ASSERT_FALSE(strFront.empty());
    ASSERT_FALSE(strBack.empty());
    EXPECT_NE(strFront, strBack);
    EXPECT_EQ(strFront.rfind("k" + std::to_string(nFront) + "-", 0), 0u) << strFront;
    EXPECT_GT(nBack, nFront);

    const std::string strList = ListKeys();
    const std::regex line("([0-9]+) created=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z "
                          "last-used=never label=(.*)");
    std::istringstream lines(strList);
    std::vector<std::pair<int64_t, std::string>> listed;
    for (std::string strLine; std::getline(lines, strLine);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(strLine, match, line)) << strLine;
        listed.emplace_back(std::stoll(match[1]), match[2]);
    }
    EXPECT_EQ(listed,
              (std::vector<std::pair<int64_t, std::string>>{{nFront, "Front till"}, {nBack, ""}}));
    // Only hashes are stored: neither key, nor its secret, is anywhere in the database.
    const std::string strStored = StoredCredentials();
    EXPECT_NE(strStored.find("$argon2id$"), std::string::npos);
    for (const std::string& strKey : {strFront, strBack}) {
        EXPECT_EQ(strStored.find(strKey.substr(strKey.find('-') + 1)), std::string::npos) << strKey;
        EXPECT_EQ(strList.find(strKey.substr(strKey.find('-') + 1)), std::string::npos);
    }

    std::string strOut;
    EXPECT_EQ(Command({"merchant", "key", "remove", "--db", m_strDB, std::to_string(kMID),
                       std::to_string(nFront)},
                      &strOut),
              0);
    EXPECT_EQ(strOut, "merchant 12345 key " + std::to_string(nFront) + " removed\n");
    EXPECT_EQ(ListKeys().find("Front till"), std::string::npos);
    EXPECT_EQ(Rate(*m_server, strFront), kBadLogin);
    // Removed already, another merchant's, or for no merchant: refused, nothing changed.
    EXPECT_EQ(Command({"merchant", "key", "remove", "--db", m_strDB, std::to_string(kMID),
                       std::to_string(nFront)}),
              1);
    EXPECT_EQ(Command({"merchant", "key", "remove", "--db", m_strDB, "777", std::to_string(nBack)}),
              1);
    EXPECT_EQ(Command({"merchant", "key", "add", "--db", m_strDB, "777"}, &strOut), 1);
    EXPECT_EQ(strOut, "") << "no key shown for a merchant that does not exist";
    EXPECT_NE(Rate(*m_server, strBack).find(",02134"), std::string::npos);

    // The service's settings file names the database, as for the other merchant commands.
    const std::string strConfig = m_server->dir() + "/keys.conf";
    std::ofstream(strConfig) << "db = " << m_strDB << "\n";
    ASSERT_EQ(
        Command({"merchant", "key", "list", "--config", strConfig, std::to_string(kMID)}, &strOut),
        0);
    EXPECT_NE(strOut.find(std::to_string(nBack) + " created="), std::string::npos) << strOut;
}

TEST_P(MerchantKeysTest, AKeyAnswersQueriesAsThePasswordButNeverOpensThePage) {
    const std::string strKey = AddKey("Till 1");
    ASSERT_FALSE(strKey.empty());
    // The same answers as the password, for a ZIP code, a place and an unknown ZIP code.
    for (const char* pszParams : {"&ZIP=02134", "&CCI=Boston&CCO=Suffolk&CST=MA", "&ZIP=00000"}) {
        EXPECT_EQ(Rate(*m_server, strKey, pszParams), Rate(*m_server, kPassword, pszParams))
            << pszParams;
    }
    EXPECT_NE(Rate(*m_server, strKey).find(",02134"), std::string::npos);
    // A purchase with the key is recorded for the merchant, as one with the password.
    EXPECT_EQ(Rate(*m_server, strKey, "&ZIP=02134&Amt=10.00").rfind("TID=", 0), 0u);
    EXPECT_EQ(Rate(*m_server, kPassword, "&ZIP=02134&Amt=10.00").rfind("TID=", 0), 0u);
    std::string strOut;
    ASSERT_EQ(Command({"merchant", "list", "--db", m_strDB}, &strOut), 0);
    EXPECT_EQ(strOut, "12345 transactions=2\n");
    // Its use is recorded (after the answer, so wait for it).
    EXPECT_TRUE(WaitFor([&] { return ListKeys().find("last-used=never") == std::string::npos; }))
        << ListKeys();
    // The key of this merchant is no key of another.
    EXPECT_EQ(Rate(*m_server, strKey, "&ZIP=02134", 777), kBadLogin);

    CBrowser browser(m_server->port());
    EXPECT_FALSE(browser.LogIn(strKey, kMID)) << "a key opens no account page";
    EXPECT_TRUE(browser.LogIn(kPassword, kMID));
}

TEST_P(MerchantKeysTest, TheAccountPageListsTheKeysAndRevokesOne) {
    int64_t nFront = 0;
    const std::string strFront = AddKey("<b>Front</b> & Co", &nFront);
    const std::string strBack = AddKey("Back office");
    ASSERT_FALSE(strFront.empty());
    // A second instance on the same database that has seen the key work already.
    std::unique_ptr<CQuenmarkdProcess> other = Start({});
    ASSERT_TRUE(other->IsReady());
    ASSERT_NE(Rate(*other, strFront).find(",02134"), std::string::npos);

    CBrowser browser(m_server->port());
    ASSERT_TRUE(browser.LogIn(kPassword, kMID));
    RESPONSE page = browser.Get("/account");
    ASSERT_EQ(page.nStatus, 200);
    EXPECT_NE(page.strBody.find("&lt;b&gt;Front&lt;/b&gt; &amp; Co"), std::string::npos);
    EXPECT_EQ(page.strBody.find("<b>Front"), std::string::npos) << "the label is escaped";
    EXPECT_NE(page.strBody.find("Back office"), std::string::npos);
    EXPECT_EQ(page.strBody.find(strFront.substr(strFront.find('-') + 1)), std::string::npos)
        << "the page never shows a key's secret";

    const std::string strForm = "id=" + std::to_string(nFront);
    // Without this session's token nothing is revoked.
    EXPECT_EQ(browser.Post("/account/keys/revoke", strForm).nStatus, 403);
    EXPECT_EQ(browser.Post("/account/keys/revoke", strForm + "&csrf=forged").nStatus, 403);
    EXPECT_NE(Rate(*m_server, strFront).find(",02134"), std::string::npos);

    RESPONSE revoked =
        browser.Post("/account/keys/revoke", strForm + "&csrf=" + CBrowser::TokenIn(page.strBody));
    EXPECT_EQ(revoked.nStatus, 303);
    EXPECT_EQ(revoked.Header("location"), "/account?key=revoked#keys");
    // Refused at once here, and at the other instance as soon as it hears of it.
    EXPECT_EQ(Rate(*m_server, strFront), kBadLogin);
    EXPECT_TRUE(WaitFor([&] { return Rate(*other, strFront) == kBadLogin; }));
    EXPECT_NE(Rate(*m_server, strBack).find(",02134"), std::string::npos);
    EXPECT_NE(Rate(*other, strBack).find(",02134"), std::string::npos);

    page = browser.Get("/account?key=revoked");
    EXPECT_NE(page.strBody.find("The key has been revoked"), std::string::npos);
    EXPECT_EQ(page.strBody.find("Front"), std::string::npos);
    EXPECT_NE(page.strBody.find("Back office"), std::string::npos);

    // A key of another merchant cannot be revoked from this account.
    std::string strOut;
    ASSERT_EQ(
        Command({"merchant", "add", "--db", m_strDB, "777", "--password", "seven-Pass7"}, &strOut),
        0);
    ASSERT_EQ(Command({"merchant", "key", "add", "--db", m_strDB, "777"}, &strOut), 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strOut, match, std::regex("key ([0-9]+) added.*: (k\\S+)")));
    const std::string strTheirs = match[2];
    RESPONSE refused = browser.Post("/account/keys/revoke",
                                    "id=" + std::string(match[1]) + "&csrf=" + browser.Token());
    EXPECT_EQ(refused.Header("location"), "/account?key=gone#keys");
    EXPECT_NE(Rate(*m_server, strTheirs, "&ZIP=02134", 777).find(",02134"), std::string::npos);
}

TEST_P(MerchantKeysTest, ThePasswordIsAKeyUntilTheOperatorTurnsThatOff) {
    const std::string strKey = AddKey("Till");
    ASSERT_FALSE(strKey.empty());
    EXPECT_NE(Rate(*m_server, kPassword).find(",02134"), std::string::npos);

    std::unique_ptr<CQuenmarkdProcess> strict = Start({"--no-password-as-key"});
    ASSERT_TRUE(strict->IsReady());
    // Twice: checked, then answered from memory; refused like a wrong password both times.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Rate(*strict, kPassword), kBadLogin) << i;
        EXPECT_EQ(Rate(*strict, "wrong-Pass1"), kBadLogin) << i;
        EXPECT_NE(Rate(*strict, strKey).find(",02134"), std::string::npos) << i;
    }
    const std::string strLog = strict->ServerErrors();
    EXPECT_NE(strLog.find("merchant 12345"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("--no-password-as-key"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find(kPassword), std::string::npos) << "the password is never logged";
    EXPECT_EQ(strLog.find(strKey), std::string::npos);
    // The account page still takes the password, and only the password.
    CBrowser browser(strict->port());
    EXPECT_FALSE(browser.LogIn(strKey, kMID));
    EXPECT_TRUE(browser.LogIn(kPassword, kMID));
    // The first instance still takes the password as a key.
    EXPECT_NE(Rate(*m_server, kPassword).find(",02134"), std::string::npos);
}

TEST_P(MerchantKeysTest, AChangedPasswordKeepsTheKeysWorking) {
    const std::string strKey = AddKey("Till");
    ASSERT_NE(Rate(*m_server, strKey).find(",02134"), std::string::npos);
    const std::string strNew = "second-Pass2";
    std::string strOut;
    ASSERT_EQ(
        Command({"merchant", "passwd", "--db", m_strDB, std::to_string(kMID), "--password-stdin"},
                &strOut, strNew + "\n"),
        0)
        << strOut;
    EXPECT_TRUE(WaitFor([&] { return Rate(*m_server, kPassword) == kBadLogin; }));
    EXPECT_NE(Rate(*m_server, strNew).find(",02134"), std::string::npos);
    EXPECT_NE(Rate(*m_server, strKey).find(",02134"), std::string::npos);
    // A restart forgets what was remembered: the key is checked against the store again.
    m_server->Stop();
    ASSERT_TRUE(m_server->Start());
    EXPECT_NE(Rate(*m_server, strKey).find(",02134"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, MerchantKeysTest,
                         ::testing::Values(ENGINE::sqlite, ENGINE::postgres), EngineName);

} // namespace
