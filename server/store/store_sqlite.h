#pragma once
// The store in one SQLite file (WAL). Two connections, each guarded by a lock: one writes, one
// reads. In WAL mode readers never wait for a writer, so a write stuck behind another process's
// lock holds up only other writes, never a password lookup. The server writes from one thread
// of its own (store_writer.h). The files are created readable by their owner only: they hold
// password hashes and sales. One file has one server, so the login throttle stays in its memory.

#include "server/store/store.h"
#include "server/store/store_shared.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

// SQLite's own types, declared where SQLite declares them.
struct sqlite3;
struct sqlite3_stmt;

namespace zentab {

// Compiled statements of one connection, by their text, for statements run again and again (the
// insert of a transaction). Only fixed texts go in, so that it stays small. Its user holds the
// connection's lock.
class CSqliteStatementCache {
public:
    CSqliteStatementCache() = default;
    CSqliteStatementCache(const CSqliteStatementCache&) = delete;
    CSqliteStatementCache& operator=(const CSqliteStatementCache&) = delete;
    ~CSqliteStatementCache();

    // The statement, compiled on its first use; null when it does not compile.
    sqlite3_stmt* Get(sqlite3* pDB, const char* pszSQL);
    // Finalizes every statement; due before the connection closes.
    void Clear();

private:
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

class CSqliteStore final : public CStoreEngine {
public:
    CSqliteStore() = default;
    CSqliteStore(const CSqliteStore&) = delete;
    CSqliteStore& operator=(const CSqliteStore&) = delete;
    ~CSqliteStore() override;

    bool Open(const std::string& strPath, std::string& strError) override;
    int SchemaVersion() override;
    void SetWriteBusyTimeout(std::chrono::milliseconds timeout) override;
    void SetChangeCheck(std::chrono::milliseconds interval) override { m_stampCheck = interval; }
    bool AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError) override;
    bool SetMerchantHash(uint32_t nMID, const std::string& strHash, std::string& strError) override;
    bool RemoveMerchant(uint32_t nMID, std::string& strError) override;
    bool ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError) override;
    std::optional<std::string> GetMerchantHash(uint32_t nMID, bool* pbUnavailable) override;
    int64_t AddKey(uint32_t nMID, const std::string& strLabel, const std::string& strHash,
                   std::string& strError) override;
    bool ListKeys(uint32_t nMID, std::vector<MERCHANT_KEY>& keys, std::string& strError) override;
    bool RemoveKey(uint32_t nMID, int64_t nID, std::string& strError) override;
    std::optional<std::vector<KEY_HASH>> GetKeyHashes(uint32_t nMID, bool* pbUnavailable) override;
    bool MarkKeyUsed(int64_t nID, int64_t nWhen) override;
    int64_t AddTransaction(const TRANSACTION_RECORD& record) override;
    void AddTransactions(const std::vector<TRANSACTION_RECORD>& records, std::vector<int64_t>& tids,
                         std::chrono::milliseconds bound) override;
    // A SQLite file has one writer at a time.
    size_t ConcurrentWrites() const override { return 1; }
    bool ListTransactions(uint32_t nMID, size_t nLimit,
                          std::vector<TRANSACTION_RECORD>& records) override;
    bool ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo, size_t nOffset,
                                  size_t nLimit, std::vector<TRANSACTION_RECORD>& records) override;
    bool ListTransactionsAfter(uint32_t nMID, int64_t nFrom, int64_t nTo, int64_t nAfterTID,
                               size_t nLimit, std::vector<TRANSACTION_RECORD>& records) override;
    bool PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals) override;
    bool TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo,
                     std::vector<MONTH_TAX>& months) override;
    bool JurisdictionTotals(uint32_t nMID, int64_t nFrom, int64_t nTo,
                            std::vector<JURISDICTION_TOTAL>& totals) override;
    // Changes by another process are seen through the files' stamps.
    void Watch(MERCHANT_CHANGED) override {}
    bool SharesLoginFailures() const override { return false; }
    std::optional<int64_t> LockedUntilMs(const std::vector<std::string>&, int64_t) override {
        return std::nullopt;
    }
    std::optional<int64_t> CountFailure(const std::string&, const SHARED_THROTTLE&,
                                        int64_t) override {
        return std::nullopt;
    }
    bool SharesSessions() const override { return false; }
    bool AddSession(const std::string& strKey, const STORED_SESSION& session,
                    const SESSION_RULES& rules, int64_t nNowMs) override;
    std::optional<std::optional<STORED_SESSION>>
    UseSession(const std::string& strKey, const SESSION_RULES& rules, int64_t nNowMs) override;
    bool EndSession(const std::string& strKey) override;
    bool EndSessionsOf(uint32_t nMID, const std::string& strKeepKey) override;
    bool RebindSession(const std::string& strKey, const std::string& strHashDigest) override;
    std::optional<int64_t> CountSessions(std::optional<uint32_t> optMID, const SESSION_RULES& rules,
                                         int64_t nNowMs) override;

private:
    // What stat() says about the database and its write-ahead log; any write by any process
    // changes it.
    struct FILE_STAMP {
        int64_t nDB[4] = {};
        int64_t nWAL[4] = {};
        bool operator==(const FILE_STAMP&) const = default;
    };
    FILE_STAMP Stamp() const;
    // Forgets the remembered hashes when the files changed since they were read.
    void CheckStamp();

    sqlite3* ReadDB();
    std::string LastError() const;

    sqlite3* m_pDB = nullptr;                // writes, guarded by m_lock
    CSqliteStatementCache m_writeStatements; // of m_pDB, guarded by m_lock
    std::string m_strPath;
    std::mutex m_lock;
    sqlite3* m_pReadDB = nullptr; // reads, guarded by m_readLock
    std::mutex m_readLock;
    std::mutex m_stampLock;
    FILE_STAMP m_stamp; // what the remembered hashes are known as of; guarded by m_stampLock
    CHashCache m_hashes;
    CKeyCache m_keys; // forgotten with m_hashes
    std::atomic<std::chrono::milliseconds> m_stampCheck{std::chrono::milliseconds(100)};
    std::atomic<std::chrono::steady_clock::time_point> m_tLastStamp{};
};

} // namespace zentab
