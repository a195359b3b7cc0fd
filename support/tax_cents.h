#pragma once
// The calculator's rounding of a jurisdiction's tax to whole cents. The desktop programs show it
// and the rate service records it for the merchants' reports; both use this one rule, so that a
// report adds up to what the merchant saw on the screen.

#include <cstdint>
#include <optional>

// The tax in cents of an amount in dollars at a rate in percent: amount * rate + 0.5 truncated
// toward zero, so half a cent rounds up (and a negative amount rounds toward zero). nullopt when
// the result has no 64-bit value (an amount such as 9e99999, a rate that is not a number).
std::optional<std::int64_t> TaxCents(double dAmount, float fRate);
