#pragma once
// zentabctl rate --batch: a whole file of orders, one query per line, answered line for line as
// CSV or JSON Lines, optionally with several queries on the wire at once.

#include "app/cli/cli_window.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// One query as the calculator takes it: a ZIP code, or a city, county and state (UTF-8).
struct RATE_QUERY {
    std::string zip, city, county, state;
    std::optional<std::string> amount;
};

// Types the query into a fresh dialog and presses Calculate; true when it succeeded (no message
// and no failing result code).
bool RunRateQuery(CCliWindow& wnd, CLevadiDlg& dlg, const RATE_QUERY& query);

// The fields of `rate --json`, in their order, from the dialog after a query.
nlohmann::ordered_json RateJsonFields(CCliWindow& wnd, const CLevadiDlg& dlg);

// Splits one CSV line (RFC 4180 quoting: "a ""b"", c"); false when a quote is left open.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* pFields);

// `zentabctl rate --batch FILE|- [--json] [--parallel N]`: the rate command's arguments. Returns
// the exit status: 0 when every line succeeded, 1 when one failed or the input cannot be read, 2
// for bad arguments (the reason on standard error).
int RateBatch(const std::vector<std::string>& args);
