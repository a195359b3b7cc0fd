#pragma once
// Numbers read from text: the lenient prefix readers behind amounts, rates, control texts and the
// service's error codes, and the strict reader of whole unsigned texts (command-line options,
// settings a user types, ports).

#include <cstdint>
#include <optional>
#include <string_view>

// What may stand before the digits of a lenient number.
enum class NUMBER_LEAD {
    SPACE_AND_SIGN, // white space, then "+" or "-", as the C library's atof takes them
    MINUS_ONLY,     // a "-" as the very first character and nothing else
};

// Reads the longest prefix of the text that is a decimal number: the lead, digits with an
// optional point and fraction, and an optional exponent, which counts only when a digit follows
// the "e" and its sign. Reading stops at the first character that does not fit; a text without a
// digit in that prefix reads as 0. Hexadecimal, "inf" and "nan" are no numbers, and the locale
// plays no part. A number beyond the type's range reads as infinity when it is large and as zero
// when it is tiny, with its sign, and sets *pbOutOfRange.
double ReadLeadingDouble(std::string_view text, NUMBER_LEAD lead, bool* pbOutOfRange = nullptr);
float ReadLeadingFloat(std::string_view text, NUMBER_LEAD lead, bool* pbOutOfRange = nullptr);

// The whole text as an unsigned decimal number not above nMax: one or more digits and nothing
// else (no sign, no blanks). nullopt for any other text.
std::optional<std::uint32_t> ReadUnsigned(std::string_view text, std::uint32_t nMax = UINT32_MAX);

// Reads the integer at the start of the text as the C library's strtol would: white space
// (IsAsciiSpace), an optional "+" or "-", then decimal digits up to the first other character.
// nullopt when no digit follows the sign, or the value lies outside nMin..nMax (however many
// digits it has).
std::optional<std::int64_t> ReadLeadingInteger(std::string_view text, std::int64_t nMin,
                                               std::int64_t nMax);
