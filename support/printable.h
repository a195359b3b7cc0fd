#pragma once
// Text from a file or a peer as a terminal or a log may show it: control characters (C0, DEL
// and the C1 controls, which a terminal takes as commands: an ESC sequence can clear the screen
// or set the window title; a NUL cuts a log line short) become \xHH or \u00HH, and a backslash
// becomes \\ so that the escapes stay unambiguous. The same form as zentabctl's text output.

#include <string>
#include <string_view>

std::string PrintableText(std::string_view text);
// PrintableText in double quotes, for a message that quotes what a file holds.
std::string QuotedPrintable(std::string_view text);
