// Feeds arbitrary query strings through quenmarkd's decoder and the rate lookup behind it.
// Besides crashes it checks properties that must hold for every input: the log line keeps no
// byte outside printable ASCII, and every answer is one CR LF terminated line.

#include "server/accounts/html_escape.h"
#include "server/http/query_string.h"
#include "server/rates/rate_answer.h"
#include "server/rates/rate_table.h"
#include "support/cp1252.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace zentab;

namespace {

const CRateTable& Table() {
    static const CRateTable* pTable = [] {
        auto* p = new CRateTable;
        std::string strError;
        if (!p->Parse("zip,state,county,city,state_rate,county_rate,city_rate,special_rate,"
                      "combined_rate\n"
                      "02134,MA,Suffolk,Allston,6.25,0,0,0,6.25\n"
                      "10001,NY,New York,New York,4,0,4.5,0.375,8.875\n"
                      "60601,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\n"
                      "60602,IL,Cook,Chicago,6.25,1.75,1.25,1,10.25\n"
                      "81212,MA,Fr\xC3\xA9mont,Ca\xC3\xB1on City,1,2,3,0,6\n",
                      strError))
            std::abort();
        return p;
    }();
    return *pTable;
}

void CheckOneLine(const std::string& strLine) {
    if (strLine.size() < 2 || strLine.compare(strLine.size() - 2, 2, "\r\n") != 0 ||
        strLine.find('\n') != strLine.size() - 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::string_view input(reinterpret_cast<const char*>(pData), nSize);

    std::string strLogged = MaskTargetForLog(input);
    for (unsigned char c : strLogged) {
        if (c < 0x20 || c >= 0x7F)
            std::abort();
    }

    std::vector<QUERY_PARAM> params;
    if (!DecodeQuery(input, params))
        return 0;
    for (const QUERY_PARAM& p : params) {
        // Decoded values are Windows-1252 read as UTF-8: the way back and forth is lossless.
        if (Cp1252ToUtf8(Utf8ToCp1252(p.strValue)) != p.strValue)
            std::abort();
        (void)HtmlEscape(p.strValue);
    }
    RATE_REQUEST request;
    uint32_t nCode = ReadRateRequest(params, request);
    RATE_ANSWER answer;
    if (nCode == 0)
        nCode = ResolveRates(Table(), request, static_cast<int32_t>(DaysFromCivil(2026, 12, 17)),
                             answer);
    if (nCode != 0)
        CheckOneLine(FormatError(nCode));
    else
        CheckOneLine(FormatRateLine(answer, request.optAmountCents ? std::optional<int64_t>(1)
                                                                   : std::nullopt));
    return 0;
}
