#pragma once
// What both engines do alike beyond the words of their statements: the parameters of a
// transaction, the reading of rows into records, the driver of the numbered schema steps, the
// statements on merchants and the remembered password hashes. An engine supplies only what
// differs: how it binds a parameter and reads a column (CStoreSession and CStoreRow), which
// connection, lock and deadline a call gets, and the statements that differ in its dialect.

#include "server/store/store.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zentab {

// A statement's parameter: NULL, an integer or a text.
using STORE_VALUE = std::variant<std::monostate, int64_t, std::string>;
using STORE_PARAMS = std::vector<STORE_VALUE>;

// One row of an answer, its columns numbered from 0.
class CStoreRow {
public:
    virtual ~CStoreRow() = default;
    virtual bool IsNull(int nCol) const = 0;
    virtual int64_t Int(int nCol) const = 0;
    virtual std::string Text(int nCol) const = 0;
};

// One connection of an engine, with the lock and the deadline that the engine chose for the call.
class CStoreSession {
public:
    using ROW_READER = std::function<void(const CStoreRow&)>;
    virtual ~CStoreSession() = default;
    // Runs one statement (parameters $1, $2, ...) and hands each row of its answer to reader
    // when one is given. Returns the number of rows an INSERT, UPDATE or DELETE changed (0 for
    // other statements); nullopt on failure, with strError.
    virtual std::optional<int64_t> Run(const char* pszSQL, const STORE_PARAMS& params,
                                       const ROW_READER& reader, std::string& strError) = 0;
    // Runs statements without parameters (schema steps, transaction control).
    virtual bool Script(const char* pszSQL, std::string& strError) = 0;
};

// The schema's steps: step N brings a database from version N-1 to N, in an engine's dialect.
using SCHEMA_STEPS = const char* const[kStoreSchemaVersion];

// Brings the database to kStoreSchemaVersion, one step per transaction. pszBegin starts a
// transaction that another process migrating the same database must wait for, so that it then
// sees the version this one recorded. Fails on a database newer than this program.
bool MigrateSchema(CStoreSession& db, const char* pszBegin, const SCHEMA_STEPS& steps,
                   std::string& strError);
// The version recorded in the database, -1 when it cannot be read.
int ReadSchemaVersion(CStoreSession& db);

bool InsertMerchant(CStoreSession& db, uint32_t nMID, const std::string& strHash,
                    std::string& strError);
bool UpdateMerchantHash(CStoreSession& db, uint32_t nMID, const std::string& strHash,
                        std::string& strError);
bool DeleteMerchant(CStoreSession& db, uint32_t nMID, std::string& strError);
bool ReadMerchants(CStoreSession& db, std::vector<MERCHANT_INFO>& merchants, std::string& strError);
// The stored hash: nullopt for a failed read, an empty optional for an unknown merchant.
std::optional<std::optional<std::string>> ReadMerchantHash(CStoreSession& db, uint32_t nMID);

// Records the transaction, made now; its id, 0 on failure.
int64_t InsertTransaction(CStoreSession& db, const TRANSACTION_RECORD& record);
// The statement of InsertTransaction and its parameters (the transaction made now), for an
// engine that sends several statements at once; its answer is one row, the id.
const char* InsertTransactionSQL();
STORE_PARAMS InsertTransactionParams(const TRANSACTION_RECORD& record);
// Records the transactions in one database transaction begun with pszBegin, their ids in tids.
// When one insert fails, the transaction is rolled back and each is recorded on its own, so
// that only the failing one gets 0; when the commit fails, every one gets 0.
void InsertTransactions(CStoreSession& db, const char* pszBegin,
                        const std::vector<TRANSACTION_RECORD>& records, std::vector<int64_t>& tids);
bool ReadTransactions(CStoreSession& db, uint32_t nMID, size_t nLimit,
                      std::vector<TRANSACTION_RECORD>& records);
bool ReadTransactionsInPeriod(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                              size_t nOffset, size_t nLimit,
                              std::vector<TRANSACTION_RECORD>& records);
bool ReadTransactionsAfter(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                           int64_t nAfterTID, size_t nLimit,
                           std::vector<TRANSACTION_RECORD>& records);
bool ReadPeriodTotals(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                      PERIOD_TOTALS& totals);
bool ReadJurisdictionTotals(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                            std::vector<JURISDICTION_TOTAL>& totals);
// pszSQL is the engine's statement of the merchant's ($1) tax per month in [$2, $3): year,
// month and tax, oldest first.
bool ReadTaxPerMonth(CStoreSession& db, const char* pszSQL, uint32_t nMID, int64_t nFrom,
                     int64_t nTo, std::vector<MONTH_TAX>& months);

// The account-page sessions (see CStore). pszBegin starts the transaction of a new session;
// pszLockMerchant, when given, is run in it with the merchant's ID and makes other instances'
// logins of that merchant wait, so that its cap on sessions holds across instances.
bool InsertSession(CStoreSession& db, const char* pszBegin, const char* pszLockMerchant,
                   const std::string& strKey, const STORED_SESSION& session,
                   const SESSION_RULES& rules, int64_t nNowMs);
std::optional<std::optional<STORED_SESSION>> TouchSession(CStoreSession& db,
                                                          const std::string& strKey,
                                                          const SESSION_RULES& rules,
                                                          int64_t nNowMs);
bool DeleteSession(CStoreSession& db, const std::string& strKey);
bool DeleteSessionsOf(CStoreSession& db, uint32_t nMID, const std::string& strKeepKey);
bool UpdateSessionDigest(CStoreSession& db, const std::string& strKey,
                         const std::string& strHashDigest);
std::optional<int64_t> CountOpenSessions(CStoreSession& db, std::optional<uint32_t> optMID,
                                         const SESSION_RULES& rules, int64_t nNowMs);

// What is stored of a merchant's credentials, remembered by merchant ID, so that a rate query
// needs no SQL: the password hash (CHashCache) and the calculator keys' hashes (CKeyCache).
// Unknown IDs are remembered too (as nullopt or no keys); a bound keeps a flood of made-up IDs
// from growing it. Thread-safe.
template <typename VALUE> class CMerchantMemo {
public:
    using READ = std::function<std::optional<VALUE>()>;

    // The merchant's value. bTrusted: a remembered value answers without asking the database.
    // Otherwise, or when nothing is remembered, read asks it (nullopt: no answer), and what it
    // answers is remembered unless a Forget came meanwhile: the read may have seen the old
    // value. When the database does not answer, a remembered value still does; without one the
    // lookup fails (nullopt, *pbUnavailable set when given).
    std::optional<VALUE> Lookup(uint32_t nMID, bool bTrusted, const READ& read,
                                bool* pbUnavailable);
    // Whether something is remembered of the merchant.
    bool Knows(uint32_t nMID);
    // Forgets one merchant, or everything.
    void Forget(std::optional<uint32_t> optMID);

private:
    static constexpr size_t kLimit = 100000;
    std::mutex m_lock;
    std::unordered_map<uint32_t, VALUE> m_values;
    uint64_t m_nGeneration = 0; // counts Forget calls
};

// The password hash; nullopt for an unknown merchant.
using CHashCache = CMerchantMemo<std::optional<std::string>>;
// The merchant's keys.
using CKeyCache = CMerchantMemo<std::vector<KEY_HASH>>;

// The calculator keys (see CStore). InsertKey returns the new key's id, 0 on failure.
int64_t InsertKey(CStoreSession& db, uint32_t nMID, const std::string& strLabel,
                  const std::string& strHash, std::string& strError);
bool ReadKeys(CStoreSession& db, uint32_t nMID, std::vector<MERCHANT_KEY>& keys,
              std::string& strError);
bool DeleteKey(CStoreSession& db, uint32_t nMID, int64_t nID, std::string& strError);
// The merchant's key hashes: nullopt for a failed read.
std::optional<std::vector<KEY_HASH>> ReadKeyHashes(CStoreSession& db, uint32_t nMID);
bool UpdateKeyUse(CStoreSession& db, int64_t nID, int64_t nWhen);

} // namespace zentab
