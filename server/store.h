#pragma once
// Merchants and their transactions in SQLite (WAL). Every statement is parameterized. Two
// connections per store, each guarded by a lock: one writes, one reads. In WAL mode readers
// never wait for a writer, so a write stuck behind another process's lock holds up only other
// writes, never a password lookup. The server writes from one thread of its own (store_writer.h).
// The files are created readable by their owner only: they hold password hashes and sales.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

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

struct MONTH_TAX {
    int nYear = 0;
    int nMonth = 0; // 1 to 12
    int64_t nTaxCents = 0;
};

class CStore {
public:
    CStore() = default;
    CStore(const CStore&) = delete;
    CStore& operator=(const CStore&) = delete;
    ~CStore();

    // Opens or creates the database (and a missing folder for it, 0700) and brings its tables
    // to the current schema.
    bool Open(const std::string& strPath, std::string& strError);
    // The schema version the database has after Open.
    int SchemaVersion();
    // How long a write waits for another process's lock before it fails (5 s after Open).
    void SetWriteBusyTimeout(std::chrono::milliseconds timeout);

    // strHash is the stored password hash (see auth.h), never the password.
    bool AddMerchant(uint32_t nMID, const std::string& strHash, std::string& strError);
    bool SetMerchantHash(uint32_t nMID, const std::string& strHash, std::string& strError);
    // Removes the merchant and its transactions.
    bool RemoveMerchant(uint32_t nMID, std::string& strError);
    bool ListMerchants(std::vector<MERCHANT_INFO>& merchants, std::string& strError);
    // The stored hash; nullopt for an unknown merchant or a failed read. Answers from memory
    // while the database files are unchanged, so that a rate query needs no SQL; a change by
    // another process is seen within a tenth of a second.
    std::optional<std::string> GetMerchantHash(uint32_t nMID);

    // Records a transaction and returns its id (increasing, never reused); 0 on failure.
    int64_t AddTransaction(const TRANSACTION_RECORD& record);
    // The merchant's transactions, newest first, at most nLimit of them.
    bool ListTransactions(uint32_t nMID, size_t nLimit, std::vector<TRANSACTION_RECORD>& records);

    // Periods are [nFrom, nTo) in seconds since 1970, by the time a transaction was recorded.
    // The merchant's transactions of the period, newest first, from the nOffset-th on.
    bool ListTransactionsInPeriod(uint32_t nMID, int64_t nFrom, int64_t nTo, size_t nOffset,
                                  size_t nLimit, std::vector<TRANSACTION_RECORD>& records);
    bool PeriodTotals(uint32_t nMID, int64_t nFrom, int64_t nTo, PERIOD_TOTALS& totals);
    // The tax per calendar month (UTC) of the period, oldest first; months without a
    // transaction are left out.
    bool TaxPerMonth(uint32_t nMID, int64_t nFrom, int64_t nTo, std::vector<MONTH_TAX>& months);

private:
    // What stat() says about the database and its write-ahead log; any write by any process
    // changes it.
    struct FILE_STAMP {
        int64_t nDB[4] = {};
        int64_t nWAL[4] = {};
        bool operator==(const FILE_STAMP&) const = default;
    };
    FILE_STAMP Stamp() const;

    bool Exec(const char* pszSQL, std::string& strError);
    sqlite3* ReadDB();
    void ForgetHashes();
    bool Migrate(std::string& strError);
    std::string LastError() const;
    bool StepOnMerchant(sqlite3_stmt* pStmt, uint32_t nMID, std::string& strError);

    sqlite3* m_pDB = nullptr; // writes, guarded by m_lock
    std::string m_strPath;
    std::mutex m_lock;
    sqlite3* m_pReadDB = nullptr; // reads, guarded by m_readLock, as are the remembered hashes
    std::mutex m_readLock;
    FILE_STAMP m_stamp;
    std::unordered_map<uint32_t, std::optional<std::string>> m_hashes; // known as of m_stamp
    static constexpr std::chrono::milliseconds kStampCheck{100};
    std::atomic<std::chrono::steady_clock::time_point> m_tLastStamp{};
};
