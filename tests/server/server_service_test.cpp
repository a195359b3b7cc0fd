// The rate service in process, on a real SQLite database in a temporary folder, with a clock the
// test moves: rows in force by the date in the server's time zone, the switch at midnight, the
// tax recorded per jurisdiction, and the update of a database of the first schema.

#include "server/accounts/auth.h"
#include "server/rates/rate_table.h"
#include "server/service.h"
#include "server/store/store.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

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
    // The special districts' tax stands apart, taken out of the city's: amount, state, county,
    // city, special districts, total.
    auto row = [](std::vector<std::string> cells) {
        std::string text;
        for (const std::string& cell : cells)
            text += "<td class=\"num\">" + cell + "</td>";
        return text + "</tr>";
    };
    EXPECT_NE(strPage.find(row({"100.00", "6.25", "1.75", "1.25", "1.00", "10.25"})),
              std::string::npos)
        << strPage;
    EXPECT_NE(strPage.find(row({"100.00", "4.00", "0.00", "4.50", "0.38", "8.88"})),
              std::string::npos)
        << strPage;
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
