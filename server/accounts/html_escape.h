#pragma once
// The escaping of every outside text the account pages put into HTML.

#include <string>
#include <string_view>

namespace zentab {

// Escapes the five characters that matter in HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

} // namespace zentab
