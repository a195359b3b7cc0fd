#pragma once
// Calendar days counted from 1970-01-01 in the proleptic Gregorian calendar, and their ISO
// "YYYY-MM-DD" text. Every date in the system goes through these; a caller that allows only
// some years (no date before 1900 in a rate file, say) checks its own floor on the result.

#include <cstdint>
#include <string>
#include <string_view>

struct CIVIL_DATE {
    int64_t nYear;
    unsigned nMonth, nDay; // 1-12, 1-31
};

// Days since 1970-01-01 (negative before it). The month must be 1-12 and the day 1-31; a day past
// the month's end counts on into the next month.
int64_t DaysFromCivil(int64_t nYear, unsigned nMonth, unsigned nDay);
CIVIL_DATE CivilFromDays(int64_t nDays);

// True when the calendar has that day: a month 1-12 and a day within it (29 February only in a
// leap year). For readers of other date shapes ("MM/DD/YYYY", "YYYYMMDD") before DaysFromCivil.
bool IsCivilDay(int64_t nYear, unsigned nMonth, unsigned nDay);

// Exactly "YYYY-MM-DD" with a year from 0001 to 9999 and a day the month has (2026-02-30 is
// refused). Nothing around it: no blanks, no sign, no time. nDays is left alone on failure.
bool ParseIsoDay(std::string_view text, int64_t& nDays);

// "YYYY-MM-DD" for years 0000-9999; a year outside that keeps its sign and all its digits
// ("-0001-12-31", "10000-01-01"), so that no two days share a text.
std::string FormatIsoDay(int64_t nDays);
