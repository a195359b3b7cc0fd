#include "server/rates/rate_table.h"

#include "support/ascii.h"
#include "support/printable.h"
#include "support/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <unordered_map>
#include <utility>

namespace zentab {

namespace {

struct STATE_NAME {
    const char* pszCode;
    const char* pszName;
};

constexpr std::array<STATE_NAME, 51> kStates = {{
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

bool ParseZIP(std::string_view zip, uint32_t& nZIP) {
    if (zip.size() != 5)
        return false;
    nZIP = 0;
    for (char c : zip) {
        if (c < '0' || c > '9')
            return false;
        nZIP = nZIP * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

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
    std::string text = std::to_string(nUnits / kRateUnitsPerPercent);
    uint32_t nFrac = nUnits % kRateUnitsPerPercent;
    if (nFrac != 0) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%06u", nFrac);
        std::string_view digits(sz, 6);
        while (digits.back() == '0')
            digits.remove_suffix(1);
        text += '.';
        text += digits;
    }
    return text;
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
                          uint32_t nSource, std::vector<PENDING>& pending, std::string& strError) {
    bool bHeader = false;
    bool bDates = false;
    bool bCodes = false;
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
        if (!bHeader) {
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
                            "\", then optionally by \"" + std::string(kCodeColumns) + "\"");
            bHeader = true;
            continue;
        }
        const size_t nCodesAt = bDates ? 11 : 9;
        const size_t nWanted = nCodesAt + (bCodes ? 4 : 0);
        std::array<std::string_view, 15> fields;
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
        if (!ParseZIP(fields[0], row.nZIP))
            return fail("ZIP code is not five digits");
        int nState = StateIndex(fields[1]);
        if (nState < 0)
            return fail("unknown state code " + QuotedPrintable(fields[1]));
        row.nState = static_cast<uint8_t>(nState);
        if (!IsValidName(fields[2]) || !IsValidName(fields[3]))
            return fail(
                "county or city name is not usable (control characters, quotes or bad UTF-8)");
        row.nCounty = Intern(TrimAscii(fields[2]));
        row.nCity = Intern(TrimAscii(fields[3]));
        uint32_t* rates[] = {&row.nStateRate, &row.nCountyRate, &row.nCityRate, &row.nSpecialRate};
        uint32_t nCombined = 0;
        for (size_t k = 0; k < 5; ++k) {
            if (!ParseRateUnits(fields[4 + k], k < 4 ? *rates[k] : nCombined))
                return fail("rate " + QuotedPrintable(fields[4 + k]) +
                            " is not a number from 0 to 100 with at most six decimals");
        }
        // Each rate is at most 100 percent in millionths: the sum fits in 32 bits.
        if (row.CombinedRate() != nCombined)
            return fail("combined rate " + std::string(fields[8]) +
                        " is not the sum of the state, county, city and special rates (" +
                        FormatRateUnits(row.CombinedRate()) + ")");
        row.nFirstDay = kOpenFirstDay;
        row.nLastDay = kOpenLastDay;
        if (bDates) {
            if (!fields[9].empty() && !ParseTableDay(fields[9], row.nFirstDay))
                return fail("first day " + QuotedPrintable(fields[9]) +
                            " is not a date written YYYY-MM-DD");
            if (!fields[10].empty() && !ParseTableDay(fields[10], row.nLastDay))
                return fail("last day " + QuotedPrintable(fields[10]) +
                            " is not a date written YYYY-MM-DD");
            if (row.nFirstDay > row.nLastDay)
                return fail("first day " + std::string(fields[9]) + " is after last day " +
                            std::string(fields[10]));
        }
        uint32_t* codes[] = {&row.nCountyCode, &row.nCityCode, &row.nSpecialName,
                             &row.nSpecialCode};
        for (size_t k = 0; k < 4; ++k) {
            const std::string_view text = bCodes ? TrimAscii(fields[nCodesAt + k]) : "";
            if (!IsValidName(text) || (k != 2 && text.size() > kMaxCode))
                return fail(std::string(k == 2 ? "special district name" : "code") + " " +
                            QuotedPrintable(text) +
                            (k == 2 ? " is not usable (control characters, quotes or bad UTF-8)"
                                    : " is not usable (at most " + std::to_string(kMaxCode) +
                                          " bytes, no control characters or quotes)"));
            *codes[k] = Intern(text);
        }
        pending.push_back({row, nSource, static_cast<uint32_t>(nLine)});
    }
    if (!bHeader) {
        strError = (strSource.empty() ? "" : strSource + ": ") + "no header line";
        return false;
    }
    return true;
}

bool CRateTable::Finish(std::vector<PENDING>& pending, const std::vector<std::string>& sources,
                        std::string& strError) {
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
    strError.clear();
    return true;
}

bool CRateTable::Parse(std::string_view text, std::string& strError, const std::string& strSource) {
    Clear();
    std::vector<PENDING> pending;
    std::vector<std::string> sources = {strSource};
    auto nextLine = [&text](std::string_view& line) { return NextLineOfText(text, line); };
    if (!AddLines(nextLine, strSource, 0, pending, strError) ||
        !Finish(pending, sources, strError)) {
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
    std::vector<PENDING> pending;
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
        bOk = AddLines(nextLine, sources[n], n, pending, strError);
    }
    if (!bOk || !Finish(pending, sources, strError)) {
        Clear();
        return false;
    }
    return true;
}

const RATE_ROW* CRateTable::FindZIP(std::string_view zip, int32_t nDay) const {
    uint32_t nZIP = 0;
    if (m_zipStart.empty() || !ParseZIP(zip, nZIP))
        return nullptr;
    for (uint32_t i = m_zipStart[nZIP]; i < m_zipStart[nZIP + 1]; ++i) {
        if (m_rows[i].InForce(nDay))
            return &m_rows[i];
    }
    return nullptr;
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
