#pragma once
// The values of a rate query's fields, read as the calculator writes them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zentab {

// A customer ID as the client writes it: decimal digits of a value from 1 to 2147483647.
std::optional<uint32_t> ParseMID(std::string_view text);

// An amount such as "12.50" or "3" into cents; at most two decimals, not negative, bounded.
std::optional<int64_t> ParseAmountCents(std::string_view text);

} // namespace zentab
