#include "server/accounts/csv_text.h"

#include "server/accounts/money_text.h"
#include "server/accounts/period.h"
#include "server/accounts/tax_split.h"
#include "support/csv_cell.h"

#include <optional>

namespace zentab {

namespace accounts {

std::string CsvHeaderLine() {
    return "tid,time_utc,zip,rate,amount,state_tax,county_tax,city_tax,special_district_tax,"
           "tax\r\n";
}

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
           cents(&SPLIT_TAX::nSpecial) + "," + PlainMoney(r.nTaxCents) + "\r\n";
}

} // namespace accounts

} // namespace zentab
