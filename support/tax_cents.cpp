#include "support/tax_cents.h"

// The product is taken in double from the float rate the calculator read, as the calculator has
// always done it: a rate such as 6.35 is a little below its decimal value in a float, and 10
// dollars at it give 63 cents, not 64. Keeping that is what makes both sides agree on every cent.
std::optional<std::int64_t> TaxCents(double dAmount, float fRate) {
    const double dCents = dAmount * static_cast<double>(fRate) + 0.5;
    // 2^63 is exact in a double; NaN fails both comparisons.
    if (!(dCents > -9223372036854775808.0 && dCents < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(dCents);
}
