#pragma once
// The period's transactions as CSV, oldest first, with the tax per jurisdiction.

#include "server/store/store.h"

#include <string>
#include <string_view>

namespace zentab {

namespace accounts {

// The header line, and one line per transaction; each ends in CRLF.
std::string CsvHeaderLine();
std::string CsvLine(const TRANSACTION_RECORD& r);

} // namespace accounts

} // namespace zentab
