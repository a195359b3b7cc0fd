// Feeds arbitrary bytes to quenmarkd import as one of its formats. The first byte picks the
// format, the second where the input splits into two files (the formats take pairs). Besides
// crashes it checks what every written table must hold: eleven fields a row, no quote or control
// character, and a combined rate that is the sum of the four before it.

#include "server/rates/import.h"

#include <algorithm>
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
    // Each section starts with its header: the 5-digit rows (with the code columns when a row
    // has codes), then ZIP+4 and address ranges, whose rates stand further right.
    size_t nFields = 0, nRateAt = 4, nRows = 0, nRanges = 0;
    bool bRanges = false;
    while (std::getline(table, line)) {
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
        if (f[0] == "zip") {
            nFields = f.size();
            nRateAt = static_cast<size_t>(std::find(f.begin(), f.end(), "state_rate") - f.begin());
            bRanges = f[1] != "state";
            if (nRateAt + 5 > nFields)
                std::abort();
            continue;
        }
        ++(bRanges ? nRanges : nRows);
        if (f.size() != nFields)
            std::abort();
        if (Units(f[nRateAt]) + Units(f[nRateAt + 1]) + Units(f[nRateAt + 2]) +
                Units(f[nRateAt + 3]) !=
            Units(f[nRateAt + 4]))
            std::abort();
    }
    if (nRanges != report.nZIP4Ranges + report.nAddressRanges)
        std::abort();
    if (nRows != report.nRows)
        std::abort();
    return 0;
}
