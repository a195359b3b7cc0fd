#pragma once
// The rate table: rows of ZIP code, names and rates, each in force for a period of days, read
// from the CSV files that data/README.md documents. Immutable once loaded; the server swaps
// whole tables on reload.
//
// Kept compact, since a nationwide table holds some 126,000 rows: rates are integers, names are
// stored once and referred to by number, days are day numbers, and the rows are sorted by ZIP
// code with one offset per possible ZIP code, so that a lookup is an index and a short scan.
//
// Beside the 5-digit rows, a table may hold ZIP+4 range rows and street-address range rows
// (millions of them in a state's boundary files); rate_table.cpp says how they are packed.

#include "support/civil_day.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentab {

// Rates are held in millionths of a percent: "8.875" is 8875000. Sums of such integers are exact.
constexpr uint32_t kRateUnitsPerPercent = 1000000;
// Days since 1970-01-01 (support/civil_day.h reads and writes them); an open first or last day is
// the smallest or largest value.
constexpr int32_t kOpenFirstDay = std::numeric_limits<int32_t>::min();
constexpr int32_t kOpenLastDay = std::numeric_limits<int32_t>::max();

// The longest line of a table, in bytes without its line end. Rows run to about a hundred
// bytes; a longer line is refused with its number, and a file is never read whole, so that one
// huge line costs no memory.
constexpr size_t kMaxTableLine = 64 * 1024;
enum TABLE_LINE { TABLE_LINE_OK, TABLE_LINE_END, TABLE_LINE_TOO_LONG, TABLE_LINE_UNREADABLE };

struct RATE_ROW {
    uint32_t nZIP;         // 0 to 99999
    int32_t nFirstDay;     // first day in force, inclusive
    int32_t nLastDay;      // last day in force, inclusive
    uint32_t nCounty;      // name number (CRateTable::Name)
    uint32_t nCity;        // name number
    uint32_t nStateRate;   // rates in millionths of a percent
    uint32_t nCountyRate;  // the county's own rate
    uint32_t nCityRate;    // the city's own rate
    uint32_t nSpecialRate; // the special districts' rates together
    // Who levies the local rates, as name numbers: the county's and the city's codes, the
    // special districts' name and code. The empty name where the table gives none.
    uint32_t nCountyCode, nCityCode, nSpecialName, nSpecialCode;
    uint8_t nState; // index into the list of states (StateCode)

    uint32_t CombinedRate() const { return nStateRate + nCountyRate + nCityRate + nSpecialRate; }
    bool InForce(int32_t nDay) const { return nFirstDay <= nDay && nDay <= nLastDay; }
    bool SameRates(const RATE_ROW& other) const {
        return nStateRate == other.nStateRate && nCountyRate == other.nCountyRate &&
               nCityRate == other.nCityRate && nSpecialRate == other.nSpecialRate;
    }
};

// Which side of a street an address range covers.
enum STREET_SIDE : uint8_t { SIDE_BOTH, SIDE_ODD, SIDE_EVEN };

// How precisely an answer's row fits the place asked for.
enum RATE_PRECISION : uint8_t { PRECISION_ZIP5, PRECISION_ZIP4, PRECISION_ADDRESS };

// A place to look up: a 5-digit ZIP code, optionally its +4 and a street address in it.
struct RATE_PLACE {
    uint32_t nZIP = 0;
    int32_t nPlus4 = -1;   // 0 to 9999; -1 when not given
    uint32_t nHouse = 0;   // with strStreet
    std::string strStreet; // normalised (NormalizeStreet); empty when not given
};

// A table file's own statement of the day through which its rates were checked against their
// sources: a comment line "# checked-through: YYYY-MM-DD".
struct TABLE_CHECKED {
    std::string strSource; // the file, as Load was given it (empty for Parse without a name)
    int32_t nDay;
};

// Whether a table may hold a name (or a code) as it is. Names end up in a comma-separated answer
// line and in HTML: no commas, no double quotes, no control characters (C1 ones included, which a
// terminal would take as commands), and UTF-8 by the one decoder that the rest of the system uses,
// so that the conversion to Windows-1252 is well defined.
bool IsValidName(std::string_view name);

class CRateTable {
public:
    // Parses one table's whole text; on failure returns false and says where ("line N", after
    // strSource and a comma when one is given) and why in strError, and the table is empty.
    bool Parse(std::string_view text, std::string& strError, const std::string& strSource = {});
    // Loads a file, or every "*.csv" file of a folder in the order of their names as one table.
    // Errors name the file and the line.
    bool Load(const std::string& strPath, std::string& strError);

    // The row of a ZIP code in force on a day; nullptr when there is none.
    const RATE_ROW* FindZIP(std::string_view zip, int32_t nDay) const;
    // The most precise row in force on a day for a place: the address range that covers the
    // house on its street and side, else the ZIP+4 range that covers the +4, else the 5-digit
    // row. precision says which; nullptr when none.
    const RATE_ROW* FindPlace(const RATE_PLACE& place, int32_t nDay,
                              RATE_PRECISION& precision) const;
    // How many distinct combined rates a ZIP code has on a day, over its 5-digit row and its
    // range rows: more than one means a 5-digit answer is one of several.
    size_t CountRatesOfZIP(uint32_t nZIP, int32_t nDay) const;
    // Rows in force on a day of one city (case-insensitive), narrowed to a county when one is
    // given; by ZIP code.
    std::vector<const RATE_ROW*> FindCity(std::string_view state, std::string_view county,
                                          std::string_view city, int32_t nDay) const;
    // How many ZIP codes answer differently on one day than on another (a rate changes, or a
    // row starts or ends).
    size_t CountChanges(int32_t nDayBefore, int32_t nDayAfter) const;

    const std::string& Name(uint32_t nName) const { return m_names[nName]; }
    static std::string_view StateCode(uint8_t nState);
    std::span<const RATE_ROW> Rows() const { return m_rows; }
    size_t size() const { return m_rows.size(); }
    size_t ZIPCount() const { return m_nZIPs; }
    size_t ZIP4RangeCount() const { return m_z4Set.size(); }
    size_t AddressRangeCount() const { return m_adSet.size(); }
    // The distinct sets of rates, names, codes and period that the range rows share.
    size_t RangeSetCount() const { return m_sets.size(); }
    // The checked-through days the files state, in the order of the files; a file without the
    // line has no entry.
    const std::vector<TABLE_CHECKED>& CheckedThrough() const { return m_checked; }

private:
    struct PENDING;       // a row with the file and line it came from, while loading
    struct RANGE_PENDING; // a range row likewise
    struct RANGES_IN;     // the range rows of one kind while loading
    struct LOADING;       // what the files add to while loading
    // Gives the table's next line (without its \n) in line, or says why there is none.
    using LINE_SOURCE = std::function<TABLE_LINE(std::string_view& line)>;
    bool AddLines(const LINE_SOURCE& nextLine, const std::string& strSource, uint32_t nSource,
                  LOADING& loading, std::string& strError);
    bool Finish(LOADING& loading, const std::vector<std::string>& sources, std::string& strError);
    bool FinishRanges(LOADING& loading, const std::vector<std::string>& sources,
                      std::string& strError);
    uint32_t InternSet(const RATE_ROW& row, LOADING& loading);
    const RATE_ROW* FindZIP5(uint32_t nZIP, int32_t nDay) const;
    std::string_view Street(uint32_t nStreet) const;
    // The number of a normalised street name; UINT32_MAX when no address row names it.
    uint32_t FindStreet(std::string_view street) const;
    uint32_t Intern(std::string_view name);
    void ForgetInterning();
    void Clear();

    std::vector<RATE_ROW> m_rows;      // by ZIP code, then first day
    std::vector<uint32_t> m_zipStart;  // 100001 offsets into m_rows; empty when no rows
    std::deque<std::string> m_names;   // stable addresses: the intern map points into them
    std::vector<uint32_t> m_lowerCity; // per name: the number of its lower-case form
    // Rows sorted by state, lower-case city name and ZIP code, for lookups by city.
    std::vector<uint32_t> m_byCity;
    size_t m_nZIPs = 0;
    std::vector<TABLE_CHECKED> m_checked;

    // Range rows (see FinishRanges): shared sets, then per kind arrays sorted by ZIP code with
    // one offset per possible ZIP code.
    std::vector<RATE_ROW> m_sets;
    std::vector<uint32_t> m_z4Start;
    std::vector<uint16_t> m_z4Low, m_z4High, m_z4Reach;
    std::vector<uint32_t> m_z4Set;
    std::vector<uint32_t> m_adStart;
    std::vector<uint32_t> m_adStreet, m_adLow, m_adHigh, m_adReach, m_adSet;
    std::vector<uint8_t> m_adSide;
    // The streets' normalised names in the order of their text, each ending where the next one
    // begins: a street's number in the address rows is its place in this order.
    std::string m_streetText;
    std::vector<uint32_t> m_streetAt; // one more than there are streets
    // The streets by the hash of their text (open addressing, a power of two of slots, at most
    // two thirds used): a street's number plus one, 0 in an empty slot.
    std::vector<uint32_t> m_streetSlots;
    // Per ZIP code, the distinct sets its range rows use (for CountRatesOfZIP).
    std::vector<uint32_t> m_zipSetsStart, m_zipSets;
    std::unordered_map<std::string_view, uint32_t> m_intern; // while loading only
};

// The days past which a checked-through day makes a table stale.
constexpr int32_t kStaleTableDays = 90;
// One warning line per file whose checked-through day lies more than kStaleTableDays before
// nToday, naming the file and the day; none for a fresh file or one that states no day.
std::vector<std::string> StaleTableWarnings(const CRateTable& table, int32_t nToday);

// The postal code of a state given as a code or as its name, any case; empty when unknown.
std::string NormalizeState(std::string_view state);
// The name of a state given by its postal code ("Massachusetts"); empty when unknown.
std::string_view StateName(std::string_view code);

// The value of a text of digits only, nMin to nMax of them (at most 9, so that the value fits);
// false for anything else.
bool ParseDigits(std::string_view text, size_t nMin, size_t nMax, uint32_t& nValue);
// A ZIP code as five digits, with leading zeros ("02134").
std::string ZIPText(uint32_t nZIP);

// Reads a rate text of the table ("6.25", "0", "8.875"): digits and an optional fraction of at
// most six digits, at most 100. Returns false for anything else.
bool ParseRateUnits(std::string_view text, uint32_t& nUnits);
// The shortest exact decimal text of a rate ("6.25", "0", "8.875").
std::string FormatRateUnits(uint32_t nUnits);
// The same text, added to the end of out.
void AppendRateUnits(std::string& out, uint32_t nUnits);

} // namespace zentab
