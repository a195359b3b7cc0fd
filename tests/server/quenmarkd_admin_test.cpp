// quenmarkd's admin address against the real binary: health, readiness and metrics on a port of
// their own and never on the public one; metrics that count what was answered and that a real
// consumer (promtool, from the Prometheus distribution) accepts; readiness that tells a load
// balancer the database is gone, on a real PostgreSQL server that the test stops and starts.

#include "tests/common/postgres_server.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zentab::test::TempDir;

const std::string kRates = ZENTAB_SOURCE_DIR "/data/rates.csv";

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A quenmarkd with its admin address on a port the system picks, read from its port file.
struct ADMIN_SERVER {
    explicit ADMIN_SERVER(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--admin-port", "0", "--admin-port-file", strPortFile});
        QUENMARKD_OPTIONS options;
        options.extra = std::move(extra);
        if (std::find(options.extra.begin(), options.extra.end(), "--db") != options.extra.end())
            options.nMID = 0; // a PostgreSQL URI: the test adds the merchant itself
        server = std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN, kRates, options);
        if (server->IsReady())
            nAdminPort = static_cast<uint16_t>(std::atoi(ReadFile(strPortFile).c_str()));
    }
    TempDir dir;
    std::string strPortFile = (dir / "admin.port").string();
    std::unique_ptr<CQuenmarkdProcess> server;
    uint16_t nAdminPort = 0;
};

RAW_REPLY Request(uint16_t nPort, const std::string& strMethod, const std::string& strPath) {
    return Exchange(nPort, strMethod + " " + strPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 30s);
}

// The value of one sample line ("name{labels} value") of a scrape, or -1 when it is missing.
double Sample(const std::string& strScrape, const std::string& strSeries) {
    std::istringstream lines(strScrape);
    for (std::string strLine; std::getline(lines, strLine);) {
        if (strLine.rfind(strSeries + " ", 0) == 0)
            return std::stod(strLine.substr(strSeries.size() + 1));
    }
    return -1;
}

std::string RatePath(const std::string& strParams, const std::string& strPwd = "12345") {
    return "/tc/rates.cgi?V1&MID=12345&Pwd=" + strPwd + strParams;
}

TEST(QuenmarkdAdminTest, HealthReadinessAndMetricsOnTheAdminPortOnly) {
    ADMIN_SERVER admin;
    ASSERT_TRUE(admin.server->IsReady());
    ASSERT_NE(admin.nAdminPort, 0);
    ASSERT_NE(admin.nAdminPort, admin.server->port());
    const uint16_t nPublic = admin.server->port();
    struct CASE {
        uint16_t nPort;
        std::string strMethod;
        std::string strPath;
        int nStatus;
        std::string strBodyStart;
    };
    const CASE cases[] = {
        {admin.nAdminPort, "GET", "/healthz", 200, "ok\n"},
        {admin.nAdminPort, "GET", "/readyz", 200, "ready\n"},
        {admin.nAdminPort, "GET", "/readyz?verbose", 200, "ready\n"},
        {admin.nAdminPort, "HEAD", "/healthz", 200, ""},
        {admin.nAdminPort, "GET", "/metrics", 200, "# HELP "},
        {admin.nAdminPort, "POST", "/metrics", 405, "405 Method Not Allowed"},
        {admin.nAdminPort, "GET", "/", 404, "404 Not Found"},
        // The admin port answers nothing of the service's...
        {admin.nAdminPort, "GET", RatePath("&ZIP=02134"), 404, "404 Not Found"},
        // ...and the public port nothing of the admin's.
        {nPublic, "GET", "/healthz", 404, ""},
        {nPublic, "GET", "/readyz", 404, ""},
        {nPublic, "GET", "/metrics", 404, ""},
    };
    for (const CASE& c : cases) {
        const std::string strWhat = c.strMethod + " " + c.strPath + " on " +
                                    (c.nPort == nPublic ? "the public port" : "the admin port");
        RAW_REPLY reply = Request(c.nPort, c.strMethod, c.strPath);
        EXPECT_EQ(StatusOf(reply.strData), c.nStatus) << strWhat << ":\n" << reply.strData;
        EXPECT_EQ(BodyOf(reply.strData).substr(0, c.strBodyStart.size()), c.strBodyStart)
            << strWhat;
        if (c.nPort == nPublic) {
            EXPECT_EQ(BodyOf(reply.strData).find("quenmarkd_"), std::string::npos) << strWhat;
        }
    }
}

// The scrape counts the answers given before it, by path, status and result, and a real
// consumer accepts its format.
TEST(QuenmarkdAdminTest, MetricsCountTheAnswersAndPassPromtool) {
    ASSERT_EQ(std::system("command -v promtool >/dev/null"), 0)
        << "promtool is missing (scripts/deps.sh installs Debian's prometheus package)";
    ADMIN_SERVER admin;
    ASSERT_TRUE(admin.server->IsReady());
    const uint16_t nPublic = admin.server->port();
    for (const std::string& strPath :
         {RatePath("&ZIP=02134"), RatePath("&ZIP=10001"), RatePath("&ZIP=02134", "wrong-pass"),
          RatePath("&ZIP=99999"), RatePath("&ZIP=02134&Amt=10.00"), std::string("/nowhere")}) {
        RAW_REPLY reply = Exchange(nPublic, ClientRequest(strPath), 30s);
        ASSERT_TRUE(reply.bClosed) << strPath;
    }
    RAW_REPLY scrape = Request(admin.nAdminPort, "GET", "/metrics");
    ASSERT_EQ(StatusOf(scrape.strData), 200);
    EXPECT_NE(scrape.strData.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
        << scrape.strData.substr(0, 300);
    const std::string strScrape = BodyOf(scrape.strData);

    // What check-rates reports of the same table is what the scrape says the service holds.
    std::string strCheck;
    ASSERT_EQ(admin.server->RunCommand({"check-rates", kRates}, &strCheck), 0);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(strCheck, size, std::regex("(\\d+) ZIP codes?, (\\d+) rows?")))
        << strCheck;

    struct SERIES {
        std::string strName;
        double value;
    };
    const SERIES series[] = {
        {"quenmarkd_http_requests_total{path=\"rates\",code=\"200\"}", 5},
        {"quenmarkd_http_requests_total{path=\"other\",code=\"404\"}", 1},
        {"quenmarkd_rate_answers_total{result=\"rate\"}", 2},
        {"quenmarkd_rate_answers_total{result=\"transaction\"}", 1},
        {"quenmarkd_rate_answers_total{result=\"ERR2147746304\"}", 1}, // wrong password
        {"quenmarkd_rate_answers_total{result=\"ERR2147746308\"}", 1}, // ZIP not in the table
        {"quenmarkd_http_request_duration_seconds_count{path=\"rates\"}", 5},
        {"quenmarkd_http_request_duration_seconds_bucket{path=\"rates\",le=\"+Inf\"}", 5},
        {"quenmarkd_http_request_duration_seconds_count{path=\"account\"}", 0},
        {"quenmarkd_store_commit_duration_seconds_count", 1},
        {"quenmarkd_store_writes_queued", 0},
        {"quenmarkd_password_checks_queued", 0},
        {"quenmarkd_sessions", 0},
        {"quenmarkd_database_up", 1},
        {"quenmarkd_ready", 1},
        {"quenmarkd_rate_table_zip_codes", std::stod(size[1])},
        {"quenmarkd_rate_table_rows", std::stod(size[2])},
        {"quenmarkd_rate_table_reload_failures_total", 0},
    };
    for (const SERIES& s : series)
        EXPECT_EQ(Sample(strScrape, s.strName), s.value) << s.strName << "\n" << strScrape;
    // The day the table states it was checked through, as check-rates shows it, is the
    // scrape's timestamp of that day's start.
    std::smatch checked;
    ASSERT_TRUE(std::regex_search(strCheck, checked,
                                  std::regex("checked through (\\d{4})-(\\d{2})-(\\d{2})")))
        << strCheck;
    std::tm tmDay{};
    tmDay.tm_year = std::stoi(checked[1]) - 1900;
    tmDay.tm_mon = std::stoi(checked[2]) - 1;
    tmDay.tm_mday = std::stoi(checked[3]);
    EXPECT_EQ(Sample(strScrape, "quenmarkd_rate_table_checked_through_timestamp_seconds"),
              static_cast<double>(timegm(&tmDay)));
    // The password checks ran for the queries above (one per password the service had not
    // seen), and the table was loaded just now.
    EXPECT_GE(Sample(strScrape, "quenmarkd_password_checks_total"), 1);
    EXPECT_GT(Sample(strScrape, "quenmarkd_rate_table_loaded_timestamp_seconds"),
              static_cast<double>(std::time(nullptr) - 600));

    // A connection held open on the public port is counted (the closed ones go as their
    // threads get to them: waited for, not assumed).
    auto waitForOpen = [&](double nWanted) {
        double nOpen = -1;
        for (auto tEnd = std::chrono::steady_clock::now() + 30s;
             nOpen != nWanted && std::chrono::steady_clock::now() < tEnd;
             std::this_thread::sleep_for(20ms)) {
            nOpen = Sample(BodyOf(Request(admin.nAdminPort, "GET", "/metrics").strData),
                           "quenmarkd_connections_open");
        }
        return nOpen;
    };
    {
        CTestConnection held(nPublic);
        ASSERT_TRUE(held.IsOpen());
        EXPECT_EQ(waitForOpen(1), 1);
    }
    EXPECT_EQ(waitForOpen(0), 0);

    const std::string strFile = (admin.dir / "scrape.txt").string();
    std::ofstream(strFile, std::ios::binary) << strScrape;
    const std::string strCommand = "promtool check metrics < '" + strFile + "' 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strOut;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pPipe)) > 0;)
        strOut.append(buf, n);
    const int nStatus = pclose(pPipe);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strOut;
    EXPECT_EQ(strOut, "") << "promtool's findings";
}

// A failed reload keeps serving the old table: still ready, and the failure is counted.
TEST(QuenmarkdAdminTest, AFailedReloadIsCountedAndKeepsTheServiceReady) {
    TempDir tables;
    const std::string strTable = (tables / "rates.csv").string();
    std::ofstream(strTable, std::ios::binary) << ReadFile(kRates);
    ADMIN_SERVER admin({"--rates", strTable});
    ASSERT_TRUE(admin.server->IsReady());
    std::ofstream(strTable, std::ios::binary | std::ios::trunc) << "not a table\n";
    ASSERT_TRUE(admin.server->Signal(SIGHUP));
    double nFailures = 0;
    for (auto tEnd = std::chrono::steady_clock::now() + 30s;
         nFailures < 1 && std::chrono::steady_clock::now() < tEnd;
         std::this_thread::sleep_for(20ms)) {
        nFailures = Sample(BodyOf(Request(admin.nAdminPort, "GET", "/metrics").strData),
                           "quenmarkd_rate_table_reload_failures_total");
    }
    EXPECT_EQ(nFailures, 1);
    EXPECT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/readyz").strData), 200);
}

// Once the stop begins, /readyz answers 503 (a load balancer sends no more) while the requests
// under way finish; the process still answers /healthz.
TEST(QuenmarkdAdminTest, ReadyzSaysStoppingWhileRequestsFinish) {
    ADMIN_SERVER admin;
    ASSERT_TRUE(admin.server->IsReady());
    const std::string strRequest = ClientRequest(RatePath("&ZIP=02134"));
    // The password is checked before the stop, so that the request held open needs only the
    // table once it is sent whole.
    ASSERT_EQ(BodyOf(Exchange(admin.server->port(), strRequest, 30s).strData).substr(0, 5),
              "6.25,");
    CTestConnection held(admin.server->port());
    ASSERT_TRUE(held.Send(strRequest.substr(0, 20)));
    ASSERT_TRUE(held.WaitUntilServerRead(10s));
    ASSERT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/readyz").strData), 200);

    ASSERT_TRUE(admin.server->Signal(SIGTERM));
    std::string strReady;
    for (auto tEnd = std::chrono::steady_clock::now() + 30s;
         StatusOf(strReady) != 503 && std::chrono::steady_clock::now() < tEnd;
         std::this_thread::sleep_for(10ms))
        strReady = Request(admin.nAdminPort, "GET", "/readyz").strData;
    EXPECT_EQ(StatusOf(strReady), 503) << strReady;
    EXPECT_EQ(BodyOf(strReady), "not ready: stopping\n");
    EXPECT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/healthz").strData), 200);

    ASSERT_TRUE(held.Send(strRequest.substr(20)));
    EXPECT_EQ(BodyOf(held.Read(10s).strData).substr(0, 5), "6.25,");
    const int nStatus = admin.server->Stop();
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
}

// With the database gone, /readyz says so with 503 (a load balancer takes the instance out)
// and the metrics show it; with the database back and reconnected, it is ready again.
TEST(QuenmarkdAdminTest, ReadyzTellsThatTheDatabaseIsUnreachable) {
    CPostgresServer pg;
    ASSERT_TRUE(pg.IsRunning()) << pg.Log();
    const std::string strUri = pg.CreateDatabase("quenmarkd");
    ASSERT_FALSE(strUri.empty());
    ADMIN_SERVER admin({"--db", strUri});
    ASSERT_TRUE(admin.server->IsReady());
    ASSERT_EQ(
        admin.server->RunCommand({"merchant", "add", "--db", strUri, "12345", "--password-is-id"}),
        0);
    auto transaction = [&] {
        return BodyOf(
            Exchange(admin.server->port(), ClientRequest(RatePath("&ZIP=02134&Amt=1")), 30s)
                .strData);
    };
    ASSERT_EQ(transaction().substr(0, 4), "TID=");
    ASSERT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/readyz").strData), 200);

    ASSERT_TRUE(pg.Stop());
    // The instance finds the database gone when it next uses it.
    EXPECT_EQ(transaction().substr(0, 3), "ERR");
    RAW_REPLY ready = Request(admin.nAdminPort, "GET", "/readyz");
    EXPECT_EQ(StatusOf(ready.strData), 503);
    EXPECT_EQ(BodyOf(ready.strData).rfind("not ready: database unreachable", 0), 0u)
        << ready.strData;
    EXPECT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/healthz").strData), 200)
        << "the process itself is well";
    const std::string strScrape = BodyOf(Request(admin.nAdminPort, "GET", "/metrics").strData);
    EXPECT_EQ(Sample(strScrape, "quenmarkd_database_up"), 0);
    EXPECT_EQ(Sample(strScrape, "quenmarkd_ready"), 0);

    ASSERT_TRUE(pg.Start()) << pg.Log();
    // It reconnects on a later write, after a pause that grows while the database is away.
    bool bRecorded = false;
    for (auto tEnd = std::chrono::steady_clock::now() + 60s;
         !bRecorded && std::chrono::steady_clock::now() < tEnd; std::this_thread::sleep_for(100ms))
        bRecorded = transaction().rfind("TID=", 0) == 0;
    ASSERT_TRUE(bRecorded);
    EXPECT_EQ(StatusOf(Request(admin.nAdminPort, "GET", "/readyz").strData), 200);
}

} // namespace
