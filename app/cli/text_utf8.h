#pragma once
// The terminal speaks UTF-8; the calculator's controls hold Windows-1252. These convert between the
// two through UTF-16. Bytes that are not UTF-8 read as U+FFFD, which has no 8-bit form and becomes
// "?".

#include <string>

namespace zentab {

std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Plain text for a terminal goes through PrintableText (support/printable.h).

// JSON text (as the library writes it, UTF-8) made safe for a terminal: the library escapes the
// C0 controls itself but writes DEL and the C1 controls (U+0080 to U+009F; U+009B starts a
// terminal command as ESC [ does) as they are. They become \u007f and \u0080 to \u009f, which
// every JSON reader reads back as the same characters. Outside strings JSON has no such bytes.
std::string EscapeJsonControls(const std::string& json);

} // namespace zentab
