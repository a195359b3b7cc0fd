#pragma once
// Street names as the rate table's address rows hold them, and the street line of a query read
// into a house number and such a name, so that "123 North Main Street, Apt 4" finds the row
// written "N MAIN ST".

#include <cstdint>
#include <string>
#include <string_view>

namespace zentab {

// The street name in the postal short form: upper case, single blanks, punctuation gone, the
// suffix abbreviated (STREET -> ST, AVENUE -> AVE), a directional before or after the name
// abbreviated (NORTH -> N, SOUTHWEST -> SW), and a unit designator with all after it dropped
// (APT 4, # 5, SUITE 200). Empty when nothing of a name is left.
std::string NormalizeStreet(std::string_view street);

// A street line ("123 N Main St Apt 4", "4711-B Elm Avenue"): the house number (its leading
// digits; a letter or fraction after them is part of the same house) and the normalised street.
// False when the line starts with no number or holds no street name.
bool ParseStreetLine(std::string_view line, uint32_t& nHouse, std::string& strStreet);

} // namespace zentab
