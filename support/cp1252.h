#pragma once
// Windows-1252, the 8-bit code page in which the calculator and the rate service exchange names,
// converted to and from Unicode by a table of our own (the same on every platform). The five bytes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// number, as the Windows conversion does, so every byte survives a round trip.

#include <string>
#include <string_view>

// The Unicode character of a byte.
char16_t Cp1252ToUnicode(unsigned char byte);
// The byte of a Unicode character, or -1 when the code page has none.
int UnicodeToCp1252(char32_t cp);

std::string Cp1252ToUtf8(std::string_view text);
// Characters that Windows-1252 cannot hold, and invalid UTF-8, become "?".
std::string Utf8ToCp1252(std::string_view text);
