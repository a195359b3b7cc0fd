#include "server/rates/import_sink.h"

#include "server/rates/import_csv.h"

namespace zentab {

bool CImportSink::Fail(const std::string& strWhere, const std::string& strWhy) {
    m_strError = strWhere.empty() ? strWhy : strWhere + ": " + strWhy;
    return false;
}

bool CImportSink::Fail(const CLineReader& reader, const std::string& strWhy) {
    return Fail(reader.Where(), strWhy);
}

bool CImportSink::SplitRecord(const CLineReader& reader, const std::string& line, size_t nFields,
                              const char* pszWhat, std::vector<std::string>& f) {
    if (!SplitCSV(line, f))
        return Fail(reader, "unterminated quote");
    if (f.size() != nFields)
        return Fail(reader, std::string(pszWhat) + " has " + std::to_string(nFields) +
                                " fields, this line has " + std::to_string(f.size()));
    return true;
}

void CImportSink::Refuse(const std::string& strWhere, const std::string& strWhy) {
    m_report.refused.push_back(strWhere + ": " + strWhy);
}

void CImportSink::Add(const std::string& strZIP, CANDIDATE candidate) {
    m_candidates[strZIP].push_back(std::move(candidate));
}

void CImportSink::Replace(const std::string& strZIP, CANDIDATE candidate) {
    std::vector<CANDIDATE>& candidates = m_candidates[strZIP];
    candidates.clear();
    candidates.push_back(std::move(candidate));
}

} // namespace zentab
