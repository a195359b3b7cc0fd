#pragma once
// CSV as zentabctl reads orders and writes answers: RFC 4180 fields, and cells guarded for the
// spreadsheet programs that open the answers.

#include <string>
#include <vector>

namespace zentab {

// Splits one CSV line (RFC 4180 quoting: "a ""b"", c"); false when a quote is left open.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* pFields);

// One cell of an output row. Text that begins with '=', '+', '-' or '@' would be read as a
// formula by a spreadsheet program (names in the rate table and the input are anyone's), so it
// gets a leading single quote, which those programs take as "text follows", and is quoted. Text
// with a comma, a quote, a line end or a blank at either end is quoted, quotes doubled.
std::string CsvCell(const std::string& text);

} // namespace zentab
