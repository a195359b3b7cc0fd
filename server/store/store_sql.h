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

// The sums of a period for the merchant $1 in [$2, $3), in the order of PERIOD_SUMS. A
// transaction counts as split when its state, county and city taxes are all known; the special
// districts' part is summed by the jurisdiction whose tax holds it, for SpecialApart to take out.
inline constexpr const char* kStorePeriodTotals =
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

// What kStorePeriodTotals reads, column by column, before the special districts' part is
// taken apart.
struct PERIOD_SUMS {
    std::array<int64_t, 10> columns{};

    std::array<int64_t*, 10> Fields() {
        std::array<int64_t*, 10> fields{};
        for (size_t i = 0; i < columns.size(); ++i)
            fields[i] = &columns[i];
        return fields;
    }
    PERIOD_TOTALS Totals() const {
        const auto& c = columns;
        SPECIAL_APART apart = SpecialApart(c[4], c[5], c[6], c[7]);
        PERIOD_TOTALS totals;
        totals.nCount = c[0];
        totals.nAmountCents = c[1];
        totals.nTaxCents = c[2];
        totals.nStateCents = c[3];
        totals.nCountyCents = apart.nCounty;
        totals.nCityCents = apart.nCity;
        totals.nSpecialCents = apart.nSpecial;
        totals.nUnsplitCount = c[8];
        totals.nUnsplitTaxCents = c[9];
        return totals;
    }
};
