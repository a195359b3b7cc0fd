#include "server/rates/rate_answer.h"

#include "server/rates/query.h"
#include "server/rates/street_name.h"
#include "support/cp1252.h"
#include "support/tax_cents.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace zentab {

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
    take("ADDR", request.optAddress);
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

// The row's rates and names for the ZIP code asked for (a range row is shared by several).
void FillFromRow(const CRateTable& table, const RATE_ROW& row, uint32_t nZIP, RATE_ANSWER& answer) {
    answer.nCombinedRate = row.CombinedRate();
    answer.nStateRate = row.nStateRate;
    answer.bSpecialWithCity = row.nCityRate > 0;
    answer.nSpecialRate = row.nSpecialRate;
    answer.nCountyRate = row.nCountyRate + (answer.bSpecialWithCity ? 0 : row.nSpecialRate);
    answer.nCityRate = row.nCityRate + (answer.bSpecialWithCity ? row.nSpecialRate : 0);
    answer.strState = CRateTable::StateCode(row.nState);
    answer.strCounty = table.Name(row.nCounty);
    answer.strCity = table.Name(row.nCity);
    answer.strCountyCode = table.Name(row.nCountyCode);
    answer.strCityCode = table.Name(row.nCityCode);
    answer.strSpecialName = table.Name(row.nSpecialName);
    answer.strSpecialCode = table.Name(row.nSpecialCode);
    answer.bCountyLevies = row.nCountyRate > 0;
    answer.bCityLevies = row.nCityRate > 0;
    answer.bSpecialLevies = row.nSpecialRate > 0;
    answer.strZIPs = ZIPText(nZIP);
}

// Names go on the wire in Windows-1252; ASCII, which most names are, is the same there.
void AppendCp1252(std::string& line, std::string_view utf8) {
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            line += Utf8ToCp1252(utf8);
            return;
        }
    }
    line += utf8;
}

} // namespace

bool ParseQueryZIP(std::string_view zip, uint32_t& nZIP, int32_t& nPlus4) {
    std::string_view plus4;
    if (zip.size() == 10 && zip[5] == '-')
        plus4 = zip.substr(6);
    else if (zip.size() == 9)
        plus4 = zip.substr(5);
    else if (zip.size() != 5)
        return false;
    uint32_t nFive = 0, nFour = 0;
    if (!ParseDigits(zip.substr(0, 5), 5, 5, nFive) || !ParseDigits(plus4, 0, 4, nFour))
        return false;
    nZIP = nFive;
    nPlus4 = plus4.empty() ? -1 : static_cast<int32_t>(nFour);
    return true;
}

std::string PrecisionText(const RATE_ANSWER& answer) {
    switch (answer.precision) {
    case PRECISION_ADDRESS:
        return "address";
    case PRECISION_ZIP4:
        return "zip4";
    case PRECISION_ZIP5:
        break;
    }
    return answer.nRatesOfZIP > 1 ? "zip5-lowest-of-" + std::to_string(answer.nRatesOfZIP) : "zip5";
}

uint32_t ResolveRates(const CRateTable& table, const RATE_REQUEST& request, int32_t nDay,
                      RATE_ANSWER& answer) {
    answer = RATE_ANSWER{};
    if (request.optZIP) {
        RATE_PLACE place;
        if (!ParseQueryZIP(*request.optZIP, place.nZIP, place.nPlus4))
            return kResultBadZIP;
        // A street line that cannot be read (no house number) answers as if none were given:
        // the precision header tells the client that the answer is not the address's.
        if (request.optAddress &&
            !ParseStreetLine(*request.optAddress, place.nHouse, place.strStreet))
            place.strStreet.clear();
        RATE_PRECISION precision = PRECISION_ZIP5;
        const RATE_ROW* pRow = table.FindPlace(place, nDay, precision);
        if (pRow == nullptr)
            return kResultBadZIP;
        FillFromRow(table, *pRow, place.nZIP, answer);
        answer.precision = precision;
        if (precision == PRECISION_ZIP5)
            answer.nRatesOfZIP = table.CountRatesOfZIP(place.nZIP, nDay);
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
        table.FindCity(strState, request.optCounty.value_or(""), *request.optCity, nDay);
    if (rows.empty())
        return kResultBadCity;
    // One answer line carries one set of rates: a city whose ZIP codes differ in rate cannot be
    // answered as a whole (the caller can ask by ZIP or name the county), and is never guessed.
    for (const RATE_ROW* pRow : rows) {
        if (!pRow->SameRates(*rows.front()))
            return kResultFailed;
    }
    FillFromRow(table, *rows.front(), rows.front()->nZIP, answer);
    // The city's rate is its ZIP codes' rows; one of them with ranges of other rates makes the
    // answer the lowest of several there.
    for (const RATE_ROW* pRow : rows)
        answer.nRatesOfZIP = std::max(answer.nRatesOfZIP, table.CountRatesOfZIP(pRow->nZIP, nDay));
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i]->nCounty != rows.front()->nCounty) {
            // A city over several counties names none of them.
            answer.strCounty.clear();
            answer.strCountyCode.clear();
        }
        // Likewise codes and names that the city's rows do not agree on.
        if (rows[i]->nCityCode != rows.front()->nCityCode)
            answer.strCityCode.clear();
        if (rows[i]->nSpecialName != rows.front()->nSpecialName ||
            rows[i]->nSpecialCode != rows.front()->nSpecialCode) {
            answer.strSpecialName.clear();
            answer.strSpecialCode.clear();
        }
        char szZIP[8];
        std::snprintf(szZIP, sizeof szZIP, ",%05u", rows[i]->nZIP);
        answer.strZIPs += szZIP;
    }
    return 0;
}

std::string FormatRateLine(const RATE_ANSWER& answer, std::optional<int64_t> optTID) {
    std::string line;
    // Room for the usual line, so that it is built in one allocation.
    line.reserve(96 + answer.strCounty.size() + answer.strCity.size() + answer.strZIPs.size());
    if (optTID) {
        line += "TID=";
        line += std::to_string(*optTID);
        line += ',';
    }
    AppendRateUnits(line, answer.nCombinedRate);
    line += ",Sales,";
    line += answer.strState;
    line += ',';
    AppendRateUnits(line, answer.nStateRate);
    line += ',';
    AppendCp1252(line, answer.strCounty);
    line += ',';
    AppendRateUnits(line, answer.nCountyRate);
    line += ',';
    AppendCp1252(line, answer.strCity);
    line += ',';
    AppendRateUnits(line, answer.nCityRate);
    line += ',';
    line += answer.strZIPs;
    line += "\r\n";
    return line;
}

std::string FormatError(uint32_t nCode) {
    return "ERR" + std::to_string(nCode) + "\r\n";
}

int64_t CalculatorTaxCents(int64_t nAmountCents, uint32_t nRateUnits) {
    const std::string strRate = FormatRateUnits(nRateUnits);
    float fRate = 0;
    std::from_chars(strRate.data(), strRate.data() + strRate.size(), fRate);
    // Whole cents over 100 is the double nearest the decimal amount, as reading "%.2f" gives.
    const double dAmount = static_cast<double>(nAmountCents) / 100.0;
    // Amounts are below a trillion dollars and rates below 4295 %: the tax always has a value.
    return TaxCents(dAmount, fRate).value_or(0);
}

TAX_SPLIT SplitTax(int64_t nAmountCents, const RATE_ANSWER& answer) {
    TAX_SPLIT split;
    split.nState = CalculatorTaxCents(nAmountCents, answer.nStateRate);
    split.nCounty = CalculatorTaxCents(nAmountCents, answer.nCountyRate);
    split.nCity = CalculatorTaxCents(nAmountCents, answer.nCityRate);
    split.nSpecial = CalculatorTaxCents(nAmountCents, answer.nSpecialRate);
    return split;
}

} // namespace zentab
