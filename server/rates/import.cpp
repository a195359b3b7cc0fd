// The parsers of the downloadable rate files and the step that turns their records into table
// rows. Every format ends in the same place: candidates (one ZIP code, its rates, a period),
// from which each ZIP code's rows are chosen period by period.

#include "server/rates/import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// ----- text helpers -------------------------------------------------------------------------

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digits without their leading zeros, so that "001", "01" and "1" name the same code.
std::string CodeKey(std::string_view digits) {
    size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == '0')
        ++i;
    return std::string(digits.substr(i));
}

// One comma-separated line. Fields may be quoted ("a,b" and "" for a quote), as spreadsheet
// exports write them. Returns false for an unterminated quote.
bool SplitCSV(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    size_t i = 0;
    for (;;) {
        field.clear();
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            while (i < line.size() && line[i] != ',')
                field += line[i++];
        } else {
            while (i < line.size() && line[i] != ',')
                field += line[i++];
        }
        fields.push_back(std::string(Trim(field)));
        if (i >= line.size())
            return true;
        ++i; // the comma
    }
}

// Reads lines with their numbers, dropping a UTF-8 byte-order mark at the start and the CR of
// CR LF line ends, and skipping empty lines.
class CLineReader {
public:
    CLineReader(std::istream& in, const std::string& strName) : m_in(in), m_strName(strName) {}
    bool Next(std::string& line) {
        while (std::getline(m_in, line)) {
            ++m_nLine;
            if (m_nLine == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!Trim(line).empty())
                return true;
        }
        return false;
    }
    std::string Where() const { return m_strName + ":" + std::to_string(m_nLine); }
    const std::string& name() const { return m_strName; }

private:
    std::istream& m_in;
    const std::string& m_strName;
    size_t m_nLine = 0;
};

// A begin and an end date of a record; an empty end is open. On failure says why.
bool ParsePeriod(const std::string& strBegin, const std::string& strEnd, int32_t& nFirst,
                 int32_t& nLast, std::string& strWhy) {
    if (!ParseDay(strBegin, nFirst) || nFirst == kOpenLastDay) {
        strWhy = "bad begin date \"" + strBegin + "\"";
        return false;
    }
    nLast = kOpenLastDay;
    if (!strEnd.empty() && !ParseDay(strEnd, nLast)) {
        strWhy = "bad end date \"" + strEnd + "\"";
        return false;
    }
    if (nLast < nFirst) {
        strWhy = "the end date is before the begin date";
        return false;
    }
    return true;
}

// ----- FIPS state codes ---------------------------------------------------------------------

struct STATE_FIPS {
    int nFIPS;
    const char* pszCode;
};
constexpr STATE_FIPS kStates[] = {
    {1, "AL"},  {2, "AK"},  {4, "AZ"},  {5, "AR"},  {6, "CA"},  {8, "CO"},  {9, "CT"},  {10, "DE"},
    {11, "DC"}, {12, "FL"}, {13, "GA"}, {15, "HI"}, {16, "ID"}, {17, "IL"}, {18, "IN"}, {19, "IA"},
    {20, "KS"}, {21, "KY"}, {22, "LA"}, {23, "ME"}, {24, "MD"}, {25, "MA"}, {26, "MI"}, {27, "MN"},
    {28, "MS"}, {29, "MO"}, {30, "MT"}, {31, "NE"}, {32, "NV"}, {33, "NH"}, {34, "NJ"}, {35, "NM"},
    {36, "NY"}, {37, "NC"}, {38, "ND"}, {39, "OH"}, {40, "OK"}, {41, "OR"}, {42, "PA"}, {44, "RI"},
    {45, "SC"}, {46, "SD"}, {47, "TN"}, {48, "TX"}, {49, "UT"}, {50, "VT"}, {51, "VA"}, {53, "WA"},
    {54, "WV"}, {55, "WI"}, {56, "WY"}, {60, "AS"}, {66, "GU"}, {69, "MP"}, {72, "PR"}, {78, "VI"},
};

// A state the rate table holds (the states and the District of Columbia).
bool IsStateCode(std::string_view code) {
    return !code.empty() && NormalizeState(code) == code;
}

// The postal code of a FIPS state code the rate table holds; nullptr for any other code.
const char* StateOfFIPS(const std::string& strKey) {
    for (const STATE_FIPS& s : kStates)
        if (std::to_string(s.nFIPS) == strKey)
            return IsStateCode(s.pszCode) ? s.pszCode : nullptr;
    return nullptr;
}

// ----- candidates and the choice among them --------------------------------------------------

enum { RATE_STATE, RATE_COUNTY, RATE_CITY, RATE_SPECIAL, RATE_COUNT };

struct CANDIDATE {
    std::string strState;
    std::array<int64_t, RATE_COUNT> rates{};
    int32_t nFirst = kOpenFirstDay;
    int32_t nLast = kOpenLastDay;
    std::string strWhere; // file:line it came from
    int64_t Combined() const { return rates[0] + rates[1] + rates[2] + rates[3]; }
};

struct ROW {
    std::string strState;
    std::array<int64_t, RATE_COUNT> rates{};
    int64_t nFirst; // 64 bits: an open last day plus one must not wrap
    int64_t nLast;
};

// A ZIP code's rows: for each stretch of days, the candidate with the lowest combined rate among
// those in force (the first one given wins a tie), adjacent stretches with the same rates joined.
// bSeveral is set when candidates in force at the same time differ.
std::vector<ROW> ChooseRows(const std::vector<CANDIDATE>& candidates, bool& bSeveral) {
    bSeveral = false;
    std::vector<int64_t> points;
    for (const CANDIDATE& c : candidates) {
        points.push_back(c.nFirst);
        points.push_back(static_cast<int64_t>(c.nLast) + 1);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<ROW> rows;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        int64_t nFrom = points[i], nTo = points[i + 1] - 1;
        const CANDIDATE* pBest = nullptr;
        for (const CANDIDATE& c : candidates) {
            if (c.nFirst > nFrom || c.nLast < nTo)
                continue;
            if (pBest && (c.rates != pBest->rates || c.strState != pBest->strState))
                bSeveral = true;
            if (!pBest || c.Combined() < pBest->Combined())
                pBest = &c;
        }
        if (!pBest)
            continue;
        if (!rows.empty() && rows.back().nLast + 1 == nFrom && rows.back().rates == pBest->rates &&
            rows.back().strState == pBest->strState) {
            rows.back().nLast = nTo;
            continue;
        }
        rows.push_back({pBest->strState, pBest->rates, nFrom, nTo});
    }
    return rows;
}

class CImport {
public:
    CImport(const IMPORT_OPTIONS& options, const CZIPDirectory& directory, IMPORT_REPORT& report)
        : m_options(options), m_directory(directory), m_report(report) {}

    bool Run(const std::vector<IMPORT_INPUT>& inputs, std::string& strTable, std::string& strError);

private:
    bool Fail(const CLineReader& reader, const std::string& strWhy) {
        m_strError = reader.Where() + ": " + strWhy;
        return false;
    }
    // Splits a record that must have nFields fields.
    bool SplitRecord(const CLineReader& reader, const std::string& line, size_t nFields,
                     const char* pszWhat, std::vector<std::string>& f) {
        if (!SplitCSV(line, f))
            return Fail(reader, "unterminated quote");
        if (f.size() != nFields)
            return Fail(reader, std::string(pszWhat) + " has " + std::to_string(nFields) +
                                    " fields, this line has " + std::to_string(f.size()));
        return true;
    }
    void Refuse(const std::string& strWhere, const std::string& strWhy) {
        m_report.refused.push_back(strWhere + ": " + strWhy);
    }
    void Add(const std::string& strZIP, CANDIDATE candidate) {
        m_candidates[strZIP].push_back(std::move(candidate));
    }

    template <class IS_SECOND, class READ_FIRST, class READ_SECOND>
    bool ReadTwoKinds(const std::vector<IMPORT_INPUT>& inputs, IS_SECOND isSecond,
                      READ_FIRST readFirst, READ_SECOND readSecond, const char* pszNeed);
    bool ReadSST(const std::vector<IMPORT_INPUT>& inputs);
    bool ReadSSTRates(CLineReader& reader, std::string& line);
    bool ReadSSTBoundaries(CLineReader& reader, std::string& line);
    bool CandidatesOfZRecord(const std::vector<std::string>& fields, bool bWithSER,
                             const std::string& strWhere);
    bool ReadZipCSV(CLineReader& reader);
    bool ReadWA(const std::vector<IMPORT_INPUT>& inputs);
    bool ReadWARates(CLineReader& reader, std::string& line);
    bool ReadWAZip4(CLineReader& reader, std::string& line);
    void Write(std::string& strTable);

    const IMPORT_OPTIONS& m_options;
    const CZIPDirectory& m_directory;
    IMPORT_REPORT& m_report;
    std::string m_strError;
    std::map<std::string, std::vector<CANDIDATE>> m_candidates; // by ZIP, in ZIP order
    std::map<std::string, std::string> m_zipCSVSeen;            // ZIP -> where it was given

    // Streamlined rate file: (state, jurisdiction type, code) -> periods with their rate.
    struct PERIOD_RATE {
        int32_t nFirst, nLast;
        int64_t nRate;
        std::string strWhere;
    };
    std::map<std::string, std::vector<PERIOD_RATE>> m_sstRates;
    std::set<std::string> m_missingJurisdictions;
    size_t m_nInterstateDiffers = 0;
    size_t m_nStateGaps = 0;

    // Washington: location code -> whether it is an unincorporated county area, and its name.
    struct LOCATION {
        bool bCounty;
        std::string strName;
    };
    std::map<std::string, LOCATION> m_waLocations;
};

// Formats of two files: reads every input whose first record is not of the second kind with
// readFirst, then the others with readSecond, so that the second kind can rely on the first
// whatever the order the operator gave. Both kinds must be there.
template <class IS_SECOND, class READ_FIRST, class READ_SECOND>
bool CImport::ReadTwoKinds(const std::vector<IMPORT_INPUT>& inputs, IS_SECOND isSecond,
                           READ_FIRST readFirst, READ_SECOND readSecond, const char* pszNeed) {
    std::vector<std::string> f;
    bool bFirst = false, bSecond = false;
    for (int nPass = 0; nPass < 2; ++nPass) {
        for (const IMPORT_INPUT& input : inputs) {
            input.pIn->clear();
            input.pIn->seekg(0);
            CLineReader reader(*input.pIn, input.strName);
            std::string line;
            if (!reader.Next(line)) {
                if (nPass == 0)
                    m_report.read.push_back(input.strName + ": empty");
                continue;
            }
            if (!SplitCSV(line, f))
                return Fail(reader, "unterminated quote");
            bool bSecondKind = isSecond(f);
            if (nPass == 0 && !bSecondKind) {
                bFirst = true;
                if (!readFirst(reader, line))
                    return false;
            } else if (nPass == 1 && bSecondKind) {
                bSecond = true;
                if (!readSecond(reader, line))
                    return false;
            }
        }
    }
    if (!bFirst || !bSecond) {
        m_strError = pszNeed;
        return false;
    }
    return true;
}

std::string SSTKey(const std::string& strState, int nType, const std::string& strCode) {
    return strState + "|" + std::to_string(nType) + "|" + strCode;
}

// ----- Streamlined Sales Tax rate and boundary files ----------------------------------------
// Rate file: state FIPS, jurisdiction type, jurisdiction FIPS code, general rate intrastate,
// general rate interstate, food/drug rate intrastate, food/drug rate interstate, begin, end.
// Jurisdiction types: 45 state, 00 county, 01 city; any other is a special district.
constexpr int kTypeState = 45, kTypeCounty = 0, kTypeCity = 1;

bool CImport::ReadSSTRates(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    size_t nRows = 0;
    do {
        if (!SplitRecord(reader, line, 9, "a rate record", f))
            return false;
        if (!IsDigits(f[0]) || f[0].size() > 2 || !StateOfFIPS(CodeKey(f[0])))
            return Fail(reader, "unknown state FIPS code \"" + f[0] + "\"");
        if (!IsDigits(f[1]) || f[1].size() > 2)
            return Fail(reader, "bad jurisdiction type \"" + f[1] + "\"");
        if (!IsDigits(f[2]) || f[2].size() > 5)
            return Fail(reader, "bad jurisdiction FIPS code \"" + f[2] + "\"");
        int64_t nRate = 0, nInterstate = 0;
        if (!ParseFraction(f[3], nRate))
            return Fail(reader, "bad general intrastate rate \"" + f[3] + "\"");
        if (!f[4].empty() && ParseFraction(f[4], nInterstate) && nInterstate != nRate)
            ++m_nInterstateDiffers;
        int32_t nFirst = 0, nLast = 0;
        std::string strWhy;
        if (!ParsePeriod(f[7], f[8], nFirst, nLast, strWhy))
            return Fail(reader, strWhy);
        std::string strKey = SSTKey(CodeKey(f[0]), std::stoi(f[1]), CodeKey(f[2]));
        for (const PERIOD_RATE& p : m_sstRates[strKey])
            if (p.nFirst <= nLast && nFirst <= p.nLast)
                return Fail(reader,
                            "overlaps the period of " + p.strWhere + " for the same jurisdiction");
        m_sstRates[strKey].push_back({nFirst, nLast, nRate, reader.Where()});
        ++nRows;
    } while (reader.Next(line));
    m_report.read.push_back(reader.name() + ": rate file, " + std::to_string(nRows) +
                            " jurisdiction rates");
    return true;
}

// Boundary records: A (address range), 4 (ZIP+4 range), Z (5-digit ZIP range). Two layouts are
// in use: 89 fields (with the composite SER code and the FIPS state indicator) and 87 without.
// Field numbers below count from 0.
struct SST_LAYOUT {
    size_t nFields, nZIP, nZIPLow, nZIPHigh, nState, nCounty, nPlace, nFirstDistrict;
};
constexpr SST_LAYOUT kLayoutSER{89, 15, 17, 19, 22, 24, 25, 29};
constexpr SST_LAYOUT kLayoutOld{87, 15, 17, 19, 21, 22, 23, 27};

bool CImport::ReadSSTBoundaries(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    size_t nZ = 0, nZIP4 = 0, nAddress = 0;
    do {
        if (!SplitCSV(line, f))
            return Fail(reader, "unterminated quote");
        std::string strType = f.empty() ? "" : f[0];
        if (strType == "z")
            strType = "Z";
        if (strType == "a")
            strType = "A";
        if (strType != "Z" && strType != "4" && strType != "A")
            return Fail(reader, "unknown boundary record type \"" + strType + "\"");
        if (f.size() != kLayoutSER.nFields && f.size() != kLayoutOld.nFields)
            return Fail(reader, "a boundary record has 89 (or, in the older layout, 87) fields, "
                                "this line has " +
                                    std::to_string(f.size()));
        if (strType == "4") {
            ++nZIP4;
            continue;
        }
        if (strType == "A") {
            ++nAddress;
            continue;
        }
        ++nZ;
        if (!CandidatesOfZRecord(f, f.size() == kLayoutSER.nFields, reader.Where()))
            return false;
    } while (reader.Next(line));
    m_report.read.push_back(reader.name() + ": boundary file, " + std::to_string(nZ) +
                            " 5-digit ZIP records (Z), " + std::to_string(nZIP4) +
                            " ZIP+4 records and " + std::to_string(nAddress) +
                            " address records (not used: the table answers by 5-digit ZIP)");
    return true;
}

bool CImport::CandidatesOfZRecord(const std::vector<std::string>& f, bool bWithSER,
                                  const std::string& strWhere) {
    const SST_LAYOUT& L = bWithSER ? kLayoutSER : kLayoutOld;
    auto fail = [&](const std::string& strWhy) {
        m_strError = strWhere + ": " + strWhy;
        return false;
    };
    int32_t nFirst = 0, nLast = 0;
    std::string strWhy;
    if (!ParsePeriod(f[1], f[2], nFirst, nLast, strWhy))
        return fail(strWhy);
    std::string strLow = f[L.nZIPLow], strHigh = f[L.nZIPHigh];
    if (strLow.empty() && strHigh.empty())
        strLow = strHigh = f[L.nZIP];
    if (strHigh.empty())
        strHigh = strLow;
    if (strLow.size() != 5 || !IsDigits(strLow) || strHigh.size() != 5 || !IsDigits(strHigh))
        return fail("a ZIP code has five digits: \"" + strLow + "\" to \"" + strHigh + "\"");
    if (strHigh < strLow)
        return fail("the ZIP range ends before it begins");
    const std::string& strStateFIPS = f[L.nState];
    if (!IsDigits(strStateFIPS) || strStateFIPS.size() > 2 || !StateOfFIPS(CodeKey(strStateFIPS)))
        return fail("unknown state FIPS code \"" + strStateFIPS + "\"");
    std::string strState = CodeKey(strStateFIPS);

    // The jurisdictions of the record and where each rate goes.
    struct JURISDICTION {
        std::string strKey;
        int nColumn;
    };
    std::vector<JURISDICTION> jurisdictions;
    jurisdictions.push_back({SSTKey(strState, kTypeState, strState), RATE_STATE});
    auto code = [&](size_t nField, const char* pszWhat, size_t nMax, std::string& strKey) {
        const std::string& s = f[nField];
        if (s.empty())
            return true;
        if (!IsDigits(s) || s.size() > nMax) {
            m_strError = strWhere + ": bad " + pszWhat + " \"" + s + "\"";
            return false;
        }
        strKey = CodeKey(s);
        return true;
    };
    std::string strCounty, strPlace;
    if (!code(L.nCounty, "county FIPS code", 3, strCounty) ||
        !code(L.nPlace, "place FIPS code", 5, strPlace))
        return false;
    if (!strCounty.empty())
        jurisdictions.push_back({SSTKey(strState, kTypeCounty, strCounty), RATE_COUNTY});
    if (!strPlace.empty())
        jurisdictions.push_back({SSTKey(strState, kTypeCity, strPlace), RATE_CITY});
    for (size_t i = L.nFirstDistrict; i + 2 < f.size(); i += 3) {
        std::string strCode, strType;
        if (!code(i + 1, "special district code", 5, strCode))
            return false;
        if (strCode.empty())
            continue;
        if (!code(i + 2, "special district type", 2, strType))
            return false;
        int nType = strType.empty() ? -1 : std::stoi(strType);
        std::string strKey = SSTKey(strState, nType, strCode);
        if (nType < 0) // no type given: the special district of that code, whatever its type
            for (const auto& [key, periods] : m_sstRates) {
                size_t nBar1 = key.find('|'), nBar2 = key.rfind('|');
                std::string strKeyType = key.substr(nBar1 + 1, nBar2 - nBar1 - 1);
                if (key.compare(0, nBar1, strState) == 0 && key.substr(nBar2 + 1) == strCode &&
                    strKeyType != std::to_string(kTypeState) &&
                    strKeyType != std::to_string(kTypeCounty) &&
                    strKeyType != std::to_string(kTypeCity))
                    strKey = key;
            }
        jurisdictions.push_back({strKey, RATE_SPECIAL});
    }

    // The days on which some rate of the record changes, within the record's period.
    std::vector<int64_t> points{nFirst, static_cast<int64_t>(nLast) + 1};
    for (const JURISDICTION& j : jurisdictions) {
        auto it = m_sstRates.find(j.strKey);
        if (it == m_sstRates.end()) {
            if (j.nColumn == RATE_STATE)
                return fail("the rate file has no rate for state FIPS " + strStateFIPS);
            m_missingJurisdictions.insert(j.strKey);
            continue;
        }
        for (const PERIOD_RATE& p : it->second) {
            for (int64_t n : {static_cast<int64_t>(p.nFirst), static_cast<int64_t>(p.nLast) + 1})
                if (n > nFirst && n <= nLast)
                    points.push_back(n);
        }
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<CANDIDATE> pieces;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        CANDIDATE c;
        c.strState = StateOfFIPS(strState);
        c.nFirst = static_cast<int32_t>(points[i]);
        c.nLast = static_cast<int32_t>(points[i + 1] - 1);
        c.strWhere = strWhere;
        bool bStateKnown = false;
        for (const JURISDICTION& j : jurisdictions) {
            auto it = m_sstRates.find(j.strKey);
            if (it == m_sstRates.end())
                continue; // a jurisdiction without any rate levies none
            for (const PERIOD_RATE& p : it->second)
                if (p.nFirst <= c.nFirst && c.nLast <= p.nLast) {
                    c.rates[j.nColumn] += p.nRate;
                    bStateKnown = bStateKnown || j.nColumn == RATE_STATE;
                }
        }
        if (!bStateKnown) { // the state's rate for these days is not known: no row
            ++m_nStateGaps;
            continue;
        }
        pieces.push_back(c);
    }
    for (int nZIP = std::stoi(strLow); nZIP <= std::stoi(strHigh); ++nZIP) {
        char szZIP[8];
        std::snprintf(szZIP, sizeof szZIP, "%05d", nZIP);
        for (const CANDIDATE& c : pieces)
            Add(szZIP, c);
    }
    return true;
}

bool CImport::ReadSST(const std::vector<IMPORT_INPUT>& inputs) {
    // Rate files first, whatever the order given, so that each boundary record finds its rates
    // as it is read.
    auto isBoundary = [](const std::vector<std::string>& f) {
        return !f.empty() &&
               (f[0] == "Z" || f[0] == "z" || f[0] == "4" || f[0] == "A" || f[0] == "a");
    };
    if (!ReadTwoKinds(
            inputs, isBoundary,
            [this](CLineReader& r, std::string& line) { return ReadSSTRates(r, line); },
            [this](CLineReader& r, std::string& line) { return ReadSSTBoundaries(r, line); },
            "the sst format needs a rate file and a boundary file"))
        return false;
    if (!m_missingJurisdictions.empty())
        m_report.notes.push_back(std::to_string(m_missingJurisdictions.size()) +
                                 " jurisdictions named in the boundary file have no rate in the "
                                 "rate file and were taken to levy none, e.g. " +
                                 *m_missingJurisdictions.begin() +
                                 " (state FIPS|jurisdiction type|code)");
    if (m_nInterstateDiffers)
        m_report.notes.push_back(std::to_string(m_nInterstateDiffers) +
                                 " rate records have an interstate rate that differs from the "
                                 "intrastate rate; the table holds the intrastate rate");
    if (m_nStateGaps)
        m_report.notes.push_back(std::to_string(m_nStateGaps) +
                                 " stretches of boundary records fall outside every period of "
                                 "the state's rate and got no row");
    return true;
}

// ----- the monthly ZIP-level CSV --------------------------------------------------------------

bool CImport::ReadZipCSV(CLineReader& reader) {
    std::string line;
    std::vector<std::string> f;
    if (!reader.Next(line)) {
        m_report.read.push_back(reader.name() + ": empty");
        return true;
    }
    if (!SplitCSV(line, f))
        return Fail(reader, "unterminated quote");
    const char* kColumns[] = {"state",
                              "zipcode",
                              "estimatedcombinedrate",
                              "staterate",
                              "estimatedcountyrate",
                              "estimatedcityrate",
                              "estimatedspecialrate",
                              "risklevel"};
    enum { C_STATE, C_ZIP, C_COMBINED, C_STATE_RATE, C_COUNTY, C_CITY, C_SPECIAL, C_RISK, C_N };
    int column[C_N];
    std::fill(std::begin(column), std::end(column), -1);
    for (size_t i = 0; i < f.size(); ++i)
        for (int c = 0; c < C_N; ++c)
            if (Lower(f[i]) == kColumns[c])
                column[c] = static_cast<int>(i);
    for (int c = 0; c < C_RISK; ++c)
        if (column[c] < 0)
            return Fail(reader, std::string("the header has no column ") + kColumns[c] +
                                    " (names are matched without regard to case)");
    size_t nRows = 0;
    std::vector<std::string> risky;
    while (reader.Next(line)) {
        if (!SplitCSV(line, f))
            return Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= *std::max_element(column, column + C_RISK))
            return Fail(reader, "too few fields");
        const std::string& strZIP = f[column[C_ZIP]];
        if (!IsDigits(strZIP) || strZIP.size() != 5)
            return Fail(reader, "a ZIP code has five digits, not \"" + strZIP +
                                    "\" (a spreadsheet may have dropped its leading zeros)");
        std::string strState = f[column[C_STATE]];
        for (char& ch : strState)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!IsStateCode(strState))
            return Fail(reader, "unknown state \"" + f[column[C_STATE]] + "\"");
        CANDIDATE c;
        c.strState = strState;
        c.nFirst = m_options.nFirstDay;
        c.nLast = m_options.nLastDay;
        c.strWhere = reader.Where();
        int64_t nCombined = 0;
        const int from[RATE_COUNT] = {C_STATE_RATE, C_COUNTY, C_CITY, C_SPECIAL};
        for (int r = 0; r < RATE_COUNT; ++r)
            if (!ParseFraction(f[column[from[r]]], c.rates[r]))
                return Fail(reader, "bad rate \"" + f[column[from[r]]] + "\" in column " +
                                        kColumns[from[r]]);
        if (!ParseFraction(f[column[C_COMBINED]], nCombined))
            return Fail(reader, "bad rate \"" + f[column[C_COMBINED]] + "\" in column " +
                                    kColumns[C_COMBINED]);
        ++nRows;
        if (column[C_RISK] >= 0 && static_cast<int>(f.size()) > column[C_RISK]) {
            const std::string& strRisk = f[column[C_RISK]];
            if (!strRisk.empty() && (!IsDigits(strRisk) || strRisk.size() > 3))
                return Fail(reader, "bad risk level \"" + strRisk + "\"");
            if (!strRisk.empty() && std::stoi(strRisk) > 1)
                risky.push_back(strZIP);
        }
        if (nCombined != c.Combined()) {
            Refuse(reader.Where(), "ZIP " + strZIP + ": the combined rate " +
                                       FormatPercent(nCombined) + "% is not the sum of its parts " +
                                       FormatPercent(c.Combined()) + "%");
            continue;
        }
        auto [it, bNew] = m_zipCSVSeen.emplace(strZIP, reader.Where());
        if (!bNew) {
            Refuse(reader.Where(), "ZIP " + strZIP + " was already given at " + it->second);
            continue;
        }
        Add(strZIP, std::move(c));
    }
    m_report.read.push_back(reader.name() + ": ZIP-level CSV, " + std::to_string(nRows) +
                            " ZIP codes");
    if (!risky.empty()) {
        std::string strList;
        for (const std::string& z : risky)
            strList += (strList.empty() ? "" : " ") + z;
        m_report.notes.push_back(reader.name() + ": " + std::to_string(risky.size()) +
                                 " ZIP codes with a risk level above 1 (they cross a boundary, "
                                 "so one rate may not fit the whole ZIP area): " +
                                 strList);
    }
    return true;
}

// ----- Washington's ZIP+4 "short" file and its rates file --------------------------------------
// ZIP+4 short: ZIP, PLUS4_LOW, PLUS4_HIGH, CODE, STATE, LOCAL, TOT_RATE, EFF_START, EFF_END.
// Rates file: NAME, CODE, STATE, LOCAL, RTA, RATE, EFFECTIVE DATE, EXPIRATION DATE, with or
// without a header line. A location code is four digits, county then place; a place of 00 is
// the county's unincorporated area.

bool CImport::ReadWARates(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    int nName = 0, nCode = 1;
    size_t nRows = 0;
    if (!SplitCSV(line, f))
        return Fail(reader, "unterminated quote");
    bool bHeader = f.size() > 1 && !IsDigits(f[1]);
    if (bHeader) {
        nName = nCode = -1;
        for (size_t i = 0; i < f.size(); ++i) {
            std::string s = Lower(f[i]);
            if (s == "name" || s == "location")
                nName = static_cast<int>(i);
            if (s == "code" || s == "location code")
                nCode = static_cast<int>(i);
        }
        if (nName < 0 || nCode < 0)
            return Fail(reader, "the rates file's header has no NAME or CODE column");
    }
    while (!bHeader || reader.Next(line)) {
        bHeader = true; // from here on, every line is a record
        if (!SplitCSV(line, f))
            return Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= std::max(nName, nCode))
            return Fail(reader, "too few fields");
        const std::string& strCode = f[nCode];
        if (!IsDigits(strCode) || strCode.size() > 4)
            return Fail(reader, "bad location code \"" + strCode + "\"");
        std::string strKey = CodeKey(strCode);
        bool bCounty =
            std::stoi(strCode) % 100 == 0 || Lower(f[nName]).find("unincorp") != std::string::npos;
        m_waLocations[strKey] = {bCounty, f[nName]};
        ++nRows;
    }
    m_report.read.push_back(reader.name() + ": Washington rates file, " + std::to_string(nRows) +
                            " location code records");
    return true;
}

bool CImport::ReadWAZip4(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    size_t nRows = 0;
    do {
        if (!SplitRecord(reader, line, 9, "a ZIP+4 record", f))
            return false;
        if (!IsDigits(f[0]) || f[0].size() != 5)
            return Fail(reader, "a ZIP code has five digits, not \"" + f[0] + "\"");
        if (!IsDigits(f[3]) || f[3].size() > 4)
            return Fail(reader, "bad location code \"" + f[3] + "\"");
        int64_t nState = 0, nLocal = 0, nTotal = 0;
        if (!ParseFraction(f[4], nState) || !ParseFraction(f[5], nLocal) ||
            !ParseFraction(f[6], nTotal))
            return Fail(reader, "bad rate in \"" + f[4] + "," + f[5] + "," + f[6] + "\"");
        CANDIDATE c;
        std::string strWhy;
        if (!ParsePeriod(f[7], f[8], c.nFirst, c.nLast, strWhy))
            return Fail(reader, strWhy);
        ++nRows;
        auto it = m_waLocations.find(CodeKey(f[3]));
        if (it == m_waLocations.end()) {
            Refuse(reader.Where(), "location code " + f[3] + " is not in the rates file");
            continue;
        }
        if (nState + nLocal != nTotal) {
            Refuse(reader.Where(), "ZIP " + f[0] + ": the total rate " + FormatPercent(nTotal) +
                                       "% is not the state and local rates' sum " +
                                       FormatPercent(nState + nLocal) + "%");
            continue;
        }
        c.strState = "WA";
        c.rates[RATE_STATE] = nState;
        c.rates[it->second.bCounty ? RATE_COUNTY : RATE_CITY] = nLocal;
        c.strWhere = reader.Where();
        Add(f[0], std::move(c));
    } while (reader.Next(line));
    m_report.read.push_back(reader.name() + ": Washington ZIP+4 file, " + std::to_string(nRows) +
                            " ZIP+4 ranges");
    return true;
}

bool CImport::ReadWA(const std::vector<IMPORT_INPUT>& inputs) {
    auto isZip4 = [](const std::vector<std::string>& f) {
        return f.size() == 9 && IsDigits(f[0]) && f[0].size() == 5;
    };
    return ReadTwoKinds(
        inputs, isZip4, [this](CLineReader& r, std::string& line) { return ReadWARates(r, line); },
        [this](CLineReader& r, std::string& line) { return ReadWAZip4(r, line); },
        "the wa format needs the ZIP+4 short file and the rates file");
}

// ----- the table ------------------------------------------------------------------------------

void CImport::Write(std::string& strTable) {
    std::ostringstream out;
    out << "zip,state,county,city,state_rate,county_rate,city_rate,special_rate,combined_rate,"
           "first_day,last_day\n";
    std::vector<std::string> several;
    size_t nNotInDirectory = 0;
    std::string strExample;
    for (const auto& [strZIP, candidates] : m_candidates) {
        const ZIP_PLACE* pPlace = m_directory.Find(strZIP);
        if (!pPlace) {
            // A 5-digit range of a boundary file covers unused numbers too: count those quietly.
            if (m_options.strFormat == "sst") {
                ++nNotInDirectory;
                if (strExample.empty())
                    strExample = strZIP;
            } else {
                Refuse(candidates.front().strWhere,
                       "ZIP " + strZIP + " is not in the ZIP directory, so it has no names");
            }
            continue;
        }
        bool bSeveral = false;
        std::vector<ROW> rows = ChooseRows(candidates, bSeveral);
        if (bSeveral)
            several.push_back(strZIP);
        if (!rows.empty())
            ++m_report.nZIPs;
        for (const ROW& r : rows) {
            int64_t nCombined = r.rates[0] + r.rates[1] + r.rates[2] + r.rates[3];
            out << strZIP << ',' << r.strState << ',' << pPlace->strCounty << ','
                << pPlace->strCity;
            for (int64_t n : r.rates)
                out << ',' << FormatPercent(n);
            out << ',' << FormatPercent(nCombined) << ','
                << (r.nFirst <= kOpenFirstDay ? "" : FormatDay(static_cast<int32_t>(r.nFirst)))
                << ',' << (r.nLast >= kOpenLastDay ? "" : FormatDay(static_cast<int32_t>(r.nLast)))
                << '\n';
            ++m_report.nRows;
        }
    }
    if (nNotInDirectory)
        m_report.notes.push_back(std::to_string(nNotInDirectory) +
                                 " ZIP codes of 5-digit ranges are not in the ZIP directory and "
                                 "were left out, e.g. " +
                                 strExample);
    if (!several.empty()) {
        std::string strList;
        for (size_t i = 0; i < several.size() && i < 20; ++i)
            strList += (i ? " " : "") + several[i];
        if (several.size() > 20)
            strList += " ...";
        m_report.notes.push_back(std::to_string(several.size()) +
                                 " ZIP codes cover several rates at once; each got the lowest "
                                 "combined rate: " +
                                 strList);
    }
    strTable = out.str();
}

bool CImport::Run(const std::vector<IMPORT_INPUT>& inputs, std::string& strTable,
                  std::string& strError) {
    bool bOk = false;
    if (m_options.strFormat == "sst") {
        bOk = ReadSST(inputs);
    } else if (m_options.strFormat == "wa") {
        bOk = ReadWA(inputs);
    } else if (m_options.strFormat == "zip-csv") {
        bOk = true;
        for (const IMPORT_INPUT& input : inputs) {
            CLineReader reader(*input.pIn, input.strName);
            if (!ReadZipCSV(reader)) {
                bOk = false;
                break;
            }
        }
    } else {
        m_strError = "unknown format \"" + m_options.strFormat + "\" (sst, zip-csv or wa)";
    }
    if (!bOk) {
        strError = m_strError;
        return false;
    }
    Write(strTable);
    // What the server would refuse is never written: the table is loaded here as it will be.
    CRateTable check;
    std::string strWhy;
    if (m_report.nRows && !check.Parse(strTable, strWhy, "the imported table")) {
        strError = "the imported table would not load: " + strWhy;
        return false;
    }
    return true;
}

} // namespace

// ----- days and rates -------------------------------------------------------------------------

std::string FormatDay(int32_t nDays) {
    return nDays == kOpenFirstDay || nDays == kOpenLastDay ? "" : FormatIsoDay(nDays);
}

bool ParseDay(std::string_view text, int32_t& nDay) {
    text = Trim(text);
    int nYear = 0;
    unsigned nMonth = 0, nDom = 0;
    auto number = [](std::string_view s, unsigned& n) {
        if (!IsDigits(s) || s.size() > 4)
            return false;
        n = 0;
        for (char c : s)
            n = n * 10 + static_cast<unsigned>(c - '0');
        return true;
    };
    unsigned y = 0;
    if (text.size() == 8 && IsDigits(text)) {
        if (text == "29991231" || text == "99991231") {
            nDay = kOpenLastDay;
            return true;
        }
        if (!number(text.substr(0, 4), y) || !number(text.substr(4, 2), nMonth) ||
            !number(text.substr(6, 2), nDom))
            return false;
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        if (!number(text.substr(0, 4), y) || !number(text.substr(5, 2), nMonth) ||
            !number(text.substr(8, 2), nDom))
            return false;
    } else {
        size_t a = text.find('/'), b = text.rfind('/');
        if (a == std::string_view::npos || a == b || b + 5 != text.size() || a > 2 || b - a > 3)
            return false;
        if (!number(text.substr(0, a), nMonth) || !number(text.substr(a + 1, b - a - 1), nDom) ||
            !number(text.substr(b + 1), y))
            return false;
    }
    nYear = static_cast<int>(y);
    if (nYear == 2999 && nMonth == 12 && nDom == 31) {
        nDay = kOpenLastDay;
        return true;
    }
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nYear < 1900 || nMonth < 1 || nMonth > 12 || nDom < 1 ||
        nDom > kDays[nMonth - 1] + (nMonth == 2 && bLeap ? 1 : 0))
        return false;
    nDay = DayFromCivil(nYear, nMonth, nDom);
    return true;
}

bool ParseFraction(std::string_view text, int64_t& nMillionths) {
    text = Trim(text);
    size_t nDot = text.find('.');
    std::string_view whole = text.substr(0, nDot);
    std::string_view frac = nDot == std::string_view::npos ? "" : text.substr(nDot + 1);
    if (whole.empty() && frac.empty())
        return false;
    if ((!whole.empty() && !IsDigits(whole)) || (!frac.empty() && !IsDigits(frac)))
        return false;
    if (nDot != std::string_view::npos && frac.empty() && whole.empty())
        return false;
    int64_t nWhole = 0;
    for (char c : whole) {
        nWhole = nWhole * 10 + (c - '0');
        if (nWhole > 0)
            return false; // a fraction is below 1: 1 or more would be a rate of 100% or more
    }
    int64_t n = 0;
    for (size_t i = 0; i < frac.size(); ++i) {
        if (i >= 6) {
            if (frac[i] != '0')
                return false; // finer than 1/10000 percent
            continue;
        }
        n = n * 10 + (frac[i] - '0');
    }
    for (size_t i = frac.size(); i < 6; ++i)
        n *= 10;
    nMillionths = n;
    return true;
}

std::string FormatPercent(int64_t nMillionths) {
    std::string s = std::to_string(nMillionths / 10000);
    int64_t nFrac = nMillionths % 10000;
    if (nFrac) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%04lld", static_cast<long long>(nFrac));
        std::string strFrac = sz;
        while (strFrac.back() == '0')
            strFrac.pop_back();
        s += "." + strFrac;
    }
    return s;
}

// ----- the ZIP directory ----------------------------------------------------------------------

bool CZIPDirectory::Parse(std::istream& in, const std::string& strName, std::string& strError) {
    CLineReader reader(in, strName);
    std::string line;
    std::vector<std::string> f;
    bool bHeader = false;
    while (reader.Next(line)) {
        if (line[0] == '#')
            continue;
        if (!bHeader) {
            if (line != "zip,state,county,city") {
                strError = reader.Where() + ": the header must be zip,state,county,city";
                return false;
            }
            bHeader = true;
            continue;
        }
        for (char c : line)
            if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                strError = reader.Where() + ": names may not hold quotes or control characters";
                return false;
            }
        SplitCSV(line, f);
        bool bState = f.size() > 1 && f[1].size() == 2 &&
                      std::isupper(static_cast<unsigned char>(f[1][0])) &&
                      std::isupper(static_cast<unsigned char>(f[1][1]));
        if (f.size() != 4 || f[0].size() != 5 || !IsDigits(f[0]) || !bState || f[3].empty()) {
            strError = reader.Where() + ": expected zip,state,county,city";
            return false;
        }
        m_places[f[0]] = {f[1], f[2], f[3]};
    }
    if (!bHeader) {
        strError = strName + ": no header line";
        return false;
    }
    return true;
}

bool CZIPDirectory::LoadFile(const std::string& strPath, std::string& strError) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        strError = strPath + ": cannot open the ZIP directory";
        return false;
    }
    return Parse(in, strPath, strError);
}

const ZIP_PLACE* CZIPDirectory::Find(std::string_view zip) const {
    auto it = m_places.find(std::string(zip));
    return it == m_places.end() ? nullptr : &it->second;
}

bool ImportRates(const IMPORT_OPTIONS& options, const std::vector<IMPORT_INPUT>& inputs,
                 const CZIPDirectory& directory, std::string& strTable, IMPORT_REPORT& report,
                 std::string& strError) {
    CImport import(options, directory, report);
    return import.Run(inputs, strTable, strError);
}
