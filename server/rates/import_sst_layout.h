#pragma once
// The layouts of the Streamlined boundary file, told apart by the number of fields of a record,
// and the jurisdiction codes that its records and the rate file carry.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

// Where a boundary record's fields are, counted from 0.
struct SST_LAYOUT {
    size_t nFields;
    size_t nZIP, nZIPLow, nZIPHigh;
    size_t nState, nCounty, nPlace;
    size_t nStateIndicator; // the FIPS state indicator; 0 in the older layout, which has none
    size_t nFirstDistrict, nDistrictEnd; // the special districts' triples: [first, end)
};

// The city name: the same field in every layout.
constexpr size_t kSSTCityName = 14;

// The layout of a boundary record split into f; nullptr, with strWhy, when no layout has its
// number of fields (or a field that the layout leaves empty holds something).
const SST_LAYOUT* BoundaryLayout(const std::vector<std::string>& f, std::string& strWhy);

// A jurisdiction code of the rate file or of a boundary record: FIPS digits, or Washington's
// location code, "L" and four digits (county, then place: "L1726" Seattle, "L1700" King County
// outside its cities).
struct SST_CODE {
    std::string strKey;   // how codes are matched: digits without leading zeros, "L" kept
    std::string strFiled; // as the table writes it: a location code as its four digits
    bool bLocation = false;
    bool bCountyArea = false; // a location code whose place is 00: a county outside its cities
};

// False for text that is neither at most nMaxDigits digits nor a location code. Empty text is
// a code (of nothing) with an empty key.
bool ParseSSTCode(std::string_view text, size_t nMaxDigits, SST_CODE& code);

} // namespace zentab
