#pragma once
// FIPS state codes, as the Streamlined files name states, and the states the rate table holds.

#include <string>
#include <string_view>

namespace zentab {

// A state the rate table holds (the states and the District of Columbia), as its postal code.
bool IsStateCode(std::string_view code);
// The postal code of a FIPS state code (digits without leading zeros, "9" for Connecticut) that
// the rate table holds; nullptr for any other code.
const char* StateOfFIPS(const std::string& strKey);

} // namespace zentab
