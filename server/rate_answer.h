#pragma once
// The rate request as the client sends it, its resolution against the rate table, and the
// answer texts: the rate line or "ERR" and a result code.

#include "server/query.h"
#include "server/rate_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Result codes, as the calculator knows them.
constexpr uint32_t kResultBadLogin = 0x80040200; // unknown merchant or wrong password
constexpr uint32_t kResultFailed = 0x80040201;   // anything else
constexpr uint32_t kResultBadState = 0x80040202; // state missing or unknown
constexpr uint32_t kResultBadCity = 0x80040203;  // city unknown
constexpr uint32_t kResultBadZIP = 0x80040204;   // ZIP malformed or not in the table

struct RATE_REQUEST {
    uint32_t nMID = 0;
    std::string strPassword;
    std::optional<std::string> optZIP;
    std::optional<std::string> optCity, optCounty, optState;
    std::optional<int64_t> optAmountCents; // present: the request is a transaction
};

// Reads the decoded parameters of /tc/rates.cgi. Returns 0 or the result code to answer with.
// An unusable customer ID gives kResultBadLogin, as an unknown one does.
uint32_t ReadRateRequest(const std::vector<QUERY_PARAM>& params, RATE_REQUEST& request);

struct RATE_ANSWER {
    double fCombinedRate = 0;
    double fStateRate = 0, fCountyRate = 0, fCityRate = 0;
    std::string strState, strCounty, strCity; // UTF-8
    std::string strZIPs;                      // one ZIP, or a city's ZIPs joined by commas
};

// Looks the location up: by ZIP when the request has one, else by state and city (county
// optional). Returns 0 or the result code.
uint32_t ResolveRates(const CRateTable& table, const RATE_REQUEST& request, RATE_ANSWER& answer);

// The shortest decimal text that reads back as the same value ("6.25", "0", "8.875").
std::string FormatRate(double fRate);

// "[TID=n,]combined,Sales,ST,state,county,county-rate,city,city-rate,ZIP\r\n", names in
// Windows-1252 as the client reads them.
std::string FormatRateLine(const RATE_ANSWER& answer, std::optional<int64_t> optTID);

// "ERR" and the code as an unsigned decimal number, then CR LF.
std::string FormatError(uint32_t nCode);

// The tax in cents on an amount at a combined rate, rounded half up.
int64_t TaxCents(int64_t nAmountCents, double fRate);
