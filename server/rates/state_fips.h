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
// The territories and the freely associated states that have ZIP codes (PR, GU, VI, AS, MP, and
// the Marshall Islands, Micronesia and Palau): their rates are not the table's, which holds the
// states and DC only, so their rows are skipped and counted, never a reason to fail.
bool IsTerritoryCode(std::string_view code);
// The postal code of a territory's FIPS code (digits without leading zeros, "72" for Puerto
// Rico); nullptr for any other code.
const char* TerritoryOfFIPS(const std::string& strKey);

} // namespace zentab
