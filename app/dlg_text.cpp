// Reading a control's text as a number. The Windows dialog manager reads the number from a
// buffer of 30 characters, so only the first 29 count, and it treats the extreme values of the
// conversion as overflow, so -2147483648 reads as 0 like 2147483648; the other front ends and
// the tests' window go through this function and read the same texts the same way.

#include "app/levadi_dlg.h"

#include "support/number_text.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr std::size_t cchMaxNumberText = 29;
constexpr std::int64_t nMaxMagnitude = 2147483647;

} // namespace

int DlgTextToInt(const std::string& text) {
    // Beyond the range either way, like no digits at all, reads as 0, so that a long run of
    // digits does not wrap into some other customer's ID.
    const std::optional<std::int64_t> nValue = ReadLeadingInteger(
        std::string_view(text).substr(0, cchMaxNumberText), -nMaxMagnitude, nMaxMagnitude);
    return static_cast<int>(nValue.value_or(0));
}
