#pragma once
// The period's transactions as CSV, oldest first, with the tax per jurisdiction.

#include "server/store/store.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zentab {

namespace accounts {

// The header line, and one line per transaction; each ends in CRLF. Columns are only ever
// added at the end, so that readers of the older files keep working.
std::string CsvHeaderLine();
std::string CsvLine(const TRANSACTION_RECORD& r);

// A state's return worksheet: one line per jurisdiction (code, name, kind, gross sales, tax),
// the state's own rate first. Lines of other states in totals are left out.
std::string WorksheetHeaderLine();
std::string WorksheetLines(const std::vector<JURISDICTION_TOTAL>& totals, std::string_view state);
// "state", "county", "city", "special district".
const char* KindText(JURISDICTION_KIND nKind);

// A recorded precision as the files show it: the text itself, "unknown" for none.
std::string PrecisionText(const std::string& strPrecision);
// True for an answer that took the lowest of several rates of a ZIP code's area
// ("zip5-lowest-of-N"): the buyer's address may lie where a higher rate applies.
bool IsLowestOfSeveral(std::string_view precision);
// The sales per precision, "zip5: 3; zip5-lowest-of-2: 1; unknown: 2": the known ones by name,
// the unknown last.
std::string PrecisionSummary(const std::map<std::string, int64_t>& precisions);

} // namespace accounts

} // namespace zentab
