// The number readers: the lenient prefix reader with both leads, the leading-integer reader and the
// strict unsigned reader.

#include "support/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

TEST(ReadLeadingNumber, ReadsTheLongestNumberAtTheStart) {
    constexpr auto kAtof = NUMBER_LEAD::SPACE_AND_SIGN;
    constexpr auto kRate = NUMBER_LEAD::MINUS_ONLY;
    const double kInf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        NUMBER_LEAD lead;
        double dValue;
        bool bOutOfRange;
    } cases[] = {
        {"100", kAtof, 100, false},
        {"19.99", kAtof, 19.99, false},
        {".5e3", kAtof, 500, false},
        {"5.", kAtof, 5, false},
        {"100abc", kAtof, 100, false},
        {"100,5", kAtof, 100, false},
        // An exponent counts only with a digit after the "e" and its sign.
        {"1e2", kAtof, 100, false},
        {"1E-2", kAtof, 0.01, false},
        {"100e", kAtof, 100, false},
        {"100e+", kAtof, 100, false},
        {"100e-x", kAtof, 100, false},
        // atof's lead: any white space, then one sign.
        {" \t\n\v\f\r+100", kAtof, 100, false},
        {"  -2.5", kAtof, -2.5, false},
        {"+-1", kAtof, 0, false},
        {"- 1", kAtof, 0, false},
        // No number at the start, and what the C library would take but an amount is not.
        {"", kAtof, 0, false},
        {"-", kAtof, 0, false},
        {".", kAtof, 0, false},
        {"abc", kAtof, 0, false},
        {"inf", kAtof, 0, false},
        {"nan", kAtof, 0, false},
        {"0x10", kAtof, 0, false},
        // Beyond the double range: infinity when large, zero when tiny, with the sign.
        {"1e400", kAtof, kInf, true},
        {"-1e400", kAtof, -kInf, true},
        {"0.000e400", kAtof, 0, false},
        {"1e-400", kAtof, 0, true},
        {"99999999999999999999e99999999999999999999", kAtof, kInf, true},
        // A rate: a minus sign at the very start only.
        {"-1.25", kRate, -1.25, false},
        {"6.25,Suffolk", kRate, 6.25, false},
        {"+6.25", kRate, 0, false},
        {" 6.25", kRate, 0, false},
        {"-", kRate, 0, false},
    };
    for (const auto& c : cases) {
        bool bOutOfRange = !c.bOutOfRange;
        EXPECT_EQ(ReadLeadingDouble(c.text, c.lead, &bOutOfRange), c.dValue)
            << '"' << c.text << '"';
        EXPECT_EQ(bOutOfRange, c.bOutOfRange) << '"' << c.text << '"';
    }
    // Stops at the end of the view, not at a terminator.
    EXPECT_EQ(ReadLeadingDouble(std::string_view("12345", 2), kAtof), 12);
}

TEST(ReadLeadingNumber, FloatRoundsOnceToSinglePrecisionAndHasItsOwnRange) {
    constexpr auto kRate = NUMBER_LEAD::MINUS_ONLY;
    EXPECT_EQ(ReadLeadingFloat("7.25", kRate), 7.25f);
    EXPECT_EQ(ReadLeadingFloat("0.1", kRate), 0.1f);
    // Just above the midpoint 1 + 2^-24 between two floats: read straight into a float it rounds
    // up, while through a double it would first round to the midpoint and then to even, down to 1.
    EXPECT_EQ(ReadLeadingFloat("1.0000000596046447754", kRate), std::nextafter(1.0f, 2.0f));
    bool bOutOfRange = false;
    EXPECT_TRUE(std::isinf(ReadLeadingFloat("1e39", kRate, &bOutOfRange)));
    EXPECT_TRUE(bOutOfRange);
    EXPECT_EQ(ReadLeadingFloat("-1e-50", kRate, &bOutOfRange), 0.0f);
    EXPECT_TRUE(bOutOfRange);
    EXPECT_TRUE(std::signbit(ReadLeadingFloat("-1e-50", kRate)));
    EXPECT_EQ(ReadLeadingDouble("1e39", kRate, &bOutOfRange), 1e39);
    EXPECT_FALSE(bOutOfRange);
}

TEST(ReadUnsigned, TakesOnlyWholeTextsOfDigitsWithinTheLimit) {
    const struct {
        std::string text;
        std::uint32_t nMax;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 10, 0},
        {"8080", 65535, 8080},
        {"65535", 65535, 65535},
        {"65536", 65535, std::nullopt},
        {"0000000000080", 65535, 80},
        {"4294967295", UINT32_MAX, 4294967295u},
        {"4294967296", UINT32_MAX, std::nullopt},
        {"99999999999999999999", UINT32_MAX, std::nullopt},
        {"", 10, std::nullopt},
        {"+1", 10, std::nullopt},
        {"-1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
        {"1 ", 10, std::nullopt},
        {"1a", 10, std::nullopt},
        {"0x1", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadUnsigned(c.text, c.nMax), c.value) << '"' << c.text << '"';
    }
}

// The one leading-integer reader behind a control's number (at most 2147483647 either way) and
// the code of the service's "ERR" answer (any 32-bit pattern, written signed or unsigned).
TEST(ReadLeadingInteger, ReadsStrtolsPrefixWithinTheCallersRange) {
    constexpr std::int64_t kDlgMin = -2147483647, kDlgMax = 2147483647;
    constexpr std::int64_t kErrMin = -2147483648, kErrMax = 4294967295;
    constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::string text;
        std::int64_t nMin, nMax;
        std::optional<std::int64_t> value;
    } cases[] = {
        // A control's text.
        {"12345", kDlgMin, kDlgMax, 12345},
        {"-0", kDlgMin, kDlgMax, 0},
        {"007", kDlgMin, kDlgMax, 7},
        {"+5", kDlgMin, kDlgMax, 5},
        {" \t\n\v\f\r-7 ", kDlgMin, kDlgMax, -7},
        {"12a", kDlgMin, kDlgMax, 12},
        {"1 2", kDlgMin, kDlgMax, 1},
        {"1.5", kDlgMin, kDlgMax, 1},
        {"0x10", kDlgMin, kDlgMax, 0},
        {"", kDlgMin, kDlgMax, std::nullopt},
        {"abc", kDlgMin, kDlgMax, std::nullopt},
        {"-", kDlgMin, kDlgMax, std::nullopt},
        {"- 5", kDlgMin, kDlgMax, std::nullopt},
        {"--1", kDlgMin, kDlgMax, std::nullopt},
        {"+-1", kDlgMin, kDlgMax, std::nullopt},
        {"\xA0"
         "3",
         kDlgMin, kDlgMax, std::nullopt},
        {"2147483647", kDlgMin, kDlgMax, 2147483647},
        {"-2147483647", kDlgMin, kDlgMax, -2147483647},
        {"2147483648", kDlgMin, kDlgMax, std::nullopt},
        {"-2147483648", kDlgMin, kDlgMax, std::nullopt},
        {"0000000000000000000000000000000000012", kDlgMin, kDlgMax, 12},
        // The code of an "ERR" answer.
        {"2147746309B", kErrMin, kErrMax, 2147746309},
        {" \t2147746308\r\n", kErrMin, kErrMax, 2147746308},
        {"-2147220992", kErrMin, kErrMax, -2147220992},
        {"4294967295", kErrMin, kErrMax, 4294967295},
        {"4294967296", kErrMin, kErrMax, std::nullopt},
        {"-2147483648", kErrMin, kErrMax, -2147483648},
        {"-2147483649", kErrMin, kErrMax, std::nullopt},
        {"\r\n", kErrMin, kErrMax, std::nullopt},
        // Long runs of digits are out of range, never wrapped back into it: 2^64 + 5 and
        // 10 * 2^63 + 5 would wrap to 5 in 64 bits.
        {"18446744073709551621", kMin64, kMax64, std::nullopt},
        {"92233720368547758085", kMin64, kMax64, std::nullopt},
        {"99999999999999999999999999999999", kErrMin, kErrMax, std::nullopt},
        {"9223372036854775807", kMin64, kMax64, kMax64},
        {"9223372036854775808", kMin64, kMax64, std::nullopt},
        {"-9223372036854775808", kMin64, kMax64, kMin64},
        {"-9223372036854775809", kMin64, kMax64, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadLeadingInteger(c.text, c.nMin, c.nMax), c.value) << '"' << c.text << '"';
    }
    // Stops at the end of the view, not at a terminator.
    EXPECT_EQ(ReadLeadingInteger(std::string_view("12345", 2), kDlgMin, kDlgMax), 12);
}

} // namespace
