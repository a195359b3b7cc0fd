#include "server/accounts/tax_split.h"

namespace zentab {

namespace accounts {

std::optional<SPLIT_TAX> SplitOf(const TRANSACTION_RECORD& r) {
    if (!r.optState || !r.optCounty || !r.optCity)
        return std::nullopt;
    bool bWithCity = r.optSpecial && r.bSpecialWithCity;
    int64_t nSpecial = r.optSpecial ? r.optSpecial->nTaxCents : 0;
    SPECIAL_APART apart = SpecialApart(r.optCounty->nTaxCents, r.optCity->nTaxCents,
                                       bWithCity ? 0 : nSpecial, bWithCity ? nSpecial : 0);
    SPLIT_TAX split{r.optState->nTaxCents, apart.nCounty, apart.nCity, apart.nSpecial};
    return split;
}

} // namespace accounts

} // namespace zentab
