#pragma once
// The rates of the downloaded rate files: fractions carried as whole millionths (1/10000
// percent), so that sums are exact.

#include <cstdint>
#include <string>
#include <string_view>

namespace zentab {

// Reads a rate given as a fraction ("0.0625", ".08875", "0") into millionths (62500). Refuses
// signs, exponents, values of 1 or more and precision below a millionth.
bool ParseFraction(std::string_view text, int64_t& nMillionths);
// Millionths of a fraction as the table's percent text: 62500 -> "6.25", 0 -> "0".
std::string FormatPercent(int64_t nMillionths);

} // namespace zentab
