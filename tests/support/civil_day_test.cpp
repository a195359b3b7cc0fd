// The civil-day module: days and dates both ways, and the ISO text. The standard library's own
// calendar is the independent reference for the conversions.

#include "support/civil_day.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(CivilDay, AgreesWithTheStandardCalendarOverTenThousandYears) {
    using namespace std::chrono;
    // From 0001-01-01 past 9999-12-31, with years before 1970 (negative days) and 400-year
    // boundaries on both sides of the epoch.
    const int64_t nFirst = sys_days(year(1) / January / 1).time_since_epoch().count();
    const int64_t nLast = sys_days(year(10001) / March / 1).time_since_epoch().count();
    for (int64_t n = nFirst; n <= nLast; ++n) {
        const year_month_day ymd{sys_days{days{n}}};
        const CIVIL_DATE date = CivilFromDays(n);
        ASSERT_EQ(date.nYear, static_cast<int>(ymd.year())) << n;
        ASSERT_EQ(date.nMonth, static_cast<unsigned>(ymd.month())) << n;
        ASSERT_EQ(date.nDay, static_cast<unsigned>(ymd.day())) << n;
        ASSERT_EQ(DaysFromCivil(date.nYear, date.nMonth, date.nDay), n) << n;
        ASSERT_TRUE(IsCivilDay(date.nYear, date.nMonth, date.nDay)) << n;
    }
}

TEST(CivilDay, CountsDaysAcrossErasAndBeforeYearOne) {
    const struct {
        int64_t nYear;
        unsigned nMonth, nDay;
        int64_t nDays;
        const char* pszIso;
    } cases[] = {
        {1970, 1, 1, 0, "1970-01-01"},
        {1969, 12, 31, -1, "1969-12-31"},
        {2000, 2, 29, 11016, "2000-02-29"},
        {2000, 3, 1, 11017, "2000-03-01"},
        {2026, 12, 17, 20804, "2026-12-17"},
        {1900, 1, 1, -25567, "1900-01-01"},
        {1, 1, 1, -719162, "0001-01-01"},
        {0, 12, 31, -719163, "0000-12-31"},
        {0, 3, 1, -719468, "0000-03-01"},
        {0, 2, 29, -719469, "0000-02-29"}, // year 0 is a leap year
        {-1, 12, 31, -719529, "-0001-12-31"},
        {9999, 12, 31, 2932896, "9999-12-31"},
        {10000, 1, 1, 2932897, "10000-01-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.nYear, c.nMonth, c.nDay), c.nDays) << c.pszIso;
        const CIVIL_DATE date = CivilFromDays(c.nDays);
        EXPECT_EQ(date.nYear, c.nYear) << c.pszIso;
        EXPECT_EQ(date.nMonth, c.nMonth) << c.pszIso;
        EXPECT_EQ(date.nDay, c.nDay) << c.pszIso;
        EXPECT_EQ(FormatIsoDay(c.nDays), c.pszIso);
    }
    // A day past the month's end counts on, which callers rely on for "the day after".
    EXPECT_EQ(DaysFromCivil(2026, 1, 32), DaysFromCivil(2026, 2, 1));
}

// Every month of a leap cycle's odd years, against the standard calendar's month ends; and what
// is no day at all.
TEST(CivilDay, KnowsWhichDaysTheCalendarHas) {
    using namespace std::chrono;
    for (int nYear : {-401, -400, -100, -4, -1, 0, 1, 1900, 1970, 2000, 2023, 2024, 2100, 9999}) {
        for (unsigned nMonth = 1; nMonth <= 12; ++nMonth) {
            const unsigned nLast = static_cast<unsigned>(
                year_month_day_last(year(nYear), month_day_last(month(nMonth))).day());
            EXPECT_TRUE(IsCivilDay(nYear, nMonth, nLast)) << nYear << "-" << nMonth;
            EXPECT_FALSE(IsCivilDay(nYear, nMonth, nLast + 1)) << nYear << "-" << nMonth;
            EXPECT_FALSE(IsCivilDay(nYear, nMonth, 0)) << nYear << "-" << nMonth;
        }
        EXPECT_FALSE(IsCivilDay(nYear, 0, 1)) << nYear;
        EXPECT_FALSE(IsCivilDay(nYear, 13, 1)) << nYear;
    }
}

// The cases of every former date reader: the account page's period, the rate file's begin and
// end columns, the rate table's open bounds.
TEST(CivilDay, ParsesExactlyTheRealIsoDays) {
    const struct {
        const char* pszText;
        bool bOk;
    } cases[] = {
        {"2026-12-17", true},
        {"1970-01-01", true},
        {"1900-01-01", true}, // below the account page's floor: the caller refuses it
        {"0001-01-01", true},
        {"9999-12-31", true},
        {"2999-12-31", true}, // the rate files' "open" end is the caller's reading
        {"2024-02-29", true},
        {"2000-02-29", true},
        {"2026-04-30", true},
        // Not real days.
        {"2026-02-30", false},
        {"2026-02-29", false},
        {"1900-02-29", false},
        {"2026-04-31", false},
        {"2026-13-01", false},
        {"2026-00-10", false},
        {"2026-01-00", false},
        {"2026-01-32", false},
        {"0000-01-01", false},
        // Not the one shape.
        {"", false},
        {"2026-1-17", false},
        {"2026-01-7", false},
        {"26-01-17", false},
        {"20260117", false},
        {"01/17/2026", false},
        {"2026/01/17", false},
        {" 2026-01-17", false},
        {"2026-01-17 ", false},
        {"2026-01-17T00:00", false},
        {"+202-01-17", false},
        {"-202-01-17", false},
        {"2026-+1-17", false},
        {"2026- 1-17", false},
        {"20x6-01-17", false},
        {"10000-01-01", false},
        {"-0001-12-31", false},
    };
    for (const auto& c : cases) {
        int64_t nDays = 12345;
        EXPECT_EQ(ParseIsoDay(c.pszText, nDays), c.bOk) << '"' << c.pszText << '"';
        if (c.bOk) {
            EXPECT_EQ(FormatIsoDay(nDays), c.pszText);
        } else {
            EXPECT_EQ(nDays, 12345) << "changed on failure: " << c.pszText;
        }
    }
    // Reads the view, not up to a terminator.
    int64_t nDays = 0;
    EXPECT_TRUE(ParseIsoDay(std::string_view("2026-12-171", 10), nDays));
    EXPECT_EQ(nDays, 20804);
}

} // namespace
