#pragma once
// CSV as zentabctl reads orders and writes answers: RFC 4180 fields, and cells guarded for the
// spreadsheet programs that open the answers.

#include "support/csv_cell.h"

#include <string>
#include <vector>

namespace zentab {

// Splits one CSV line (RFC 4180 quoting: "a ""b"", c"); false when a quote is left open.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* pFields);

// Cells of an output row: CsvCell (support/csv_cell.h).

} // namespace zentab
