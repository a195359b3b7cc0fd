#include "server/rate_answer.h"

#include <charconv>
#include <cmath>

uint32_t ReadRateRequest(const std::vector<QUERY_PARAM>& params, RATE_REQUEST& request) {
    request = RATE_REQUEST{};
    const QUERY_PARAM* pVersion = FindParam(params, "V1");
    const QUERY_PARAM* pMID = FindParam(params, "MID");
    if (pMID == nullptr)
        return kResultBadLogin;
    std::optional<uint32_t> optMID = ParseMID(pMID->strValue);
    if (!optMID)
        return kResultBadLogin;
    request.nMID = *optMID;
    if (const QUERY_PARAM* pPwd = FindParam(params, "Pwd"))
        request.strPassword = pPwd->strValue;
    // Only the first version of the request exists; anything else is not understood.
    if (pVersion == nullptr || pVersion->bHasValue)
        return kResultFailed;
    auto take = [&](const char* pszKey, std::optional<std::string>& opt) {
        if (const QUERY_PARAM* p = FindParam(params, pszKey))
            opt = p->strValue;
    };
    take("ZIP", request.optZIP);
    take("CCI", request.optCity);
    take("CCO", request.optCounty);
    take("CST", request.optState);
    if (const QUERY_PARAM* pAmt = FindParam(params, "Amt")) {
        request.optAmountCents = ParseAmountCents(pAmt->strValue);
        if (!request.optAmountCents)
            return kResultFailed;
    }
    return 0;
}

namespace {

bool IsFiveDigits(std::string_view zip) {
    if (zip.size() != 5)
        return false;
    for (char c : zip) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool SameRates(const RATE_ROW& a, const RATE_ROW& b) {
    return a.fStateRate == b.fStateRate && a.fCountyRate == b.fCountyRate &&
           a.fCityRate == b.fCityRate && a.fCombinedRate == b.fCombinedRate;
}

void FillFromRow(const RATE_ROW& row, RATE_ANSWER& answer) {
    answer.fCombinedRate = row.fCombinedRate;
    answer.fStateRate = row.fStateRate;
    answer.fCountyRate = row.fCountyRate;
    answer.fCityRate = row.fCityRate;
    answer.strState = row.strState;
    answer.strCounty = row.strCounty;
    answer.strCity = row.strCity;
    answer.strZIPs = row.strZIP;
}

} // namespace

uint32_t ResolveRates(const CRateTable& table, const RATE_REQUEST& request, RATE_ANSWER& answer) {
    answer = RATE_ANSWER{};
    if (request.optZIP) {
        if (!IsFiveDigits(*request.optZIP))
            return kResultBadZIP;
        const RATE_ROW* pRow = table.FindZIP(*request.optZIP);
        if (pRow == nullptr)
            return kResultBadZIP;
        FillFromRow(*pRow, answer);
        return 0;
    }
    if (!request.optState)
        return kResultBadState;
    std::string strState = NormalizeState(*request.optState);
    if (strState.empty())
        return kResultBadState;
    if (!request.optCity || request.optCity->empty())
        return kResultBadCity;
    std::vector<const RATE_ROW*> rows =
        table.FindCity(strState, request.optCounty.value_or(""), *request.optCity);
    if (rows.empty())
        return kResultBadCity;
    // One answer line carries one set of rates: a city whose ZIP codes differ in rate cannot be
    // answered as a whole (the caller can ask by ZIP or name the county), and is never guessed.
    for (const RATE_ROW* pRow : rows) {
        if (!SameRates(*pRow, *rows.front()))
            return kResultFailed;
    }
    FillFromRow(*rows.front(), answer);
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i]->strCounty != answer.strCounty)
            answer.strCounty.clear(); // a city over several counties names none of them
        answer.strZIPs += ',';
        answer.strZIPs += rows[i]->strZIP;
    }
    return 0;
}

std::string FormatRate(double fRate) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, fRate);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

std::string FormatRateLine(const RATE_ANSWER& answer, std::optional<int64_t> optTID) {
    std::string line;
    if (optTID) {
        line += "TID=";
        line += std::to_string(*optTID);
        line += ',';
    }
    line += FormatRate(answer.fCombinedRate);
    line += ",Sales,";
    line += answer.strState;
    line += ',';
    line += FormatRate(answer.fStateRate);
    line += ',';
    line += Utf8ToCp1252(answer.strCounty);
    line += ',';
    line += FormatRate(answer.fCountyRate);
    line += ',';
    line += Utf8ToCp1252(answer.strCity);
    line += ',';
    line += FormatRate(answer.fCityRate);
    line += ',';
    line += answer.strZIPs;
    line += "\r\n";
    return line;
}

std::string FormatError(uint32_t nCode) {
    return "ERR" + std::to_string(nCode) + "\r\n";
}

int64_t TaxCents(int64_t nAmountCents, double fRate) {
    return static_cast<int64_t>(
        std::floor(static_cast<double>(nAmountCents) * fRate / 100.0 + 0.5));
}
