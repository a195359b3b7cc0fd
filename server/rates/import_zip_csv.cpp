// The monthly ZIP-level CSV. Columns are found by their header names (State, ZipCode,
// EstimatedCombinedRate, StateRate, EstimatedCountyRate, EstimatedCityRate, EstimatedSpecialRate
// and the optional RiskLevel), matched without regard to case, since the publisher has changed
// their order.

#include "server/rates/import_zip_csv.h"

#include "server/rates/import_csv.h"
#include "server/rates/import_fraction.h"
#include "server/rates/state_fips.h"
#include "support/ascii.h"
#include "support/printable.h"

#include <algorithm>
#include <map>
#include <string>

namespace {

class CZipCSVReader {
public:
    explicit CZipCSVReader(CImportSink& sink) : m_sink(sink) {}
    bool ReadFile(CLineReader& reader, std::string& line);

private:
    CImportSink& m_sink;
    std::map<std::string, std::string> m_seen; // ZIP -> where it was given
};

bool CZipCSVReader::ReadFile(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    if (!SplitCSV(line, f))
        return m_sink.Fail(reader, "unterminated quote");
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
            if (AsciiLower(f[i]) == kColumns[c])
                column[c] = static_cast<int>(i);
    for (int c = 0; c < C_RISK; ++c)
        if (column[c] < 0)
            return m_sink.Fail(reader, std::string("the header has no column ") + kColumns[c] +
                                           " (names are matched without regard to case)");
    size_t nRows = 0;
    std::vector<std::string> risky;
    while (reader.Next(line)) {
        if (!SplitCSV(line, f))
            return m_sink.Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= *std::max_element(column, column + C_RISK))
            return m_sink.Fail(reader, "too few fields");
        const std::string& strZIP = f[column[C_ZIP]];
        if (!IsDigits(strZIP) || strZIP.size() != 5)
            return m_sink.Fail(reader, "a ZIP code has five digits, not " +
                                           QuotedPrintable(strZIP) +
                                           " (a spreadsheet may have dropped its leading zeros)");
        std::string strState = f[column[C_STATE]];
        for (char& ch : strState)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (!IsStateCode(strState))
            return m_sink.Fail(reader, "unknown state " + QuotedPrintable(f[column[C_STATE]]));
        CANDIDATE c;
        c.strState = strState;
        c.nFirst = m_sink.Options().nFirstDay;
        c.nLast = m_sink.Options().nLastDay;
        c.strWhere = reader.Where();
        int64_t nCombined = 0;
        const int from[RATE_COUNT] = {C_STATE_RATE, C_COUNTY, C_CITY, C_SPECIAL};
        for (int r = 0; r < RATE_COUNT; ++r)
            if (!ParseFraction(f[column[from[r]]], c.rates[r]))
                return m_sink.Fail(reader, "bad rate " + QuotedPrintable(f[column[from[r]]]) +
                                               " in column " + kColumns[from[r]]);
        if (!ParseFraction(f[column[C_COMBINED]], nCombined))
            return m_sink.Fail(reader, "bad rate " + QuotedPrintable(f[column[C_COMBINED]]) +
                                           " in column " + kColumns[C_COMBINED]);
        ++nRows;
        if (column[C_RISK] >= 0 && static_cast<int>(f.size()) > column[C_RISK]) {
            const std::string& strRisk = f[column[C_RISK]];
            if (!strRisk.empty() && (!IsDigits(strRisk) || strRisk.size() > 3))
                return m_sink.Fail(reader, "bad risk level " + QuotedPrintable(strRisk));
            if (!strRisk.empty() && std::stoi(strRisk) > 1)
                risky.push_back(strZIP);
        }
        if (nCombined != c.Combined()) {
            m_sink.Refuse(reader.Where(),
                          "ZIP " + strZIP + ": the combined rate " + FormatPercent(nCombined) +
                              "% is not the sum of its parts " + FormatPercent(c.Combined()) + "%");
            continue;
        }
        auto [it, bNew] = m_seen.emplace(strZIP, reader.Where());
        if (!bNew) {
            m_sink.Refuse(reader.Where(), "ZIP " + strZIP + " was already given at " + it->second);
            continue;
        }
        m_sink.Add(strZIP, std::move(c));
    }
    m_sink.Report().read.push_back(reader.name() + ": ZIP-level CSV, " + std::to_string(nRows) +
                                   " ZIP codes");
    if (!risky.empty()) {
        std::string strList;
        for (const std::string& z : risky)
            strList += (strList.empty() ? "" : " ") + z;
        m_sink.Report().notes.push_back(
            reader.name() + ": " + std::to_string(risky.size()) +
            " ZIP codes with a risk level above 1 (they cross a boundary, "
            "so one rate may not fit the whole ZIP area): " +
            strList);
    }
    return true;
}

} // namespace

bool ReadZipCSV(const std::vector<IMPORT_INPUT>& inputs, CImportSink& sink) {
    CZipCSVReader reader(sink);
    return ReadEachInput(
        inputs, [&reader](CLineReader& r, std::string& line) { return reader.ReadFile(r, line); },
        sink);
}
