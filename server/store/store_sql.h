#pragma once
// Statements that both engines run word for word. Parameters are written $1, $2, ...: PostgreSQL's
// form, which SQLite takes as named parameters numbered in the order they first appear.

#include "server/store/store.h"

#include <array>
#include <cstdint>

// The columns that each engine's reader of transactions reads, in this order.
#define STORE_TRANSACTION_COLUMNS                                                                  \
    "SELECT tid, created, zip, rate, amount_cents, tax_cents, state_rate, state_tax_cents, "       \
    "county_rate, county_tax_cents, city_rate, city_tax_cents, special_rate, special_tax_cents, "  \
    "special_with_city FROM transactions "

// The merchant's ($1) transactions in [$2, $3), newest first, $4 of them from the $5-th on.
inline constexpr const char* kStoreTransactionsInPeriod =
    STORE_TRANSACTION_COLUMNS "WHERE mid = $1 AND created >= $2 AND created < $3 "
                              "ORDER BY tid DESC LIMIT $4 OFFSET $5";

// The merchant's ($1) transactions in [$2, $3) with an id above $4, oldest first, $5 of them.
inline constexpr const char* kStoreTransactionsAfter =
    STORE_TRANSACTION_COLUMNS "WHERE mid = $1 AND created >= $2 AND created < $3 AND tid > $4 "
                              "ORDER BY tid LIMIT $5";

// The totals of PERIOD_TOTALS, in its order, for the merchant $1 in [$2, $3). A transaction
// counts as split when its state, county and city taxes are all known; the special districts'
// part is taken out of the jurisdiction whose tax holds it.
inline constexpr const char* kStorePeriodTotals =
    "WITH t AS (SELECT amount_cents, tax_cents, state_tax_cents AS st, county_tax_cents AS co,"
    " city_tax_cents AS ci, COALESCE(special_tax_cents, 0) AS sp,"
    " COALESCE(special_with_city, 0) AS spc, (state_tax_cents IS NOT NULL AND"
    " county_tax_cents IS NOT NULL AND city_tax_cents IS NOT NULL) AS split"
    " FROM transactions WHERE mid = $1 AND created >= $2 AND created < $3)"
    " SELECT COUNT(*), COALESCE(SUM(amount_cents), 0), COALESCE(SUM(tax_cents), 0),"
    " COALESCE(SUM(CASE WHEN split THEN st END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN co - (CASE WHEN spc = 0 THEN sp ELSE 0 END) END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN ci - (CASE WHEN spc = 1 THEN sp ELSE 0 END) END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN sp END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN 0 ELSE 1 END), 0),"
    " COALESCE(SUM(CASE WHEN split THEN 0 ELSE tax_cents END), 0) FROM t";

// The fields of PERIOD_TOTALS in the order of kStorePeriodTotals's columns, for each engine's
// reader to fill column by column.
inline std::array<int64_t*, 9> PeriodTotalsFields(PERIOD_TOTALS& totals) {
    return {&totals.nCount,        &totals.nAmountCents,  &totals.nTaxCents,
            &totals.nStateCents,   &totals.nCountyCents,  &totals.nCityCents,
            &totals.nSpecialCents, &totals.nUnsplitCount, &totals.nUnsplitTaxCents};
}
