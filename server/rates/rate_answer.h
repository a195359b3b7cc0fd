#pragma once
// The rate request as the client sends it, its resolution against the rate table, and the
// answer texts: the rate line or "ERR" and a result code.

#include "server/http/query_string.h"
#include "server/rates/rate_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

// Result codes, as the calculator knows them.
constexpr uint32_t kResultBadLogin = 0x80040200; // unknown merchant or wrong password
constexpr uint32_t kResultFailed = 0x80040201;   // anything else
constexpr uint32_t kResultBadState = 0x80040202; // state missing or unknown
constexpr uint32_t kResultBadCity = 0x80040203;  // city unknown
constexpr uint32_t kResultBadZIP = 0x80040204;   // ZIP malformed or not in the table

struct RATE_REQUEST {
    uint32_t nMID = 0;
    std::string strPassword;
    std::optional<std::string> optZIP;     // "98501", "98501-1001" or "985011001"
    std::optional<std::string> optAddress; // ADDR: a street line in the ZIP code
    std::optional<std::string> optCity, optCounty, optState;
    std::optional<int64_t> optAmountCents; // present: the request is a transaction
};

// Reads the decoded parameters of /tc/rates.cgi. Returns 0 or the result code to answer with.
// An unusable customer ID gives kResultBadLogin, as an unknown one does.
uint32_t ReadRateRequest(const std::vector<QUERY_PARAM>& params, RATE_REQUEST& request);

// The rates of an answer as they go on the wire, in millionths of a percent. The three shown
// rates add up to the combined rate: the special districts' rate is shown with the city when the
// place has a city rate of its own, else with the county.
struct RATE_ANSWER {
    uint32_t nCombinedRate = 0;
    uint32_t nStateRate = 0, nCountyRate = 0, nCityRate = 0; // as shown
    uint32_t nSpecialRate = 0;                // the part of the county's or the city's rate shown
    bool bSpecialWithCity = false;            // which of the two holds it
    std::string strState, strCounty, strCity; // UTF-8
    std::string strZIPs;                      // one ZIP, or a city's ZIPs joined by commas
    // Who levies the local rates, as the table's row has it (empty where it gives none); not
    // sent to the client, kept with a transaction.
    std::string strCountyCode, strCityCode, strSpecialName, strSpecialCode;
    // Which of county, city and special districts have a rate of their own above 0.
    bool bCountyLevies = false, bCityLevies = false, bSpecialLevies = false;
    // How precisely the row fits the place asked for, and for a 5-digit answer how many
    // distinct rates the ZIP code has (the answer is the lowest when more than one). Not on
    // the rate line: PrecisionText gives the response header's value.
    RATE_PRECISION precision = PRECISION_ZIP5;
    size_t nRatesOfZIP = 1;
};

// The response header that says how precise a rate answer is, and its value for an answer:
// "address", "zip4", "zip5", or "zip5-lowest-of-N" when the ZIP code has N distinct rates.
constexpr const char* kRatePrecisionHeader = "X-Rate-Precision";
std::string PrecisionText(const RATE_ANSWER& answer);

// A ZIP code as a query gives it: five digits, optionally with its +4 after a hyphen or right
// after them ("98501", "98501-1001", "985011001"). nPlus4 is -1 without one.
bool ParseQueryZIP(std::string_view zip, uint32_t& nZIP, int32_t& nPlus4);

// Looks the location up in the rows in force on nDay (days since 1970-01-01): by ZIP when the
// request has one (the address row of ADDR, else the ZIP+4 row, else the 5-digit row), else by
// state and city (county optional). Returns 0 or the result code.
uint32_t ResolveRates(const CRateTable& table, const RATE_REQUEST& request, int32_t nDay,
                      RATE_ANSWER& answer);

// "[TID=n,]combined,Sales,ST,state,county,county-rate,city,city-rate,ZIP\r\n", names in
// Windows-1252 as the client reads them.
std::string FormatRateLine(const RATE_ANSWER& answer, std::optional<int64_t> optTID);

// "ERR" and the code as an unsigned decimal number, then CR LF.
std::string FormatError(uint32_t nCode);

// The tax of one jurisdiction exactly as the calculator computes it from the rate text it
// received: the text read as a float, times the amount in dollars (a double), plus half a cent,
// truncated. An amount of whole cents gives the same double as the calculator's "%.2f" text.
int64_t CalculatorTaxCents(int64_t nAmountCents, uint32_t nRateUnits);

// A transaction's tax per jurisdiction as the calculator shows it; the special districts' part
// is included in the county's or the city's tax and also given apart, so that reports can tell
// the jurisdictions apart and still add up to the calculator's total.
struct TAX_SPLIT {
    int64_t nState = 0, nCounty = 0, nCity = 0; // as the calculator shows them
    int64_t nSpecial = 0;                       // within nCounty or nCity
    int64_t Total() const { return nState + nCounty + nCity; }
};
TAX_SPLIT SplitTax(int64_t nAmountCents, const RATE_ANSWER& answer);

} // namespace zentab
