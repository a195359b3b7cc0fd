#pragma once
// zentabctl rate --batch: a file of orders, one query per line, answered line for line as CSV or
// JSON Lines while the input is still arriving, optionally with several queries on the wire at
// once.

#include "app/cli/cli_window.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zentab {

// One query as the calculator takes it: a ZIP code (five digits or ZIP+4) with an optional street
// line, or a city, county and state (UTF-8).
struct RATE_QUERY {
    std::string zip, city, county, state;
    std::string address;
    std::optional<std::string> amount;
};

// Why a ZIP code typed for a query cannot be sent (five digits, or ZIP+4 as 98501-1001 or
// 985011001); empty when it can.
std::string ZipRefusal(const std::string& zip);
// Why a street line cannot be sent; empty when it can. *pAnsi is the line in the calculator's
// 8-bit text, as it goes on the wire.
std::string AddressRefusal(const std::string& address, std::string* pAnsi);

// Types the query into a fresh dialog and presses Calculate; true when it succeeded (no message
// and no failing result code), also from the saved rates (TC_S_SAVED).
bool RunRateQuery(CCliWindow& wnd, CLevadiDlg& dlg, const RATE_QUERY& query);

// The sentence shown beside the rates when the answer was the lowest of several rates of its ZIP
// code; empty otherwise.
std::string PrecisionNoticeOf(const CLevadiDlg& dlg);

// The fields of `rate --json`, in their order, from the dialog after a query.
nlohmann::ordered_json RateJsonFields(CCliWindow& wnd, const CLevadiDlg& dlg);

// JSON text for standard output: indented by nIndent (-1: one line), with the controls a
// terminal would obey escaped (EscapeJsonControls).
std::string JsonForTerminal(const nlohmann::ordered_json& j, int nIndent = -1);

// `zentabctl rate --batch FILE|- [--json] [--parallel N]`: the rate command's arguments. Returns
// the exit status: 0 when every line succeeded, 1 when one failed or the input cannot be read,
// 3 when none failed and one was answered from the saved rates; throws UsageError for bad
// arguments.
int RateBatch(const std::vector<std::string>& args);

} // namespace zentab
