// Washington's files. ZIP+4 short: ZIP, PLUS4_LOW, PLUS4_HIGH, CODE, STATE, LOCAL, TOT_RATE,
// EFF_START, EFF_END. Rates file: NAME, CODE, STATE, LOCAL, RTA, RATE, EFFECTIVE DATE,
// EXPIRATION DATE, with or without a header line. A location code is four digits, county then
// place; a place of 00 is the county's unincorporated area. The whole local rate is reported
// under the location code, so the code goes where the local rate goes: the city's code for a
// place, the county's for an unincorporated area.

#include "server/rates/import_wa.h"

#include "server/rates/import_csv.h"
#include "server/rates/import_day.h"
#include "server/rates/import_fraction.h"
#include "server/rates/import_ranges.h"
#include "support/ascii.h"
#include "support/printable.h"

#include <algorithm>
#include <map>
#include <string>

namespace zentab {

namespace {

class CWAReader {
public:
    CWAReader(const CZIPDirectory& directory, CImportSink& sink)
        : m_directory(directory), m_sink(sink) {}
    bool Read(const std::vector<IMPORT_INPUT>& inputs);

private:
    bool ReadRates(CLineReader& reader, std::string& line);
    bool ReadZip4(CLineReader& reader, std::string& line);

    const CZIPDirectory& m_directory;
    CImportSink& m_sink;
    // Location code -> whether it is an unincorporated county area, and its name.
    struct LOCATION {
        bool bCounty;
        std::string strName;
    };
    std::map<std::string, LOCATION> m_locations;
};

bool CWAReader::ReadRates(CLineReader& reader, std::string& line) {
    std::vector<std::string> f;
    int nName = 0, nCode = 1;
    size_t nRows = 0;
    if (!SplitCSV(line, f))
        return m_sink.Fail(reader, "unterminated quote");
    bool bHeader = f.size() > 1 && !IsDigits(f[1]);
    if (bHeader) {
        nName = nCode = -1;
        for (size_t i = 0; i < f.size(); ++i) {
            std::string s = AsciiLower(f[i]);
            if (s == "name" || s == "location")
                nName = static_cast<int>(i);
            if (s == "code" || s == "location code")
                nCode = static_cast<int>(i);
        }
        if (nName < 0 || nCode < 0)
            return m_sink.Fail(reader, "the rates file's header has no NAME or CODE column");
    }
    while (!bHeader || reader.Next(line)) {
        bHeader = true; // from here on, every line is a record
        if (!SplitCSV(line, f))
            return m_sink.Fail(reader, "unterminated quote");
        if (static_cast<int>(f.size()) <= std::max(nName, nCode))
            return m_sink.Fail(reader, "too few fields");
        const std::string& strCode = f[nCode];
        if (!IsDigits(strCode) || strCode.size() > 4)
            return m_sink.Fail(reader, "bad location code " + QuotedPrintable(strCode));
        std::string strKey = CodeKey(strCode);
        bool bCounty = std::stoi(strCode) % 100 == 0 ||
                       AsciiLower(f[nName]).find("unincorp") != std::string::npos;
        m_locations[strKey] = {bCounty, f[nName]};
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
        c.strState = "WA";
        c.rates[RATE_STATE] = nState;
        c.rates[it->second.bCounty ? RATE_COUNTY : RATE_CITY] = nLocal;
        // Four digits, a leading zero a spreadsheet dropped restored ("100" is Adams County's
        // 0100).
        (it->second.bCounty ? c.codes.strCounty : c.codes.strCity) =
            std::string(4 - f[3].size(), '0') + f[3];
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
    return true;
}

bool CWAReader::Read(const std::vector<IMPORT_INPUT>& inputs) {
    auto isZip4 = [](const std::vector<std::string>& f) {
        return f.size() == 9 && IsDigits(f[0]) && f[0].size() == 5;
    };
    return ReadPairedInputs(
        inputs, isZip4, [this](CLineReader& r, std::string& line) { return ReadRates(r, line); },
        [this](CLineReader& r, std::string& line) { return ReadZip4(r, line); },
        "the wa format needs the ZIP+4 short file and the rates file", m_sink);
}

} // namespace

bool ReadWA(const std::vector<IMPORT_INPUT>& inputs, const CZIPDirectory& directory,
            CImportSink& sink) {
    CWAReader reader(directory, sink);
    return reader.Read(inputs);
}

} // namespace zentab
