#pragma once
// One cell of a CSV file that people open in spreadsheet programs: the account page's export and
// zentabctl's batch answers. Text that begins with '=', '+', '-' or '@' (or a tab or a carriage
// return, which some programs strip before they look) is run as a formula by those programs, and
// such text here comes from others (names in the rate table, orders, recorded ZIP codes): it gets
// a leading single quote, which the programs take as "text follows", and is quoted. Text with a
// comma, a quote, a line end or a blank at either end is quoted, quotes doubled (RFC 4180).

#include <string>
#include <string_view>

std::string CsvCell(std::string_view text);
