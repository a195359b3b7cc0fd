// The cent rounding shared by the calculator's screen and the service's reports: the cases the
// dialog and the rate answer were tested with, now against the one rule.

#include "support/tax_cents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

TEST(TaxCents, RoundsHalfACentUpFromTheFloatRate) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double dAmount;
        float fRate;
        std::optional<std::int64_t> nCents;
    } cases[] = {
        // The dialog's amounts.
        {100, 6.25f, 625},
        {100, 1, 100},
        {2, 6.25f, 13},     // 12.5 cents: half a cent rounds up
        {0.0051, 6.25f, 0}, // 0.031875 cents
        {1, 0.5f, 1},       // 0.5 cents, once per jurisdiction
        {10, -1.5f, -14},   // -15 + 0.5 truncated toward zero
        {9999999, 6.25f, 62499994},
        {1e15, 6.25f, 6250000000000000},
        // The service's reports: dollars made from whole cents, rates read from their text.
        {1.00, 4.875f, 5},
        {1.00, 0.375f, 0},
        {10.00, 0.5f, 5},
        {10.00, 6.35f, 63}, // the float nearest 6.35 is a little below it
        // No 64-bit value: cleared on the screen.
        {9e300, 6.25f, std::nullopt},
        {-9e300, 6.25f, std::nullopt},
        {1e17, 100, std::nullopt}, // 1e19 cents, past 2^63
        {kNaN, 6.25f, std::nullopt},
        {100, std::numeric_limits<float>::infinity(), std::nullopt},
        {0, std::numeric_limits<float>::infinity(), std::nullopt}, // 0 * inf is NaN
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaxCents(c.dAmount, c.fRate), c.nCents) << c.dAmount << " at " << c.fRate;
    }
    // Just below 2^63 cents still has its value; 2^63 itself does not.
    EXPECT_EQ(TaxCents(std::ldexp(1.0, 62), 1.999999f),
              static_cast<std::int64_t>(std::ldexp(1.0, 62) * static_cast<double>(1.999999f)));
    EXPECT_EQ(TaxCents(std::ldexp(1.0, 62), 2), std::nullopt);
}

} // namespace
