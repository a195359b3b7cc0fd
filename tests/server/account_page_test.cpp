// The account pages over real HTTP against the real quenmarkd: logins and sessions, the
// anti-forgery tokens, the period's totals, its CSV file, the change of password, and what never
// reaches a page or a log.

#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"
#include "tests/server/test_browser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace zentab;

namespace {

using zentab::test::TempDir;

constexpr uint32_t kMID = 12345;
const std::string kPassword = "first-Pass1";

// Rows whose special districts go with the city (New York, Chicago) and with the county (an
// Oregon place without a city rate), with the codes of who levies them.
const std::string kTable =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
    "county_code,city_code,special_name,special_code\n"
    "10001,NY,New York,New York,4,0,4.5,0.375,8.875,36061,51000,Commuter District,MCTD\n"
    "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25,17031,14000,Transit Authority,RTA\n"
    "60602,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25,17031,14000,Transit Authority,RTA\n"
    "97001,OR,Wasco,Antelope,0,0,0,0.5,0.5,41065,,Wasco Transit,\n"
    "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25,25025,,,\n";

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class AccountPageTest : public ::testing::Test {
public:
    static std::string WriteTable(const TempDir& dir) {
        std::ofstream(dir / "rates.csv") << kTable;
        return (dir / "rates.csv").string();
    }

protected:
    // A rate query as the calculator sends it; the body of the answer.
    std::string Rate(const std::string& strParams, const std::string& strPassword = kPassword) {
        return BodyOf(
            Exchange(m_server.port(), ClientRequest("/tc/rates.cgi?V1&MID=" + std::to_string(kMID) +
                                                    "&Pwd=" + strPassword + strParams))
                .strData);
    }

    // Adds a transaction with a chosen time straight to the database (the server sees it at
    // once: the database is shared as it is with the command line).
    void Insert(int64_t nCreated, int64_t nAmountCents, int64_t nTaxCents) {
        sqlite3* pDB = nullptr;
        ASSERT_EQ(sqlite3_open(m_server.dbPath().c_str(), &pDB), SQLITE_OK);
        sqlite3_busy_timeout(pDB, 5000);
        std::string strSQL = "INSERT INTO transactions(mid, created, zip, rate, amount_cents, "
                             "tax_cents, state_rate, state_tax_cents, county_rate, "
                             "county_tax_cents, city_rate, city_tax_cents, special_rate, "
                             "special_tax_cents, special_with_city) VALUES(" +
                             std::to_string(kMID) + ", " + std::to_string(nCreated) +
                             ", '02134', '6.25', " + std::to_string(nAmountCents) + ", " +
                             std::to_string(nTaxCents) + ", '6.25', " + std::to_string(nTaxCents) +
                             ", '0', 0, '0', 0, '0', 0, 0)";
        EXPECT_EQ(sqlite3_exec(pDB, strSQL.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(pDB);
        sqlite3_close(pDB);
    }

    // Adds a sale taxed by its state alone, with its place and the precision of its answer
    // ("" for none), straight to the database.
    void InsertPlaced(int64_t nCreated, const std::string& strState, int64_t nAmountCents,
                      int64_t nTaxCents, const std::string& strPrecision) {
        sqlite3* pDB = nullptr;
        ASSERT_EQ(sqlite3_open(m_server.dbPath().c_str(), &pDB), SQLITE_OK);
        sqlite3_busy_timeout(pDB, 5000);
        sqlite3_stmt* pStmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(
                      pDB,
                      "INSERT INTO transactions(mid, created, zip, rate, amount_cents, tax_cents, "
                      "state_rate, state_tax_cents, county_rate, county_tax_cents, city_rate, "
                      "city_tax_cents, special_rate, special_tax_cents, special_with_city, state, "
                      "county_name, county_code, city_name, city_code, special_name, special_code, "
                      "levies, answer_precision) VALUES(?1, ?2, '00000', '6', ?3, ?4, '6', ?4, "
                      "'0', 0, '0', 0, '0', 0, 0, ?5, 'County', '99001', 'City', '', '', '', 0, "
                      "?6)",
                      -1, &pStmt, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(pDB);
        sqlite3_bind_int64(pStmt, 1, kMID);
        sqlite3_bind_int64(pStmt, 2, nCreated);
        sqlite3_bind_int64(pStmt, 3, nAmountCents);
        sqlite3_bind_int64(pStmt, 4, nTaxCents);
        sqlite3_bind_text(pStmt, 5, strState.c_str(), -1, SQLITE_TRANSIENT);
        if (strPrecision.empty())
            sqlite3_bind_null(pStmt, 6);
        else
            sqlite3_bind_text(pStmt, 6, strPrecision.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(pStmt), SQLITE_DONE) << sqlite3_errmsg(pDB);
        sqlite3_finalize(pStmt);
        sqlite3_close(pDB);
    }

    TempDir m_tableDir;
    CQuenmarkdProcess m_server{QUENMARKD_BIN, WriteTable(m_tableDir), {kMID, kPassword, {}}};
};

TEST_F(AccountPageTest, LoginSetsAStrictSessionCookieAndLogoutEndsItOnTheServer) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser browser(m_server.port());
    RESPONSE form = browser.Get("/m.cgi?MID=12345&Login");
    ASSERT_EQ(form.nStatus, 200);
    EXPECT_NE(form.strBody.find("type=\"password\""), std::string::npos);
    EXPECT_NE(form.strBody.find("<label for=\"pwd\">"), std::string::npos);

    // Wrong passwords and forged or missing login tokens: no session.
    struct CASE {
        const char* pszWhat;
        std::string strPassword;
        bool bToken;
        int nStatus;
    };
    const CASE refused[] = {
        {"wrong password", "nope", true, 403},
        {"empty password", "", true, 403},
        {"no login token", kPassword, false, 403},
    };
    for (const CASE& c : refused) {
        CBrowser b(m_server.port());
        RESPONSE f = b.Get("/m.cgi?MID=12345&Login");
        RESPONSE r =
            b.Post("/m.cgi", "MID=12345&Pwd=" + c.strPassword +
                                 (c.bToken ? "&csrf=" + CBrowser::TokenIn(f.strBody) : ""));
        EXPECT_EQ(r.nStatus, c.nStatus) << c.pszWhat;
        EXPECT_TRUE(b.Session().empty()) << c.pszWhat;
        EXPECT_EQ(r.strBody.find("Transactions"), std::string::npos) << c.pszWhat;
    }
    // A token that is not the one of this browser's form (another browser's) is refused too.
    CBrowser other(m_server.port());
    std::string strOtherToken = CBrowser::TokenIn(other.Get("/m.cgi?MID=12345&Login").strBody);
    browser.Get("/m.cgi?MID=12345&Login");
    EXPECT_EQ(
        browser.Post("/m.cgi", "MID=12345&Pwd=" + kPassword + "&csrf=" + strOtherToken).nStatus,
        403);
    EXPECT_TRUE(browser.Session().empty());

    ASSERT_TRUE(browser.LogIn(kPassword));
    std::string strSession = browser.Session();
    EXPECT_TRUE(std::regex_match(strSession, std::regex("[0-9a-f]{64}"))) << strSession;
    RESPONSE page = browser.Get("/account");
    ASSERT_EQ(page.nStatus, 200);
    EXPECT_EQ(page.Header("cache-control"), "no-store");
    std::string strCsp = page.Header("content-security-policy");
    EXPECT_NE(strCsp.find("default-src 'none'"), std::string::npos) << strCsp;
    EXPECT_NE(strCsp.find("style-src 'self'"), std::string::npos) << strCsp;
    EXPECT_EQ(strCsp.find("unsafe"), std::string::npos) << strCsp;
    EXPECT_EQ(page.strBody.find("<script"), std::string::npos);
    EXPECT_EQ(page.strBody.find(" style="), std::string::npos)
        << "the policy forbids inline styles";
    EXPECT_EQ(page.strBody.find(strSession), std::string::npos);
    EXPECT_EQ(page.strBody.find(kPassword), std::string::npos);
    // The stylesheet the page links to is served.
    RESPONSE css = browser.Get("/account.css");
    EXPECT_EQ(css.nStatus, 200);
    EXPECT_EQ(css.Header("content-type"), "text/css; charset=utf-8");
    EXPECT_NE(css.strBody.find("svg.chart"), std::string::npos);
    // Opening the calculator's login address again goes straight to the account.
    EXPECT_EQ(browser.Get("/m.cgi?MID=12345&Login").Header("location"), "/account");

    RESPONSE out = browser.Post("/account/logout", "csrf=" + CBrowser::TokenIn(page.strBody));
    EXPECT_EQ(out.nStatus, 303);
    EXPECT_EQ(out.Header("location"), "/m.cgi?MID=12345&Login&LoggedOut");
    EXPECT_NE(out.SetCookie("zt_session").find("Max-Age=0"), std::string::npos);
    // And the browser is told to drop what it kept of the account, its back/forward copy too.
    EXPECT_EQ(out.Header("clear-site-data"), "\"cache\"");
    // The old cookie, sent again (as a copy of it would be), no longer opens the account.
    browser.SetCookie("zt_session", strSession);
    RESPONSE after = browser.Get("/account");
    EXPECT_EQ(after.nStatus, 401);
    EXPECT_EQ(after.strBody.find("Tax per month"), std::string::npos);
    EXPECT_EQ(browser.Get("/account/export.csv").nStatus, 401);
}

TEST_F(AccountPageTest, CookiesAreHttpOnlyStrictAndPathWide) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser browser(m_server.port());
    RESPONSE form = browser.Get("/m.cgi?MID=12345&Login");
    RESPONSE login = browser.Post("/m.cgi", "MID=12345&Pwd=" + kPassword +
                                                "&csrf=" + CBrowser::TokenIn(form.strBody));
    for (const std::string& strCookie :
         {form.SetCookie("zt_login"), login.SetCookie("zt_session")}) {
        ASSERT_FALSE(strCookie.empty());
        for (const char* pszAttribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
            EXPECT_NE(strCookie.find(pszAttribute), std::string::npos) << strCookie;
        // Plain HTTP: a Secure cookie would never come back.
        EXPECT_EQ(strCookie.find("Secure"), std::string::npos) << strCookie;
    }
}

TEST_F(AccountPageTest, TokenOfAnotherSessionChangesNothing) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser victim(m_server.port()), attacker(m_server.port());
    ASSERT_TRUE(victim.LogIn(kPassword));
    ASSERT_TRUE(attacker.LogIn(kPassword));
    std::string strStolen = attacker.Token();
    ASSERT_FALSE(strStolen.empty());
    ASSERT_NE(strStolen, victim.Token());
    const std::string strNew = "second-Pass2";
    struct CASE {
        const char* pszWhat;
        std::string strBody;
    };
    const CASE forged[] = {
        {"password, other session's token",
         "csrf=" + strStolen + "&old=" + kPassword + "&new=" + strNew + "&new2=" + strNew},
        {"password, no token", "old=" + kPassword + "&new=" + strNew + "&new2=" + strNew},
        {"password, empty token", "csrf=&old=" + kPassword + "&new=" + strNew + "&new2=" + strNew},
    };
    for (const CASE& c : forged)
        EXPECT_EQ(victim.Post("/account/password", c.strBody).nStatus, 403) << c.pszWhat;
    for (const std::string& strBody : {"csrf=" + strStolen, std::string("csrf=")})
        EXPECT_EQ(victim.Post("/account/logout", strBody).nStatus, 403) << strBody;
    // Nothing happened: the old password still answers and the victim is still logged in.
    EXPECT_EQ(Rate("&ZIP=02134").substr(0, 5), "6.25,");
    EXPECT_EQ(victim.Get("/account").nStatus, 200);
}

// The idle and age limits of a session are tested in process, on the sessions' clock
// (server_service_test).
TEST_F(AccountPageTest, MerchantPasswdAndRemoveByTheCommandEndTheSessions) {
    ASSERT_TRUE(m_server.IsReady());
    const std::string strDB = m_server.dbPath();
    // The command runs as a process of its own; the server sees its change within a second or
    // so, by the database file. Waits with a generous bound.
    auto ended = [](CBrowser& b) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < tEnd) {
            RESPONSE r = b.Get("/account");
            if (r.nStatus != 200)
                return r.nStatus == 401;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const std::string strNew = "second-Pass2";
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    ASSERT_EQ(m_server.RunCommand({"merchant", "passwd", "--db", strDB, std::to_string(kMID),
                                   "--password", strNew}),
              0);
    EXPECT_TRUE(ended(browser));

    // Removed and made again under the same ID: the old session sees nothing of the new one.
    ASSERT_TRUE(browser.LogIn(strNew));
    ASSERT_EQ(m_server.RunCommand({"merchant", "remove", "--db", strDB, std::to_string(kMID)}), 0);
    ASSERT_EQ(m_server.RunCommand(
                  {"merchant", "add", "--db", strDB, std::to_string(kMID), "--password", strNew}),
              0);
    ASSERT_EQ(Rate("&ZIP=02134&Amt=10", strNew).rfind("TID=", 0), 0u);
    EXPECT_TRUE(ended(browser));
    EXPECT_EQ(browser.Get("/account/export.csv").nStatus, 401);
}

TEST_F(AccountPageTest, TotalsAndCsvOfAPeriodAddUpPerJurisdiction) {
    ASSERT_TRUE(m_server.IsReady());
    // Amounts in ZIP codes whose special districts go with the city and with the county.
    const char* const purchases[] = {"&ZIP=10001&Amt=19.99", "&ZIP=60601&Amt=100",
                                     "&ZIP=97001&Amt=3.00",  "&ZIP=02134&Amt=1234.56",
                                     "&ZIP=10001&Amt=0.07",  "&ZIP=60602&Amt=3.33"};
    for (const char* pszPurchase : purchases)
        ASSERT_EQ(Rate(pszPurchase).rfind("TID=", 0), 0u) << pszPurchase;
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    std::string strPeriod = "from=" + TodayUtc() + "&to=" + TodayUtc();
    RESPONSE csv = browser.Get("/account/export.csv?" + strPeriod);
    ASSERT_EQ(csv.nStatus, 200);
    EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.Header("content-disposition"), "attachment; filename=\"quenmark-12345-" +
                                                     TodayUtc() + "-to-" + TodayUtc() + ".csv\"");
    EXPECT_EQ(csv.Header("cache-control"), "no-store");

    // Each row, oldest first, with the tax per jurisdiction in cents.
    std::istringstream lines(csv.strBody);
    std::string strLine;
    std::getline(lines, strLine);
    EXPECT_EQ(strLine, "tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,"
                       "special_district_tax,tax,state,county,county_code,city,city_code,"
                       "special_district,special_district_code,precision\r");
    struct ROW {
        std::string strZIP;
        int64_t nAmount, nState, nCounty, nCity, nSpecial, nTax;
        std::vector<std::string> place; // state, county, code, city, code, special, code
    };
    auto cents = [](const std::string& text) {
        return static_cast<int64_t>(std::llround(std::stod(text) * 100));
    };
    std::vector<ROW> rows;
    while (std::getline(lines, strLine)) {
        std::vector<std::string> f;
        std::stringstream fields(strLine.substr(0, strLine.size() - 1));
        for (std::string strField; std::getline(fields, strField, ',');)
            f.push_back(strField);
        f.resize(18); // getline drops an empty last field
        // Each purchase was asked by a ZIP code of one rate, as the answer's precision says.
        EXPECT_EQ(f[17], "zip5") << strLine;
        rows.push_back({f[2], cents(f[4]), cents(f[5]), cents(f[6]), cents(f[7]), cents(f[8]),
                        cents(f[9]), std::vector<std::string>(f.begin() + 10, f.begin() + 17)});
    }
    // What the calculator shows for these: state, county and city with the special districts
    // inside the city's (New York, Chicago) or the county's (Antelope), which the file keeps
    // apart.
    const std::vector<std::string> ny = {"NY",    "New York",          "36061", "New York",
                                         "51000", "Commuter District", "MCTD"};
    const std::vector<std::string> il = {
        "IL", "Cook", "17031", "Chicago", "14000", "Transit Authority", "RTA"};
    const std::vector<std::string> orWasco = {"OR", "Wasco",         "41065", "Antelope",
                                              "",   "Wasco Transit", ""};
    const std::vector<std::string> ma = {"MA", "Suffolk", "25025", "Allston", "", "", ""};
    const ROW expected[] = {
        {"10001", 1999, 80, 0, 90, 7, 177, ny}, {"60601", 10000, 625, 175, 125, 100, 1025, il},
        {"97001", 300, 0, 0, 0, 2, 2, orWasco}, {"02134", 123456, 7716, 0, 0, 0, 7716, ma},
        {"10001", 7, 0, 0, 0, 0, 0, ny},        {"60602", 333, 21, 6, 4, 3, 34, il},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    {
        int64_t nState = 0, nCounty = 0, nCity = 0, nSpecial = 0, nTax = 0, nAmount = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const ROW& r = rows[i];
            const ROW& e = expected[i];
            EXPECT_EQ(r.strZIP, e.strZIP) << i;
            EXPECT_EQ(r.nAmount, e.nAmount) << i;
            EXPECT_EQ(r.nState, e.nState) << i;
            EXPECT_EQ(r.nCounty, e.nCounty) << i;
            EXPECT_EQ(r.nCity, e.nCity) << i;
            EXPECT_EQ(r.nSpecial, e.nSpecial) << i;
            EXPECT_EQ(r.nTax, e.nTax) << i;
            EXPECT_EQ(r.place, e.place) << i;
            nState += r.nState;
            nCounty += r.nCounty;
            nCity += r.nCity;
            nSpecial += r.nSpecial;
            nTax += r.nTax;
            nAmount += r.nAmount;
        }
        // The page's totals are the sums of the file's rows.
        std::string strPage = browser.Get("/account?" + strPeriod).strBody;
        auto money = [](int64_t n) {
            std::string s = std::to_string(n / 100);
            for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3)
                s.insert(static_cast<size_t>(i), ",");
            return "$" + s + "." + (n % 100 < 10 ? "0" : "") + std::to_string(n % 100);
        };
        EXPECT_NE(strPage.find("<dd id=\"total-count\">6</dd>"), std::string::npos) << strPage;
        EXPECT_NE(strPage.find("<dd id=\"total-amount\">" + money(nAmount) + "</dd>"),
                  std::string::npos);
        EXPECT_NE(strPage.find("<dd id=\"total-tax\">" + money(nTax) + "</dd>"), std::string::npos);
        EXPECT_EQ(nState + nCounty + nCity + nSpecial, nTax);
        // No answer took the lowest of several rates: no state says so.
        EXPECT_EQ(strPage.find("id=\"lowest-"), std::string::npos);

        // Each state's worksheet, and its table on the page, from the sums of the file's rows:
        // per jurisdiction (kind, name and code) the gross sales and the own tax. Which ones
        // levy follows from the table: no county rate in New York or Oregon, no city rate in
        // Oregon or Massachusetts, no district in Massachusetts.
        auto plain = [](int64_t n) {
            return std::to_string(n / 100) + "." + (n % 100 < 10 ? "0" : "") +
                   std::to_string(n % 100);
        };
        struct LINE {
            std::string strCode, strName, strKind;
            int64_t nCount, nGross, nTax;
        };
        std::map<std::string, std::vector<LINE>> sums;
        auto add = [&](const std::string& strState, const std::string& strCode,
                       const std::string& strName, const char* pszKind, const ROW& r,
                       int64_t nTaxCents) {
            std::vector<LINE>& sheetLines = sums[strState];
            for (LINE& l : sheetLines) {
                if (l.strCode == strCode && l.strName == strName && l.strKind == pszKind) {
                    ++l.nCount;
                    l.nGross += r.nAmount;
                    l.nTax += nTaxCents;
                    return;
                }
            }
            sheetLines.push_back({strCode, strName, pszKind, 1, r.nAmount, nTaxCents});
        };
        const std::map<std::string, std::string> stateNames = {
            {"NY", "New York"}, {"IL", "Illinois"}, {"OR", "Oregon"}, {"MA", "Massachusetts"}};
        for (const ROW& r : rows) {
            const std::string& strState = r.place[0];
            add(strState, strState, stateNames.at(strState), "state", r, r.nState);
            if (strState == "IL")
                add(strState, r.place[2], r.place[1], "county", r, r.nCounty);
            if (strState == "IL" || strState == "NY")
                add(strState, r.place[4], r.place[3], "city", r, r.nCity);
            if (strState != "MA")
                add(strState, r.place[6], r.place[5], "special district", r, r.nSpecial);
        }
        for (const auto& [strState, sheetLines] : sums) {
            RESPONSE sheet =
                browser.Get("/account/worksheet.csv?state=" + strState + "&" + strPeriod);
            ASSERT_EQ(sheet.nStatus, 200) << strState;
            EXPECT_EQ(sheet.Header("content-type"), "text/csv; charset=utf-8");
            EXPECT_EQ(sheet.Header("content-disposition"),
                      "attachment; filename=\"quenmark-12345-" + strState + "-" + TodayUtc() +
                          "-to-" + TodayUtc() + ".csv\"");
            std::string strWant = "code,name,kind,gross_sales,tax,precision\r\n";
            int64_t nStateTax = 0;
            for (const LINE& l : sheetLines) {
                strWant += l.strCode + "," + l.strName + "," + l.strKind + "," + plain(l.nGross) +
                           "," + plain(l.nTax) + ",zip5: " + std::to_string(l.nCount) + "\r\n";
                nStateTax += l.nTax;
            }
            EXPECT_EQ(sheet.strBody, strWant) << strState;
            // The page: a row per jurisdiction and the state's total, as in the file.
            for (const LINE& l : sheetLines) {
                const std::string strWho = l.strKind == "state"
                                               ? "State"
                                               : (l.strKind == "county" ? "County "
                                                  : l.strKind == "city" ? "City "
                                                                        : "Special district ") +
                                                     l.strName;
                EXPECT_NE(strPage.find("<th scope=\"row\">" + strWho + "</th><td class=\"num\">" +
                                       money(l.nTax) + "</td><td class=\"num\">" + money(l.nGross) +
                                       "</td><td class=\"num\">" + std::to_string(l.nCount) +
                                       "</td><td>" + l.strCode + "</td>"),
                          std::string::npos)
                    << strState << " " << strWho;
            }
            const size_t nTable = strPage.find("data-state=\"" + strState + "\"");
            ASSERT_NE(nTable, std::string::npos) << strState;
            const size_t nFoot = strPage.find("<tfoot>", nTable);
            ASSERT_NE(nFoot, std::string::npos) << strState;
            EXPECT_EQ(strPage.find("<th scope=\"row\">Total</th><td class=\"num\">" +
                                       money(nStateTax) + "</td>",
                                   nFoot),
                      nFoot + 11)
                << strState;
            EXPECT_NE(strPage.find("/account/worksheet.csv?state=" + strState + "&amp;"),
                      std::string::npos);
        }
        // The states' taxes add up to the period's.
        int64_t nAllStates = 0;
        for (const auto& [strState, sheetLines] : sums)
            for (const LINE& l : sheetLines)
                nAllStates += l.nTax;
        EXPECT_EQ(nAllStates, nTax);
    }
    // A worksheet names a known state, by its code.
    for (const char* pszQuery : {"", "state=", "state=XX", "state=ma", "state=Massachusetts"})
        EXPECT_EQ(browser.Get(std::string("/account/worksheet.csv?") + pszQuery).nStatus, 400)
            << pszQuery;
    EXPECT_EQ(CBrowser(m_server.port()).Get("/account/worksheet.csv?state=MA").nStatus, 401);
    // A period before any transaction has none.
    std::string strEmpty = browser.Get("/account?from=2020-01-01&to=2020-12-31").strBody;
    EXPECT_NE(strEmpty.find("<dd id=\"total-count\">0</dd>"), std::string::npos);
    EXPECT_NE(strEmpty.find("No transactions in this period."), std::string::npos);
    RESPONSE emptyCsv = browser.Get("/account/export.csv?from=2020-01-01&to=2020-12-31");
    EXPECT_EQ(std::count(emptyCsv.strBody.begin(), emptyCsv.strBody.end(), '\n'), 1);

    // A transaction recorded before places were kept: said apart, in no state's worksheet, and
    // its place cells empty in the file.
    Insert(1577880000, 1000, 63); // 2020-01-01 12:00 UTC
    const std::string str2020 = "from=2020-01-01&to=2020-12-31";
    std::string strOld = browser.Get("/account?" + str2020).strBody;
    EXPECT_NE(strOld.find("<p class=\"note\" id=\"unplaced\">1 older transactions were recorded "
                          "before the place was kept: gross sales $10.00, tax $0.63."),
              std::string::npos)
        << strOld;
    EXPECT_EQ(strOld.find("data-state="), std::string::npos);
    EXPECT_EQ(browser.Get("/account/worksheet.csv?state=MA&" + str2020).strBody,
              "code,name,kind,gross_sales,tax,precision\r\n");
    std::string strOldCsv = browser.Get("/account/export.csv?" + str2020).strBody;
    EXPECT_NE(strOldCsv.find(",10.00,0.63,0.00,0.00,0.00,0.63,,,,,,,,unknown\r\n"),
              std::string::npos)
        << strOldCsv;
}

// Each transaction keeps how closely its answer located the sale: the file shows it per row, the
// worksheet counts a jurisdiction's sales per precision, and the page says, per state, how many
// sales were answered with the lowest of several rates of a ZIP code's area.
TEST_F(AccountPageTest, PrecisionsOfTheAnswersShowPerSaleAndPerJurisdiction) {
    ASSERT_TRUE(m_server.IsReady());
    const int64_t nMay = 1777593600; // 2026-05-01 00:00 UTC
    struct SALE {
        const char* pszState;
        int64_t nAmount, nTax;
        const char* pszPrecision;
        const char* pszShown; // in the file
    };
    const SALE sales[] = {
        {"MA", 1000, 60, "zip5", "zip5"},
        {"MA", 2000, 120, "zip5-lowest-of-2", "zip5-lowest-of-2"},
        {"MA", 3000, 180, "zip5-lowest-of-3", "zip5-lowest-of-3"},
        {"MA", 4000, 240, "address", "address"},
        {"MA", 500, 30, "", "unknown"},
        {"MA", 700, 42, "zip5", "zip5"},
        {"CT", 1000, 60, "zip5-lowest-of-4", "zip5-lowest-of-4"},
        {"RI", 1000, 60, "zip4", "zip4"},
    };
    for (size_t i = 0; i < std::size(sales); ++i)
        InsertPlaced(nMay + static_cast<int64_t>(i) * 60, sales[i].pszState, sales[i].nAmount,
                     sales[i].nTax, sales[i].pszPrecision);
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    const std::string strPeriod = "from=2026-05-01&to=2026-05-31";

    std::istringstream lines(browser.Get("/account/export.csv?" + strPeriod).strBody);
    std::string strLine;
    std::getline(lines, strLine);
    ASSERT_EQ(strLine.substr(strLine.rfind(',')), ",precision\r");
    for (const SALE& s : sales) {
        ASSERT_TRUE(std::getline(lines, strLine));
        EXPECT_EQ(strLine.substr(strLine.rfind(',') + 1), std::string(s.pszShown) + "\r");
    }
    EXPECT_FALSE(std::getline(lines, strLine));

    struct SHEET {
        const char* pszState;
        const char* pszBody;
    };
    const SHEET sheets[] = {
        {"MA", "code,name,kind,gross_sales,tax,precision\r\n"
               "MA,Massachusetts,state,112.00,6.72,address: 1; zip5: 2; zip5-lowest-of-2: 1; "
               "zip5-lowest-of-3: 1; unknown: 1\r\n"},
        {"CT", "code,name,kind,gross_sales,tax,precision\r\n"
               "CT,Connecticut,state,10.00,0.60,zip5-lowest-of-4: 1\r\n"},
        {"RI", "code,name,kind,gross_sales,tax,precision\r\n"
               "RI,Rhode Island,state,10.00,0.60,zip4: 1\r\n"},
    };
    for (const SHEET& s : sheets)
        EXPECT_EQ(
            browser.Get(std::string("/account/worksheet.csv?state=") + s.pszState + "&" + strPeriod)
                .strBody,
            s.pszBody)
            << s.pszState;

    // The note stands in its state's part of the page, counted, and only where there are such
    // sales.
    const std::string strPage = browser.Get("/account?" + strPeriod).strBody;
    struct NOTE {
        const char* pszState;
        const char* pszNote; // nullptr: none
    };
    const NOTE notes[] = {
        {"MA", "<p class=\"note\" id=\"lowest-MA\">2 sales were answered with the lowest of "
               "several rates of a ZIP code's area"},
        {"CT", "<p class=\"note\" id=\"lowest-CT\">1 sale was answered with the lowest of "
               "several rates of a ZIP code's area"},
        {"RI", nullptr},
    };
    for (const NOTE& n : notes) {
        const size_t nState =
            strPage.find(std::string("<div class=\"state\" id=\"state-") + n.pszState + "\">");
        ASSERT_NE(nState, std::string::npos) << n.pszState;
        const size_t nEnd = strPage.find("</div>\n<div class=\"state\"", nState + 1);
        const std::string strPart = strPage.substr(nState, nEnd - nState);
        if (n.pszNote == nullptr)
            EXPECT_EQ(strPart.find("id=\"lowest-"), std::string::npos) << strPart;
        else
            EXPECT_NE(strPart.find(n.pszNote), std::string::npos) << strPart;
    }
}

TEST_F(AccountPageTest, PeriodBoundsPagesAndMonthsFollowUtcDays) {
    ASSERT_TRUE(m_server.IsReady());
    // 2026-03-31 23:59:59 and 2026-04-01 00:00:00 UTC, then a page and a half of April.
    const int64_t nApril = 1775001600;
    Insert(nApril - 1, 1000, 63);
    Insert(nApril, 2000, 125);
    for (int i = 1; i <= 70; ++i)
        Insert(nApril + i * 3600, 100 * i, i);
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    struct CASE {
        std::string strQuery;
        std::string strCount;
    };
    const CASE periods[] = {
        {"from=2026-03-31&to=2026-03-31", "1"},  {"from=2026-04-01&to=2026-04-30", "71"},
        {"from=2026-03-01&to=2026-04-01", "25"}, // the 31st, and April 1st's 24 hours
        {"from=2026-04-30&to=2026-03-01", "72"}, // swapped, and said so
        {"from=2026-04-01&to=2026-04-31", "71"}, // no such day: the end stays today
    };
    for (const CASE& c : periods) {
        std::string strPage = browser.Get("/account?" + c.strQuery).strBody;
        EXPECT_NE(strPage.find("<dd id=\"total-count\">" + c.strCount + "</dd>"), std::string::npos)
            << c.strQuery;
    }
    EXPECT_NE(browser.Get("/account?from=2026-04-30&to=2026-03-01").strBody.find("swapped"),
              std::string::npos);
    EXPECT_NE(browser.Get("/account?from=2026-04-01&to=2026-04-31").strBody.find("not a date"),
              std::string::npos);

    // Newest first, fifty to a page.
    // A row's amount, tax, place and ZIP code, then its time.
    std::regex tid(
        R"(<tr><td class="num">[^<]*</td><td class="num">[^<]*</td><td>[^<]*</td><td>[^<]*</td>)"
        R"(<td>(\d{4}-\d\d-\d\d \d\d:\d\d)</td>)");
    auto tidsOf = [&](const std::string& strPage) {
        std::vector<std::string> times;
        for (auto it = std::sregex_iterator(strPage.begin(), strPage.end(), tid);
             it != std::sregex_iterator(); ++it)
            times.push_back((*it)[1]);
        return times;
    };
    std::vector<std::string> page1 =
        tidsOf(browser.Get("/account?from=2026-03-01&to=2026-04-30").strBody);
    std::vector<std::string> page2 =
        tidsOf(browser.Get("/account?from=2026-03-01&to=2026-04-30&page=2").strBody);
    ASSERT_EQ(page1.size(), 50u);
    ASSERT_EQ(page2.size(), 22u);
    EXPECT_EQ(page1.front(), "2026-04-03 22:00");
    EXPECT_EQ(page2.back(), "2026-03-31 23:59");
    EXPECT_TRUE(std::is_sorted(page1.rbegin(), page1.rend()));
    EXPECT_GT(page1.back(), page2.front());

    // The chart has one bar per month of the period, with the month's tax.
    std::string strChart = browser.Get("/account?from=2026-02-01&to=2026-04-30").strBody;
    for (const char* pszBar : {"<title>Feb 2026: $0.00</title>", "<title>Mar 2026: $0.63</title>",
                               "<title>Apr 2026: $26.10</title>"})
        EXPECT_NE(strChart.find(pszBar), std::string::npos) << pszBar;
}

TEST_F(AccountPageTest, PasswordChangeNeedsTheOldOneAndEndsOtherSessions) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser browser(m_server.port()), elsewhere(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    ASSERT_TRUE(elsewhere.LogIn(kPassword));
    const std::string strNew = "second-Pass2";
    struct CASE {
        const char* pszWhat;
        std::string strOld, strNew, strNew2;
        const char* pszOutcome;
    };
    const CASE cases[] = {
        {"wrong old password", "wrong-Pass0", strNew, strNew, "wrong"},
        {"new ones differ", kPassword, strNew, strNew + "x", "mismatch"},
        {"too short", kPassword, "short", "short", "weak"},
        {"not ASCII", kPassword, "p%C3%A4ssword-long", "p%C3%A4ssword-long", "weak"},
        {"right", kPassword, strNew, strNew, "changed"},
    };
    for (const CASE& c : cases) {
        RESPONSE r =
            browser.Post("/account/password", "csrf=" + browser.Token() + "&old=" + c.strOld +
                                                  "&new=" + c.strNew + "&new2=" + c.strNew2);
        EXPECT_EQ(r.nStatus, 303) << c.pszWhat;
        EXPECT_EQ(r.Header("location"), std::string("/account?pw=") + c.pszOutcome + "#password")
            << c.pszWhat;
    }
    // The calculator's login follows the change; this session goes on, the other one ends.
    EXPECT_EQ(Rate("&ZIP=02134", strNew).substr(0, 5), "6.25,");
    EXPECT_EQ(Rate("&ZIP=02134", kPassword), "ERR2147746304\r\n");
    EXPECT_EQ(browser.Get("/account").nStatus, 200);
    EXPECT_EQ(elsewhere.Get("/account").nStatus, 401);
    EXPECT_NE(browser.Get("/account?pw=changed").strBody.find("password has been changed"),
              std::string::npos);
    CBrowser fresh(m_server.port());
    EXPECT_FALSE(fresh.LogIn(kPassword));
    EXPECT_TRUE(fresh.LogIn(strNew));
}

TEST_F(AccountPageTest, NoLogHoldsASessionIdTokenOrPassword) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    std::string strSession = browser.Session();
    std::string strToken = browser.Token();
    browser.Get("/account/export.csv");
    browser.Post("/account/password",
                 "csrf=" + strToken + "&old=" + kPassword + "&new=third-Pass3&new2=third-Pass3");
    browser.Post("/account/logout", "csrf=" + browser.Token());
    std::string strLogs = ReadFile(m_server.accessLogPath()) + m_server.ServerErrors();
    EXPECT_NE(strLogs.find("POST /account/logout"), std::string::npos) << strLogs;
    for (const std::string& strSecret :
         {strSession, strToken, kPassword, std::string("third-Pass3")})
        EXPECT_EQ(strLogs.find(strSecret), std::string::npos) << strSecret << "\n" << strLogs;
}

TEST_F(AccountPageTest, WrongMethodsAndUnknownPagesAreRefused) {
    ASSERT_TRUE(m_server.IsReady());
    CBrowser browser(m_server.port());
    ASSERT_TRUE(browser.LogIn(kPassword));
    std::string strToken = browser.Token();
    struct CASE {
        bool bPost;
        std::string strTarget;
        int nStatus;
    };
    const CASE cases[] = {
        {false, "/account/logout", 405},  {false, "/account/password", 405},
        {true, "/account", 405},          {true, "/account/export.csv", 405},
        {false, "/account/nothing", 404}, {true, "/account.css", 405},
        {false, "/m.cgi?Login", 400},     {false, "/m.cgi?MID=0&Login", 400},
    };
    for (const CASE& c : cases) {
        RESPONSE r =
            c.bPost ? browser.Post(c.strTarget, "csrf=" + strToken) : browser.Get(c.strTarget);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strTarget;
    }
    // None of them ended the session.
    EXPECT_EQ(browser.Get("/account").nStatus, 200);
}

// One HTTPS exchange with 127.0.0.1, trusting only the certificate in strCertFile; the whole
// answer, or "" when the connection or the handshake fails.
std::string TlsExchange(uint16_t nPort, const std::string& strCertFile,
                        const std::string& strRequest) {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()),
                                                     SSL_CTX_free);
    if (!ctx || SSL_CTX_load_verify_locations(ctx.get(), strCertFile.c_str(), nullptr) != 1)
        return {};
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        if (SSL_connect(ssl.get()) == 1 &&
            SSL_write(ssl.get(), strRequest.data(), static_cast<int>(strRequest.size())) > 0) {
            char buf[16384];
            int n;
            while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0)
                strReply.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return strReply;
}

TEST(AccountPageTlsTest, AccountPagesMoveToHttpsWithSecureCookies) {
    TempDir dir;
    const std::string strCert = (dir / "cert.pem").string();
    const std::string strKey = (dir / "key.pem").string();
    const std::string strCommand =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + strKey +
        "' -out '" + strCert + "' 2>/dev/null";
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << "openssl must make a test certificate";
    CQuenmarkdProcess server(
        QUENMARKD_BIN, AccountPageTest::WriteTable(dir),
        {kMID, kPassword, {"--tls-cert", strCert, "--tls-key", strKey, "--tls-port", "0"}});
    ASSERT_TRUE(server.IsReady());
    std::smatch match;
    std::string strOut = ReadFile(server.dir() + "/server.out");
    ASSERT_TRUE(
        std::regex_search(strOut, match, std::regex("listening for HTTPS on [0-9.]+:([0-9]+)")))
        << strOut;
    const uint16_t nTlsPort = static_cast<uint16_t>(std::stoi(match[1]));

    // The plain port sends every account page to HTTPS on the listen address (no --public-host
    // here), keeping the method; the rate queries stay.
    for (const std::string& strTarget : {std::string("/m.cgi?MID=12345&Login"),
                                         std::string("/account"), std::string("/account.css")}) {
        RESPONSE r = Parse(Exchange(server.port(), ClientRequest(strTarget)).strData);
        EXPECT_EQ(r.nStatus, 308) << strTarget;
        EXPECT_EQ(r.Header("location"),
                  "https://127.0.0.1:" + std::to_string(nTlsPort) + strTarget);
    }
    EXPECT_EQ(Parse(Exchange(server.port(), "POST /m.cgi HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"
                                            "Content-Length: 3\r\n\r\nA=1")
                        .strData)
                  .Header("location"),
              "https://127.0.0.1:" + std::to_string(nTlsPort) + "/m.cgi");
    EXPECT_EQ(BodyOf(Exchange(server.port(), ClientRequest("/tc/rates.cgi?V1&MID=12345&Pwd=" +
                                                           kPassword + "&ZIP=02134"))
                         .strData)
                  .substr(0, 5),
              "6.25,");

    // Over HTTPS: the login, with cookies that only travel over HTTPS.
    RESPONSE form = Parse(TlsExchange(
        nTlsPort, strCert, "GET /m.cgi?MID=12345&Login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(form.nStatus, 200);
    std::string strLoginCookie = form.SetCookie("zt_login");
    EXPECT_NE(strLoginCookie.find("; Secure"), std::string::npos) << strLoginCookie;
    std::string strBody = "MID=12345&Pwd=" + kPassword + "&csrf=" + CBrowser::TokenIn(form.strBody);
    RESPONSE login = Parse(
        TlsExchange(nTlsPort, strCert,
                    "POST /m.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                        strLoginCookie.substr(0, strLoginCookie.find(';')) +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(strBody.size()) + "\r\n\r\n" + strBody));
    ASSERT_EQ(login.nStatus, 303);
    std::string strSession = login.SetCookie("zt_session");
    EXPECT_NE(strSession.find("; Secure"), std::string::npos) << strSession;
    RESPONSE page = Parse(TlsExchange(nTlsPort, strCert,
                                      "GET /account HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                          strSession.substr(0, strSession.find(';')) + "\r\n\r\n"));
    EXPECT_EQ(page.nStatus, 200);
    EXPECT_NE(page.strBody.find("Tax per month"), std::string::npos);
}

} // namespace
