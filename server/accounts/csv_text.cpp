#include "server/accounts/csv_text.h"

#include "server/accounts/money_text.h"
#include "server/accounts/period.h"
#include "server/accounts/tax_split.h"
#include "server/rates/rate_table.h"
#include "support/csv_cell.h"

#include <optional>

namespace zentab {

namespace accounts {

std::string CsvHeaderLine() {
    return "tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,special_district_tax,"
           "tax,state,county,county_code,city,city_code,special_district,special_district_code,"
           "precision\r\n";
}

namespace {

// The place columns; empty for a transaction recorded before places were kept.
std::string PlaceCells(const TRANSACTION_RECORD& r) {
    if (!r.optPlace)
        return ",,,,,,,";
    const TRANSACTION_PLACE& p = *r.optPlace;
    std::string text;
    for (const std::string* pText : {&p.strState, &p.strCounty, &p.strCountyCode, &p.strCity,
                                     &p.strCityCode, &p.strSpecial, &p.strSpecialCode})
        text += "," + CsvCell(*pText);
    return text;
}

} // namespace

// Numbers the server itself writes (ids, times, amounts) go out as numbers: a negative amount
// is a refund a spreadsheet must add up, and none of them can carry a formula. Every text that
// came from elsewhere (ZIP codes, rates as recorded) goes through CsvCell.
std::string CsvLine(const TRANSACTION_RECORD& r) {
    std::optional<SPLIT_TAX> split = SplitOf(r);
    auto cents = [&](int64_t SPLIT_TAX::*member) {
        return split ? PlainMoney((*split).*member) : std::string();
    };
    return std::to_string(r.nTID) + "," + FormatTime(r.nCreated) + "," + CsvCell(r.strZIPs) + "," +
           CsvCell(r.strRate) + "," + PlainMoney(r.nAmountCents) + "," + cents(&SPLIT_TAX::nState) +
           "," + cents(&SPLIT_TAX::nCounty) + "," + cents(&SPLIT_TAX::nCity) + "," +
           cents(&SPLIT_TAX::nSpecial) + "," + PlainMoney(r.nTaxCents) + PlaceCells(r) + "," +
           CsvCell(PrecisionText(r.strPrecision)) + "\r\n";
}

std::string PrecisionText(const std::string& strPrecision) {
    return strPrecision.empty() ? "unknown" : strPrecision;
}

bool IsLowestOfSeveral(std::string_view precision) {
    return precision.starts_with("zip5-lowest-of-");
}

std::string PrecisionSummary(const std::map<std::string, int64_t>& precisions) {
    std::string text;
    auto add = [&text](const std::string& strName, int64_t nCount) {
        text += (text.empty() ? "" : "; ") + strName + ": " + std::to_string(nCount);
    };
    for (const auto& [strPrecision, nCount] : precisions) {
        if (!strPrecision.empty())
            add(strPrecision, nCount);
    }
    if (auto it = precisions.find(""); it != precisions.end())
        add(PrecisionText(""), it->second);
    return text;
}

const char* KindText(JURISDICTION_KIND nKind) {
    switch (nKind) {
    case JURISDICTION_KIND::state:
        return "state";
    case JURISDICTION_KIND::county:
        return "county";
    case JURISDICTION_KIND::city:
        return "city";
    case JURISDICTION_KIND::special:
        return "special district";
    }
    return "";
}

std::string WorksheetHeaderLine() {
    return "code,name,kind,gross_sales,tax,precision\r\n";
}

std::string WorksheetLines(const std::vector<JURISDICTION_TOTAL>& totals, std::string_view state) {
    std::string text;
    for (const JURISDICTION_TOTAL& t : totals) {
        if (t.strState.empty() || t.strState != state)
            continue;
        const bool bState = t.nKind == JURISDICTION_KIND::state;
        const std::string strName = bState ? std::string(StateName(t.strState)) : t.strName;
        text += CsvCell(bState ? t.strState : t.strCode) + "," + CsvCell(strName) + "," +
                KindText(t.nKind) + "," + PlainMoney(t.nAmountCents) + "," +
                PlainMoney(t.nTaxCents) + "," + CsvCell(PrecisionSummary(t.precisions)) + "\r\n";
    }
    return text;
}

} // namespace accounts

} // namespace zentab
