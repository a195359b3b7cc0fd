// Feeds arbitrary bytes to quenmarkd import as one of its formats. The first byte picks the
// format, the second where the input splits into two files (the formats take pairs). Besides
// crashes it checks what every written table must hold: eleven fields a row, no quote or control
// character, and a combined rate that is the sum of the four before it.

#include "server/rates/import.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace zentab;

namespace {

const CZIPDirectory& Directory() {
    static const CZIPDirectory* pDirectory = [] {
        auto* p = new CZIPDirectory;
        std::istringstream in("zip,state,county,city\n"
                              "05401,VT,Chittenden,Burlington\n"
                              "10001,NY,New York,New York\n"
                              "98101,WA,King,Seattle\n");
        std::string strError;
        if (!p->Parse(in, "directory", strError))
            std::abort();
        return p;
    }();
    return *pDirectory;
}

// Percent text of the table back to 1/10000 percent.
int64_t Units(const std::string& strPercent) {
    size_t nDot = strPercent.find('.');
    std::string strFrac = nDot == std::string::npos ? "" : strPercent.substr(nDot + 1);
    strFrac.resize(4, '0');
    return std::stoll(strPercent.substr(0, nDot)) * 10000 + std::stoll(strFrac);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 2)
        return 0;
    static const char* const kFormats[] = {"sst", "zip-csv", "wa"};
    IMPORT_OPTIONS options;
    options.strFormat = kFormats[pData[0] % 3];
    std::string text(reinterpret_cast<const char*>(pData + 2), nSize - 2);
    size_t nSplit = text.size() * pData[1] / 255;
    std::istringstream first(text.substr(0, nSplit)), second(text.substr(nSplit));
    std::vector<IMPORT_INPUT> inputs{{"a", &first}, {"b", &second}};
    std::string strTable, strError;
    IMPORT_REPORT report;
    if (!ImportRates(options, inputs, Directory(), strTable, report, strError)) {
        if (strError.empty())
            std::abort();
        return 0;
    }
    std::istringstream table(strTable);
    std::string line;
    std::getline(table, line); // the header: with the code columns when a row has codes
    const size_t nFields = line.find(",county_code") != std::string::npos ? 15 : 11;
    size_t nRows = 0;
    while (std::getline(table, line)) {
        ++nRows;
        std::vector<std::string> f;
        std::string field;
        for (char c : line) {
            if (c == '"' || static_cast<unsigned char>(c) < 0x20)
                std::abort();
            if (c == ',') {
                f.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        f.push_back(field);
        if (f.size() != nFields)
            std::abort();
        if (Units(f[4]) + Units(f[5]) + Units(f[6]) + Units(f[7]) != Units(f[8]))
            std::abort();
    }
    if (nRows != report.nRows)
        std::abort();
    return 0;
}
