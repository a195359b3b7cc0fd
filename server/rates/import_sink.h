#pragma once
// What every format's reader adds to: candidates (one ZIP code, its rates, a period) by ZIP code,
// the records it leaves out, and why a file could not be read. The writer chooses each ZIP
// code's rows from the candidates.

#include "server/rates/rate_table.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zentab {

class CLineReader;

struct IMPORT_OPTIONS {
    std::string strFormat; // "sst", "zip-csv" or "wa"
    // The period that zip-csv rows get (those files carry no dates); open by default.
    int32_t nFirstDay = kOpenFirstDay;
    int32_t nLastDay = kOpenLastDay;
};

struct IMPORT_REPORT {
    std::vector<std::string> read;    // one line per input: what it held
    std::vector<std::string> refused; // "FILE:LINE: why" for each record left out
    std::vector<std::string> notes;   // decisions the operator should know about
    size_t nZIPs = 0;
    size_t nRows = 0;
};

enum { RATE_STATE, RATE_COUNTY, RATE_CITY, RATE_SPECIAL, RATE_COUNT };

struct CANDIDATE {
    std::string strState;
    std::array<int64_t, RATE_COUNT> rates{};
    int32_t nFirst = kOpenFirstDay;
    int32_t nLast = kOpenLastDay;
    std::string strWhere; // file:line it came from
    int64_t Combined() const { return rates[0] + rates[1] + rates[2] + rates[3]; }
};

class CImportSink {
public:
    CImportSink(const IMPORT_OPTIONS& options, IMPORT_REPORT& report)
        : m_options(options), m_report(report) {}

    // Records why the input cannot be read ("FILE:LINE: why"); always false.
    bool Fail(const std::string& strWhere, const std::string& strWhy);
    bool Fail(const CLineReader& reader, const std::string& strWhy);
    // Splits a record that must have nFields fields; false (and Fail) otherwise.
    bool SplitRecord(const CLineReader& reader, const std::string& line, size_t nFields,
                     const char* pszWhat, std::vector<std::string>& f);
    void Refuse(const std::string& strWhere, const std::string& strWhy);
    void Add(const std::string& strZIP, CANDIDATE candidate);
    // Puts the candidate in place of every one the ZIP code had.
    void Replace(const std::string& strZIP, CANDIDATE candidate);

    const IMPORT_OPTIONS& Options() const { return m_options; }
    IMPORT_REPORT& Report() { return m_report; }
    const std::string& Error() const { return m_strError; }
    // By ZIP code, in ZIP order.
    const std::map<std::string, std::vector<CANDIDATE>>& Candidates() const { return m_candidates; }

private:
    const IMPORT_OPTIONS& m_options;
    IMPORT_REPORT& m_report;
    std::string m_strError;
    std::map<std::string, std::vector<CANDIDATE>> m_candidates;
};

} // namespace zentab
