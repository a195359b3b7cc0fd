#include "server/rate_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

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

constexpr const char* kHeader =
    "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate";

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string CityKey(std::string_view state, std::string_view city) {
    std::string key(state);
    key.push_back('|');
    key += LowerAscii(Trim(city));
    return key;
}

// Names end up in a comma-separated answer line and in HTML: no commas, no control bytes, and
// valid UTF-8 so that the conversion to Windows-1252 is well defined.
bool IsValidName(std::string_view name) {
    size_t i = 0;
    while (i < name.size()) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == ',' || c == '"')
            return false;
        size_t nLen = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
        if (nLen == 0 || i + nLen > name.size())
            return false;
        for (size_t k = 1; k < nLen; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += nLen;
    }
    return true;
}

bool IsZIP(std::string_view zip) {
    if (zip.size() != 5)
        return false;
    for (char c : zip) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::string NormalizeState(std::string_view state) {
    std::string strWanted = LowerAscii(Trim(state));
    for (const STATE_NAME& s : kStates) {
        if (strWanted == LowerAscii(s.pszCode) || strWanted == LowerAscii(s.pszName))
            return s.pszCode;
    }
    return {};
}

bool ParseRateText(std::string_view text, double& fRate) {
    if (text.empty() || text.size() > 16)
        return false;
    bool bDot = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !bDot && i > 0 && i + 1 < text.size())
            bDot = true;
        else if (c < '0' || c > '9')
            return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), fRate);
    return ec == std::errc() && ptr == text.data() + text.size() && fRate <= 100.0;
}

bool CRateTable::Parse(std::string_view text, std::string& strError) {
    m_rows.clear();
    m_byZIP.clear();
    m_byCity.clear();
    bool bHeader = false;
    size_t nLine = 0;
    size_t nPos = 0;
    auto fail = [&](const std::string& why) {
        strError = "line " + std::to_string(nLine) + ": " + why;
        m_rows.clear();
        m_byZIP.clear();
        m_byCity.clear();
        return false;
    };
    while (nPos < text.size()) {
        size_t nEnd = text.find('\n', nPos);
        if (nEnd == std::string_view::npos)
            nEnd = text.size();
        std::string_view line = text.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        ++nLine;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (!bHeader) {
            if (line != kHeader)
                return fail(std::string("expected the header \"") + kHeader + "\"");
            bHeader = true;
            continue;
        }
        std::array<std::string_view, 9> fields;
        size_t nField = 0;
        size_t nStart = 0;
        while (true) {
            size_t nComma = line.find(',', nStart);
            if (nField == fields.size())
                return fail("more than 9 fields");
            fields[nField++] =
                line.substr(nStart, nComma == std::string_view::npos ? line.npos : nComma - nStart);
            if (nComma == std::string_view::npos)
                break;
            nStart = nComma + 1;
        }
        if (nField != fields.size())
            return fail("expected 9 fields, found " + std::to_string(nField));
        RATE_ROW row;
        row.strZIP.assign(fields[0]);
        if (!IsZIP(row.strZIP))
            return fail("ZIP code is not five digits");
        row.strState.assign(fields[1]);
        if (row.strState.size() != 2 || NormalizeState(row.strState) != row.strState)
            return fail("unknown state code \"" + row.strState + "\"");
        if (!IsValidName(fields[2]) || !IsValidName(fields[3]))
            return fail(
                "county or city name is not usable (control characters, quotes or bad UTF-8)");
        row.strCounty.assign(Trim(fields[2]));
        row.strCity.assign(Trim(fields[3]));
        double* rates[] = {&row.fStateRate, &row.fCountyRate, &row.fCityRate, &row.fSpecialRate,
                           &row.fCombinedRate};
        for (size_t k = 0; k < 5; ++k) {
            if (!ParseRateText(fields[4 + k], *rates[k]))
                return fail("rate \"" + std::string(fields[4 + k]) +
                            "\" is not a number from 0 to 100");
        }
        double fSum = row.fStateRate + row.fCountyRate + row.fCityRate + row.fSpecialRate;
        if (std::fabs(fSum - row.fCombinedRate) > 1e-9)
            return fail(
                "combined rate is not the sum of the state, county, city and special rates");
        if (m_byZIP.count(row.strZIP) != 0)
            return fail("ZIP code " + row.strZIP + " appears twice");
        m_byZIP.emplace(row.strZIP, m_rows.size());
        m_byCity[CityKey(row.strState, row.strCity)].push_back(m_rows.size());
        m_rows.push_back(std::move(row));
    }
    if (!bHeader)
        return fail("no header line");
    if (m_rows.empty())
        return fail("no rows");
    for (auto& [key, indexes] : m_byCity) {
        std::sort(indexes.begin(), indexes.end(),
                  [this](size_t a, size_t b) { return m_rows[a].strZIP < m_rows[b].strZIP; });
    }
    strError.clear();
    return true;
}

bool CRateTable::LoadFile(const std::string& strPath, std::string& strError) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        strError = "cannot open " + strPath;
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        strError = "cannot read " + strPath;
        return false;
    }
    return Parse(content.str(), strError);
}

const RATE_ROW* CRateTable::FindZIP(std::string_view zip) const {
    auto it = m_byZIP.find(std::string(zip));
    return it == m_byZIP.end() ? nullptr : &m_rows[it->second];
}

std::vector<const RATE_ROW*> CRateTable::FindCity(std::string_view state, std::string_view county,
                                                  std::string_view city) const {
    std::vector<const RATE_ROW*> rows;
    auto it = m_byCity.find(CityKey(state, city));
    if (it == m_byCity.end())
        return rows;
    std::string strCounty = LowerAscii(Trim(county));
    // "Suffolk County" names the same county as the table's "Suffolk".
    constexpr std::string_view kSuffix = " county";
    if (strCounty.size() > kSuffix.size() && strCounty.ends_with(kSuffix))
        strCounty.resize(strCounty.size() - kSuffix.size());
    for (size_t n : it->second) {
        if (strCounty.empty() || LowerAscii(m_rows[n].strCounty) == strCounty)
            rows.push_back(&m_rows[n]);
    }
    return rows;
}
