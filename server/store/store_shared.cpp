#include "server/store/store_shared.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <tuple>
#include <utility>

namespace zentab {

namespace {

// Statements that both engines run word for word. Parameters are written $1, $2, ...:
// PostgreSQL's form, which SQLite takes as named parameters numbered in the order they first
// appear, so each statement names them in that order.

// The columns that TransactionFromRow reads, in this order.
#define STORE_TRANSACTION_COLUMNS                                                                  \
    "SELECT tid, created, zip, rate, amount_cents, tax_cents, state_rate, state_tax_cents, "       \
    "county_rate, county_tax_cents, city_rate, city_tax_cents, special_rate, special_tax_cents, "  \
    "special_with_city, state, county_name, county_code, city_name, city_code, special_name, "     \
    "special_code, levies, answer_precision FROM transactions "

// The merchant's ($1) transactions, newest first, at most $2 of them.
constexpr const char* kTransactions =
    STORE_TRANSACTION_COLUMNS "WHERE mid = $1 ORDER BY tid DESC LIMIT $2";

// The merchant's ($1) transactions in [$2, $3), newest first, $4 of them from the $5-th on.
constexpr const char* kTransactionsInPeriod =
    STORE_TRANSACTION_COLUMNS "WHERE mid = $1 AND created >= $2 AND created < $3 "
                              "ORDER BY tid DESC LIMIT $4 OFFSET $5";

// The merchant's ($1) transactions in [$2, $3) with an id above $4, oldest first, $5 of them.
constexpr const char* kTransactionsAfter =
    STORE_TRANSACTION_COLUMNS "WHERE mid = $1 AND created >= $2 AND created < $3 AND tid > $4 "
                              "ORDER BY tid LIMIT $5";

// The parameters are those of TransactionParams, in its order.
constexpr const char* kInsertTransaction =
    "INSERT INTO transactions(mid, created, zip, rate, amount_cents, tax_cents, "
    "state_rate, state_tax_cents, county_rate, county_tax_cents, city_rate, "
    "city_tax_cents, special_rate, special_tax_cents, special_with_city, state, county_name, "
    "county_code, city_name, city_code, special_name, special_code, levies, answer_precision) "
    "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, "
    "$19, $20, $21, $22, $23, $24) RETURNING tid";

// The sums of a period for the merchant $1 in [$2, $3), in the order of PeriodTotalsFrom's
// columns. A transaction counts as split when its state, county and city taxes are all known;
// the special districts' part is summed by the jurisdiction whose tax holds it, for
// SpecialApart to take out.
constexpr const char* kPeriodTotals =
    "WITH t AS (SELECT amount_cents, tax_cents, state_tax_cents AS st, county_tax_cents AS co,"
    " city_tax_cents AS ci, COALESCE(special_tax_cents, 0) AS sp,"
    " COALESCE(special_with_city, 0) AS spc, (state_tax_cents IS NOT NULL AND"
    " county_tax_cents IS NOT NULL AND city_tax_cents IS NOT NULL) AS split"
    " FROM transactions WHERE mid = $1 AND created >= $2 AND created < $3)"
    " SELECT COUNT(*), COALESCE(SUM(amount_cents), 0), COALESCE(SUM(tax_cents), 0),"
    " COALESCE(SUM(CASE WHEN split THEN st END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN co END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN ci END), 0),"
    " COALESCE(SUM(CASE WHEN split AND spc = 0 THEN sp END), 0),"
    " COALESCE(SUM(CASE WHEN split AND spc = 1 THEN sp END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN 0 ELSE 1 END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN 0 ELSE tax_cents END), 0) FROM t";

// The sales and own tax per jurisdiction of the merchant $1 in [$2, $3), in the order of
// JURISDICTION_TOTAL's fields. The own tax of a county or city is its tax as the calculator showed
// it less the special districts' part it held. A county, city or district is listed where it
// levied a rate of its own, or where its own tax is not 0 (which a rate of 0 cannot give), so
// that the jurisdictions of a state always add up to the tax of its transactions. Transactions
// without a place are one row with an empty state and their whole tax. Each row is given per
// precision of the answers (the last column, '' for not known), for the caller to join. Sorted
// by the caller: the engines' collations order names differently.
constexpr const char* kJurisdictionTotals =
    "WITH t AS (SELECT state, amount_cents AS a, COALESCE(state_tax_cents, 0) AS st,"
    " COALESCE(county_tax_cents, 0) - CASE WHEN COALESCE(special_with_city, 0) = 0"
    "  THEN COALESCE(special_tax_cents, 0) ELSE 0 END AS co,"
    " COALESCE(city_tax_cents, 0) - CASE WHEN COALESCE(special_with_city, 0) = 1"
    "  THEN COALESCE(special_tax_cents, 0) ELSE 0 END AS ci,"
    " COALESCE(special_tax_cents, 0) AS sp, COALESCE(county_name, '') AS con,"
    " COALESCE(county_code, '') AS coc, COALESCE(city_name, '') AS cin,"
    " COALESCE(city_code, '') AS cic, COALESCE(special_name, '') AS spn,"
    " COALESCE(special_code, '') AS spc, COALESCE(levies, 0) AS lv,"
    " COALESCE(answer_precision, '') AS pr"
    " FROM transactions WHERE mid = $1 AND created >= $2 AND created < $3 AND state IS NOT NULL)"
    " SELECT '' AS s, 0 AS k, '' AS n, '' AS c, COUNT(*), SUM(amount_cents), SUM(tax_cents),"
    "  COALESCE(answer_precision, '') AS p"
    " FROM transactions WHERE mid = $1 AND created >= $2 AND created < $3 AND state IS NULL"
    " GROUP BY COALESCE(answer_precision, '')"
    " UNION ALL SELECT state, 0, '', '', COUNT(*), SUM(a), SUM(st), pr FROM t GROUP BY state, pr"
    " UNION ALL SELECT state, 1, con, coc, COUNT(*), SUM(a), SUM(co), pr FROM t"
    "  WHERE (lv & 1) <> 0 OR co <> 0 GROUP BY state, con, coc, pr"
    " UNION ALL SELECT state, 2, cin, cic, COUNT(*), SUM(a), SUM(ci), pr FROM t"
    "  WHERE (lv & 2) <> 0 OR ci <> 0 GROUP BY state, cin, cic, pr"
    " UNION ALL SELECT state, 3, spn, spc, COUNT(*), SUM(a), SUM(sp), pr FROM t"
    "  WHERE (lv & 4) <> 0 OR sp <> 0 GROUP BY state, spn, spc, pr";

// The totals from kPeriodTotals's row: the special districts' part taken out of the
// jurisdiction whose tax holds it, by the same rule as for one transaction.
PERIOD_TOTALS PeriodTotalsFrom(const CStoreRow& row) {
    SPECIAL_APART apart = SpecialApart(row.Int(4), row.Int(5), row.Int(6), row.Int(7));
    PERIOD_TOTALS totals;
    totals.nCount = row.Int(0);
    totals.nAmountCents = row.Int(1);
    totals.nTaxCents = row.Int(2);
    totals.nStateCents = row.Int(3);
    totals.nCountyCents = apart.nCounty;
    totals.nCityCents = apart.nCity;
    totals.nSpecialCents = apart.nSpecial;
    totals.nUnsplitCount = row.Int(8);
    totals.nUnsplitTaxCents = row.Int(9);
    return totals;
}

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

void AddJurisdiction(STORE_PARAMS& params, const std::optional<JURISDICTION_TAX>& opt) {
    if (opt) {
        params.emplace_back(opt->strRate);
        params.emplace_back(opt->nTaxCents);
    } else {
        params.emplace_back();
        params.emplace_back();
    }
}

void AddText(STORE_PARAMS& params, const std::optional<TRANSACTION_PLACE>& opt,
             std::string TRANSACTION_PLACE::*member) {
    if (opt)
        params.emplace_back((*opt).*member);
    else
        params.emplace_back();
}

STORE_PARAMS TransactionParams(const TRANSACTION_RECORD& record, int64_t nCreated) {
    STORE_PARAMS params = {int64_t{record.nMID}, nCreated,        record.strZIPs, record.strRate,
                           record.nAmountCents,  record.nTaxCents};
    AddJurisdiction(params, record.optState);
    AddJurisdiction(params, record.optCounty);
    AddJurisdiction(params, record.optCity);
    AddJurisdiction(params, record.optSpecial);
    // Where the special districts' part is held means nothing without that part.
    if (record.optSpecial)
        params.emplace_back(int64_t{record.bSpecialWithCity ? 1 : 0});
    else
        params.emplace_back();
    const std::optional<TRANSACTION_PLACE>& place = record.optPlace;
    for (std::string TRANSACTION_PLACE::*member :
         {&TRANSACTION_PLACE::strState, &TRANSACTION_PLACE::strCounty,
          &TRANSACTION_PLACE::strCountyCode, &TRANSACTION_PLACE::strCity,
          &TRANSACTION_PLACE::strCityCode, &TRANSACTION_PLACE::strSpecial,
          &TRANSACTION_PLACE::strSpecialCode})
        AddText(params, place, member);
    if (place)
        params.emplace_back(int64_t{(place->bCountyLevies ? 1 : 0) | (place->bCityLevies ? 2 : 0) |
                                    (place->bSpecialLevies ? 4 : 0)});
    else
        params.emplace_back();
    // Not known is NULL, as in the transactions recorded before precisions were kept.
    if (record.strPrecision.empty())
        params.emplace_back();
    else
        params.emplace_back(record.strPrecision);
    return params;
}

std::optional<JURISDICTION_TAX> ColumnJurisdiction(const CStoreRow& row, int nCol) {
    if (row.IsNull(nCol) || row.IsNull(nCol + 1))
        return std::nullopt;
    return JURISDICTION_TAX{row.Text(nCol), row.Int(nCol + 1)};
}

// A row of STORE_TRANSACTION_COLUMNS.
TRANSACTION_RECORD TransactionFromRow(const CStoreRow& row, uint32_t nMID) {
    TRANSACTION_RECORD r;
    r.nTID = row.Int(0);
    r.nMID = nMID;
    r.nCreated = row.Int(1);
    r.strZIPs = row.Text(2);
    r.strRate = row.Text(3);
    r.nAmountCents = row.Int(4);
    r.nTaxCents = row.Int(5);
    r.optState = ColumnJurisdiction(row, 6);
    r.optCounty = ColumnJurisdiction(row, 8);
    r.optCity = ColumnJurisdiction(row, 10);
    r.optSpecial = ColumnJurisdiction(row, 12);
    r.bSpecialWithCity = !row.IsNull(14) && row.Int(14) != 0;
    if (!row.IsNull(15)) {
        TRANSACTION_PLACE place;
        place.strState = row.Text(15);
        auto text = [&row](int nCol) { return row.IsNull(nCol) ? std::string() : row.Text(nCol); };
        place.strCounty = text(16);
        place.strCountyCode = text(17);
        place.strCity = text(18);
        place.strCityCode = text(19);
        place.strSpecial = text(20);
        place.strSpecialCode = text(21);
        const int64_t nLevies = row.IsNull(22) ? 0 : row.Int(22);
        place.bCountyLevies = (nLevies & 1) != 0;
        place.bCityLevies = (nLevies & 2) != 0;
        place.bSpecialLevies = (nLevies & 4) != 0;
        r.optPlace = std::move(place);
    }
    if (!row.IsNull(23))
        r.strPrecision = row.Text(23);
    return r;
}

bool SelectTransactions(CStoreSession& db, const char* pszSQL, const STORE_PARAMS& params,
                        uint32_t nMID, std::vector<TRANSACTION_RECORD>& records) {
    records.clear();
    std::string strError;
    return db
        .Run(
            pszSQL, params,
            [&](const CStoreRow& row) { records.push_back(TransactionFromRow(row, nMID)); },
            strError)
        .has_value();
}

// Runs a statement that must change the row of one merchant; no row changed means no merchant.
bool ChangeMerchant(CStoreSession& db, const char* pszSQL, const STORE_PARAMS& params,
                    uint32_t nMID, std::string& strError) {
    std::optional<int64_t> optChanged = db.Run(pszSQL, params, nullptr, strError);
    if (!optChanged)
        return false;
    if (*optChanged == 0) {
        strError = "no merchant " + std::to_string(nMID);
        return false;
    }
    return true;
}

} // namespace

bool MigrateSchema(CStoreSession& db, const char* pszBegin, const SCHEMA_STEPS& steps,
                   std::string& strError) {
    std::string strIgnored;
    for (;;) {
        if (!db.Script(pszBegin, strError))
            return false;
        int nVersion = -1;
        bool bOk =
            db.Script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
                      strError) &&
            db.Run(
                "SELECT COALESCE(MAX(version), 0) FROM schema_version", {},
                [&](const CStoreRow& row) { nVersion = static_cast<int>(row.Int(0)); }, strError);
        if (bOk && nVersion < 0) {
            strError = "the schema version cannot be read";
            bOk = false;
        } else if (bOk && nVersion > kStoreSchemaVersion) {
            strError = "the database has schema version " + std::to_string(nVersion) +
                       ", newer than this program's " + std::to_string(kStoreSchemaVersion);
            bOk = false;
        }
        if (!bOk) {
            db.Script("ROLLBACK", strIgnored);
            return false;
        }
        if (nVersion == kStoreSchemaVersion)
            return db.Script("COMMIT", strError);
        if (!db.Script(steps[nVersion], strError) ||
            !db.Run("INSERT INTO schema_version(version) VALUES($1)", {int64_t{nVersion + 1}},
                    nullptr, strError) ||
            !db.Script("COMMIT", strError)) {
            strError = "schema update " + std::to_string(nVersion + 1) + ": " + strError;
            db.Script("ROLLBACK", strIgnored);
            return false;
        }
    }
}

int ReadSchemaVersion(CStoreSession& db) {
    int nVersion = -1;
    std::string strError;
    db.Run(
        "SELECT COALESCE(MAX(version), 0) FROM schema_version", {},
        [&](const CStoreRow& row) { nVersion = static_cast<int>(row.Int(0)); }, strError);
    return nVersion;
}

bool InsertMerchant(CStoreSession& db, uint32_t nMID, const std::string& strHash,
                    std::string& strError) {
    bool bOk = ChangeMerchant(db,
                              "INSERT INTO merchants(mid, pwhash, created) VALUES($1, $2, $3) "
                              "ON CONFLICT (mid) DO NOTHING",
                              {int64_t{nMID}, strHash, Now()}, nMID, strError);
    if (!bOk && strError.rfind("no merchant", 0) == 0)
        strError = "merchant " + std::to_string(nMID) + " exists already";
    return bOk;
}

bool UpdateMerchantHash(CStoreSession& db, uint32_t nMID, const std::string& strHash,
                        std::string& strError) {
    return ChangeMerchant(db, "UPDATE merchants SET pwhash = $1 WHERE mid = $2",
                          {strHash, int64_t{nMID}}, nMID, strError);
}

bool DeleteMerchant(CStoreSession& db, uint32_t nMID, std::string& strError) {
    return ChangeMerchant(db, "DELETE FROM merchants WHERE mid = $1", {int64_t{nMID}}, nMID,
                          strError);
}

bool ReadMerchants(CStoreSession& db, std::vector<MERCHANT_INFO>& merchants,
                   std::string& strError) {
    merchants.clear();
    return db
        .Run(
            "SELECT m.mid, m.created, (SELECT COUNT(*) FROM transactions t "
            "WHERE t.mid = m.mid) FROM merchants m ORDER BY m.mid",
            {},
            [&](const CStoreRow& row) {
                merchants.push_back({static_cast<uint32_t>(row.Int(0)), row.Int(1), row.Int(2)});
            },
            strError)
        .has_value();
}

std::optional<std::optional<std::string>> ReadMerchantHash(CStoreSession& db, uint32_t nMID) {
    std::optional<std::string> optHash;
    std::string strError;
    if (!db.Run(
            "SELECT pwhash FROM merchants WHERE mid = $1", {int64_t{nMID}},
            [&](const CStoreRow& row) { optHash = row.Text(0); }, strError))
        return std::nullopt;
    return optHash;
}

int64_t InsertTransaction(CStoreSession& db, const TRANSACTION_RECORD& record) {
    int64_t nTID = 0;
    std::string strError;
    if (!db.Run(
            kInsertTransaction, TransactionParams(record, Now()),
            [&](const CStoreRow& row) { nTID = row.Int(0); }, strError))
        return 0;
    return nTID;
}

const char* InsertTransactionSQL() {
    return kInsertTransaction;
}

STORE_PARAMS InsertTransactionParams(const TRANSACTION_RECORD& record) {
    return TransactionParams(record, Now());
}

void InsertTransactions(CStoreSession& db, const char* pszBegin,
                        const std::vector<TRANSACTION_RECORD>& records,
                        std::vector<int64_t>& tids) {
    tids.assign(records.size(), 0);
    if (records.size() == 1) {
        tids[0] = InsertTransaction(db, records[0]);
        return;
    }
    std::string strError, strIgnored;
    if (records.empty() || !db.Script(pszBegin, strError))
        return;
    bool bInserted = true;
    for (size_t i = 0; i < records.size() && bInserted; ++i)
        bInserted = (tids[i] = InsertTransaction(db, records[i])) != 0;
    // Only a commit makes the ids true: until it succeeds, none is given out.
    if (bInserted && db.Script("COMMIT", strError))
        return;
    db.Script("ROLLBACK", strIgnored);
    tids.assign(records.size(), 0);
    if (!bInserted) {
        // One record failed (PostgreSQL then refuses the rest of the transaction): each goes
        // again on its own, so that only that one fails.
        for (size_t i = 0; i < records.size(); ++i)
            tids[i] = InsertTransaction(db, records[i]);
    }
}

bool ReadTransactions(CStoreSession& db, uint32_t nMID, size_t nLimit,
                      std::vector<TRANSACTION_RECORD>& records) {
    return SelectTransactions(db, kTransactions, {int64_t{nMID}, static_cast<int64_t>(nLimit)},
                              nMID, records);
}

bool ReadTransactionsInPeriod(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                              size_t nOffset, size_t nLimit,
                              std::vector<TRANSACTION_RECORD>& records) {
    return SelectTransactions(
        db, kTransactionsInPeriod,
        {int64_t{nMID}, nFrom, nTo, static_cast<int64_t>(nLimit), static_cast<int64_t>(nOffset)},
        nMID, records);
}

bool ReadTransactionsAfter(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                           int64_t nAfterTID, size_t nLimit,
                           std::vector<TRANSACTION_RECORD>& records) {
    return SelectTransactions(db, kTransactionsAfter,
                              {int64_t{nMID}, nFrom, nTo, nAfterTID, static_cast<int64_t>(nLimit)},
                              nMID, records);
}

bool ReadPeriodTotals(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                      PERIOD_TOTALS& totals) {
    totals = {};
    bool bRow = false;
    std::string strError;
    bool bOk = db.Run(
                     kPeriodTotals, {int64_t{nMID}, nFrom, nTo},
                     [&](const CStoreRow& row) {
                         totals = PeriodTotalsFrom(row);
                         bRow = true;
                     },
                     strError)
                   .has_value();
    return bOk && bRow;
}

bool ReadJurisdictionTotals(CStoreSession& db, uint32_t nMID, int64_t nFrom, int64_t nTo,
                            std::vector<JURISDICTION_TOTAL>& totals) {
    totals.clear();
    std::string strError;
    const bool bOk = db.Run(
                           kJurisdictionTotals, {int64_t{nMID}, nFrom, nTo},
                           [&](const CStoreRow& row) {
                               JURISDICTION_TOTAL total;
                               total.strState = row.Text(0);
                               total.nKind = static_cast<JURISDICTION_KIND>(row.Int(1));
                               total.strName = row.Text(2);
                               total.strCode = row.Text(3);
                               total.nCount = row.Int(4);
                               total.nAmountCents = row.Int(5);
                               total.nTaxCents = row.Int(6);
                               total.precisions[row.Text(7)] = total.nCount;
                               totals.push_back(std::move(total));
                           },
                           strError)
                         .has_value();
    auto key = [](const JURISDICTION_TOTAL& t) {
        return std::tie(t.strState, t.nKind, t.strName, t.strCode);
    };
    std::sort(totals.begin(), totals.end(),
              [&key](const auto& a, const auto& b) { return key(a) < key(b); });
    // The rows of one jurisdiction, one per precision, become one.
    std::vector<JURISDICTION_TOTAL> joined;
    for (JURISDICTION_TOTAL& t : totals) {
        if (!joined.empty() && key(joined.back()) == key(t)) {
            JURISDICTION_TOTAL& j = joined.back();
            j.nCount += t.nCount;
            j.nAmountCents += t.nAmountCents;
            j.nTaxCents += t.nTaxCents;
            for (const auto& [strPrecision, nCount] : t.precisions)
                j.precisions[strPrecision] += nCount;
        } else {
            joined.push_back(std::move(t));
        }
    }
    totals = std::move(joined);
    return bOk;
}

bool ReadTaxPerMonth(CStoreSession& db, const char* pszSQL, uint32_t nMID, int64_t nFrom,
                     int64_t nTo, std::vector<MONTH_TAX>& months) {
    months.clear();
    std::string strError;
    return db
        .Run(
            pszSQL, {int64_t{nMID}, nFrom, nTo},
            [&](const CStoreRow& row) {
                months.push_back(
                    {static_cast<int>(row.Int(0)), static_cast<int>(row.Int(1)), row.Int(2)});
            },
            strError)
        .has_value();
}

namespace {

// A session is open while it was used after $idle and begun after $lifetime (both limits
// taken from the time of the call).
#define STORE_SESSION_OPEN " last_use_ms > $2 AND created_ms > $3 "

} // namespace

bool InsertSession(CStoreSession& db, const char* pszBegin, const char* pszLockMerchant,
                   const std::string& strKey, const STORED_SESSION& session,
                   const SESSION_RULES& rules, int64_t nNowMs) {
    std::string strError, strIgnored;
    if (!db.Script(pszBegin, strError))
        return false;
    const int64_t nMID = session.nMID;
    bool bOk =
        (pszLockMerchant == nullptr ||
         db.Run(pszLockMerchant, {nMID}, nullptr, strError).has_value()) &&
        // The merchant's sessions that have ended, then those beyond its cap, oldest-used first.
        db.Run("DELETE FROM sessions WHERE mid = $1 AND NOT (" STORE_SESSION_OPEN ")",
               {nMID, nNowMs - rules.nIdleMs, nNowMs - rules.nLifetimeMs}, nullptr, strError)
            .has_value() &&
        db.Run("DELETE FROM sessions WHERE mid = $1 AND key NOT IN (SELECT key FROM sessions"
               " WHERE mid = $1 ORDER BY last_use_ms DESC, key LIMIT $2)",
               {nMID, std::max<int64_t>(rules.nMaxPerMerchant - 1, 0)}, nullptr, strError)
            .has_value() &&
        db.Run("INSERT INTO sessions(key, mid, token, hash_digest, created_ms, last_use_ms)"
               " VALUES($1, $2, $3, $4, $5, $5)",
               {strKey, nMID, session.strToken, session.strHashDigest, nNowMs}, nullptr, strError)
            .has_value() &&
        db.Script("COMMIT", strError);
    if (!bOk) {
        db.Script("ROLLBACK", strIgnored);
        return false;
    }
    // Every merchant's ended sessions go too: those of a merchant who does not log in again
    // would stay otherwise. Apart from the login's transaction, which it need not hold up, and
    // without harm when it fails: the next login does it.
    db.Run("DELETE FROM sessions WHERE NOT (last_use_ms > $1 AND created_ms > $2)",
           {nNowMs - rules.nIdleMs, nNowMs - rules.nLifetimeMs}, nullptr, strIgnored);
    return true;
}

std::optional<std::optional<STORED_SESSION>> TouchSession(CStoreSession& db,
                                                          const std::string& strKey,
                                                          const SESSION_RULES& rules,
                                                          int64_t nNowMs) {
    std::optional<STORED_SESSION> optSession;
    std::string strError;
    if (!db.Run(
            "UPDATE sessions SET last_use_ms = $4 WHERE key = $1 AND" STORE_SESSION_OPEN
            "RETURNING mid, token, hash_digest",
            {strKey, nNowMs - rules.nIdleMs, nNowMs - rules.nLifetimeMs, nNowMs},
            [&](const CStoreRow& row) {
                optSession =
                    STORED_SESSION{static_cast<uint32_t>(row.Int(0)), row.Text(1), row.Text(2)};
            },
            strError))
        return std::nullopt;
    // None, or one that has ended: it is gone for good.
    if (!optSession && !DeleteSession(db, strKey))
        return std::nullopt;
    return optSession;
}

bool DeleteSession(CStoreSession& db, const std::string& strKey) {
    std::string strError;
    return db.Run("DELETE FROM sessions WHERE key = $1", {strKey}, nullptr, strError).has_value();
}

bool DeleteSessionsOf(CStoreSession& db, uint32_t nMID, const std::string& strKeepKey) {
    std::string strError;
    return db
        .Run("DELETE FROM sessions WHERE mid = $1 AND key <> $2", {int64_t{nMID}, strKeepKey},
             nullptr, strError)
        .has_value();
}

bool UpdateSessionDigest(CStoreSession& db, const std::string& strKey,
                         const std::string& strHashDigest) {
    std::string strError;
    return db
        .Run("UPDATE sessions SET hash_digest = $2 WHERE key = $1", {strKey, strHashDigest},
             nullptr, strError)
        .has_value();
}

std::optional<int64_t> CountOpenSessions(CStoreSession& db, std::optional<uint32_t> optMID,
                                         const SESSION_RULES& rules, int64_t nNowMs) {
    std::optional<int64_t> optCount;
    std::string strError;
    // The merchant $1, or every merchant when $1 is 0 (no merchant's ID).
    if (!db.Run(
            "SELECT COUNT(*) FROM sessions WHERE ($1 = 0 OR mid = $1) AND" STORE_SESSION_OPEN,
            {int64_t{optMID.value_or(0)}, nNowMs - rules.nIdleMs, nNowMs - rules.nLifetimeMs},
            [&](const CStoreRow& row) { optCount = row.Int(0); }, strError))
        return std::nullopt;
    return optCount;
}

#undef STORE_SESSION_OPEN

template <typename VALUE>
std::optional<VALUE> CMerchantMemo<VALUE>::Lookup(uint32_t nMID, bool bTrusted, const READ& read,
                                                  bool* pbUnavailable) {
    uint64_t nGeneration = 0;
    {
        std::lock_guard guard(m_lock);
        if (bTrusted) {
            auto it = m_values.find(nMID);
            if (it != m_values.end())
                return it->second;
        }
        nGeneration = m_nGeneration;
    }
    std::optional<VALUE> optRead = read();
    std::lock_guard guard(m_lock);
    if (!optRead) {
        // The database is away: what was known before still answers.
        auto it = m_values.find(nMID);
        if (it != m_values.end())
            return it->second;
        if (pbUnavailable != nullptr)
            *pbUnavailable = true;
        return std::nullopt;
    }
    if (m_nGeneration == nGeneration) {
        if (m_values.size() >= kLimit)
            m_values.clear();
        m_values[nMID] = *optRead;
    }
    return optRead;
}

template <typename VALUE> bool CMerchantMemo<VALUE>::Knows(uint32_t nMID) {
    std::lock_guard guard(m_lock);
    return m_values.count(nMID) != 0;
}

template <typename VALUE> void CMerchantMemo<VALUE>::Forget(std::optional<uint32_t> optMID) {
    std::lock_guard guard(m_lock);
    ++m_nGeneration;
    if (optMID)
        m_values.erase(*optMID);
    else
        m_values.clear();
}

template class CMerchantMemo<std::optional<std::string>>;
template class CMerchantMemo<std::vector<KEY_HASH>>;

int64_t InsertKey(CStoreSession& db, uint32_t nMID, const std::string& strLabel,
                  const std::string& strHash, std::string& strError) {
    int64_t nID = 0;
    // Only for a merchant that exists: a key of nobody would wait for a merchant of that ID.
    if (!db.Run(
            "INSERT INTO merchant_keys(mid, label, keyhash, created)"
            " SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM merchants WHERE mid = $1)"
            " RETURNING id",
            {int64_t{nMID}, strLabel, strHash, Now()},
            [&](const CStoreRow& row) { nID = row.Int(0); }, strError))
        return 0;
    if (nID == 0)
        strError = "no merchant " + std::to_string(nMID);
    return nID;
}

bool ReadKeys(CStoreSession& db, uint32_t nMID, std::vector<MERCHANT_KEY>& keys,
              std::string& strError) {
    keys.clear();
    return db
        .Run(
            "SELECT id, label, created, last_used FROM merchant_keys WHERE mid = $1 ORDER BY id",
            {int64_t{nMID}},
            [&](const CStoreRow& row) {
                MERCHANT_KEY& key = keys.emplace_back();
                key.nID = row.Int(0);
                key.nMID = nMID;
                key.strLabel = row.Text(1);
                key.nCreated = row.Int(2);
                key.nLastUsed = row.IsNull(3) ? 0 : row.Int(3);
            },
            strError)
        .has_value();
}

bool DeleteKey(CStoreSession& db, uint32_t nMID, int64_t nID, std::string& strError) {
    std::optional<int64_t> optChanged =
        db.Run("DELETE FROM merchant_keys WHERE id = $1 AND mid = $2", {nID, int64_t{nMID}},
               nullptr, strError);
    if (!optChanged)
        return false;
    if (*optChanged == 0) {
        strError = "merchant " + std::to_string(nMID) + " has no key " + std::to_string(nID);
        return false;
    }
    return true;
}

std::optional<std::vector<KEY_HASH>> ReadKeyHashes(CStoreSession& db, uint32_t nMID) {
    std::vector<KEY_HASH> keys;
    std::string strError;
    if (!db.Run(
            "SELECT id, keyhash FROM merchant_keys WHERE mid = $1", {int64_t{nMID}},
            [&](const CStoreRow& row) {
                keys.push_back({row.Int(0), row.Text(1)});
            },
            strError))
        return std::nullopt;
    return keys;
}

bool UpdateKeyUse(CStoreSession& db, int64_t nID, int64_t nWhen) {
    std::string strError;
    return db
        .Run("UPDATE merchant_keys SET last_used = $2 WHERE id = $1", {nID, nWhen}, nullptr,
             strError)
        .has_value();
}

} // namespace zentab
