#pragma once
// Merchants and their transactions, in one SQLite file (the embedded default, store_sqlite.h) or
// in a PostgreSQL database that several instances share (store_pg.h). CStore is what the rest of
// the server uses; it passes every call to the engine that the database name chose. Both
// engines have the same tables, brought up to date by the same numbered steps, and run only
// parameterized statements.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentab {

struct MERCHANT_INFO {
    uint32_t nMID;
    int64_t nCreated; // seconds since 1970
    int64_t nTransactions;
};

// The tax of one jurisdiction, and the rate text it was computed from, as the calculator showed
// them. Transactions recorded before these were kept have none.
struct JURISDICTION_TAX {
    std::string strRate;
    int64_t nTaxCents = 0;
};

// Who taxed a transaction, as the rate table's row in force at that moment had it: the state's
// postal code, the county, the city and the special districts by name and code (empty where the
// table gave none), and which of the three levied a rate of their own.
struct TRANSACTION_PLACE {
    std::string strState;
    std::string strCounty, strCountyCode;
    std::string strCity, strCityCode;
    std::string strSpecial, strSpecialCode;
    bool bCountyLevies = false, bCityLevies = false, bSpecialLevies = false;
};

struct TRANSACTION_RECORD {
    int64_t nTID = 0;
    uint32_t nMID = 0;
    int64_t nCreated = 0;
    std::string strZIPs;
    std::string strRate; // combined rate as answered
    int64_t nAmountCents = 0;
    int64_t nTaxCents = 0; // the total: the sum of state, county and city when they are known
    std::optional<JURISDICTION_TAX> optState, optCounty, optCity;
    // The special districts' part, included in the county's tax or, when bSpecialWithCity, the
    // city's.
    std::optional<JURISDICTION_TAX> optSpecial;
    bool bSpecialWithCity = false;
    // Transactions recorded before the place was kept have none.
    std::optional<TRANSACTION_PLACE> optPlace;
    // How closely the answer located the sale, as the service named it: "address", "zip4",
    // "zip5", "zip5-lowest-of-N" (the lowest of the N rates of a ZIP code's area). Empty when not
    // known, as for every transaction recorded before precisions were kept.
    std::string strPrecision;
};

// What the merchant collected in a period.
struct PERIOD_TOTALS {
    int64_t nCount = 0;
    int64_t nAmountCents = 0;
    int64_t nTaxCents = 0;
    // The tax per jurisdiction, with the special districts' part taken out of the county's or
    // the city's tax, where the calculator shows it, and kept apart: the four add up to the tax
    // of the transactions that were recorded with the split.
    int64_t nStateCents = 0, nCountyCents = 0, nCityCents = 0, nSpecialCents = 0;
    // Transactions recorded before the tax was kept per jurisdiction, and their tax.
    int64_t nUnsplitCount = 0, nUnsplitTaxCents = 0;
};

// The special districts' tax taken out of the jurisdiction whose tax holds it, as the calculator
// shows it: the city's where the place has a city rate, else the county's. One rule for one
// transaction and for the sums of a period.
struct SPECIAL_APART {
    int64_t nCounty, nCity, nSpecial;
};
SPECIAL_APART SpecialApart(int64_t nCounty, int64_t nCity, int64_t nSpecialInCounty,
                           int64_t nSpecialInCity);

enum class JURISDICTION_KIND { state = 0, county = 1, city = 2, special = 3 };

// The sales and the own tax of one jurisdiction in a period: the state's own rate, a county's,
// a city's, or the special districts'. The tax of a state's jurisdictions adds up to the tax of
// its transactions. A county, city or district is listed where it levied a rate of its own.
struct JURISDICTION_TOTAL {
    std::string strState; // empty: transactions recorded before the place was kept
    JURISDICTION_KIND nKind = JURISDICTION_KIND::state;
    std::string strName, strCode; // empty for a state
    int64_t nCount = 0;
    int64_t nAmountCents = 0;
    // The jurisdiction's own tax; for the transactions without a place, their whole tax.
    int64_t nTaxCents = 0;
    // The sales by the precision of their answers (see TRANSACTION_RECORD::strPrecision; ""
    // for not known); they add up to nCount.
    std::map<std::string, int64_t> precisions;
};

struct MONTH_TAX {
    int nYear = 0;
    int nMonth = 0; // 1 to 12
    int64_t nTaxCents = 0;
};

// A merchant's calculator key, as listed: it answers rate queries as the password does but never
// opens the account page. Only a hash of its secret is stored, never the key.
struct MERCHANT_KEY {
    int64_t nID = 0;
    uint32_t nMID = 0;
    std::string strLabel;
    int64_t nCreated = 0;  // seconds since 1970
    int64_t nLastUsed = 0; // seconds since 1970, recorded at most hourly; 0: never
};

// What a rate query checks a key against: its id and the stored hash of its secret.
struct KEY_HASH {
    int64_t nID = 0;
    std::string strHash;
    bool operator==(const KEY_HASH&) const = default;
};

// The schema's version: both engines apply the same numbered steps, each in its own dialect.
constexpr int kStoreSchemaVersion = 7;

// Called when a merchant's password changed or the merchant was removed, by this instance
// (bOwn) or another one.
using MERCHANT_CHANGED = std::function<void(uint32_t nMID, bool bOwn)>;
using STORE_LOG = std::function<void(const std::string&)>;

// The steps of the login throttle that a store shared by several instances counts for all of
// them (see CAuthenticator): failures beyond nFree lock the key out for nFirstLockSeconds,
// doubling, at most nMaxLockSeconds; failures older than nForgetMs without a lock-out running
// are forgotten. Times are milliseconds since 1970, the same on every instance.
struct SHARED_THROTTLE {
    int nFree;
    int nFirstLockSeconds;
    int nMaxLockSeconds;
    int64_t nForgetMs;
};

// An account-page session as the database keeps it, under a digest of its id (see CSessions).
struct STORED_SESSION {
    uint32_t nMID = 0;
    std::string strToken;      // the forms' anti-forgery token
    std::string strHashDigest; // of the merchant's stored hash when the session began
};

// When a stored session ends: idle since nIdleMs, begun nLifetimeMs ago, or the oldest-used of
// its merchant's when nMaxPerMerchant are open and another begins. Times are milliseconds since
// 1970, the same on every instance.
struct SESSION_RULES {
    int64_t nIdleMs;
    int64_t nLifetimeMs;
    int64_t nMaxPerMerchant;
};

// The engine behind a CStore. The comments on CStore say what each call does.
class CStoreEngine {
public:
    virtual ~CStoreEngine() = default;
    virtual bool Open(const std::string& strDB, std::string& strError) = 0;
    virtual int SchemaVersion() = 0;
    virtual void SetWriteBusyTimeout(std::chrono::milliseconds timeout) = 0;
    // How often the engine looks for merchants changed by another process, where it has to look
    // (SQLite); an engine told of changes (PostgreSQL) ignores it.
    virtual void SetChangeCheck(std::chrono::milliseconds interval) { (void)interval; }
    virtual bool AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError) = 0;
    virtual bool SetMerchantHash(uint32_t nMID, const std::string& strHash,
                                 std::string& strError) = 0;
    virtual bool RemoveMerchant(uint32_t nMID, std::string& strError) = 0;
    virtual bool ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError) = 0;
    virtual std::optional<std::string> GetMerchantHash(uint32_t nMID, bool* pbUnavailable) = 0;
    virtual int64_t AddKey(uint32_t nMID, const std::string& strLabel, const std::string& strHash,
                           std::string& strError) = 0;
    virtual bool ListKeys(uint32_t nMID, std::vector<MERCHANT_KEY>& keys,
                          std::string& strError) = 0;
    virtual bool RemoveKey(uint32_t nMID, int64_t nID, std::string& strError) = 0;
    virtual std::optional<std::vector<KEY_HASH>> GetKeyHashes(uint32_t nMID,
                                                              bool* pbUnavailable) = 0;
    virtual bool MarkKeyUsed(int64_t nID, int64_t nWhen) = 0;
    virtual int64_t AddTransaction(const TRANSACTION_RECORD& record) = 0;
    virtual void AddTransactions(const std::vector<TRANSACTION_RECORD>& records,
                                 std::vector<int64_t>& tids, std::chrono::milliseconds bound) = 0;
    virtual size_t ConcurrentWrites() const = 0;
    virtual bool ListTransactions(uint32_t nMID, size_t nLimit,
                                  std::vector<TRANSACTION_RECORD>& records) = 0;
    virtual bool ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo, size_t nOffset,
                                          size_t nLimit,
                                          std::vector<TRANSACTION_RECORD>& records) = 0;
    virtual bool ListTransactionsAfter(uint32_t nMID, int64_t nFrom, int64_t nTo, int64_t nAfterTID,
                                       size_t nLimit, std::vector<TRANSACTION_RECORD>& records) = 0;
    virtual bool PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals) = 0;
    virtual bool TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo,
                             std::vector<MONTH_TAX>& months) = 0;
    virtual bool JurisdictionTotals(uint32_t nMID, int64_t nFrom, int64_t nTo,
                                    std::vector<JURISDICTION_TOTAL>& totals) = 0;
    virtual void Watch(MERCHANT_CHANGED changed) = 0;
    virtual bool SharesLoginFailures() const = 0;
    virtual std::optional<int64_t> LockedUntilMs(const std::vector<std::string>& keys,
                                                 int64_t nNowMs) = 0;
    virtual std::optional<int64_t>
    CountFailure(const std::string& strKey, const SHARED_THROTTLE& throttle, int64_t nNowMs) = 0;
    virtual bool SharesSessions() const = 0;
    virtual bool AddSession(const std::string& strKey, const STORED_SESSION& session,
                            const SESSION_RULES& rules, int64_t nNowMs) = 0;
    virtual std::optional<std::optional<STORED_SESSION>>
    UseSession(const std::string& strKey, const SESSION_RULES& rules, int64_t nNowMs) = 0;
    virtual bool EndSession(const std::string& strKey) = 0;
    virtual bool EndSessionsOf(uint32_t nMID, const std::string& strKeepKey) = 0;
    virtual bool RebindSession(const std::string& strKey, const std::string& strHashDigest) = 0;
    virtual std::optional<int64_t> CountSessions(std::optional<uint32_t> optMID,
                                                 const SESSION_RULES& rules, int64_t nNowMs) = 0;
};

class CStore {
public:
    CStore() = default;
    CStore(const CStore&) = delete;
    CStore& operator=(const CStore&) = delete;
    ~CStore();

    // True for a PostgreSQL connection string: a URI (postgresql://... or postgres://...) or
    // libpq's keyword=value form ("host=db.example dbname=quenmarkd"). Anything else names a
    // SQLite file.
    static bool IsPostgres(const std::string& strDB);
    // The database name as it may be logged. A connection string is read by libpq's own parser
    // and written back as keyword=value pairs, the password replaced by "***"; one that libpq
    // cannot read is not shown at all.
    static std::string Masked(const std::string& strDB);
    // Overwrites, in place, the bytes of a command-line argument that hold a database password,
    // so that the process's arguments (ps, /proc/PID/cmdline) no longer show it. Call it once
    // the argument has been copied.
    static void HidePassword(char* pszArg);

    // Reads the password of a PostgreSQL database from the first line of a file, which must be
    // a regular file that not every user may read, of at most kMaxPasswordFile bytes. It
    // overrides a password in the connection string. Call before Open.
    static constexpr size_t kMaxPasswordFile = 4096;
    bool ReadPasswordFile(const std::string& strPath, std::string& strError);

    // Where lost and regained database connections are reported (default: standard error).
    // Set before Open.
    void SetLog(STORE_LOG log) { m_log = std::move(log); }

    // Opens the database, a SQLite file (created with a missing folder for it, 0700) or a
    // PostgreSQL URI, and brings its tables to the current schema.
    bool Open(const std::string& strDB, std::string& strError);
    // The schema version the database has after Open.
    int SchemaVersion() { return m_engine->SchemaVersion(); }
    // How long the next write may wait for a lock or the database (5 s after Open).
    void SetWriteBusyTimeout(std::chrono::milliseconds timeout) {
        m_engine->SetWriteBusyTimeout(timeout);
    }

    // How often merchants changed by another process are looked for (SQLite: 100 ms by default).
    void SetChangeCheck(std::chrono::milliseconds interval) { m_engine->SetChangeCheck(interval); }

    // strHash is the stored password hash (see auth.h), never the password.
    bool AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError) {
        return m_engine->AddMerchant(nMID, strHash, strError);
    }
    bool SetMerchantHash(uint32_t nMID, const std::string& strHash, std::string& strError) {
        return m_engine->SetMerchantHash(nMID, strHash, strError);
    }
    // Removes the merchant and its transactions.
    bool RemoveMerchant(uint32_t nMID, std::string& strError) {
        return m_engine->RemoveMerchant(nMID, strError);
    }
    bool ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError) {
        return m_engine->ListMerchants(merchants, strError);
    }
    // The stored hash; nullopt for an unknown merchant or a failed read (then *pbUnavailable,
    // when given, is set). Answers from memory while nothing changed, so that a rate query
    // needs no SQL: SQLite watches its files, PostgreSQL is told by the database (see Watch),
    // and a change is seen within a second.
    std::optional<std::string> GetMerchantHash(uint32_t nMID, bool* pbUnavailable = nullptr) {
        return m_engine->GetMerchantHash(nMID, pbUnavailable);
    }

    // The merchant's calculator keys. strHash is the stored hash of the key's secret (made as a
    // password's, see auth.h). AddKey returns the new key's id (increasing, never reused), 0 on
    // failure (no such merchant among them).
    int64_t AddKey(uint32_t nMID, const std::string& strLabel, const std::string& strHash,
                   std::string& strError) {
        return m_engine->AddKey(nMID, strLabel, strHash, strError);
    }
    // Oldest first.
    bool ListKeys(uint32_t nMID, std::vector<MERCHANT_KEY>& keys, std::string& strError) {
        return m_engine->ListKeys(nMID, keys, strError);
    }
    // Fails for a key that is not the merchant's.
    bool RemoveKey(uint32_t nMID, int64_t nID, std::string& strError) {
        return m_engine->RemoveKey(nMID, nID, strError);
    }
    // The ids and hashes of the merchant's keys (none for an unknown merchant); nullopt when the
    // database cannot say (then *pbUnavailable, when given, is set). From memory while nothing
    // changed, as GetMerchantHash: another process's added or removed key is seen as soon as a
    // changed password.
    std::optional<std::vector<KEY_HASH>> GetKeyHashes(uint32_t nMID,
                                                      bool* pbUnavailable = nullptr) {
        return m_engine->GetKeyHashes(nMID, pbUnavailable);
    }
    // Records when a key was last used (seconds since 1970).
    bool MarkKeyUsed(int64_t nID, int64_t nWhen) { return m_engine->MarkKeyUsed(nID, nWhen); }

    // Records a transaction and returns its id (increasing, never reused); 0 on failure.
    int64_t AddTransaction(const TRANSACTION_RECORD& record) {
        return m_engine->AddTransaction(record);
    }
    // Records the transactions in one commit (one flush to disk however many there are), in
    // their order; tids gets the id of each, 0 for one that was not recorded. A record that
    // fails on its own (its merchant removed meanwhile) fails alone: the others are recorded.
    // bound is the time they may take, a wait for a lock or the database included.
    void AddTransactions(const std::vector<TRANSACTION_RECORD>& records, std::vector<int64_t>& tids,
                         std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        m_engine->AddTransactions(records, tids, bound);
    }
    // How many AddTransactions calls the engine runs at once, each on a connection of its own
    // (the others wait for one to end).
    size_t ConcurrentWrites() const { return m_engine ? m_engine->ConcurrentWrites() : 1; }
    // The merchant's transactions, newest first, at most nLimit of them.
    bool ListTransactions(uint32_t nMID, size_t nLimit, std::vector<TRANSACTION_RECORD>& records) {
        return m_engine->ListTransactions(nMID, nLimit, records);
    }

    // Periods are [nFrom, nTo) in seconds since 1970, by the time a transaction was recorded.
    // The merchant's transactions of the period, newest first, from the nOffset-th on.
    bool ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo, size_t nOffset,
                                  size_t nLimit, std::vector<TRANSACTION_RECORD>& records) {
        return m_engine->ListTransactionsInPeriod(nMID, nFrom, nTo, nOffset, nLimit, records);
    }
    // The merchant's transactions of the period with an id above nAfterTID, oldest first, at
    // most nLimit: a long list read page by page, each found through the index.
    bool ListTransactionsAfter(uint32_t nMID, int64_t nFrom, int64_t nTo, int64_t nAfterTID,
                               size_t nLimit, std::vector<TRANSACTION_RECORD>& records) {
        return m_engine->ListTransactionsAfter(nMID, nFrom, nTo, nAfterTID, nLimit, records);
    }
    bool PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals) {
        return m_engine->PeriodTotals(nMID, nFrom, nTo, totals);
    }
    // The tax per calendar month (UTC) of the period, oldest first; months without a
    // transaction are left out.
    bool TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo, std::vector<MONTH_TAX>& months) {
        return m_engine->TaxPerMonth(nMID, nFrom, nTo, months);
    }

    // The period's sales and tax per jurisdiction, by state (the transactions without a place
    // first), then kind, name and code.
    bool JurisdictionTotals(uint32_t nMID, int64_t nFrom, int64_t nTo,
                            std::vector<JURISDICTION_TOTAL>& totals) {
        return m_engine->JurisdictionTotals(nMID, nFrom, nTo, totals);
    }

    // Starts following changes of merchants made by other instances (PostgreSQL); changed is
    // called for each, on a thread of the store's. A server calls it once; the command line
    // does not. An empty changed stops following them.
    void Watch(MERCHANT_CHANGED changed) { m_engine->Watch(std::move(changed)); }

    // Login failures counted in the database for every instance (PostgreSQL only).
    bool SharesLoginFailures() const { return m_engine && m_engine->SharesLoginFailures(); }
    // The latest lock-out end of the keys, 0 when none; nullopt when the database cannot say.
    std::optional<int64_t> LockedUntilMs(const std::vector<std::string>& keys, int64_t nNowMs) {
        return m_engine->LockedUntilMs(keys, nNowMs);
    }
    // Counts one failure of the key and returns the end of its lock-out (0: none); nullopt when
    // the database cannot be written.
    std::optional<int64_t> CountFailure(const std::string& strKey, const SHARED_THROTTLE& throttle,
                                        int64_t nNowMs) {
        return m_engine->CountFailure(strKey, throttle, nNowMs);
    }

    // Account-page sessions kept in the database, where every instance finds them (PostgreSQL
    // only: a SQLite file has one server, which keeps them in memory). Keys are digests of the
    // session ids; the ids themselves are never stored.
    bool SharesSessions() const { return m_engine && m_engine->SharesSessions(); }
    // Starts a session. The merchant's expired sessions end, and its oldest-used ones while it
    // has rules.nMaxPerMerchant. False when the database could not record it.
    bool AddSession(const std::string& strKey, const STORED_SESSION& session,
                    const SESSION_RULES& rules, int64_t nNowMs) {
        return m_engine->AddSession(strKey, session, rules, nNowMs);
    }
    // The session, which counts as used at nNowMs; an empty optional when there is none (any
    // more: an expired one is removed); nullopt when the database cannot say.
    std::optional<std::optional<STORED_SESSION>>
    UseSession(const std::string& strKey, const SESSION_RULES& rules, int64_t nNowMs) {
        return m_engine->UseSession(strKey, rules, nNowMs);
    }
    bool EndSession(const std::string& strKey) { return m_engine->EndSession(strKey); }
    // Ends every session of the merchant but the one of strKeepKey ("": all of them).
    bool EndSessionsOf(uint32_t nMID, const std::string& strKeepKey) {
        return m_engine->EndSessionsOf(nMID, strKeepKey);
    }
    bool RebindSession(const std::string& strKey, const std::string& strHashDigest) {
        return m_engine->RebindSession(strKey, strHashDigest);
    }
    // The sessions still open at nNowMs, of one merchant or of all; nullopt on failure.
    std::optional<int64_t> CountSessions(std::optional<uint32_t> optMID, const SESSION_RULES& rules,
                                         int64_t nNowMs) {
        return m_engine->CountSessions(optMID, rules, nNowMs);
    }

private:
    std::unique_ptr<CStoreEngine> m_engine;
    STORE_LOG m_log;
    std::string m_strPassword; // from ReadPasswordFile
};

} // namespace zentab
