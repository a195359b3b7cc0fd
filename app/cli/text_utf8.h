#pragma once
// The terminal speaks UTF-8; the calculator's controls hold Windows-1252. These convert between the
// two through UTF-16. Bytes that are not UTF-8 read as U+FFFD, which has no 8-bit form and becomes
// "?".

#include <string>

std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);
