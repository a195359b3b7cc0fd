#include "server/accounts/tax_split.h"

namespace accounts {

std::optional<SPLIT_TAX> SplitOf(const TRANSACTION_RECORD& r) {
    if (!r.optState || !r.optCounty || !r.optCity)
        return std::nullopt;
    SPLIT_TAX split{r.optState->nTaxCents, r.optCounty->nTaxCents, r.optCity->nTaxCents, 0};
    if (r.optSpecial) {
        // The calculator shows the districts' tax within the city's where the place has a city
        // rate, else within the county's: take it out of that one.
        split.nSpecial = r.optSpecial->nTaxCents;
        (r.bSpecialWithCity ? split.nCity : split.nCounty) -= split.nSpecial;
    }
    return split;
}

} // namespace accounts
