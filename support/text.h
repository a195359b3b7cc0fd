#pragma once
// Conversions between 8-bit text in the thread's ANSI code page (Windows-1252 on POSIX, where
// there is no such code page) and UTF-16. A character with no 8-bit equivalent becomes the code
// page's default character ("?").

#include "support/platform.h"

#include <string>
#include <string_view>

using WideString = std::basic_string<OLECHAR>;
using WideStringView = std::basic_string_view<OLECHAR>;

WideString AnsiToWide(std::string_view text);
std::string WideToAnsi(WideStringView text);
