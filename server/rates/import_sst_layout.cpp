// Boundary record layouts. Every layout has the record type, the begin and end dates, the
// address fields (low and high address, odd/even, pre-directional, street, suffix,
// post-directional, secondary abbreviation, low, high, odd/even), the city name, the ZIP code,
// plus-4, ZIP code low, ZIP extension low, ZIP code high, ZIP extension high, the FIPS codes of
// state, county, place and place class, longitude, latitude, and 20 special districts of three
// fields (code source, district code, type of taxing authority).
//   89 fields: a composite SER code before the FIPS state code and a FIPS state indicator after
//              it.
//   90 fields: the same, with a comma after the last field; the 90th field is always empty
//              (Nebraska's boundary records have this form).
//   87 fields: the older layout, without the SER code and the state indicator.
// Any other count, and a 90th field that holds something, is refused rather than guessed at.

#include "server/rates/import_sst_layout.h"

#include "server/rates/import_csv.h"
#include "support/printable.h"

namespace zentab {

namespace {

constexpr SST_LAYOUT kLayoutSER{89, 15, 17, 19, 22, 24, 25, 23, 29, 89};
constexpr SST_LAYOUT kLayoutSERComma{90, 15, 17, 19, 22, 24, 25, 23, 29, 89};
constexpr SST_LAYOUT kLayoutOld{87, 15, 17, 19, 21, 22, 23, 0, 27, 87};

} // namespace

const SST_LAYOUT* BoundaryLayout(const std::vector<std::string>& f, std::string& strWhy) {
    for (const SST_LAYOUT* pLayout : {&kLayoutSER, &kLayoutSERComma, &kLayoutOld}) {
        if (f.size() != pLayout->nFields)
            continue;
        if (pLayout->nDistrictEnd < f.size() && !f.back().empty()) {
            strWhy = "a boundary record of 90 fields ends with an empty field (the comma after "
                     "the last district), but field 90 of this line holds " +
                     QuotedPrintable(f.back());
            return nullptr;
        }
        return pLayout;
    }
    strWhy = "a boundary record has 89 or 90 (or, in the older layout, 87) fields, this line has " +
             std::to_string(f.size());
    return nullptr;
}

bool ParseSSTCode(std::string_view text, size_t nMaxDigits, SST_CODE& code) {
    code = SST_CODE{};
    if (text.empty())
        return true;
    if (text.front() == 'L' || text.front() == 'l') {
        // Washington's location code: four digits, county then place; a leading zero that a
        // spreadsheet dropped is restored ("L100" is Adams County's L0100).
        std::string_view digits = text.substr(1);
        if (digits.empty() || digits.size() > 4 || !IsDigits(digits))
            return false;
        code.bLocation = true;
        code.strFiled = std::string(4 - digits.size(), '0') + std::string(digits);
        code.strKey = "L" + code.strFiled;
        code.bCountyArea = code.strFiled.compare(2, 2, "00") == 0;
        return true;
    }
    if (!IsDigits(text) || text.size() > nMaxDigits)
        return false;
    code.strKey = CodeKey(text);
    code.strFiled = std::string(text);
    return true;
}

} // namespace zentab
