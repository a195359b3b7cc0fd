#pragma once
// The amount of an order as zentabctl reads it (`--amount` and the batch's amount column): stricter
// than the calculator's amount field, whose reading stops at the first character that does not
// fit. In a file of orders such a prefix ("1,234.56" read as 1) would be taxed without a word.

#include <optional>
#include <string>
#include <string_view>

namespace zentab {

// The largest whole part an order may have: its cents stay exact in the double the calculator
// computes with.
inline constexpr std::size_t nMaxAmountWholeDigits = 12;

// Digits with an optional point and one or two digits of cents, an optional leading "$", and US
// thousands separators in threes ("$1,234.56"). Returns the amount as plain digits and point
// ("1234.56"), the text the calculator's amount field reads exactly; nullopt for anything else
// ("1,23", "10,50", "1 000", "abc", "-5", "12a", "1.234", "", "$").
std::optional<std::string> ReadOrderAmount(std::string_view text);

// Why an amount was refused, for the command's error and the batch row's message.
std::string OrderAmountRefusal(std::string_view text);

} // namespace zentab
