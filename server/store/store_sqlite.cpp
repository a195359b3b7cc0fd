#include "server/store/store_sqlite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>

namespace zentab {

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

std::string ColumnText(sqlite3_stmt* pStmt, int nCol) {
    const unsigned char* p = sqlite3_column_text(pStmt, nCol);
    return p == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(p),
                                      static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)));
}

class CSqliteRow final : public CStoreRow {
public:
    explicit CSqliteRow(sqlite3_stmt* pStmt) : m_pStmt(pStmt) {}
    bool IsNull(int nCol) const override {
        return sqlite3_column_type(m_pStmt, nCol) == SQLITE_NULL;
    }
    int64_t Int(int nCol) const override { return sqlite3_column_int64(m_pStmt, nCol); }
    std::string Text(int nCol) const override { return ColumnText(m_pStmt, nCol); }

private:
    sqlite3_stmt* m_pStmt;
};

// Resets a statement kept for reuse when its run ends, however it ends: a statement left
// stepped would keep its read of the database open.
class CStatementReset {
public:
    explicit CStatementReset(sqlite3_stmt* pStmt) : m_pStmt(pStmt) {}
    CStatementReset(const CStatementReset&) = delete;
    CStatementReset& operator=(const CStatementReset&) = delete;
    ~CStatementReset() {
        if (m_pStmt != nullptr) {
            sqlite3_reset(m_pStmt);
            sqlite3_clear_bindings(m_pStmt);
        }
    }

private:
    sqlite3_stmt* m_pStmt;
};

// One of the store's two connections; its caller holds the connection's lock. With a cache,
// each statement is compiled once and kept there for the next run of the same text: compiling
// the insert of a transaction cost more than running it.
class CSqliteSession final : public CStoreSession {
public:
    explicit CSqliteSession(sqlite3* pDB, CSqliteStatementCache* pCache = nullptr)
        : m_pDB(pDB), m_pCache(pCache) {}

    std::optional<int64_t> Run(const char* pszSQL, const STORE_PARAMS& params,
                               const ROW_READER& reader, std::string& strError) override {
        if (m_pDB == nullptr) {
            strError = "no database";
            return std::nullopt;
        }
        std::optional<CStatement> owned;
        sqlite3_stmt* pStmt = m_pCache != nullptr ? m_pCache->Get(m_pDB, pszSQL) : nullptr;
        if (pStmt == nullptr) {
            owned.emplace(m_pDB, pszSQL);
            pStmt = owned->get();
        }
        CStatementReset reset(owned ? nullptr : pStmt);
        if (pStmt == nullptr || !Bind(pStmt, params, strError)) {
            if (strError.empty())
                strError = sqlite3_errmsg(m_pDB);
            return std::nullopt;
        }
        CSqliteRow row(pStmt);
        int rc;
        while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
            if (reader)
                reader(row);
        }
        if (rc != SQLITE_DONE) {
            strError = sqlite3_errmsg(m_pDB);
            return std::nullopt;
        }
        // sqlite3_changes keeps the count of the last statement that changed rows.
        return sqlite3_stmt_readonly(pStmt) ? 0 : sqlite3_changes64(m_pDB);
    }

    bool Script(const char* pszSQL, std::string& strError) override {
        if (m_pDB == nullptr) {
            strError = "no database";
            return false;
        }
        char* pszError = nullptr;
        if (sqlite3_exec(m_pDB, pszSQL, nullptr, nullptr, &pszError) != SQLITE_OK) {
            strError = pszError != nullptr ? pszError : sqlite3_errmsg(m_pDB);
            sqlite3_free(pszError);
            return false;
        }
        return true;
    }

private:
    // Binds by name ($1, $2, ...), so a statement may name its parameters in any order.
    static bool Bind(sqlite3_stmt* pStmt, const STORE_PARAMS& params, std::string& strError) {
        for (size_t i = 0; i < params.size(); ++i) {
            int nIndex = ParameterIndex(pStmt, static_cast<int>(i + 1));
            if (nIndex == 0) {
                strError = "the statement has no parameter $" + std::to_string(i + 1);
                return false;
            }
            int rc = SQLITE_OK;
            if (const int64_t* pn = std::get_if<int64_t>(&params[i]))
                rc = sqlite3_bind_int64(pStmt, nIndex, *pn);
            else if (const std::string* pstr = std::get_if<std::string>(&params[i]))
                rc = sqlite3_bind_text(pStmt, nIndex, pstr->data(), static_cast<int>(pstr->size()),
                                       SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(pStmt, nIndex);
            if (rc != SQLITE_OK)
                return false;
        }
        return true;
    }

    // The index of parameter $N. Nearly every statement names its parameters in order, so that
    // $N is the N-th: that is checked first, which is cheaper than the lookup by name (a
    // transaction's insert binds two dozen parameters on every run).
    static int ParameterIndex(sqlite3_stmt* pStmt, int nNumber) {
        char szName[16] = "$";
        auto [pEnd, ec] = std::to_chars(szName + 1, szName + sizeof szName - 1, nNumber);
        *pEnd = '\0';
        const char* pszAt = sqlite3_bind_parameter_name(pStmt, nNumber);
        if (pszAt != nullptr && std::strcmp(pszAt, szName) == 0)
            return nNumber;
        return sqlite3_bind_parameter_index(pStmt, szName);
    }

    sqlite3* m_pDB;
    CSqliteStatementCache* m_pCache;
};

} // namespace

CSqliteStatementCache::~CSqliteStatementCache() {
    Clear();
}

sqlite3_stmt* CSqliteStatementCache::Get(sqlite3* pDB, const char* pszSQL) {
    auto it = m_statements.find(pszSQL);
    if (it != m_statements.end())
        return it->second;
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v3(pDB, pszSQL, -1, SQLITE_PREPARE_PERSISTENT, &pStmt, nullptr) !=
            SQLITE_OK ||
        pStmt == nullptr) {
        sqlite3_finalize(pStmt);
        return nullptr;
    }
    m_statements.emplace(pszSQL, pStmt);
    return pStmt;
}

void CSqliteStatementCache::Clear() {
    for (auto& [strSQL, pStmt] : m_statements)
        sqlite3_finalize(pStmt);
    m_statements.clear();
}

CSqliteStore::~CSqliteStore() {
    m_writeStatements.Clear(); // before its connection closes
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
    // 4: who taxed the transaction, as the rate table's row had it: the state's postal code,
    // names and codes of county, city and special districts, and which of them levied a rate of
    // their own (levies: 1 county, 2 city, 4 special districts). NULL state in transactions
    // recorded before: their place is not known.
    "ALTER TABLE transactions ADD COLUMN state TEXT;"
    "ALTER TABLE transactions ADD COLUMN county_name TEXT;"
    "ALTER TABLE transactions ADD COLUMN county_code TEXT;"
    "ALTER TABLE transactions ADD COLUMN city_name TEXT;"
    "ALTER TABLE transactions ADD COLUMN city_code TEXT;"
    "ALTER TABLE transactions ADD COLUMN special_name TEXT;"
    "ALTER TABLE transactions ADD COLUMN special_code TEXT;"
    "ALTER TABLE transactions ADD COLUMN levies INTEGER;",
    // 5: account-page sessions kept for every instance that shares the database, under a
    // digest of their id: the merchant, the forms' token, the digest of the merchant's stored
    // hash they began with, and when they began and were last used, in milliseconds since 1970.
    // A server on SQLite keeps its sessions in memory; the table keeps the schemas alike.
    "CREATE TABLE IF NOT EXISTS sessions ("
    "  key TEXT PRIMARY KEY,"
    "  mid INTEGER NOT NULL REFERENCES merchants(mid) ON DELETE CASCADE,"
    "  token TEXT NOT NULL,"
    "  hash_digest TEXT NOT NULL,"
    "  created_ms INTEGER NOT NULL,"
    "  last_use_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS sessions_mid ON sessions(mid, last_use_ms);",
    // 6: calculator keys, several per merchant: a label, the hash of the key's secret (made as a
    // password's), when it was made and last used (seconds since 1970; NULL: never used).
    // AUTOINCREMENT: the id is part of the key, and a revoked key's id is never given again.
    "CREATE TABLE IF NOT EXISTS merchant_keys ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  mid INTEGER NOT NULL REFERENCES merchants(mid) ON DELETE CASCADE,"
    "  label TEXT NOT NULL,"
    "  keyhash TEXT NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  last_used INTEGER);"
    "CREATE INDEX IF NOT EXISTS merchant_keys_mid ON merchant_keys(mid);",
    // 7: how closely the answer located the sale ("address", "zip4", "zip5",
    // "zip5-lowest-of-N"). NULL where it is not known, as in every transaction recorded before.
    "ALTER TABLE transactions ADD COLUMN answer_precision TEXT;",
};
static_assert(std::size(kMigrations) == kStoreSchemaVersion);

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
    CSqliteSession db(m_pDB);
    // synchronous=FULL: in WAL mode each commit is flushed to disk (fsync of the log) before
    // it returns, so that a transaction whose id was answered survives a power failure, not
    // only the end of the process. NORMAL would flush only at checkpoints. Group commit (see
    // CStoreWriter) makes that one flush per batch of transactions.
    if (!db.Script("PRAGMA journal_mode=WAL;"
                   "PRAGMA synchronous=FULL;"
                   "PRAGMA foreign_keys=ON;",
                   strError))
        return false;
    // BEGIN IMMEDIATE takes the write lock at once: another process migrating at the same time
    // waits, then sees the version this one recorded.
    if (!MigrateSchema(db, "BEGIN IMMEDIATE", kMigrations, strError)) {
        strError = strPath + ": " + strError;
        return false;
    }
    return true;
}

int CSqliteStore::SchemaVersion() {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return ReadSchemaVersion(db);
}

// A write forgets the remembered hashes before it changes a row, and a lookup that read the old
// row meanwhile does not remember it (see CHashCache).
bool CSqliteStore::AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError) {
    std::lock_guard guard(m_lock);
    m_hashes.Forget(std::nullopt);
    m_keys.Forget(std::nullopt);
    CSqliteSession db(m_pDB);
    return InsertMerchant(db, nMID, strHash, strError);
}

bool CSqliteStore::SetMerchantHash(uint32_t nMID, const std::string& strHash,
                                   std::string& strError) {
    std::lock_guard guard(m_lock);
    m_hashes.Forget(std::nullopt);
    m_keys.Forget(std::nullopt);
    CSqliteSession db(m_pDB);
    return UpdateMerchantHash(db, nMID, strHash, strError);
}

bool CSqliteStore::RemoveMerchant(uint32_t nMID, std::string& strError) {
    std::lock_guard guard(m_lock);
    m_hashes.Forget(std::nullopt);
    m_keys.Forget(std::nullopt);
    CSqliteSession db(m_pDB);
    return DeleteMerchant(db, nMID, strError);
}

bool CSqliteStore::ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadMerchants(db, merchants, strError);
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

void CSqliteStore::CheckStamp() {
    // The files are looked at no more than every m_stampCheck: a change made by another process
    // (the command line) is seen within that time, and a busy server saves two system calls
    // per query. The stamp is taken before the read: a write that lands after it changes the
    // stamp again, so a remembered value is never trusted past a change.
    auto now = std::chrono::steady_clock::now();
    if (now - m_tLastStamp.load() >= m_stampCheck.load()) {
        FILE_STAMP stamp = Stamp();
        m_tLastStamp = now;
        std::lock_guard guard(m_stampLock);
        if (!(stamp == m_stamp)) {
            m_hashes.Forget(std::nullopt);
            m_keys.Forget(std::nullopt);
            m_stamp = stamp;
        }
    }
}

std::optional<std::string> CSqliteStore::GetMerchantHash(uint32_t nMID, bool* pbUnavailable) {
    CheckStamp();
    return m_hashes
        .Lookup(
            nMID, true,
            [&] {
                std::lock_guard guard(m_readLock);
                CSqliteSession db(ReadDB());
                return ReadMerchantHash(db, nMID);
            },
            pbUnavailable)
        .value_or(std::nullopt);
}

int64_t CSqliteStore::AddKey(uint32_t nMID, const std::string& strLabel, const std::string& strHash,
                             std::string& strError) {
    std::lock_guard guard(m_lock);
    m_keys.Forget(std::nullopt);
    CSqliteSession db(m_pDB);
    return InsertKey(db, nMID, strLabel, strHash, strError);
}

bool CSqliteStore::ListKeys(uint32_t nMID, std::vector<MERCHANT_KEY>& keys, std::string& strError) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadKeys(db, nMID, keys, strError);
}

bool CSqliteStore::RemoveKey(uint32_t nMID, int64_t nID, std::string& strError) {
    std::lock_guard guard(m_lock);
    m_keys.Forget(std::nullopt);
    CSqliteSession db(m_pDB);
    return DeleteKey(db, nMID, nID, strError);
}

std::optional<std::vector<KEY_HASH>> CSqliteStore::GetKeyHashes(uint32_t nMID,
                                                                bool* pbUnavailable) {
    CheckStamp();
    return m_keys.Lookup(
        nMID, true,
        [&] {
            std::lock_guard guard(m_readLock);
            CSqliteSession db(ReadDB());
            return ReadKeyHashes(db, nMID);
        },
        pbUnavailable);
}

bool CSqliteStore::MarkKeyUsed(int64_t nID, int64_t nWhen) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return UpdateKeyUse(db, nID, nWhen);
}

int64_t CSqliteStore::AddTransaction(const TRANSACTION_RECORD& record) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return InsertTransaction(db, record);
}

void CSqliteStore::AddTransactions(const std::vector<TRANSACTION_RECORD>& records,
                                   std::vector<int64_t>& tids, std::chrono::milliseconds bound) {
    std::lock_guard guard(m_lock);
    sqlite3_busy_timeout(m_pDB, static_cast<int>(std::max<int64_t>(1, bound.count())));
    CSqliteSession db(m_pDB, &m_writeStatements);
    InsertTransactions(db, "BEGIN IMMEDIATE", records, tids);
}

// Sessions live here only for the store's tests and to keep the engines alike: a server on
// SQLite keeps them in memory (SharesSessions).
bool CSqliteStore::AddSession(const std::string& strKey, const STORED_SESSION& session,
                              const SESSION_RULES& rules, int64_t nNowMs) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return InsertSession(db, "BEGIN IMMEDIATE", nullptr, strKey, session, rules, nNowMs);
}

std::optional<std::optional<STORED_SESSION>>
CSqliteStore::UseSession(const std::string& strKey, const SESSION_RULES& rules, int64_t nNowMs) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return TouchSession(db, strKey, rules, nNowMs);
}

bool CSqliteStore::EndSession(const std::string& strKey) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return DeleteSession(db, strKey);
}

bool CSqliteStore::EndSessionsOf(uint32_t nMID, const std::string& strKeepKey) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return DeleteSessionsOf(db, nMID, strKeepKey);
}

bool CSqliteStore::RebindSession(const std::string& strKey, const std::string& strHashDigest) {
    std::lock_guard guard(m_lock);
    CSqliteSession db(m_pDB);
    return UpdateSessionDigest(db, strKey, strHashDigest);
}

std::optional<int64_t> CSqliteStore::CountSessions(std::optional<uint32_t> optMID,
                                                   const SESSION_RULES& rules, int64_t nNowMs) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return CountOpenSessions(db, optMID, rules, nNowMs);
}

bool CSqliteStore::ListTransactions(uint32_t nMID, size_t nLimit,
                                    std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadTransactions(db, nMID, nLimit, records);
}

bool CSqliteStore::ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                            size_t nOffset, size_t nLimit,
                                            std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadTransactionsInPeriod(db, nMID, nFrom, nTo, nOffset, nLimit, records);
}

bool CSqliteStore::ListTransactionsAfter(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                         int64_t nAfterTID, size_t nLimit,
                                         std::vector<TRANSACTION_RECORD>& records) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadTransactionsAfter(db, nMID, nFrom, nTo, nAfterTID, nLimit, records);
}

bool CSqliteStore::PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadPeriodTotals(db, nMID, nFrom, nTo, totals);
}

bool CSqliteStore::JurisdictionTotals(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                      std::vector<JURISDICTION_TOTAL>& totals) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadJurisdictionTotals(db, nMID, nFrom, nTo, totals);
}

bool CSqliteStore::TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo,
                               std::vector<MONTH_TAX>& months) {
    std::lock_guard guard(m_readLock);
    CSqliteSession db(ReadDB());
    return ReadTaxPerMonth(db,
                           "SELECT CAST(strftime('%Y', created, 'unixepoch') AS INTEGER),"
                           " CAST(strftime('%m', created, 'unixepoch') AS INTEGER),"
                           " SUM(tax_cents) FROM transactions"
                           " WHERE mid = $1 AND created >= $2 AND created < $3"
                           " GROUP BY 1, 2 ORDER BY 1, 2",
                           nMID, nFrom, nTo, months);
}

} // namespace zentab
