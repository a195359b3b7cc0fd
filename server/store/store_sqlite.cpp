#include "server/store/store_sqlite.h"

#include "server/store/store_sql.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

// Owns a prepared statement.
class CStatement {
public:
    CStatement(sqlite3* pDB, const char* pszSQL) {
        if (sqlite3_prepare_v2(pDB, pszSQL, -1, &m_pStmt, nullptr) != SQLITE_OK)
            m_pStmt = nullptr;
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    ~CStatement() { sqlite3_finalize(m_pStmt); }
    sqlite3_stmt* get() const { return m_pStmt; }
    explicit operator bool() const { return m_pStmt != nullptr; }

private:
    sqlite3_stmt* m_pStmt = nullptr;
};

int BindText(sqlite3_stmt* pStmt, int nIndex, const std::string& text) {
    return sqlite3_bind_text(pStmt, nIndex, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* pStmt, int nCol) {
    const unsigned char* p = sqlite3_column_text(pStmt, nCol);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)));
}

} // namespace

CSqliteStore::~CSqliteStore() {
    sqlite3_close_v2(m_pReadDB);
    sqlite3_close_v2(m_pDB);
}

namespace {

// Makes the database's folder (0700) when it is missing, and the database file itself (0600)
// before SQLite opens it: SQLite would create it with the umask's mode (often 0644), and it
// gives the -wal and -shm files the mode of the database.
bool PrepareFile(const std::string& strPath, std::string& strError) {
    size_t nSlash = strPath.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0) {
        std::string strDir = strPath.substr(0, nSlash);
        struct stat st {};
        if (stat(strDir.c_str(), &st) != 0 && mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST) {
            strError = strDir + ": " + std::strerror(errno);
            return false;
        }
    }
    int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    else if (errno != EEXIST) {
        strError = strPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

sqlite3* CSqliteStore::ReadDB() {
    // Opened on first use, after Open has made the file and its tables. Guarded by m_readLock.
    if (m_pReadDB != nullptr || m_strPath.empty())
        return m_pReadDB;
    if (sqlite3_open_v2(m_strPath.c_str(), &m_pReadDB, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close_v2(m_pReadDB);
        m_pReadDB = nullptr;
        return nullptr;
    }
    // A WAL reader waits only while the log is recovered or reset, which is brief.
    sqlite3_busy_timeout(m_pReadDB, 1000);
    return m_pReadDB;
}

void CSqliteStore::SetWriteBusyTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard guard(m_lock);
    sqlite3_busy_timeout(m_pDB, static_cast<int>(std::max<int64_t>(1, timeout.count())));
}

std::string CSqliteStore::LastError() const {
    return m_pDB == nullptr ? "no database" : sqlite3_errmsg(m_pDB);
}

bool CSqliteStore::Exec(const char* pszSQL, std::string& strError) {
    char* pszError = nullptr;
    if (sqlite3_exec(m_pDB, pszSQL, nullptr, nullptr, &pszError) != SQLITE_OK) {
        strError = pszError != nullptr ? pszError : LastError();
        sqlite3_free(pszError);
        return false;
    }
    return true;
}

// The schema's history: step N brings a database from version N-1 to N, and the version reached
// is recorded in schema_version. Steps are only ever appended, never changed, so that every
// database, whatever its age, reaches the same schema. A database made before versions were
// recorded has the tables of step 1 and counts as version 0; step 1 leaves them as they are.
const char* const kMigrations[] = {
    // 1: merchants and their transactions.
    "CREATE TABLE IF NOT EXISTS merchants ("
    "  mid INTEGER PRIMARY KEY,"
    "  pwhash TEXT NOT NULL,"
    "  created INTEGER NOT NULL);"
    // AUTOINCREMENT: ids only grow, even after the newest rows are deleted.
    "CREATE TABLE IF NOT EXISTS transactions ("
    "  tid INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  mid INTEGER NOT NULL REFERENCES merchants(mid) ON DELETE CASCADE,"
    "  created INTEGER NOT NULL,"
    "  zip TEXT NOT NULL,"
    "  rate TEXT NOT NULL,"
    "  amount_cents INTEGER NOT NULL,"
    "  tax_cents INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS transactions_mid ON transactions(mid, tid);",
    // 2: the tax per jurisdiction as the calculator shows it, with the rate texts it came from;
    // the special districts' part apart, and whether it is within the city's tax (1) or the
    // county's (0). NULL in transactions recorded before: their total was taken from the
    // combined rate and cannot be split after the fact.
    "ALTER TABLE transactions ADD COLUMN state_rate TEXT;"
    "ALTER TABLE transactions ADD COLUMN state_tax_cents INTEGER;"
    "ALTER TABLE transactions ADD COLUMN county_rate TEXT;"
    "ALTER TABLE transactions ADD COLUMN county_tax_cents INTEGER;"
    "ALTER TABLE transactions ADD COLUMN city_rate TEXT;"
    "ALTER TABLE transactions ADD COLUMN city_tax_cents INTEGER;"
    "ALTER TABLE transactions ADD COLUMN special_rate TEXT;"
    "ALTER TABLE transactions ADD COLUMN special_tax_cents INTEGER;"
    "ALTER TABLE transactions ADD COLUMN special_with_city INTEGER;",
    // 3: failed logins counted for every instance that shares the database: a key (client,
    // client and ID, or ID), its failures, the last one and the end of its lock-out, in
    // milliseconds since 1970. A server on SQLite is alone with its file and counts in memory;
    // the table keeps the two engines' schemas alike.
    "CREATE TABLE IF NOT EXISTS login_failures ("
    "  key TEXT PRIMARY KEY,"
    "  failures INTEGER NOT NULL,"
    "  last_ms INTEGER NOT NULL,"
    "  locked_until_ms INTEGER NOT NULL);",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kMigrations));
static_assert(kSchemaVersion == kStoreSchemaVersion);

bool CSqliteStore::Open(const std::string& strPath, std::string& strError) {
    std::lock_guard guard(m_lock);
    m_strPath = strPath;
    if (!PrepareFile(strPath, strError))
        return false;
    if (sqlite3_open_v2(strPath.c_str(), &m_pDB, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        strError = strPath + ": " + LastError();
        return false;
    }
    // The command-line tool and the server may use the database at the same time.
    sqlite3_busy_timeout(m_pDB, 5000);
    if (!Exec("PRAGMA journal_mode=WAL;"
              "PRAGMA foreign_keys=ON;",
              strError))
        return false;
    if (!Migrate(strError)) {
        strError = strPath + ": schema update: " + strError;
        return false;
    }
    return true;
}

namespace {

int ReadVersion(sqlite3* pDB) {
    CStatement stmt(pDB, "SELECT MAX(version) FROM schema_version");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int(stmt.get(), 0);
}

} // namespace

bool CSqliteStore::Migrate(std::string& strError) {
    if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", strError))
        return false;
    for (;;) {
        // One step per write transaction: another process that migrates at the same time waits,
        // then sees the version this one recorded.
        if (!Exec("BEGIN IMMEDIATE", strError))
            return false;
        int nVersion = ReadVersion(m_pDB);
        if (nVersion < 0 || nVersion > kSchemaVersion) {
            strError = nVersion < 0
                           ? LastError()
                           : "the database has schema version " + std::to_string(nVersion) +
                                 ", newer than this program's " + std::to_string(kSchemaVersion);
            std::string strIgnored;
            Exec("ROLLBACK", strIgnored);
            return false;
        }
        if (nVersion == kSchemaVersion)
            return Exec("COMMIT", strError);
        CStatement record(m_pDB, "INSERT INTO schema_version(version) VALUES(?)");
        bool bOk = Exec(kMigrations[nVersion], strError) && record;
        if (bOk) {
            sqlite3_bind_int(record.get(), 1, nVersion + 1);
            bOk = sqlite3_step(record.get()) == SQLITE_DONE;
            if (!bOk)
                strError = LastError();
        }
        if (!bOk || !Exec("COMMIT", strError)) {
            std::string strIgnored;
            Exec("ROLLBACK", strIgnored);
            return false;
        }
    }
}

int CSqliteStore::SchemaVersion() {
    std::lock_guard guard(m_lock);
    return ReadVersion(m_pDB);
}

bool CSqliteStore::AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError) {
    std::lock_guard guard(m_lock);
    ForgetHashes();
    CStatement stmt(m_pDB, "INSERT INTO merchants(mid, pwhash, created) VALUES(?, ?, ?)");
    if (!stmt) {
        strError = LastError();
        return false;
    }
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    BindText(stmt.get(), 2, strHash);
    sqlite3_bind_int64(stmt.get(), 3, static_cast<int64_t>(std::time(nullptr)));
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_CONSTRAINT) {
        strError = "merchant " + std::to_string(nMID) + " exists already";
        return false;
    }
    if (rc != SQLITE_DONE) {
        strError = LastError();
        return false;
    }
    return true;
}

// Runs a statement that must change the row of one merchant; no row changed means no merchant.
bool CSqliteStore::StepOnMerchant(sqlite3_stmt* pStmt, uint32_t nMID, std::string& strError) {
    if (sqlite3_step(pStmt) != SQLITE_DONE) {
        strError = LastError();
        return false;
    }
    if (sqlite3_changes(m_pDB) == 0) {
        strError = "no merchant " + std::to_string(nMID);
        return false;
    }
    return true;
}

bool CSqliteStore::SetMerchantHash(uint32_t nMID, const std::string& strHash,
                                   std::string& strError) {
    std::lock_guard guard(m_lock);
    ForgetHashes();
    CStatement stmt(m_pDB, "UPDATE merchants SET pwhash = ? WHERE mid = ?");
    if (!stmt) {
        strError = LastError();
        return false;
    }
    BindText(stmt.get(), 1, strHash);
    sqlite3_bind_int64(stmt.get(), 2, nMID);
    return StepOnMerchant(stmt.get(), nMID, strError);
}

bool CSqliteStore::RemoveMerchant(uint32_t nMID, std::string& strError) {
    std::lock_guard guard(m_lock);
    ForgetHashes();
    CStatement stmt(m_pDB, "DELETE FROM merchants WHERE mid = ?");
    if (!stmt) {
        strError = LastError();
        return false;
    }
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    return StepOnMerchant(stmt.get(), nMID, strError);
}

void CSqliteStore::ForgetHashes() {
    std::lock_guard guard(m_readLock);
    m_hashes.clear();
}

bool CSqliteStore::ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError) {
    std::lock_guard guard(m_readLock);
    merchants.clear();
    CStatement stmt(ReadDB(), "SELECT m.mid, m.created, (SELECT COUNT(*) FROM transactions t "
                              "WHERE t.mid = m.mid) FROM merchants m ORDER BY m.mid");
    if (!stmt) {
        strError = m_pReadDB != nullptr ? sqlite3_errmsg(m_pReadDB) : "no database";
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        merchants.push_back({static_cast<uint32_t>(sqlite3_column_int64(stmt.get(), 0)),
                             sqlite3_column_int64(stmt.get(), 1),
                             sqlite3_column_int64(stmt.get(), 2)});
    }
    if (rc != SQLITE_DONE) {
        strError = m_pReadDB != nullptr ? sqlite3_errmsg(m_pReadDB) : "no database";
        return false;
    }
    return true;
}

CSqliteStore::FILE_STAMP CSqliteStore::Stamp() const {
    FILE_STAMP stamp;
    auto fill = [](const std::string& strPath, int64_t(&n)[4]) {
        struct stat st {};
        if (stat(strPath.c_str(), &st) != 0)
            return;
        n[0] = static_cast<int64_t>(st.st_ino);
        n[1] = static_cast<int64_t>(st.st_size);
        n[2] = static_cast<int64_t>(st.st_mtim.tv_sec);
        n[3] = static_cast<int64_t>(st.st_mtim.tv_nsec);
    };
    fill(m_strPath, stamp.nDB);
    fill(m_strPath + "-wal", stamp.nWAL);
    return stamp;
}

std::optional<std::string> CSqliteStore::GetMerchantHash(uint32_t nMID, bool* pbUnavailable) {
    // The files are looked at no more than every kStampCheck: a change made by another process
    // (the command line) is seen within that time, and a busy server saves two system calls
    // per query. The stamp is taken before the read: a write that lands after it changes the
    // stamp again, so a remembered value is never trusted past a change.
    auto now = std::chrono::steady_clock::now();
    std::optional<FILE_STAMP> optStamp;
    if (now - m_tLastStamp.load() >= kStampCheck) {
        optStamp = Stamp();
        m_tLastStamp = now;
    }
    std::lock_guard guard(m_readLock);
    // Unknown IDs are remembered too; the bound keeps a flood of made-up IDs from growing it.
    if ((optStamp && !(*optStamp == m_stamp)) || m_hashes.size() > 100000) {
        m_hashes.clear();
        if (optStamp)
            m_stamp = *optStamp;
    }
    auto it = m_hashes.find(nMID);
    if (it != m_hashes.end())
        return it->second;
    CStatement stmt(ReadDB(), "SELECT pwhash FROM merchants WHERE mid = ?");
    if (!stmt) {
        if (pbUnavailable != nullptr)
            *pbUnavailable = true;
        return std::nullopt;
    }
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        std::string strHash = ColumnText(stmt.get(), 0);
        m_hashes[nMID] = strHash;
        return strHash;
    }
    if (rc == SQLITE_DONE)
        m_hashes[nMID] = std::nullopt;
    else if (pbUnavailable != nullptr)
        *pbUnavailable = true;
    return std::nullopt;
}

namespace {

void BindJurisdiction(sqlite3_stmt* pStmt, int nIndex, const std::optional<JURISDICTION_TAX>& opt) {
    if (opt) {
        BindText(pStmt, nIndex, opt->strRate);
        sqlite3_bind_int64(pStmt, nIndex + 1, opt->nTaxCents);
    } else {
        sqlite3_bind_null(pStmt, nIndex);
        sqlite3_bind_null(pStmt, nIndex + 1);
    }
}

std::optional<JURISDICTION_TAX> ColumnJurisdiction(sqlite3_stmt* pStmt, int nCol) {
    if (sqlite3_column_type(pStmt, nCol) == SQLITE_NULL ||
        sqlite3_column_type(pStmt, nCol + 1) == SQLITE_NULL)
        return std::nullopt;
    return JURISDICTION_TAX{ColumnText(pStmt, nCol), sqlite3_column_int64(pStmt, nCol + 1)};
}

// Reads every row of a statement that selects STORE_TRANSACTION_COLUMNS.
bool ReadTransactions(sqlite3_stmt* pStmt, uint32_t nMID,
                      std::vector<TRANSACTION_RECORD>& records) {
    int rc;
    while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
        TRANSACTION_RECORD r;
        r.nTID = sqlite3_column_int64(pStmt, 0);
        r.nMID = nMID;
        r.nCreated = sqlite3_column_int64(pStmt, 1);
        r.strZIPs = ColumnText(pStmt, 2);
        r.strRate = ColumnText(pStmt, 3);
        r.nAmountCents = sqlite3_column_int64(pStmt, 4);
        r.nTaxCents = sqlite3_column_int64(pStmt, 5);
        r.optState = ColumnJurisdiction(pStmt, 6);
        r.optCounty = ColumnJurisdiction(pStmt, 8);
        r.optCity = ColumnJurisdiction(pStmt, 10);
        r.optSpecial = ColumnJurisdiction(pStmt, 12);
        r.bSpecialWithCity = sqlite3_column_int(pStmt, 14) != 0;
        records.push_back(std::move(r));
    }
    return rc == SQLITE_DONE;
}

} // namespace

int64_t CSqliteStore::AddTransaction(const TRANSACTION_RECORD& record) {
    std::lock_guard guard(m_lock);
    CStatement stmt(m_pDB,
                    "INSERT INTO transactions(mid, created, zip, rate, amount_cents, tax_cents, "
                    "state_rate, state_tax_cents, county_rate, county_tax_cents, city_rate, "
                    "city_tax_cents, special_rate, special_tax_cents, special_with_city) "
                    "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt)
        return 0;
    sqlite3_bind_int64(stmt.get(), 1, record.nMID);
    sqlite3_bind_int64(stmt.get(), 2, static_cast<int64_t>(std::time(nullptr)));
    BindText(stmt.get(), 3, record.strZIPs);
    BindText(stmt.get(), 4, record.strRate);
    sqlite3_bind_int64(stmt.get(), 5, record.nAmountCents);
    sqlite3_bind_int64(stmt.get(), 6, record.nTaxCents);
    BindJurisdiction(stmt.get(), 7, record.optState);
    BindJurisdiction(stmt.get(), 9, record.optCounty);
    BindJurisdiction(stmt.get(), 11, record.optCity);
    BindJurisdiction(stmt.get(), 13, record.optSpecial);
    if (record.optSpecial)
        sqlite3_bind_int(stmt.get(), 15, record.bSpecialWithCity ? 1 : 0);
    else
        sqlite3_bind_null(stmt.get(), 15);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE)
        return 0;
    return sqlite3_last_insert_rowid(m_pDB);
}

bool CSqliteStore::ListTransactions(uint32_t nMID, size_t nLimit,
                                    std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    records.clear();
    CStatement stmt(ReadDB(), STORE_TRANSACTION_COLUMNS "WHERE mid = ? ORDER BY tid DESC LIMIT ?");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    sqlite3_bind_int64(stmt.get(), 2, static_cast<int64_t>(nLimit));
    return ReadTransactions(stmt.get(), nMID, records);
}

bool CSqliteStore::ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                            size_t nOffset, size_t nLimit,
                                            std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    records.clear();
    CStatement stmt(ReadDB(), kStoreTransactionsInPeriod);
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    sqlite3_bind_int64(stmt.get(), 2, nFrom);
    sqlite3_bind_int64(stmt.get(), 3, nTo);
    sqlite3_bind_int64(stmt.get(), 4, static_cast<int64_t>(nLimit));
    sqlite3_bind_int64(stmt.get(), 5, static_cast<int64_t>(nOffset));
    return ReadTransactions(stmt.get(), nMID, records);
}

bool CSqliteStore::ListTransactionsAfter(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                         int64_t nAfterTID, size_t nLimit,
                                         std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    records.clear();
    CStatement stmt(ReadDB(), kStoreTransactionsAfter);
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    sqlite3_bind_int64(stmt.get(), 2, nFrom);
    sqlite3_bind_int64(stmt.get(), 3, nTo);
    sqlite3_bind_int64(stmt.get(), 4, nAfterTID);
    sqlite3_bind_int64(stmt.get(), 5, static_cast<int64_t>(nLimit));
    return ReadTransactions(stmt.get(), nMID, records);
}

bool CSqliteStore::PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals) {
    std::lock_guard guard(m_readLock);
    totals = {};
    CStatement stmt(ReadDB(), kStorePeriodTotals);
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    sqlite3_bind_int64(stmt.get(), 2, nFrom);
    sqlite3_bind_int64(stmt.get(), 3, nTo);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return false;
    PERIOD_SUMS sums;
    const auto fields = sums.Fields();
    for (int i = 0; i < static_cast<int>(fields.size()); ++i)
        *fields[i] = sqlite3_column_int64(stmt.get(), i);
    totals = sums.Totals();
    return true;
}

bool CSqliteStore::TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo,
                               std::vector<MONTH_TAX>& months) {
    std::lock_guard guard(m_readLock);
    months.clear();
    CStatement stmt(ReadDB(), "SELECT CAST(strftime('%Y', created, 'unixepoch') AS INTEGER),"
                              " CAST(strftime('%m', created, 'unixepoch') AS INTEGER),"
                              " SUM(tax_cents) FROM transactions"
                              " WHERE mid = ? AND created >= ? AND created < ?"
                              " GROUP BY 1, 2 ORDER BY 1, 2");
    if (!stmt)
        return false;
    sqlite3_bind_int64(stmt.get(), 1, nMID);
    sqlite3_bind_int64(stmt.get(), 2, nFrom);
    sqlite3_bind_int64(stmt.get(), 3, nTo);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        months.push_back({sqlite3_column_int(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1),
                          sqlite3_column_int64(stmt.get(), 2)});
    }
    return rc == SQLITE_DONE;
}
