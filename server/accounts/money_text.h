#pragma once
// Amounts of money in cents as the account pages write them.

#include <cstdint>
#include <string>

namespace zentab {

namespace accounts {

// "1,234.56", "-0.05": for people.
std::string Money(int64_t nCents);
// "1234.56": for the CSV file, which spreadsheets read as a number.
std::string PlainMoney(int64_t nCents);

} // namespace accounts

} // namespace zentab
