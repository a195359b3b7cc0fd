// A backup of a real quenmarkd PostgreSQL database with pg_dump, restored with pg_restore into a
// new database of the same server, which a second quenmarkd then serves: the merchant logs in
// with the same password and sees the same transactions, and the next transaction's id follows
// the restored ones. The commands are those docs/operations.md gives the operator.

#include "tests/common/posix_child.h"
#include "tests/common/postgres_server.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/temp_dir.h"
#include "tests/server/http_client.h"
#include "tests/server/test_browser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using zentab::test::TempDir;

constexpr uint32_t kMID = 12345;
const std::string kPassword = "backup-Pass1";

// The client programs of the highest PostgreSQL installed, the same version as the server the
// fixture starts (pg_dump refuses a newer server than itself).
std::string PostgresBin() {
    std::string strBest;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string strBin = (entry.path() / "bin").string();
        if (std::filesystem::exists(strBin + "/pg_dump") &&
            (strBest.empty() ||
             std::stoi(entry.path().filename().string()) >
                 std::stoi(std::filesystem::path(strBest).parent_path().filename().string())))
            strBest = strBin;
    }
    return strBest;
}

// Runs a program with its output in strLog; its exit code, -1 when it could not run.
int RunProgram(const std::string& strProgram, const std::vector<std::string>& args,
               const std::string& strLog) {
    std::vector<char*> argv = zentab::test::MakeArgv(strProgram, args);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        FILE* pLog = fopen(strLog.c_str(), "w");
        if (pLog != nullptr) {
            dup2(fileno(pLog), 1);
            dup2(fileno(pLog), 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int nStatus = zentab::test::WaitWithLimit(pid, 120s);
    return nStatus >= 0 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

std::string Rate(const CQuenmarkdProcess& server, const std::string& strParams) {
    return BodyOf(Exchange(server.port(),
                           ClientRequest("/tc/rates.cgi?V1&MID=" + std::to_string(kMID) +
                                         "&Pwd=" + kPassword + strParams),
                           30s)
                      .strData);
}

// The id of a recorded purchase, 0 when the answer is no transaction.
int64_t Record(const CQuenmarkdProcess& server) {
    std::string strBody = Rate(server, "&ZIP=02134&Amt=12.34");
    return strBody.rfind("TID=", 0) == 0 ? std::atoll(strBody.c_str() + 4) : 0;
}

// The ids listed in today's CSV export of a logged-in browser.
std::set<int64_t> ExportedIds(CBrowser& browser) {
    RESPONSE csv = browser.Get("/account/export.csv?from=" + TodayUtc() + "&to=" + TodayUtc());
    EXPECT_EQ(csv.nStatus, 200);
    std::set<int64_t> ids;
    std::istringstream lines(csv.strBody);
    std::string strLine;
    std::getline(lines, strLine); // the header
    while (std::getline(lines, strLine))
        ids.insert(std::atoll(strLine.c_str()));
    return ids;
}

TEST(StoreBackupTest, APgDumpRestoredIntoANewDatabaseIsServedWithItsMerchantsAndTransactions) {
    const std::string strBin = PostgresBin();
    ASSERT_FALSE(strBin.empty()) << "no pg_dump in /usr/lib/postgresql (Debian's postgresql)";
    CPostgresServer pg;
    ASSERT_TRUE(pg.IsRunning()) << pg.Log();
    const std::string strLive = pg.CreateDatabase("live");
    ASSERT_FALSE(strLive.empty());

    QUENMARKD_OPTIONS live{0, "", {"--db", strLive}};
    auto server = std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN,
                                                      ZENTAB_SOURCE_DIR "/data/rates.csv", live);
    ASSERT_TRUE(server->IsReady());
    std::string strOut;
    ASSERT_EQ(server->RunCommand(
                  {"merchant", "add", "--db", strLive, std::to_string(kMID), "--password-stdin"},
                  &strOut, kPassword + "\n"),
              0)
        << strOut;
    std::set<int64_t> recorded;
    for (int i = 0; i < 5; ++i) {
        int64_t nTID = Record(*server);
        ASSERT_GT(nTID, 0) << i;
        recorded.insert(nTID);
    }

    // The dump is taken while the service runs, as an operator's nightly job does.
    TempDir dir;
    const std::string strDump = (dir / "quenmarkd.dump").string();
    ASSERT_EQ(RunProgram(strBin + "/pg_dump", {"--format=custom", "--file=" + strDump, strLive},
                         (dir / "pg_dump.log").string()),
              0)
        << zentab::test::ReadWholeFile((dir / "pg_dump.log").string());
    server.reset();

    const std::string strRestored = pg.CreateDatabase("restored");
    ASSERT_FALSE(strRestored.empty());
    ASSERT_EQ(RunProgram(strBin + "/pg_restore",
                         {"--no-owner", "--exit-on-error", "--dbname=" + strRestored, strDump},
                         (dir / "pg_restore.log").string()),
              0)
        << zentab::test::ReadWholeFile((dir / "pg_restore.log").string());

    QUENMARKD_OPTIONS restored{0, "", {"--db", strRestored}};
    CQuenmarkdProcess again(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv", restored);
    ASSERT_TRUE(again.IsReady()) << again.ServerErrors();
    ASSERT_EQ(again.RunCommand({"merchant", "list", "--db", strRestored}, &strOut), 0);
    EXPECT_EQ(strOut, "12345 transactions=5\n");

    // The merchant's password hash came along: the account page opens with it, and shows the
    // transactions recorded before the backup.
    CBrowser browser(again.port());
    ASSERT_TRUE(browser.LogIn(kPassword, kMID));
    EXPECT_EQ(ExportedIds(browser), recorded);

    // The identity column's sequence is part of the dump: a new transaction takes the next id,
    // never one of the restored.
    int64_t nNext = Record(again);
    EXPECT_GT(nNext, *recorded.rbegin());
    recorded.insert(nNext);
    EXPECT_EQ(ExportedIds(browser), recorded);
}

} // namespace
