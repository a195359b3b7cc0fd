#include "server/rates/rate_table.h"
#include "server/rates/open_ranges.h"

#include "server/rates/street_name.h"

#include "support/ascii.h"
#include "support/printable.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace zentab {

namespace {

struct STATE_NAME {
    const char* pszCode;
    const char* pszName;
};

// The states, the District of Columbia and Puerto Rico, whose sales and use tax the monthly
// ZIP-level files rate by ZIP code like a state's. A row keeps its state as an index into this
// list, so a new entry goes at the end.
constexpr std::array<STATE_NAME, 52> kStates = {{
    {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},       {"DC", "District of Columbia"},
    {"FL", "Florida"},        {"GA", "Georgia"},        {"HI", "Hawaii"},
    {"ID", "Idaho"},          {"IL", "Illinois"},       {"IN", "Indiana"},
    {"IA", "Iowa"},           {"KS", "Kansas"},         {"KY", "Kentucky"},
    {"LA", "Louisiana"},      {"ME", "Maine"},          {"MD", "Maryland"},
    {"MA", "Massachusetts"},  {"MI", "Michigan"},       {"MN", "Minnesota"},
    {"MS", "Mississippi"},    {"MO", "Missouri"},       {"MT", "Montana"},
    {"NE", "Nebraska"},       {"NV", "Nevada"},         {"NH", "New Hampshire"},
    {"NJ", "New Jersey"},     {"NM", "New Mexico"},     {"NY", "New York"},
    {"NC", "North Carolina"}, {"ND", "North Dakota"},   {"OH", "Ohio"},
    {"OK", "Oklahoma"},       {"OR", "Oregon"},         {"PA", "Pennsylvania"},
    {"RI", "Rhode Island"},   {"SC", "South Carolina"}, {"SD", "South Dakota"},
    {"TN", "Tennessee"},      {"TX", "Texas"},          {"UT", "Utah"},
    {"VT", "Vermont"},        {"VA", "Virginia"},       {"WA", "Washington"},
    {"WV", "West Virginia"},  {"WI", "Wisconsin"},      {"WY", "Wyoming"},
    {"PR", "Puerto Rico"},
}};

constexpr std::string_view kHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate";
constexpr std::string_view kDateColumns = ",first_day,last_day";
// Optional, after the dates when there are dates: the codes under which the jurisdictions are
// filed, and the special districts' name, kept with each recorded transaction.
constexpr std::string_view kCodeColumns = ",county_code,city_code,special_name,special_code";
// A code is a short identifier (a FIPS code, a state's location code).
constexpr size_t kMaxCode = 32;
constexpr uint32_t kZIPs = 100000;

// The range rows' layouts: the columns that say what the row covers, then those of a 5-digit row
// from the state on, with the dates and the codes always there (they may be empty).
constexpr std::string_view kZIP4Header =
    "zip,plus4_low,plus4_high,state,county,city,state_rate,county_rate,city_rate,special_rate,"
    "combined_rate,first_day,last_day,county_code,city_code,special_name,special_code";
constexpr std::string_view kAddressHeader =
    "zip,street,house_low,house_high,side,state,county,city,state_rate,county_rate,city_rate,"
    "special_rate,combined_rate,first_day,last_day,county_code,city_code,special_name,"
    "special_code";
enum TABLE_SECTION { SECTION_ZIP5, SECTION_ZIP4, SECTION_ADDRESS };

std::string Plus4Text(uint32_t nPlus4) {
    char szPlus4[8];
    std::snprintf(szPlus4, sizeof szPlus4, "%04u", nPlus4);
    return szPlus4;
}

const char* SideText(uint8_t nSide) {
    return nSide == SIDE_ODD ? "odd" : nSide == SIDE_EVEN ? "even" : "both";
}

// Whether a house number is on a side.
bool OnSide(uint8_t nSide, uint32_t nHouse) {
    return nSide == SIDE_BOTH || (nHouse % 2 == 1) == (nSide == SIDE_ODD);
}

// Lookups by a string_view in a map of std::string keys, without making a string.
struct TEXT_HASH {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

int StateIndex(std::string_view code) {
    for (size_t i = 0; i < kStates.size(); ++i) {
        if (code == kStates[i].pszCode)
            return static_cast<int>(i);
    }
    return -1;
}

// A day of the table: YYYY-MM-DD of a real day (years 0001 to 9999, which fit 32 bits).
bool ParseTableDay(std::string_view text, int32_t& nDay) {
    int64_t nDays = 0;
    if (!ParseIsoDay(text, nDays))
        return false;
    nDay = static_cast<int32_t>(nDays);
    return true;
}

// A row's period in words: a missing first or last day leaves that end open.
std::string PeriodText(int32_t nFirstDay, int32_t nLastDay) {
    const bool bOpenStart = nFirstDay == kOpenFirstDay;
    const bool bOpenEnd = nLastDay == kOpenLastDay;
    if (bOpenStart && bOpenEnd)
        return "open-ended";
    if (bOpenStart)
        return "until " + FormatIsoDay(nLastDay);
    if (bOpenEnd)
        return "from " + FormatIsoDay(nFirstDay) + ", open-ended";
    return FormatIsoDay(nFirstDay) + " to " + FormatIsoDay(nLastDay);
}

// A file of a folder may have any name: shown escaped like what the files hold.
std::string Where(const std::string& strSource, size_t nLine) {
    return (strSource.empty() ? "" : PrintableText(strSource) + ", ") + "line " +
           std::to_string(nLine);
}

// The lines of a text in memory; a line end is \n, a CR before it is dropped later.
TABLE_LINE NextLineOfText(std::string_view& text, std::string_view& line) {
    if (text.empty())
        return TABLE_LINE_END;
    const size_t nEnd = std::min(text.find('\n'), text.size());
    line = text.substr(0, nEnd);
    text.remove_prefix(std::min(nEnd + 1, text.size()));
    // A CR LF line end may take the line one byte past the limit.
    return line.size() > kMaxTableLine + (line.ends_with('\r') ? 1 : 0) ? TABLE_LINE_TOO_LONG
                                                                        : TABLE_LINE_OK;
}

// The lines of a file, read one at a time into a buffer of the longest line allowed, so that a
// file of one huge line costs no more memory than a table of short ones.
class CFileLines {
public:
    explicit CFileLines(std::istream& in) : m_in(in), m_buffer(kMaxTableLine + 2) {}
    TABLE_LINE Next(std::string_view& line) {
        m_in.getline(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        const auto nRead = static_cast<size_t>(m_in.gcount());
        if (m_in.bad())
            return TABLE_LINE_UNREADABLE;
        if (nRead == 0 && m_in.fail())
            return TABLE_LINE_END;
        if (m_in.fail() && !m_in.eof())
            return TABLE_LINE_TOO_LONG; // the buffer is full and no line end came
        // The line end is counted in gcount but not stored.
        line = std::string_view(m_buffer.data(), nRead - (m_in.eof() ? 0 : 1));
        return line.size() > kMaxTableLine + (line.ends_with('\r') ? 1 : 0) ? TABLE_LINE_TOO_LONG
                                                                            : TABLE_LINE_OK;
    }

private:
    std::istream& m_in;
    std::vector<char> m_buffer;
};

} // namespace

bool ParseDigits(std::string_view text, size_t nMin, size_t nMax, uint32_t& nValue) {
    if (text.size() < nMin || text.size() > nMax)
        return false;
    nValue = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        nValue = nValue * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

std::string ZIPText(uint32_t nZIP) {
    std::string text(5, '0');
    for (size_t i = 5; i-- > 0 && nZIP != 0; nZIP /= 10)
        text[i] = static_cast<char>('0' + nZIP % 10);
    return text;
}

bool IsValidName(std::string_view name) {
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == ',' || c == '"')
            return false;
        const std::optional<char32_t> cp = DecodeUtf8(name, &i);
        if (!cp || (*cp >= 0x80 && *cp <= 0x9F))
            return false; // not well-formed (overlong, a surrogate, cut short), or a C1 control
    }
    return true;
}

struct CRateTable::PENDING {
    RATE_ROW row;
    uint32_t nSource;
    uint32_t nLine;
};

// One range row as it is read.
struct CRateTable::RANGE_PENDING {
    uint32_t nZIP;
    uint32_t nStreet; // the street's number while loading
    uint32_t nLow, nHigh;
    uint32_t nSet;
    uint32_t nLine;
    uint32_t nSource;
    uint8_t nSide;
};

namespace {

// A growing array in blocks of 64 MiB: no doubling, so that the ranges read so far never cost up
// to twice their size while more are read (a vector's growth would), and no copying. A block is
// left uninitialised, so that only the part written is resident, and is larger than what the C
// library serves from its heap: freed, it goes back to the system at once instead of staying
// resident in a heap that the packed arrays then grow beside.
template <typename T> class CBlocks {
public:
    void push_back(T value) {
        if ((m_nSize & kMask) == 0)
            m_blocks.push_back(std::unique_ptr<T[]>(new T[kMask + 1]));
        m_blocks.back()[m_nSize & kMask] = value;
        ++m_nSize;
    }
    T& operator[](size_t n) { return m_blocks[n >> kShift][n & kMask]; }
    const T& operator[](size_t n) const { return m_blocks[n >> kShift][n & kMask]; }
    size_t size() const { return m_nSize; }
    void Free() {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_nSize = 0;
    }

private:
    static constexpr size_t kShift = sizeof(T) == 1 ? 26 : sizeof(T) == 2 ? 25 : 24;
    static constexpr size_t kMask = (size_t{1} << kShift) - 1;
    static_assert(sizeof(T) <= 4);
    std::vector<std::unique_ptr<T[]>> m_blocks;
    size_t m_nSize = 0;
};

} // namespace

// One kind's ranges in the order of the files, field by field so that a ZIP+4 range costs 16
// bytes and an address range 25 while loading (the packed ones cost 10 and 21).
struct CRateTable::RANGES_IN {
    CBlocks<uint32_t> zip, street, low, high, set, line; // street, low, high: addresses
    CBlocks<uint16_t> low16, high16;                     // ZIP+4 ranges' low and high
    CBlocks<uint8_t> side;
    std::vector<std::pair<uint32_t, uint32_t>> sources; // (first range, source) where it changes
    bool bAddress = false;

    size_t size() const { return zip.size(); }
    void Add(const RANGE_PENDING& r) {
        if (sources.empty() || sources.back().second != r.nSource)
            sources.emplace_back(static_cast<uint32_t>(zip.size()), r.nSource);
        zip.push_back(r.nZIP);
        set.push_back(r.nSet);
        line.push_back(r.nLine);
        if (bAddress) {
            street.push_back(r.nStreet);
            low.push_back(r.nLow);
            high.push_back(r.nHigh);
            side.push_back(r.nSide);
        } else {
            low16.push_back(static_cast<uint16_t>(r.nLow));
            high16.push_back(static_cast<uint16_t>(r.nHigh));
        }
    }
    uint32_t Low(size_t n) const { return bAddress ? low[n] : low16[n]; }
    uint32_t High(size_t n) const { return bAddress ? high[n] : high16[n]; }
    uint32_t Street(size_t n) const { return bAddress ? street[n] : 0; }
    uint8_t Side(size_t n) const { return bAddress ? side[n] : uint8_t{SIDE_BOTH}; }
    uint32_t Source(size_t n) const {
        auto it =
            std::upper_bound(sources.begin(), sources.end(),
                             std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(n), UINT32_MAX));
        return std::prev(it)->second;
    }
};

struct CRateTable::LOADING {
    std::vector<PENDING> rows;
    RANGES_IN zip4, addresses = Addresses();
    static RANGES_IN Addresses() {
        RANGES_IN in;
        in.bAddress = true;
        return in;
    }
    // The shared sets by their content (a row without its ZIP code), and the streets by their
    // text as written and as normalised.
    using SET_KEY = std::array<uint32_t, 13>;
    struct SET_HASH {
        size_t operator()(const SET_KEY& key) const {
            uint64_t n = 1469598103934665603ull;
            for (uint32_t v : key)
                n = (n ^ v) * 1099511628211ull;
            return static_cast<size_t>(n ^ (n >> 29));
        }
    };
    std::unordered_map<SET_KEY, uint32_t, SET_HASH> sets;
    std::unordered_map<std::string, uint32_t, TEXT_HASH, std::equal_to<>> streetsAsWritten, streets;
    std::vector<std::string> streetNames; // by number

    // The number of a street column's normalised name; UINT32_MAX when nothing of a name is in it.
    uint32_t Street(std::string_view written) {
        if (auto it = streetsAsWritten.find(written); it != streetsAsWritten.end())
            return it->second;
        std::string strName = NormalizeStreet(written);
        uint32_t nStreet = UINT32_MAX;
        if (!strName.empty()) {
            auto [it, bNew] =
                streets.try_emplace(strName, static_cast<uint32_t>(streetNames.size()));
            if (bNew)
                streetNames.push_back(std::move(strName));
            nStreet = it->second;
        }
        streetsAsWritten.emplace(std::string(written), nStreet);
        return nStreet;
    }
};

namespace {

// The columns of a range row between its ZIP code and its state: "+4 low, +4 high", or "street,
// house low, house high, side" (the street, which the caller interns, is not read here).
bool ParseRangeColumns(TABLE_SECTION section, std::span<const std::string_view> fields,
                       uint32_t& nLow, uint32_t& nHigh, uint8_t& nSide, std::string& strWhy) {
    if (section == SECTION_ZIP4) {
        if (!ParseDigits(fields[0], 4, 4, nLow) || !ParseDigits(fields[1], 4, 4, nHigh)) {
            strWhy = "+4 low " + QuotedPrintable(fields[0]) + " or high " +
                     QuotedPrintable(fields[1]) + " is not four digits";
            return false;
        }
        nSide = SIDE_BOTH;
    } else {
        if (!ParseDigits(fields[1], 1, 9, nLow) || !ParseDigits(fields[2], 1, 9, nHigh)) {
            strWhy = "house number low " + QuotedPrintable(fields[1]) + " or high " +
                     QuotedPrintable(fields[2]) + " is not a number of at most nine digits";
            return false;
        }
        const std::string strSide = AsciiLower(fields[3]);
        if (strSide == "odd")
            nSide = SIDE_ODD;
        else if (strSide == "even")
            nSide = SIDE_EVEN;
        else if (strSide == "both")
            nSide = SIDE_BOTH;
        else {
            strWhy = "side " + QuotedPrintable(fields[3]) + " is not odd, even or both";
            return false;
        }
    }
    if (nLow > nHigh) {
        strWhy = std::string(section == SECTION_ZIP4 ? "+4 low " : "house number low ") +
                 std::string(fields[section == SECTION_ZIP4 ? 0 : 1]) + " is above the high " +
                 std::string(fields[section == SECTION_ZIP4 ? 1 : 2]);
        return false;
    }
    return true;
}

} // namespace

std::string NormalizeState(std::string_view state) {
    std::string strWanted = AsciiLower(TrimAscii(state));
    for (const STATE_NAME& s : kStates) {
        if (strWanted == AsciiLower(s.pszCode) || strWanted == AsciiLower(s.pszName))
            return s.pszCode;
    }
    return {};
}

std::string_view StateName(std::string_view code) {
    const int nState = StateIndex(code);
    return nState < 0 ? std::string_view{} : kStates[static_cast<size_t>(nState)].pszName;
}

std::string_view CRateTable::StateCode(uint8_t nState) {
    return nState < kStates.size() ? kStates[nState].pszCode : "";
}

bool ParseRateUnits(std::string_view text, uint32_t& nUnits) {
    size_t nDot = text.find('.');
    std::string_view whole = text.substr(0, nDot);
    std::string_view frac =
        nDot == std::string_view::npos ? std::string_view{} : text.substr(nDot + 1);
    if (whole.empty() || whole.size() > 3 || (nDot != std::string_view::npos && frac.empty()) ||
        frac.size() > 6)
        return false;
    uint64_t n = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    uint64_t nFrac = 0;
    for (size_t i = 0; i < 6; ++i) {
        char c = i < frac.size() ? frac[i] : '0';
        if (c < '0' || c > '9')
            return false;
        nFrac = nFrac * 10 + static_cast<uint64_t>(c - '0');
    }
    n = n * kRateUnitsPerPercent + nFrac;
    if (n > 100ull * kRateUnitsPerPercent)
        return false;
    nUnits = static_cast<uint32_t>(n);
    return true;
}

std::string FormatRateUnits(uint32_t nUnits) {
    std::string text;
    AppendRateUnits(text, nUnits);
    return text;
}

void AppendRateUnits(std::string& out, uint32_t nUnits) {
    // Every answer line holds four of these: digits by hand, no formatting call.
    char szText[24];
    char* pEnd = szText + sizeof szText;
    char* p = pEnd;
    uint32_t nFrac = nUnits % kRateUnitsPerPercent;
    if (nFrac != 0) {
        int nDigits = 6;
        while (nFrac % 10 == 0) {
            nFrac /= 10;
            --nDigits;
        }
        for (; nDigits > 0; --nDigits, nFrac /= 10)
            *--p = static_cast<char>('0' + nFrac % 10);
        *--p = '.';
    }
    uint32_t nWhole = nUnits / kRateUnitsPerPercent;
    do {
        *--p = static_cast<char>('0' + nWhole % 10);
        nWhole /= 10;
    } while (nWhole != 0);
    out.append(p, static_cast<size_t>(pEnd - p));
}

void CRateTable::ForgetInterning() {
    // Swapped out, not cleared, so that its buckets are freed too.
    std::unordered_map<std::string_view, uint32_t>().swap(m_intern);
}

void CRateTable::Clear() {
    ForgetInterning();
    m_rows.clear();
    m_zipStart.clear();
    m_names.clear();
    m_lowerCity.clear();
    m_byCity.clear();
    m_nZIPs = 0;
    m_checked.clear();
    m_sets.clear();
    for (auto* v : {&m_z4Start, &m_z4Set, &m_adStart, &m_adStreet, &m_adLow, &m_adHigh, &m_adReach,
                    &m_adSet, &m_streetAt, &m_streetSlots, &m_zipSetsStart, &m_zipSets})
        v->clear();
    for (auto* v : {&m_z4Low, &m_z4High, &m_z4Reach})
        v->clear();
    m_adSide.clear();
    m_streetText.clear();
}

uint32_t CRateTable::Intern(std::string_view name) {
    auto it = m_intern.find(name);
    if (it != m_intern.end())
        return it->second;
    auto nName = static_cast<uint32_t>(m_names.size());
    m_names.emplace_back(name);
    m_intern.emplace(m_names.back(), nName);
    return nName;
}

bool CRateTable::AddLines(const LINE_SOURCE& nextLine, const std::string& strSource,
                          uint32_t nSource, LOADING& loading, std::string& strError) {
    bool bHeader = false;
    bool bDates = false;
    bool bCodes = false;
    TABLE_SECTION section = SECTION_ZIP5;
    size_t nLine = 0;
    size_t nCheckedLine = 0; // the line of the file's checked-through day, 0 while none
    auto fail = [&](const std::string& why) {
        strError = Where(strSource, nLine) + ": " + why;
        return false;
    };
    for (;;) {
        std::string_view line;
        const TABLE_LINE read = nextLine(line);
        if (read == TABLE_LINE_END)
            break;
        ++nLine;
        if (read == TABLE_LINE_TOO_LONG)
            return fail("the line is longer than " + std::to_string(kMaxTableLine) + " bytes");
        if (read == TABLE_LINE_UNREADABLE)
            return fail("cannot read the file");
        if (nLine == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3); // a byte-order mark that an editor may have added
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') {
            std::string_view words = TrimAscii(line.substr(1));
            constexpr std::string_view kChecked = "checked-through:";
            if (words.size() >= kChecked.size() &&
                AsciiLower(words.substr(0, kChecked.size())) == kChecked) {
                // The line is there to be read: a day that cannot be read fails the table
                // rather than leaving it silently undated.
                std::string_view day = TrimAscii(words.substr(kChecked.size()));
                int32_t nDay = 0;
                if (!ParseTableDay(day, nDay))
                    return fail("checked-through day " + QuotedPrintable(day) +
                                " is not a date written YYYY-MM-DD");
                if (nCheckedLine != 0)
                    return fail("a second checked-through line (the first is line " +
                                std::to_string(nCheckedLine) + ")");
                nCheckedLine = nLine;
                m_checked.push_back({strSource, nDay});
            }
            continue;
        }
        if (line.empty())
            continue;
        // A header starts the file and may start another section of it later: rows begin with
        // a digit, headers with "zip,".
        if (!bHeader || (bHeader && line.starts_with("zip,"))) {
            if (line == kZIP4Header || line == kAddressHeader) {
                section = line == kZIP4Header ? SECTION_ZIP4 : SECTION_ADDRESS;
                bHeader = true;
                continue;
            }
            std::string_view rest = line;
            const bool bBase = rest.starts_with(kHeader);
            if (bBase)
                rest.remove_prefix(kHeader.size());
            bDates = bBase && rest.starts_with(kDateColumns);
            if (bDates)
                rest.remove_prefix(kDateColumns.size());
            bCodes = bBase && rest == kCodeColumns;
            if (!bBase || !(rest.empty() || bCodes))
                return fail(std::string("expected the header \"") + std::string(kHeader) +
                            "\", optionally followed by \"" + std::string(kDateColumns) +
                            "\", then optionally by \"" + std::string(kCodeColumns) +
                            "\"; or the ZIP+4 header \"" + std::string(kZIP4Header) +
                            "\"; or the address header \"" + std::string(kAddressHeader) + "\"");
            section = SECTION_ZIP5;
            bHeader = true;
            continue;
        }
        // The columns before the state's: the ZIP code alone, or with the range it covers.
        const size_t nAt = section == SECTION_ZIP5 ? 1 : section == SECTION_ZIP4 ? 3 : 5;
        const bool bRowDates = section != SECTION_ZIP5 || bDates;
        const bool bRowCodes = section != SECTION_ZIP5 || bCodes;
        const size_t nCodesAt = nAt + (bRowDates ? 10 : 8);
        const size_t nWanted = nCodesAt + (bRowCodes ? 4 : 0);
        std::array<std::string_view, 19> fields;
        size_t nField = 0;
        size_t nStart = 0;
        while (true) {
            size_t nComma = line.find(',', nStart);
            if (nField == nWanted)
                return fail("more than " + std::to_string(nWanted) + " fields");
            fields[nField++] =
                line.substr(nStart, nComma == std::string_view::npos ? line.npos : nComma - nStart);
            if (nComma == std::string_view::npos)
                break;
            nStart = nComma + 1;
        }
        if (nField != nWanted)
            return fail("expected " + std::to_string(nWanted) + " fields, found " +
                        std::to_string(nField));
        RATE_ROW row{};
        if (!ParseDigits(fields[0], 5, 5, row.nZIP))
            return fail("ZIP code is not five digits");
        RANGE_PENDING range{};
        if (section != SECTION_ZIP5) {
            std::string strWhy;
            if (!ParseRangeColumns(section, std::span<const std::string_view>(fields).subspan(1),
                                   range.nLow, range.nHigh, range.nSide, strWhy))
                return fail(strWhy);
            if (section == SECTION_ADDRESS) {
                range.nStreet = loading.Street(fields[1]);
                if (range.nStreet == UINT32_MAX)
                    return fail("street " + QuotedPrintable(fields[1]) + " holds no street name");
            }
        }
        int nState = StateIndex(fields[nAt]);
        if (nState < 0)
            return fail("unknown state code " + QuotedPrintable(fields[nAt]));
        row.nState = static_cast<uint8_t>(nState);
        if (!IsValidName(fields[nAt + 1]) || !IsValidName(fields[nAt + 2]))
            return fail(
                "county or city name is not usable (control characters, quotes or bad UTF-8)");
        row.nCounty = Intern(TrimAscii(fields[nAt + 1]));
        row.nCity = Intern(TrimAscii(fields[nAt + 2]));
        uint32_t* rates[] = {&row.nStateRate, &row.nCountyRate, &row.nCityRate, &row.nSpecialRate};
        uint32_t nCombined = 0;
        for (size_t k = 0; k < 5; ++k) {
            if (!ParseRateUnits(fields[nAt + 3 + k], k < 4 ? *rates[k] : nCombined))
                return fail("rate " + QuotedPrintable(fields[nAt + 3 + k]) +
                            " is not a number from 0 to 100 with at most six decimals");
        }
        // Each rate is at most 100 percent in millionths: the sum fits in 32 bits.
        if (row.CombinedRate() != nCombined)
            return fail("combined rate " + std::string(fields[nAt + 7]) +
                        " is not the sum of the state, county, city and special rates (" +
                        FormatRateUnits(row.CombinedRate()) + ")");
        row.nFirstDay = kOpenFirstDay;
        row.nLastDay = kOpenLastDay;
        if (bRowDates) {
            std::string_view first = fields[nAt + 8], last = fields[nAt + 9];
            if (!first.empty() && !ParseTableDay(first, row.nFirstDay))
                return fail("first day " + QuotedPrintable(first) +
                            " is not a date written YYYY-MM-DD");
            if (!last.empty() && !ParseTableDay(last, row.nLastDay))
                return fail("last day " + QuotedPrintable(last) +
                            " is not a date written YYYY-MM-DD");
            if (row.nFirstDay > row.nLastDay)
                return fail("first day " + std::string(first) + " is after last day " +
                            std::string(last));
        }
        uint32_t* codes[] = {&row.nCountyCode, &row.nCityCode, &row.nSpecialName,
                             &row.nSpecialCode};
        for (size_t k = 0; k < 4; ++k) {
            const std::string_view text = bRowCodes ? TrimAscii(fields[nCodesAt + k]) : "";
            if (!IsValidName(text) || (k != 2 && text.size() > kMaxCode))
                return fail(std::string(k == 2 ? "special district name" : "code") + " " +
                            QuotedPrintable(text) +
                            (k == 2 ? " is not usable (control characters, quotes or bad UTF-8)"
                                    : " is not usable (at most " + std::to_string(kMaxCode) +
                                          " bytes, no control characters or quotes)"));
            *codes[k] = Intern(text);
        }
        if (section == SECTION_ZIP5) {
            loading.rows.push_back({row, nSource, static_cast<uint32_t>(nLine)});
            continue;
        }
        range.nZIP = row.nZIP;
        range.nSet = InternSet(row, loading);
        range.nSource = nSource;
        range.nLine = static_cast<uint32_t>(nLine);
        (section == SECTION_ZIP4 ? loading.zip4 : loading.addresses).Add(range);
    }
    if (!bHeader) {
        strError = (strSource.empty() ? "" : strSource + ": ") + "no header line";
        return false;
    }
    return true;
}

bool CRateTable::Finish(LOADING& loading, const std::vector<std::string>& sources,
                        std::string& strError) {
    std::vector<PENDING>& pending = loading.rows;
    if (pending.empty()) {
        strError =
            (sources.size() == 1 && !sources[0].empty() ? sources[0] + ": " : "") + "no rows";
        return false;
    }
    std::sort(pending.begin(), pending.end(), [](const PENDING& a, const PENDING& b) {
        if (a.row.nZIP != b.row.nZIP)
            return a.row.nZIP < b.row.nZIP;
        if (a.row.nFirstDay != b.row.nFirstDay)
            return a.row.nFirstDay < b.row.nFirstDay;
        return a.nSource != b.nSource ? a.nSource < b.nSource : a.nLine < b.nLine;
    });
    for (size_t i = 1; i < pending.size(); ++i) {
        const PENDING& before = pending[i - 1];
        const PENDING& after = pending[i];
        if (before.row.nZIP == after.row.nZIP && after.row.nFirstDay <= before.row.nLastDay) {
            char szZIP[8];
            std::snprintf(szZIP, sizeof szZIP, "%05u", after.row.nZIP);
            const std::string strStart = after.row.nFirstDay == kOpenFirstDay
                                             ? "(open-ended)"
                                             : "from " + FormatIsoDay(after.row.nFirstDay);
            strError = Where(sources[after.nSource], after.nLine) + ": ZIP code " + szZIP + " " +
                       strStart + " overlaps " + Where(sources[before.nSource], before.nLine) +
                       " (" + PeriodText(before.row.nFirstDay, before.row.nLastDay) + ")";
            return false;
        }
    }
    m_rows.reserve(pending.size());
    m_zipStart.assign(kZIPs + 1, 0);
    for (const PENDING& p : pending) {
        if (m_rows.empty() || m_rows.back().nZIP != p.row.nZIP)
            ++m_nZIPs;
        m_rows.push_back(p.row);
        ++m_zipStart[p.row.nZIP + 1];
    }
    for (uint32_t z = 1; z <= kZIPs; ++z)
        m_zipStart[z] += m_zipStart[z - 1];

    // Lower-case city names for lookups by city; interned like the others.
    const auto nNames = static_cast<uint32_t>(m_names.size());
    m_lowerCity.resize(nNames);
    for (uint32_t n = 0; n < nNames; ++n)
        m_lowerCity[n] = Intern(AsciiLower(m_names[n]));
    ForgetInterning();
    m_byCity.resize(m_rows.size());
    for (uint32_t i = 0; i < m_byCity.size(); ++i)
        m_byCity[i] = i;
    std::sort(m_byCity.begin(), m_byCity.end(), [this](uint32_t a, uint32_t b) {
        const RATE_ROW& ra = m_rows[a];
        const RATE_ROW& rb = m_rows[b];
        if (ra.nState != rb.nState)
            return ra.nState < rb.nState;
        int nCmp = m_names[m_lowerCity[ra.nCity]].compare(m_names[m_lowerCity[rb.nCity]]);
        return nCmp != 0 ? nCmp < 0 : a < b;
    });
    m_byCity.shrink_to_fit();
    m_lowerCity.shrink_to_fit();
    std::vector<PENDING>().swap(pending);
    if (!FinishRanges(loading, sources, strError))
        return false;
    strError.clear();
    return true;
}

bool CRateTable::Parse(std::string_view text, std::string& strError, const std::string& strSource) {
    Clear();
    LOADING loading;
    std::vector<std::string> sources = {strSource};
    auto nextLine = [&text](std::string_view& line) { return NextLineOfText(text, line); };
    if (!AddLines(nextLine, strSource, 0, loading, strError) ||
        !Finish(loading, sources, strError)) {
        Clear();
        return false;
    }
    return true;
}

bool CRateTable::Load(const std::string& strPath, std::string& strError) {
    Clear();
    std::error_code ec;
    std::vector<std::string> sources;
    if (std::filesystem::is_directory(strPath, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(strPath, ec)) {
            std::error_code ecFile;
            if (entry.path().extension() == ".csv" && entry.is_regular_file(ecFile))
                sources.push_back(entry.path().string());
        }
        if (ec) {
            strError = strPath + ": " + ec.message();
            return false;
        }
        if (sources.empty()) {
            strError = strPath + ": no *.csv files in the folder";
            return false;
        }
        std::sort(sources.begin(), sources.end());
    } else {
        sources.push_back(strPath);
    }
    LOADING loading;
    bool bOk = true;
    for (uint32_t n = 0; bOk && n < sources.size(); ++n) {
        std::ifstream file(sources[n], std::ios::binary);
        if (!file) {
            strError = "cannot open " + PrintableText(sources[n]);
            bOk = false;
            break;
        }
        CFileLines lines(file);
        auto nextLine = [&lines](std::string_view& line) { return lines.Next(line); };
        bOk = AddLines(nextLine, sources[n], n, loading, strError);
    }
    if (!bOk || !Finish(loading, sources, strError)) {
        Clear();
        return false;
    }
    return true;
}

uint32_t CRateTable::InternSet(const RATE_ROW& row, LOADING& loading) {
    const LOADING::SET_KEY key = {static_cast<uint32_t>(row.nFirstDay),
                                  static_cast<uint32_t>(row.nLastDay),
                                  row.nCounty,
                                  row.nCity,
                                  row.nStateRate,
                                  row.nCountyRate,
                                  row.nCityRate,
                                  row.nSpecialRate,
                                  row.nCountyCode,
                                  row.nCityCode,
                                  row.nSpecialName,
                                  row.nSpecialCode,
                                  row.nState};
    auto [it, bNew] = loading.sets.try_emplace(key, static_cast<uint32_t>(m_sets.size()));
    if (bNew) {
        m_sets.push_back(row);
        m_sets.back().nZIP = 0; // shared by the ranges of every ZIP code
    }
    return it->second;
}

// How the range rows are packed. Ten million ranges must load in seconds and stay within a few
// hundred megabytes, so there is no object per row:
// - What a row says besides what it covers (state, names, rates, codes, period) is a RATE_ROW
//   stored once in m_sets and shared by every range that says the same: a state's boundary file
//   has millions of ranges but only thousands of such sets. A range holds the set's number.
// - The ranges of each kind are parallel arrays (struct of arrays), sorted by ZIP code and then
//   by their low end (address ranges by street first), with one offset per possible ZIP code
//   like the 5-digit rows: a lookup indexes its ZIP code's stretch and searches it by halves.
//   A ZIP+4 range costs 10 bytes (low, high, reach: 2 each; set: 4), an address range 21
//   (street, low, high, reach, set: 4 each; side: 1).
// - "Reach" is the highest high end of the ranges from the start of the stretch (of the street,
//   for addresses) up to this one. Ranges of one place may overlap only when their periods do
//   not, so the search steps back from the last range that starts at or below the number and
//   stops at the first whose reach falls short of it: usually at once.
// - Streets are numbered in the order of their normalised text, kept in one block of text, and
//   found by the hash of that text (m_streetSlots): a query's street costs one hash and
//   usually one comparison, then the query searches its ZIP code's ranges of that number. A
//   street costs its text, 4 bytes of offset and 6 to 12 bytes of slots.
bool CRateTable::FinishRanges(LOADING& loading, const std::vector<std::string>& sources,
                              std::string& strError) {
    auto where = [&](const RANGES_IN& in, size_t n) {
        return Where(sources[in.Source(n)], in.line[n]);
    };
    auto period = [&](const RANGES_IN& in, size_t n) {
        const RATE_ROW& set = m_sets[in.set[n]];
        return PeriodText(set.nFirstDay, set.nLastDay);
    };
    for (const RANGES_IN* pIn : {&loading.zip4, &loading.addresses}) {
        for (size_t n = 0; n < pIn->size(); ++n) {
            const uint32_t nZIP = pIn->zip[n];
            if (m_zipStart[nZIP] == m_zipStart[nZIP + 1]) {
                strError = where(*pIn, n) + ": ZIP code " + ZIPText(nZIP) +
                           " has no 5-digit row; a range row needs one to fall back on";
                return false;
            }
        }
    }
    // Streets by text: a street's number becomes its rank.
    std::vector<uint32_t> order(loading.streetNames.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return loading.streetNames[a] < loading.streetNames[b];
    });
    std::vector<uint32_t> rank(order.size());
    m_streetAt.reserve(order.size() + 1);
    for (uint32_t i = 0; i < order.size(); ++i) {
        rank[order[i]] = i;
        m_streetAt.push_back(static_cast<uint32_t>(m_streetText.size()));
        m_streetText += loading.streetNames[order[i]];
    }
    m_streetAt.push_back(static_cast<uint32_t>(m_streetText.size()));
    if (!order.empty()) {
        size_t nSlots = 2;
        while (nSlots < order.size() + order.size() / 2 + 1)
            nSlots *= 2;
        m_streetSlots.assign(nSlots, 0);
        for (uint32_t i = 0; i < order.size(); ++i) {
            size_t n = std::hash<std::string_view>{}(Street(i)) & (nSlots - 1);
            while (m_streetSlots[n] != 0)
                n = (n + 1) & (nSlots - 1);
            m_streetSlots[n] = i + 1;
        }
    }
    decltype(loading.streetNames)().swap(loading.streetNames);
    decltype(loading.streets)().swap(loading.streets);
    decltype(loading.streetsAsWritten)().swap(loading.streetsAsWritten);
    decltype(loading.sets)().swap(loading.sets);
    std::vector<uint32_t>().swap(order);
    for (size_t n = 0; n < loading.addresses.street.size(); ++n)
        loading.addresses.street[n] = rank[loading.addresses.street[n]];
    std::vector<uint32_t>().swap(rank);

    // The ranges of a kind in lookup order (by ZIP code, street, low end, then file order), as
    // positions in the order of the files; then checked for overlaps.
    auto sortAndCheck = [&](const RANGES_IN& in, std::vector<uint32_t>& sorted) {
        sorted.resize(in.size());
        for (uint32_t i = 0; i < sorted.size(); ++i)
            sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            if (in.zip[a] != in.zip[b])
                return in.zip[a] < in.zip[b];
            if (in.Street(a) != in.Street(b))
                return in.Street(a) < in.Street(b);
            if (in.Low(a) != in.Low(b))
                return in.Low(a) < in.Low(b);
            return a < b;
        });
        // Each range against the earlier ones of its place that reach it (as many as the
        // periods of one range can be: a search per range, not a look at each).
        COpenRanges<uint32_t> open;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const uint32_t r = sorted[i];
            if (i == 0 || in.zip[sorted[i - 1]] != in.zip[r] ||
                in.Street(sorted[i - 1]) != in.Street(r))
                open.Clear();
            open.Reach(in.Low(r));
            const RATE_ROW& b = m_sets[in.set[r]];
            if (const uint32_t* pOther = open.Covers(in.Side(r), b.nFirstDay, b.nLastDay)) {
                const uint32_t o = *pOther;
                const std::string strWhat =
                    in.bAddress
                        ? "address range " + std::to_string(in.Low(r)) + " to " +
                              std::to_string(in.High(r)) + " (" + SideText(in.Side(r)) + ") of " +
                              std::string(Street(in.Street(r))) + " in " + ZIPText(in.zip[r])
                        : "ZIP+4 range " + ZIPText(in.zip[r]) + "-" + Plus4Text(in.Low(r)) +
                              " to " + ZIPText(in.zip[r]) + "-" + Plus4Text(in.High(r));
                strError = where(in, r) + ": " + strWhat + " (" + period(in, r) + ") overlaps " +
                           where(in, o) + " (" + period(in, o) + ")";
                return false;
            }
            open.Keep(in.Side(r), in.High(r), b.nFirstDay, b.nLastDay, r);
        }
        return true;
    };
    // An array of the files' order put in lookup order, the old one freed at once, so that
    // loading never holds much more than one kind's ranges twice over.
    auto gather = [](auto& from, const std::vector<uint32_t>& sorted, auto& to) {
        to.resize(sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i)
            to[i] = from[sorted[i]];
        from.Free();
    };
    auto starts = [](const std::vector<uint32_t>& zips, std::vector<uint32_t>& start) {
        start.assign(kZIPs + 1, 0);
        for (uint32_t nZIP : zips)
            ++start[nZIP + 1];
        for (uint32_t z = 1; z <= kZIPs; ++z)
            start[z] += start[z - 1];
    };
    // The distinct sets of each ZIP code's ranges, as (ZIP code, set) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> zipSets;
    // A ZIP code's ranges use a handful of sets: deduplicated per ZIP code as they come, so
    // that the pairs never number as many as the ranges.
    auto addZipSets = [&](const std::vector<uint32_t>& zips, const std::vector<uint32_t>& sets) {
        std::vector<uint32_t> ofZIP;
        for (size_t i = 0; i < zips.size(); ++i) {
            if (std::find(ofZIP.begin(), ofZIP.end(), sets[i]) == ofZIP.end())
                ofZIP.push_back(sets[i]);
            if (i + 1 == zips.size() || zips[i + 1] != zips[i]) {
                for (uint32_t nSet : ofZIP)
                    zipSets.emplace_back(zips[i], nSet);
                ofZIP.clear();
            }
        }
    };

    std::vector<uint32_t> sorted;
    if (loading.zip4.size() != 0) {
        RANGES_IN& in = loading.zip4;
        if (!sortAndCheck(in, sorted))
            return false;
        in.line.Free();
        std::vector<uint32_t> zips;
        gather(in.zip, sorted, zips);
        gather(in.low16, sorted, m_z4Low);
        gather(in.high16, sorted, m_z4High);
        gather(in.set, sorted, m_z4Set);
        std::vector<uint32_t>().swap(sorted);
        starts(zips, m_z4Start);
        m_z4Reach.resize(zips.size());
        for (size_t i = 0; i < zips.size(); ++i) {
            const bool bFirst = i == 0 || zips[i - 1] != zips[i];
            m_z4Reach[i] = bFirst ? m_z4High[i] : std::max(m_z4Reach[i - 1], m_z4High[i]);
        }
        addZipSets(zips, m_z4Set);
    }
    if (loading.addresses.size() != 0) {
        RANGES_IN& in = loading.addresses;
        if (!sortAndCheck(in, sorted))
            return false;
        in.line.Free();
        std::vector<uint32_t> zips;
        gather(in.zip, sorted, zips);
        gather(in.street, sorted, m_adStreet);
        gather(in.low, sorted, m_adLow);
        gather(in.high, sorted, m_adHigh);
        gather(in.set, sorted, m_adSet);
        gather(in.side, sorted, m_adSide);
        std::vector<uint32_t>().swap(sorted);
        starts(zips, m_adStart);
        m_adReach.resize(zips.size());
        for (size_t i = 0; i < zips.size(); ++i) {
            const bool bFirst =
                i == 0 || zips[i - 1] != zips[i] || m_adStreet[i - 1] != m_adStreet[i];
            m_adReach[i] = bFirst ? m_adHigh[i] : std::max(m_adReach[i - 1], m_adHigh[i]);
        }
        addZipSets(zips, m_adSet);
    }
    std::sort(zipSets.begin(), zipSets.end());
    zipSets.erase(std::unique(zipSets.begin(), zipSets.end()), zipSets.end());
    if (!zipSets.empty()) {
        m_zipSetsStart.assign(kZIPs + 1, 0);
        m_zipSets.reserve(zipSets.size());
        for (const auto& [nZIP, nSet] : zipSets) {
            ++m_zipSetsStart[nZIP + 1];
            m_zipSets.push_back(nSet);
        }
        for (uint32_t z = 1; z <= kZIPs; ++z)
            m_zipSetsStart[z] += m_zipSetsStart[z - 1];
    }
    m_sets.shrink_to_fit();
    return true;
}

std::string_view CRateTable::Street(uint32_t nStreet) const {
    return std::string_view(m_streetText)
        .substr(m_streetAt[nStreet], m_streetAt[nStreet + 1] - m_streetAt[nStreet]);
}

uint32_t CRateTable::FindStreet(std::string_view street) const {
    if (m_streetSlots.empty())
        return UINT32_MAX;
    const size_t nMask = m_streetSlots.size() - 1;
    for (size_t n = std::hash<std::string_view>{}(street)&nMask;; n = (n + 1) & nMask) {
        const uint32_t nSlot = m_streetSlots[n];
        if (nSlot == 0)
            return UINT32_MAX;
        if (Street(nSlot - 1) == street)
            return nSlot - 1;
    }
}

const RATE_ROW* CRateTable::FindZIP5(uint32_t nZIP, int32_t nDay) const {
    if (m_zipStart.empty() || nZIP >= kZIPs)
        return nullptr;
    for (uint32_t i = m_zipStart[nZIP]; i < m_zipStart[nZIP + 1]; ++i) {
        if (m_rows[i].InForce(nDay))
            return &m_rows[i];
    }
    return nullptr;
}

const RATE_ROW* CRateTable::FindPlace(const RATE_PLACE& place, int32_t nDay,
                                      RATE_PRECISION& precision) const {
    precision = PRECISION_ZIP5;
    if (place.nZIP >= kZIPs)
        return nullptr;
    const uint32_t nStreet =
        place.strStreet.empty() || m_adStart.empty() ? UINT32_MAX : FindStreet(place.strStreet);
    if (nStreet != UINT32_MAX) {
        const auto itBegin = m_adStreet.begin() + m_adStart[place.nZIP];
        const auto itEnd = m_adStreet.begin() + m_adStart[place.nZIP + 1];
        // Past the last range of the street that starts at or below the house.
        auto itStreet = std::lower_bound(itBegin, itEnd, nStreet);
        auto itStreetEnd = std::upper_bound(itStreet, itEnd, nStreet);
        size_t nFrom = static_cast<size_t>(itStreet - m_adStreet.begin());
        size_t nTo = static_cast<size_t>(itStreetEnd - m_adStreet.begin());
        size_t nAfter = static_cast<size_t>(
            std::upper_bound(m_adLow.begin() + static_cast<ptrdiff_t>(nFrom),
                             m_adLow.begin() + static_cast<ptrdiff_t>(nTo), place.nHouse) -
            m_adLow.begin());
        for (size_t i = nAfter; i > nFrom && m_adReach[i - 1] >= place.nHouse; --i) {
            const size_t n = i - 1;
            if (place.nHouse <= m_adHigh[n] && OnSide(m_adSide[n], place.nHouse) &&
                m_sets[m_adSet[n]].InForce(nDay)) {
                precision = PRECISION_ADDRESS;
                return &m_sets[m_adSet[n]];
            }
        }
    }
    if (place.nPlus4 >= 0 && !m_z4Start.empty()) {
        const auto nPlus4 = static_cast<uint16_t>(place.nPlus4);
        const auto nFrom = static_cast<ptrdiff_t>(m_z4Start[place.nZIP]);
        const auto nTo = static_cast<ptrdiff_t>(m_z4Start[place.nZIP + 1]);
        size_t nAfter = static_cast<size_t>(
            std::upper_bound(m_z4Low.begin() + nFrom, m_z4Low.begin() + nTo, nPlus4) -
            m_z4Low.begin());
        for (size_t i = nAfter; i > static_cast<size_t>(nFrom) && m_z4Reach[i - 1] >= nPlus4; --i) {
            const size_t n = i - 1;
            if (nPlus4 <= m_z4High[n] && m_sets[m_z4Set[n]].InForce(nDay)) {
                precision = PRECISION_ZIP4;
                return &m_sets[m_z4Set[n]];
            }
        }
    }
    return FindZIP5(place.nZIP, nDay);
}

size_t CRateTable::CountRatesOfZIP(uint32_t nZIP, int32_t nDay) const {
    // Asked for every 5-digit answer: the rates seen so far sit on the stack, since a ZIP code's
    // ranges use a handful of sets; a vector takes over only beyond that.
    std::array<uint32_t, 32> inPlace;
    std::vector<uint32_t> more;
    size_t nRates = 0;
    auto add = [&](uint32_t nRate) {
        for (size_t i = 0; i < nRates; ++i) {
            if ((i < inPlace.size() ? inPlace[i] : more[i - inPlace.size()]) == nRate)
                return;
        }
        if (nRates < inPlace.size())
            inPlace[nRates] = nRate;
        else
            more.push_back(nRate);
        ++nRates;
    };
    if (const RATE_ROW* pRow = FindZIP5(nZIP, nDay))
        add(pRow->CombinedRate());
    if (!m_zipSetsStart.empty() && nZIP < kZIPs) {
        for (uint32_t i = m_zipSetsStart[nZIP]; i < m_zipSetsStart[nZIP + 1]; ++i) {
            const RATE_ROW& set = m_sets[m_zipSets[i]];
            if (set.InForce(nDay))
                add(set.CombinedRate());
        }
    }
    return nRates;
}

const RATE_ROW* CRateTable::FindZIP(std::string_view zip, int32_t nDay) const {
    uint32_t nZIP = 0;
    if (!ParseDigits(zip, 5, 5, nZIP))
        return nullptr;
    return FindZIP5(nZIP, nDay);
}

std::vector<const RATE_ROW*> CRateTable::FindCity(std::string_view state, std::string_view county,
                                                  std::string_view city, int32_t nDay) const {
    std::vector<const RATE_ROW*> rows;
    int nState = StateIndex(state);
    if (nState < 0)
        return rows;
    const std::string strCity = AsciiLower(TrimAscii(city));
    auto key = [this](uint32_t nRow) {
        const RATE_ROW& r = m_rows[nRow];
        return std::pair<int, std::string_view>(r.nState, m_names[m_lowerCity[r.nCity]]);
    };
    const std::pair<int, std::string_view> wanted(nState, strCity);
    auto itFirst = std::lower_bound(m_byCity.begin(), m_byCity.end(), wanted,
                                    [&](uint32_t n, const auto& w) { return key(n) < w; });
    std::string strCounty = AsciiLower(TrimAscii(county));
    // "Suffolk County" names the same county as the table's "Suffolk".
    constexpr std::string_view kSuffix = " county";
    if (strCounty.size() > kSuffix.size() && strCounty.ends_with(kSuffix))
        strCounty.resize(strCounty.size() - kSuffix.size());
    for (auto it = itFirst; it != m_byCity.end() && key(*it) == wanted; ++it) {
        const RATE_ROW& r = m_rows[*it];
        if (r.InForce(nDay) && (strCounty.empty() || AsciiLower(m_names[r.nCounty]) == strCounty))
            rows.push_back(&r);
    }
    return rows;
}

size_t CRateTable::CountChanges(int32_t nDayBefore, int32_t nDayAfter) const {
    size_t nChanged = 0;
    for (size_t i = 0; i < m_rows.size();) {
        const uint32_t nZIP = m_rows[i].nZIP;
        const RATE_ROW* pBefore = nullptr;
        const RATE_ROW* pAfter = nullptr;
        for (; i < m_rows.size() && m_rows[i].nZIP == nZIP; ++i) {
            if (m_rows[i].InForce(nDayBefore))
                pBefore = &m_rows[i];
            if (m_rows[i].InForce(nDayAfter))
                pAfter = &m_rows[i];
        }
        if ((pBefore == nullptr) != (pAfter == nullptr) ||
            (pBefore != nullptr && !pBefore->SameRates(*pAfter)))
            ++nChanged;
    }
    return nChanged;
}

std::vector<std::string> StaleTableWarnings(const CRateTable& table, int32_t nToday) {
    std::vector<std::string> warnings;
    for (const TABLE_CHECKED& checked : table.CheckedThrough()) {
        const int64_t nAge = int64_t{nToday} - checked.nDay;
        if (nAge <= kStaleTableDays)
            continue;
        warnings.push_back(
            "rate table " +
            (checked.strSource.empty() ? std::string() : PrintableText(checked.strSource) + " ") +
            "was checked through " + FormatIsoDay(checked.nDay) + ", " + std::to_string(nAge) +
            " days ago (more than " + std::to_string(kStaleTableDays) +
            "): its rates may be out of date");
    }
    return warnings;
}

} // namespace zentab
