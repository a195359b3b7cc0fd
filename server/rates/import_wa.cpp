// Washington's files. ZIP+4 short: ZIP, PLUS4_LOW, PLUS4_HIGH, CODE, STATE, LOCAL, TOT_RATE,
// EFF_START, EFF_END. Rates file: NAME, CODE, STATE, LOCAL, RTA, RATE, EFFECTIVE DATE,
// EXPIRATION DATE, with or without a header line. Address file, with a header line that names
// its columns (ADDR_LOW, ADDR_HIGH, ODD_EVEN, STREET, STATE, ZIP, PLUS4, PERIOD, CODE, RTA,
// PTBA_NAME, CEZ_NAME): a range of house numbers on one side of a street and its location code,
// whose rates the rates file gives. A location code is four digits, county then place; a place
// of 00 is the county's unincorporated area (as are codes named for a county's part of a
// transit benefit area or a tribe's land in a county). The whole local rate is reported under the
// location code, so the code goes where the local rate goes: the city's code for a place, the
// county's for an unincorporated area.

#include "server/rates/import_wa.h"

#include "server/rates/import_csv.h"
#include "server/rates/import_day.h"
#include "server/rates/import_fraction.h"
#include "server/rates/import_ranges.h"
#include "server/rates/street_name.h"
#include "support/ascii.h"
#include "support/printable.h"

#include <algorithm>
#include <map>
#include <string>

namespace zentab {

namespace {

// Whether a location's name stands for an area outside the cities. Besides the county's own
// code (ending in 00), the rates file has codes for the parts of a county in a public
// transportation benefit area ("BENTON-PTBA" 0333, "PIERCE-PTBA RTA" 2727) and for tribal
// areas in a county ("JAMESTOWN TRIBE - CLALLAM COUNTY" 0507), beside those of a tribe's area
// in a city ("NISQUALLY TRIBE - LAKEWOOD"); older files name the county's own code
// "... UNINCORP. AREAS". A name with the word COUNTY or PTBA, or UNINCORP, is a county area.
bool IsCountyArea(const std::string& strName) {
    const std::string strLower = AsciiLower(strName);
    if (strLower.find("unincorp") != std::string::npos)
        return true;
    std::string strWord;
    for (size_t i = 0; i <= strLower.size(); ++i) {
        const char ch = i < strLower.size() ? strLower[i] : ' ';
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            strWord += ch;
            continue;
        }
        if (strWord == "county" || strWord == "ptba")
            return true;
        strWord.clear();
    }
    return false;
}

class CWAReader {
public:
    CWAReader(const CZIPDirectory& directory, CImportSink& sink)
        : m_directory(directory), m_sink(sink) {}
    bool Read(const std::vector<IMPORT_INPUT>& inputs);

private:
    // A rates file record's rates and days, read when the record is; an address record that
    // needs a record that did not read fails with the record's line.
    struct LOCATION_RATE {
        int64_t nState = 0, nLocal = 0;
        int32_t nFirst = 0, nLast = 0;
        std::string strWhere, strError; // strError: why it did not read; empty when it did
    };
    // Location code -> whether it is an unincorporated county area, its name and its rates.
    struct LOCATION {
        bool bCounty = false;
        std::string strName;
        std::vector<LOCATION_RATE> rates;
    };

    bool ReadRates(CLineReader& reader, std::string& line);
    bool ReadZip4(CLineReader& reader, std::string& line);
    bool ReadAddresses(CLineReader& reader, std::string& line);
    // The state's and the location's local rate, the local rate and the code put where the
    // location's kind puts them.
    static void Place(const LOCATION& location, const std::string& strCode, int64_t nState,
                      int64_t nLocal, CANDIDATE& c);

    const CZIPDirectory& m_directory;
    CImportSink& m_sink;
    std::map<std::string, LOCATION> m_locations;
    bool m_bZip4 = false, m_bAddresses = false;
};

void CWAReader::Place(const LOCATION& location, const std::string& strCode, int64_t nState,
                      int64_t nLocal, CANDIDATE& c) {
    c.strState = "WA";
    c.rates[RATE_STATE] = nState;
    c.rates[location.bCounty ? RATE_COUNTY : RATE_CITY] = nLocal;
    // Four digits, a leading zero a spreadsheet dropped restored ("100" is Adams County's
    // 0100).
    (location.bCounty ? c.codes.strCounty : c.codes.strCity) =
        std::string(4 - strCode.size(), '0') + strCode;
}

bool CWAReader::ReadRates(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    int nName = 0, nCode = 1, nState = 2, nLocal = 3, nFirst = 6, nLast = 7;
    size_t nRows = 0;
    if (!SplitCSV(line, f))
        return m_sink.Fail(reader, "unterminated quote");
    bool bHeader = f.size() > 1 && !IsDigits(f[1]);
    if (bHeader) {
        nName = nCode = nState = nLocal = nFirst = nLast = -1;
        for (size_t i = 0; i < f.size(); ++i) {
            std::string s = AsciiLower(TrimAscii(f[i]));
            if (s == "name" || s == "location")
                nName = static_cast<int>(i);
            if (s == "code" || s == "location code")
                nCode = static_cast<int>(i);
            if (s == "state")
                nState = static_cast<int>(i);
            if (s == "local")
                nLocal = static_cast<int>(i);
            if (s == "effective date")
                nFirst = static_cast<int>(i);
            if (s == "expiration date")
                nLast = static_cast<int>(i);
        }
        if (nName < 0 || nCode < 0)
            return m_sink.Fail(reader, "the rates file's header has no NAME or CODE column");
    }
    // The rates are needed for address records only (a ZIP+4 record has its own): a rates file
    // without them still serves a ZIP+4 file.
    auto readRate = [&](const std::vector<std::string>& g) {
        LOCATION_RATE rate;
        rate.strWhere = reader.Where();
        auto field = [&g](int n) { return n >= 0 && n < static_cast<int>(g.size()) ? g[n] : ""; };
        if (!ParseFraction(field(nState), rate.nState) ||
            !ParseFraction(field(nLocal), rate.nLocal))
            rate.strError = "bad rate in " + QuotedPrintable(field(nState) + "," + field(nLocal));
        else
            ParsePeriod(field(nFirst), field(nLast), rate.nFirst, rate.nLast, rate.strError);
        return rate;
    };
    while (!bHeader || reader.Next(line)) {
        bHeader = true; // from here on, every line is a record
        if (!SplitCSV(line, f))
            return m_sink.Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= std::max(nName, nCode))
            return m_sink.Fail(reader, "too few fields");
        const std::string& strCode = f[nCode];
        if (!IsDigits(strCode) || strCode.size() > 4)
            return m_sink.Fail(reader, "bad location code " + QuotedPrintable(strCode));
        LOCATION& location = m_locations[CodeKey(strCode)];
        location.bCounty = std::stoi(strCode) % 100 == 0 || IsCountyArea(f[nName]);
        location.strName = f[nName];
        location.rates.push_back(readRate(f));
        ++nRows;
    }
    m_sink.Report().read.push_back(reader.name() + ": Washington rates file, " +
                                   std::to_string(nRows) + " location code records");
    return true;
}

bool CWAReader::ReadZip4(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    size_t nRows = 0;
    do {
        if (!m_sink.SplitRecord(reader, line, 9, "a ZIP+4 record", f))
            return false;
        if (!IsDigits(f[0]) || f[0].size() != 5)
            return m_sink.Fail(reader, "a ZIP code has five digits, not " + QuotedPrintable(f[0]));
        if (!IsDigits(f[3]) || f[3].size() > 4)
            return m_sink.Fail(reader, "bad location code " + QuotedPrintable(f[3]));
        int64_t nState = 0, nLocal = 0, nTotal = 0;
        if (!ParseFraction(f[4], nState) || !ParseFraction(f[5], nLocal) ||
            !ParseFraction(f[6], nTotal))
            return m_sink.Fail(reader,
                               "bad rate in " + QuotedPrintable(f[4] + "," + f[5] + "," + f[6]));
        CANDIDATE c;
        std::string strWhy;
        if (!ParsePeriod(f[7], f[8], c.nFirst, c.nLast, strWhy))
            return m_sink.Fail(reader, strWhy);
        ++nRows;
        m_sink.CountRead("WA");
        auto it = m_locations.find(CodeKey(f[3]));
        if (it == m_locations.end()) {
            m_sink.Refuse(reader.Where(), "location code " + f[3] + " is not in the rates file",
                          "WA", "location code not in the rates file");
            continue;
        }
        if (nState + nLocal != nTotal) {
            m_sink.Refuse(reader.Where(),
                          "ZIP " + f[0] + ": the total rate " + FormatPercent(nTotal) +
                              "% is not the state and local rates' sum " +
                              FormatPercent(nState + nLocal) + "%",
                          "WA", "total not the state and local rates' sum");
            continue;
        }
        Place(it->second, f[3], nState, nLocal, c);
        c.strWhere = reader.Where();
        // The location's name, for a ZIP code the ZIP directory lacks (only then: a ZIP+4 file
        // has millions of records).
        if (!m_directory.Find(f[0]))
            (it->second.bCounty ? c.strCounty : c.strCity) = it->second.strName;
        // Its +4 range answers ZIP+4 queries; the lowest of the ZIP code's ranges makes its
        // 5-digit row.
        AddWARange(f, c, m_sink);
        m_sink.Add(f[0], std::move(c));
    } while (reader.Next(line));
    m_sink.Report().read.push_back(reader.name() + ": Washington ZIP+4 file, " +
                                   std::to_string(nRows) + " ZIP+4 ranges");
    m_bZip4 = true;
    return true;
}

bool CWAReader::ReadAddresses(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    if (!SplitCSV(line, f))
        return m_sink.Fail(reader, "unterminated quote");
    enum { A_LOW, A_HIGH, A_SIDE, A_STREET, A_ZIP, A_CODE, A_N };
    int column[A_N] = {-1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < f.size(); ++i) {
        const std::string s = AsciiLower(TrimAscii(f[i]));
        const int n = static_cast<int>(i);
        // The department's field list writes ADDR_HIG, its files ADDR_HIGH.
        for (auto [pszName, c] : {std::pair{"addr_low", A_LOW},
                                  {"addr_high", A_HIGH},
                                  {"addr_hig", A_HIGH},
                                  {"odd_even", A_SIDE},
                                  {"street", A_STREET},
                                  {"zip", A_ZIP},
                                  {"code", A_CODE}})
            if (s == pszName)
                column[c] = n;
    }
    const char* kNames[A_N] = {"ADDR_LOW", "ADDR_HIGH", "ODD_EVEN", "STREET", "ZIP", "CODE"};
    for (int c = 0; c < A_N; ++c)
        if (column[c] < 0)
            return m_sink.Fail(reader,
                               std::string("the address file's header has no column ") + kNames[c]);
    const int nLastColumn = *std::max_element(column, column + A_N);
    auto houseNumber = [](const std::string& text, uint32_t& nValue) {
        std::string_view digits = TrimAscii(text);
        if (digits.empty() || digits.size() > 9 || !IsDigits(digits))
            return false;
        nValue = static_cast<uint32_t>(std::stoul(std::string(digits)));
        return true;
    };
    size_t nRecords = 0;
    while (reader.Next(line)) {
        if (!SplitCSV(line, f))
            return m_sink.Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= nLastColumn)
            return m_sink.Fail(reader, "too few fields");
        const std::string& strZIP = f[column[A_ZIP]];
        const std::string strCode(TrimAscii(f[column[A_CODE]]));
        if (!IsDigits(strZIP) || strZIP.size() != 5)
            return m_sink.Fail(reader,
                               "a ZIP code has five digits, not " + QuotedPrintable(strZIP));
        if (!IsDigits(strCode) || strCode.size() > 4)
            return m_sink.Fail(reader, "bad location code " + QuotedPrintable(strCode));
        ++nRecords;
        if (!m_sink.Options().bKeepRanges)
            continue;
        auto it = m_locations.find(CodeKey(strCode));
        if (it == m_locations.end()) {
            m_sink.LeaveOutRange(reader.Where(),
                                 "address records whose location code is not in the rates file");
            continue;
        }
        RANGE_CANDIDATE range;
        range.bAddress = true;
        range.nZIP = static_cast<uint32_t>(std::stoul(strZIP));
        if (!houseNumber(f[column[A_LOW]], range.nLow) ||
            !houseNumber(f[column[A_HIGH]], range.nHigh)) {
            m_sink.LeaveOutRange(reader.Where(),
                                 "address records whose house numbers are not plain numbers");
            continue;
        }
        if (range.nLow > range.nHigh) {
            m_sink.LeaveOutRange(reader.Where(),
                                 "range records whose low end is above the high one");
            continue;
        }
        if (!ParseSideLetter(f[column[A_SIDE]], range.nSide)) {
            m_sink.LeaveOutRange(reader.Where(), "address records whose side is not O, E or B");
            continue;
        }
        const std::string strStreet = NormalizeStreet(f[column[A_STREET]]);
        if (strStreet.empty()) {
            m_sink.LeaveOutRange(reader.Where(), "address records without a street name");
            continue;
        }
        range.nStreet = m_sink.RangeStreet(strStreet);
        // The address file has no rates: each period of the location's rates in the rates file
        // gives the range a piece, as each of its records gives a ZIP+4 range.
        for (const LOCATION_RATE& rate : it->second.rates) {
            if (!rate.strError.empty())
                return m_sink.Fail(rate.strWhere, rate.strError);
            CANDIDATE c;
            Place(it->second, strCode, rate.nState, rate.nLocal, c);
            c.nFirst = rate.nFirst;
            c.nLast = rate.nLast;
            c.strWhere = reader.Where();
            range.nCandidate = m_sink.RangeCandidate(c);
            m_sink.AddRange(range);
        }
    }
    m_sink.Report().read.push_back(reader.name() + ": Washington address file, " +
                                   std::to_string(nRecords) + " address ranges");
    m_bAddresses = true;
    return true;
}

bool CWAReader::Read(const std::vector<IMPORT_INPUT>& inputs) {
    auto isZip4 = [](const std::vector<std::string>& f) {
        return f.size() == 9 && IsDigits(f[0]) && f[0].size() == 5;
    };
    auto isAddresses = [](const std::vector<std::string>& f) {
        return std::any_of(f.begin(), f.end(), [](const std::string& s) {
            return AsciiLower(TrimAscii(s)) == "addr_low";
        });
    };
    // The rates file first, for its location codes; then the ZIP+4 and address files.
    if (!ReadPairedInputs(
            inputs, [&](const std::vector<std::string>& f) { return isZip4(f) || isAddresses(f); },
            [this](CLineReader& r, std::string& line) { return ReadRates(r, line); },
            [&](CLineReader& r, std::string& line) {
                std::vector<std::string> f;
                return SplitCSV(line, f) && isAddresses(f) ? ReadAddresses(r, line)
                                                           : ReadZip4(r, line);
            },
            "the wa format needs the ZIP+4 short file and the rates file", m_sink))
        return false;
    // An address range falls back on its ZIP code's 5-digit row, which the ZIP+4 file makes.
    if (m_bAddresses && !m_bZip4)
        return m_sink.Fail("", "the wa format needs the ZIP+4 short file with the address file: "
                               "its 5-digit rows are what an address falls back on");
    return true;
}

} // namespace

bool ReadWA(const std::vector<IMPORT_INPUT>& inputs, const CZIPDirectory& directory,
            CImportSink& sink) {
    CWAReader reader(directory, sink);
    return reader.Read(inputs);
}

} // namespace zentab
