#include "server/rates/zip_directory.h"

#include "server/rates/import_csv.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace zentab {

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
    if (reader.TooLong()) {
        strError = reader.Where() + ": the line is longer than " + std::to_string(kMaxImportLine) +
                   " bytes";
        return false;
    }
    if (!bHeader) {
        strError = strName + ": no header line";
        return false;
    }
    // Each prefix's state by a count over its ZIP codes, which come in order of their prefix.
    m_prefixStates.clear();
    std::map<std::string, size_t> counts;
    for (auto it = m_places.begin(); it != m_places.end();) {
        const std::string strPrefix = it->first.substr(0, 3);
        counts.clear();
        for (; it != m_places.end() && it->first.compare(0, 3, strPrefix) == 0; ++it)
            ++counts[it->second.strState];
        m_prefixStates[strPrefix] =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
    }
    return true;
}

std::string CZIPDirectory::StateOf(std::string_view zip) const {
    if (const ZIP_PLACE* pPlace = Find(zip))
        return pPlace->strState;
    auto it = m_prefixStates.find(zip.substr(0, 3));
    return it == m_prefixStates.end() ? std::string() : it->second;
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
    auto it = m_places.find(zip);
    return it == m_places.end() ? nullptr : &it->second;
}

void CZIPDirectory::ForEachIn(std::string_view strLow, std::string_view strHigh,
                              const std::function<void(const std::string&)>& visit) const {
    // Five-digit codes sort as text in the order of their numbers.
    for (auto it = m_places.lower_bound(strLow); it != m_places.end() && it->first <= strHigh; ++it)
        visit(it->first);
}

} // namespace zentab
