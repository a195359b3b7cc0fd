#pragma once
// A transaction's tax per jurisdiction with the special districts' part standing apart, as a
// return asks for it.

#include "server/store/store.h"

#include <cstdint>
#include <optional>

namespace zentab {

namespace accounts {

struct SPLIT_TAX {
    int64_t nState, nCounty, nCity, nSpecial;
};

// nullopt for a transaction recorded before the tax was kept per jurisdiction.
std::optional<SPLIT_TAX> SplitOf(const TRANSACTION_RECORD& r);

} // namespace accounts

} // namespace zentab
