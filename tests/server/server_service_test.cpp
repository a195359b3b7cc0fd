// The rate service in process, on a real SQLite database in a temporary folder, with a clock the
// test moves: rows in force by the date in the server's time zone, the switch at midnight, the
// tax recorded per jurisdiction, and the update of a database of the first schema.

#include "server/accounts/account_page.h"
#include "server/accounts/auth.h"
#include "server/accounts/csv_text.h"
#include "server/accounts/password_hash.h"
#include "server/accounts/tax_split.h"
#include "server/rates/rate_table.h"
#include "server/service.h"
#include "server/store/store.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zentab;

namespace {

using accounts::CsvHeaderLine;
using accounts::CsvLine;
using zentab::test::ScopedEnv;
using zentab::test::TempDir;

const std::string kDatedHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
    "first_day,last_day\n";

// Seconds since 1970 of a UTC time.
int64_t Utc(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMinute;
    tm.tm_sec = nSecond;
    return static_cast<int64_t>(timegm(&tm));
}

// The service's time zone is the process's; New York, whose midnight is not UTC's.
class ZoneTest : public ::testing::Test {
protected:
    ZoneTest() { tzset(); }
    ~ZoneTest() override { tzset(); }
    ScopedEnv m_tz{"TZ", std::string("America/New_York")};
};

class ServiceTest : public ZoneTest {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        std::string strError, strHash;
        ASSERT_TRUE(m_store.Open((m_dir / "q.db").string(), strError)) << strError;
        ASSERT_TRUE(HashPassword("12345", strHash));
        ASSERT_TRUE(m_store.AddMerchant(12345, strHash, strError)) << strError;
    }

    void Start(const std::string& strTable) {
        auto table = std::make_shared<CRateTable>();
        std::string strError;
        ASSERT_TRUE(table->Parse(strTable, strError)) << strError;
        m_service = std::make_unique<CRateService>(
            m_store, m_auth, table, [this] { return m_now; },
            [this](const std::string& strLine) { m_log.push_back(strLine); });
        m_service->Start({});
    }

    // The answer, waiting for the password check or the write it may need.
    HTTP_OUT Handle(const HTTP_IN& request) {
        std::promise<HTTP_OUT> out;
        m_service->Handle(request, [&out](HTTP_OUT o) { out.set_value(std::move(o)); });
        return out.get_future().get();
    }

    std::string Rate(const std::string& strParams) {
        return Handle({"GET", "/tc/rates.cgi?V1&MID=12345&Pwd=12345" + strParams, "", "A"}).strBody;
    }

    // The value a response sets for a cookie.
    static std::string SetCookie(const HTTP_OUT& out, const std::string& strName) {
        for (const auto& [name, value] : out.headers) {
            if (name == "Set-Cookie" && value.rfind(strName + "=", 0) == 0)
                return value.substr(strName.size() + 1, value.find(';') - strName.size() - 1);
        }
        return {};
    }

    // Logs in through the login form, as a browser does, and returns the account page.
    std::string AccountPage() {
        HTTP_OUT form = Handle({"GET", "/m.cgi?MID=12345&Login", "", "A"});
        const std::string kField = "name=\"csrf\" value=\"";
        size_t nAt = form.strBody.find(kField);
        EXPECT_NE(nAt, std::string::npos) << form.strBody;
        std::string strToken = form.strBody.substr(nAt + kField.size(), 64);
        HTTP_IN login{"POST", "/m.cgi", "MID=12345&Pwd=12345&csrf=" + strToken, "A"};
        login.strCookie = "zt_login=" + SetCookie(form, "zt_login");
        HTTP_OUT in = Handle(login);
        EXPECT_EQ(in.nStatus, 303u) << in.strBody;
        HTTP_IN page{"GET", "/account", "", "A"};
        page.strCookie = "zt_session=" + SetCookie(in, "zt_session");
        return Handle(page).strBody;
    }

    TempDir m_dir;
    CStore m_store;
    CAuthenticator m_auth{m_store};
    std::unique_ptr<CRateService> m_service;
    int64_t m_now = Utc(2026, 6, 30, 12, 0, 0);
    std::vector<std::string> m_log;
};

TEST_F(ServiceTest, RatesSwitchAtLocalMidnightWithoutReload) {
    Start(kDatedHeader + "10001,NY,New York,New York,4,0,4.5,0.375,8.875,,2026-06-30\n"
                         "10001,NY,New York,New York,4,0,4.5,0.5,9,2026-07-01,\n"
                         "10002,NY,New York,New York,4,0,4.5,0.375,8.875,2026-07-01,\n"
                         "10003,NY,New York,New York,4,0,4.5,0.375,8.875,,\n");
    const std::string kOld = "8.875,Sales,NY,4,New York,0,New York,4.875,10001\r\n";
    const std::string kNew = "9,Sales,NY,4,New York,0,New York,5,10001\r\n";
    const std::string kNotInTable = "ERR2147746308\r\n";
    struct CASE {
        int64_t nNow;
        std::string strZIP10001, strZIP10002;
        size_t nLogLines;
    };
    const CASE cases[] = {
        {Utc(2026, 6, 30, 12, 0, 0), kOld, kNotInTable, 0},
        // Midnight in UTC is 20:00 in New York: still the 30th there.
        {Utc(2026, 7, 1, 0, 30, 0), kOld, kNotInTable, 0},
        {Utc(2026, 7, 1, 3, 59, 59), kOld, kNotInTable, 0},
        // New York's midnight (UTC-4 in summer): the new rows answer, and the switch is logged
        // once.
        {Utc(2026, 7, 1, 4, 0, 0), kNew, "8.875,Sales,NY,4,New York,0,New York,4.875,10002\r\n", 1},
        {Utc(2026, 7, 1, 18, 0, 0), kNew, "8.875,Sales,NY,4,New York,0,New York,4.875,10002\r\n",
         1},
        // The next midnight changes no rate, and is logged as such.
        {Utc(2026, 7, 2, 4, 0, 1), kNew, "8.875,Sales,NY,4,New York,0,New York,4.875,10002\r\n", 2},
    };
    for (const CASE& c : cases) {
        m_now = c.nNow;
        EXPECT_EQ(Rate("&ZIP=10001"), c.strZIP10001) << c.nNow;
        EXPECT_EQ(Rate("&ZIP=10002"), c.strZIP10002) << c.nNow;
        EXPECT_EQ(Rate("&ZIP=10003"), "8.875,Sales,NY,4,New York,0,New York,4.875,10003\r\n");
        EXPECT_EQ(m_log.size(), c.nLogLines) << c.nNow;
    }
    ASSERT_EQ(m_log.size(), 2u);
    EXPECT_EQ(m_log[0],
              "quenmarkd: the rates of 2026-07-01 are in force: 2 ZIP codes changed rate");
    EXPECT_EQ(m_log[1],
              "quenmarkd: the rates of 2026-07-02 are in force: 0 ZIP codes changed rate");

    // A city query sees the rows of the day too: all three ZIP codes now, but their rates differ.
    EXPECT_EQ(Rate("&CST=NY&CCI=New+York"), "ERR2147746305\r\n");
}

// A table that grows old while the server runs is named in a warning at each change of day once
// its checked-through day lies more than 90 days back, without a reload.
TEST_F(ServiceTest, WarnsAtMidnightOnceTheTableIsStale) {
    Start("# checked-through: 2026-04-01\n" + kDatedHeader +
          "10003,NY,New York,New York,4,0,4.5,0.375,8.875,,\n");
    struct CASE {
        int64_t nNow;
        size_t nWarnings; // so far
    };
    const CASE cases[] = {
        {Utc(2026, 6, 30, 12, 0, 0), 0}, // 90 days: the day the server started on
        {Utc(2026, 7, 1, 4, 0, 0), 1},   // 91 days at New York's midnight
        {Utc(2026, 7, 1, 18, 0, 0), 1},  // the same day says it once
        {Utc(2026, 7, 2, 4, 0, 1), 2},
    };
    for (const CASE& c : cases) {
        m_now = c.nNow;
        EXPECT_EQ(Rate("&ZIP=10003").substr(0, 6), "8.875,") << c.nNow;
        size_t nWarnings = 0;
        for (const std::string& strLine : m_log)
            nWarnings += strLine.find("warning") != std::string::npos ? 1 : 0;
        EXPECT_EQ(nWarnings, c.nWarnings) << c.nNow;
    }
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.back(),
              "quenmarkd: warning: rate table was checked through 2026-04-01, 92 days "
              "ago (more than 90): its rates may be out of date");
}

TEST_F(ServiceTest, TransactionsRecordTheCalculatorsTaxPerJurisdiction) {
    Start(kDatedHeader + "10001,NY,New York,New York,4,0,4.5,0.375,8.875,,\n"
                         "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25,,\n"
                         "06103,CT,Hartford,Hartford,6.35,0,0,0,6.35,,\n"
                         "97001,OR,Wasco,Antelope,0,0,0,0.5,0.5,,\n");
    struct CASE {
        const char* pszZIP;
        const char* pszAmount;
        const char* pszRates[4]; // state, county, city, special as recorded
        int64_t nTax[4];
        bool bSpecialWithCity;
        int64_t nTotal;
    };
    const CASE cases[] = {
        {"10001", "100.00", {"4", "0", "4.875", "0.375"}, {400, 0, 488, 38}, true, 888},
        {"60601", "100.00", {"6.25", "1.75", "2.25", "1"}, {625, 175, 225, 100}, true, 1025},
        // The float nearest 6.35 lies below it: 63 cents, as the calculator shows.
        {"06103", "10.00", {"6.35", "0", "0", "0"}, {63, 0, 0, 0}, false, 63},
        {"97001", "3.00", {"0", "0.5", "0", "0.5"}, {0, 2, 0, 2}, false, 2},
        {"10001", "0.00", {"4", "0", "4.875", "0.375"}, {0, 0, 0, 0}, true, 0},
    };
    for (const CASE& c : cases) {
        std::string strLine = Rate(std::string("&ZIP=") + c.pszZIP + "&Amt=" + c.pszAmount);
        ASSERT_EQ(strLine.rfind("TID=", 0), 0u) << strLine;
        std::vector<TRANSACTION_RECORD> records;
        ASSERT_TRUE(m_store.ListTransactions(12345, 1, records));
        ASSERT_EQ(records.size(), 1u);
        const TRANSACTION_RECORD& r = records[0];
        EXPECT_EQ(strLine.substr(0, strLine.find(',')), "TID=" + std::to_string(r.nTID));
        const std::optional<JURISDICTION_TAX>* parts[] = {&r.optState, &r.optCounty, &r.optCity,
                                                          &r.optSpecial};
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(parts[i]->has_value()) << c.pszZIP << " " << i;
            EXPECT_EQ((*parts[i])->strRate, c.pszRates[i]) << c.pszZIP << " " << i;
            EXPECT_EQ((*parts[i])->nTaxCents, c.nTax[i]) << c.pszZIP << " " << i;
        }
        EXPECT_EQ(r.bSpecialWithCity, c.bSpecialWithCity) << c.pszZIP;
        EXPECT_EQ(r.nTaxCents, c.nTotal) << c.pszZIP;
    }
    // The account page shows each jurisdiction's tax and the total.
    std::string strPage = AccountPage();
    // The special districts' tax stands apart, taken out of the city's: amount and total first,
    // then in the same row state, county, city and special districts.
    auto shown = [&strPage](const std::string& strAmount, const std::string& strTotal,
                            const std::vector<std::string>& parts) {
        const size_t nRow = strPage.find("<tr><td class=\"num\">" + strAmount +
                                         "</td><td class=\"num\">" + strTotal + "</td>");
        if (nRow == std::string::npos)
            return false;
        std::string strParts;
        for (const std::string& cell : parts)
            strParts += "<td class=\"num\">" + cell + "</td>";
        const size_t nParts = strPage.find(strParts, nRow);
        return nParts != std::string::npos && nParts < strPage.find("</tr>", nRow);
    };
    EXPECT_TRUE(shown("100.00", "10.25", {"6.25", "1.75", "1.25", "1.00"})) << strPage;
    EXPECT_TRUE(shown("100.00", "8.88", {"4.00", "0.00", "4.50", "0.38"})) << strPage;
}

// The account pages in process, with the sessions' clock moved by the test.
class AccountServiceTest : public ServiceTest {
protected:
    static constexpr uint32_t kOther = 777;
    inline static const std::string kOtherPassword = "seven-Pass7";

    void SetUp() override {
        ServiceTest::SetUp();
        std::string strError, strHash;
        ASSERT_TRUE(HashPassword(kOtherPassword, strHash));
        ASSERT_TRUE(m_store.AddMerchant(kOther, strHash, strError)) << strError;
        Start(kDatedHeader + "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,,\n");
        m_service->Sessions().SetClock([this] { return m_tSessions; });
    }

    // Logs in through the form as a browser at the address strClient: the session id, or ""
    // with the status of the refusal in *pnStatus.
    std::string LogIn(uint32_t nMID, const std::string& strPassword, const std::string& strClient,
                      unsigned* pnStatus = nullptr) {
        std::string strMID = std::to_string(nMID);
        HTTP_OUT form = Handle({"GET", "/m.cgi?MID=" + strMID + "&Login", "", strClient});
        const std::string kField = "name=\"csrf\" value=\"";
        size_t nAt = form.strBody.find(kField);
        if (nAt == std::string::npos)
            return {};
        std::string strToken = form.strBody.substr(nAt + kField.size(), 64);
        HTTP_IN login{"POST", "/m.cgi",
                      "MID=" + strMID + "&Pwd=" + strPassword + "&csrf=" + strToken, strClient};
        login.strCookie = "zt_login=" + SetCookie(form, "zt_login");
        HTTP_OUT out = Handle(login);
        if (pnStatus != nullptr)
            *pnStatus = out.nStatus;
        return out.nStatus == 303 ? SetCookie(out, "zt_session") : std::string();
    }

    HTTP_OUT Get(const std::string& strSession, const std::string& strTarget = "/account") {
        HTTP_IN in{"GET", strTarget, "", "B"};
        in.strCookie = "zt_session=" + strSession;
        return Handle(in);
    }

    // The whole body of an answer, its source's pieces drawn as a connection draws them.
    static std::string WholeBody(const HTTP_OUT& out, size_t* pnMaxPiece = nullptr) {
        std::string strBody = out.strBody;
        if (!out.source)
            return strBody;
        for (bool bMore = true; bMore;) {
            std::promise<std::pair<std::string, bool>> next;
            out.source->Next([&next](std::string strPiece, bool bNext, bool bOk) {
                EXPECT_TRUE(bOk);
                next.set_value({std::move(strPiece), bNext && bOk});
            });
            auto [strPiece, bNext] = next.get_future().get();
            if (pnMaxPiece != nullptr)
                *pnMaxPiece = std::max(*pnMaxPiece, strPiece.size());
            strBody += strPiece;
            bMore = bNext;
        }
        return strBody;
    }

    CSessions::CLOCK::time_point m_tSessions =
        CSessions::CLOCK::time_point{} + std::chrono::hours(1);
};

TEST_F(AccountServiceTest, SessionsEndWhenIdleOrTooOldByTheirClock) {
    using std::chrono::minutes;
    // Use within the idle time (15 minutes) keeps a session going ...
    std::string strSession = LogIn(12345, "12345", "A");
    ASSERT_FALSE(strSession.empty());
    for (int i = 0; i < 3; ++i) {
        m_tSessions += minutes(14);
        ASSERT_EQ(Get(strSession).nStatus, 200u) << i;
    }
    // ... and a pause as long as it ends it, for good.
    m_tSessions += minutes(15);
    EXPECT_EQ(Get(strSession).nStatus, 401u);
    m_tSessions += minutes(1);
    EXPECT_EQ(Get(strSession).nStatus, 401u);

    // However busy, a session ends 12 hours after the login.
    strSession = LogIn(12345, "12345", "A");
    ASSERT_FALSE(strSession.empty());
    for (int nMinutes = 10; nMinutes < 12 * 60; nMinutes += 10) {
        m_tSessions += minutes(10);
        ASSERT_EQ(Get(strSession).nStatus, 200u) << nMinutes;
    }
    m_tSessions += minutes(10);
    EXPECT_EQ(Get(strSession).nStatus, 401u);
}

TEST_F(AccountServiceTest, OneMerchantsLoginFloodLeavesOtherMerchantsLoggedIn) {
    std::string strVictim = LogIn(kOther, kOtherPassword, "V");
    ASSERT_FALSE(strVictim.empty());

    // From one address: a burst of logins, then "too many" until time has passed.
    size_t nAccepted = 0;
    unsigned nStatus = 0;
    for (int i = 0; i < 200; ++i) {
        if (!LogIn(12345, "12345", "A", &nStatus).empty())
            ++nAccepted;
        else
            EXPECT_EQ(nStatus, 429u) << i;
    }
    EXPECT_GE(nAccepted, 5u);
    EXPECT_LE(nAccepted, 20u);
    EXPECT_TRUE(LogIn(12345, "12345", "A").empty());
    m_tSessions += std::chrono::seconds(10);
    EXPECT_FALSE(LogIn(12345, "12345", "A").empty());

    // From many addresses: the merchant keeps only its last few sessions.
    std::vector<std::string> sessions;
    for (int i = 0; i < 300; ++i) {
        sessions.push_back(LogIn(12345, "12345", "A" + std::to_string(i)));
        ASSERT_FALSE(sessions.back().empty()) << i;
        m_tSessions += std::chrono::milliseconds(1);
    }
    EXPECT_LE(m_service->Sessions().CountOf(12345), 10u);
    EXPECT_EQ(Get(sessions.back()).nStatus, 200u);
    EXPECT_EQ(Get(sessions.front()).nStatus, 401u);
    // The other merchant never noticed.
    EXPECT_EQ(m_service->Sessions().CountOf(kOther), 1u);
    EXPECT_EQ(Get(strVictim).nStatus, 200u);
}

TEST_F(AccountServiceTest, ANewPasswordOrRemovalElsewhereEndsTheSessions) {
    // Another process's store, as the command line's "merchant passwd" and "merchant remove".
    CStore other;
    std::string strError, strHash;
    ASSERT_TRUE(other.Open((m_dir / "q.db").string(), strError)) << strError;
    // Waits, with a generous bound, until the server's store has seen the change.
    auto ended = [this](const std::string& strSession) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < tEnd) {
            if (Get(strSession).nStatus == 401u)
                return true;
            std::this_thread::yield();
        }
        return false;
    };

    std::string strSession = LogIn(12345, "12345", "A");
    std::string strOther = LogIn(kOther, kOtherPassword, "B");
    ASSERT_FALSE(strSession.empty());
    ASSERT_FALSE(strOther.empty());
    ASSERT_TRUE(HashPassword("changed-Pass1", strHash));
    ASSERT_TRUE(other.SetMerchantHash(12345, strHash, strError)) << strError;
    EXPECT_TRUE(ended(strSession));

    // Removed and added again with the same ID and the same password: the old session must not
    // see the new merchant's account.
    strSession = LogIn(12345, "changed-Pass1", "A");
    ASSERT_FALSE(strSession.empty());
    ASSERT_TRUE(other.RemoveMerchant(12345, strError)) << strError;
    ASSERT_TRUE(HashPassword("changed-Pass1", strHash));
    ASSERT_TRUE(other.AddMerchant(12345, strHash, strError)) << strError;
    EXPECT_TRUE(ended(strSession));
    // Nobody else's session ended.
    EXPECT_EQ(Get(strOther).nStatus, 200u);
}

TEST_F(AccountServiceTest, NoPasswordNeverPasses) {
    // A merchant whose stored hash is that of the empty password (a database made by hand or
    // by an older version).
    std::string strError, strHash;
    ASSERT_TRUE(HashPassword("", strHash));
    ASSERT_TRUE(m_store.AddMerchant(888, strHash, strError)) << strError;
    for (const char* pszPwd : {"", "&Pwd="}) {
        HTTP_OUT out =
            Handle({"GET", std::string("/tc/rates.cgi?V1&MID=888&ZIP=02134") + pszPwd, "", "C"});
        EXPECT_EQ(out.strBody, "ERR2147746304\r\n") << pszPwd;
    }
    EXPECT_TRUE(LogIn(888, "", "C").empty());
    EXPECT_EQ(Rate("&ZIP=02134").substr(0, 5), "6.25,");
}

TEST_F(AccountServiceTest, CsvIsReadInPagesOldestFirstAndExportsPerMerchantAreLimited) {
    // Transactions straight into the database, one commit: some before the period.
    const size_t kRows = 2 * CAccountPages::kExportPageRows + 17;
    const int64_t kStart = Utc(2026, 3, 1, 0, 0, 0);
    {
        sqlite3* pDB = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir / "q.db").string().c_str(), &pDB), SQLITE_OK);
        sqlite3_busy_timeout(pDB, 10000);
        std::string strSQL = "BEGIN;";
        for (size_t i = 0; i < kRows + 5; ++i) {
            // The first five lie in February; the rest run through March, out of id order.
            int64_t nCreated =
                i < 5 ? kStart - 3600 : kStart + static_cast<int64_t>((i * 7919) % 86400);
            strSQL += "INSERT INTO transactions(mid, created, zip, rate, amount_cents, tax_cents) "
                      "VALUES(12345, " +
                      std::to_string(nCreated) + ", '02134', '6.25', 100, 6);";
        }
        strSQL += "COMMIT;";
        ASSERT_EQ(sqlite3_exec(pDB, strSQL.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(pDB);
        sqlite3_close(pDB);
    }
    std::string strSession = LogIn(12345, "12345", "A");
    ASSERT_FALSE(strSession.empty());
    const std::string kExport = "/account/export.csv?from=2026-03-01&to=2026-03-31";
    HTTP_OUT first = Get(strSession, kExport);
    ASSERT_EQ(first.nStatus, 200u);
    ASSERT_TRUE(first.source);
    HTTP_OUT second = Get(strSession, kExport);
    ASSERT_EQ(second.nStatus, 200u);
    // A third at once is refused, for this merchant only.
    HTTP_OUT third = Get(strSession, kExport);
    EXPECT_EQ(third.nStatus, 429u);
    EXPECT_FALSE(third.source);
    std::string strOther = LogIn(kOther, kOtherPassword, "B");
    EXPECT_EQ(Get(strOther, kExport).nStatus, 200u);

    size_t nMaxPiece = 0;
    std::string strBody = WholeBody(first, &nMaxPiece);
    std::istringstream lines(strBody);
    std::string strLine;
    std::getline(lines, strLine);
    EXPECT_EQ(strLine + "\n", CsvHeaderLine());
    size_t nCount = 0;
    int64_t nLastTID = 0;
    while (std::getline(lines, strLine)) {
        int64_t nTID = std::stoll(strLine.substr(0, strLine.find(',')));
        EXPECT_GT(nTID, nLastTID) << strLine;
        EXPECT_EQ(strLine.substr(strLine.find(','), 12), ",2026-03-01 ") << strLine;
        nLastTID = nTID;
        ++nCount;
    }
    EXPECT_EQ(nCount, kRows);
    // One page of rows at a time, never the whole file.
    EXPECT_LE(nMaxPiece, (strBody.size() / kRows + 1) * CAccountPages::kExportPageRows);

    // A finished export gives its place back with its last rows, an abandoned one when it is
    // dropped.
    HTTP_OUT again = Get(strSession, kExport);
    EXPECT_EQ(again.nStatus, 200u);
    EXPECT_EQ(Get(strSession, kExport).nStatus, 429u);
    second = HTTP_OUT{};
    EXPECT_EQ(Get(strSession, kExport).nStatus, 200u);
}

// The special districts' tax stands apart, taken out of the city's or the county's tax, by one
// rule for a transaction's row and for a period's totals.
TEST_F(AccountServiceTest, SpecialDistrictsStandApartInRowsAndTotalsAlike) {
    struct CASE {
        int64_t nState, nCounty, nCity, nSpecial;
        bool bWithCity;
        accounts::SPLIT_TAX split; // state, county, city, special as the page shows them
    };
    const CASE cases[] = {
        {625, 175, 225, 100, true, {625, 175, 125, 100}}, // Chicago: within the city's
        {0, 2, 0, 2, false, {0, 0, 0, 2}},                // Antelope: within the county's
        {400, 0, 488, 38, true, {400, 0, 450, 38}},       // New York
        {63, 0, 0, 0, false, {63, 0, 0, 0}},              // no district
    };
    accounts::SPLIT_TAX sum{0, 0, 0, 0};
    for (const CASE& c : cases) {
        TRANSACTION_RECORD r;
        r.nMID = 12345;
        r.strZIPs = "02134";
        r.strRate = "1";
        r.nAmountCents = 100;
        r.nTaxCents = c.nState + c.nCounty + c.nCity;
        r.optState = JURISDICTION_TAX{"1", c.nState};
        r.optCounty = JURISDICTION_TAX{"1", c.nCounty};
        r.optCity = JURISDICTION_TAX{"1", c.nCity};
        r.optSpecial = JURISDICTION_TAX{"1", c.nSpecial};
        r.bSpecialWithCity = c.bWithCity;
        ASSERT_GT(m_store.AddTransaction(r), 0);
        std::optional<accounts::SPLIT_TAX> split = accounts::SplitOf(r);
        ASSERT_TRUE(split);
        EXPECT_EQ(
            std::vector<int64_t>({split->nState, split->nCounty, split->nCity, split->nSpecial}),
            std::vector<int64_t>(
                {c.split.nState, c.split.nCounty, c.split.nCity, c.split.nSpecial}))
            << c.nState;
        sum = {sum.nState + c.split.nState, sum.nCounty + c.split.nCounty,
               sum.nCity + c.split.nCity, sum.nSpecial + c.split.nSpecial};
    }
    PERIOD_TOTALS totals;
    int64_t nNow = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(m_store.PeriodTotals(12345, nNow - 86400, nNow + 86400, totals));
    EXPECT_EQ(totals.nCount, 4);
    EXPECT_EQ(std::vector<int64_t>({totals.nStateCents, totals.nCountyCents, totals.nCityCents,
                                    totals.nSpecialCents}),
              std::vector<int64_t>({sum.nState, sum.nCounty, sum.nCity, sum.nSpecial}));
}

// The cells themselves are CsvCell's (tests/support/csv_cell_test.cpp).
TEST(AccountCsvTest, EveryTextCellOfARowIsGuarded) {
    // Every text cell of a row goes through it.
    TRANSACTION_RECORD r;
    r.nTID = 7;
    r.strZIPs = "=cmd";
    r.strRate = "@6.25";
    r.nAmountCents = -150;
    r.nTaxCents = -9;
    // A transaction recorded before the place was kept: its place columns stay empty.
    EXPECT_EQ(CsvLine(r),
              "7,1970-01-01 00:00,\"'=cmd\",\"'@6.25\",-1.50,,,,,-0.09,,,,,,,,unknown\r\n");
}

// A database made before the schema had versions: its transactions stay, with their total tax
// and no split, and new ones are recorded with it.
TEST(StoreMigrationTest, OldDatabaseIsUpdatedAndKeepsItsTransactions) {
    TempDir dir;
    const std::string strPath = (dir / "old.db").string();
    sqlite3* pDB = nullptr;
    ASSERT_EQ(sqlite3_open(strPath.c_str(), &pDB), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(pDB,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE merchants (mid INTEGER PRIMARY KEY, pwhash TEXT NOT "
                           "NULL, created INTEGER NOT NULL);"
                           "CREATE TABLE transactions (tid INTEGER PRIMARY KEY AUTOINCREMENT, mid "
                           "INTEGER NOT NULL REFERENCES merchants(mid) ON DELETE CASCADE, "
                           "created INTEGER NOT NULL, zip TEXT NOT NULL, rate TEXT NOT NULL, "
                           "amount_cents INTEGER NOT NULL, tax_cents INTEGER NOT NULL);"
                           "CREATE INDEX transactions_mid ON transactions(mid, tid);"
                           "INSERT INTO merchants VALUES (7, 'hash', 1700000000);"
                           "INSERT INTO transactions VALUES (41, 7, 1700000001, '10001', "
                           "'8.875', 10000, 888);"
                           "INSERT INTO transactions VALUES (42, 7, 1700000002, '02134', "
                           "'6.25', 2000, 125);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(pDB);
    sqlite3_close(pDB);

    for (int nOpen = 0; nOpen < 2; ++nOpen) { // the second time there is nothing to do
        CStore store;
        std::string strError;
        ASSERT_TRUE(store.Open(strPath, strError)) << strError;
        EXPECT_EQ(store.SchemaVersion(), kStoreSchemaVersion);
        std::vector<TRANSACTION_RECORD> records;
        ASSERT_TRUE(store.ListTransactions(7, 10, records));
        ASSERT_EQ(records.size(), 2u + static_cast<size_t>(nOpen));
        const TRANSACTION_RECORD& old = records.back();
        EXPECT_EQ(old.nTID, 41);
        EXPECT_EQ(old.strZIPs, "10001");
        EXPECT_EQ(old.nAmountCents, 10000);
        EXPECT_EQ(old.nTaxCents, 888);
        EXPECT_FALSE(old.optState || old.optCounty || old.optCity || old.optSpecial);
        if (nOpen == 0) {
            TRANSACTION_RECORD fresh;
            fresh.nMID = 7;
            fresh.strZIPs = "60601";
            fresh.strRate = "10.25";
            fresh.nAmountCents = 100;
            fresh.nTaxCents = 10;
            fresh.optState = JURISDICTION_TAX{"6.25", 6};
            fresh.optCounty = JURISDICTION_TAX{"1.75", 2};
            fresh.optCity = JURISDICTION_TAX{"2.25", 2};
            fresh.optSpecial = JURISDICTION_TAX{"1", 1};
            fresh.bSpecialWithCity = true;
            // Ids keep growing past the old ones.
            EXPECT_EQ(store.AddTransaction(fresh), 43);
        } else {
            ASSERT_TRUE(records.front().optCity);
            EXPECT_EQ(records.front().optCity->strRate, "2.25");
            EXPECT_EQ(records.front().optCity->nTaxCents, 2);
        }
    }

    // A database that a newer program has updated is not touched.
    ASSERT_EQ(sqlite3_open(strPath.c_str(), &pDB), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(pDB, "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(pDB);
    CStore store;
    std::string strError;
    EXPECT_FALSE(store.Open(strPath, strError));
    EXPECT_NE(strError.find("schema version 99"), std::string::npos) << strError;
}

} // namespace
