// Reading a control's text as a number, for front ends whose toolkit has no GetDlgItemInt.

#include "app/levadi_dlg.h"

#include <climits>
#include <cstdint>

int DlgTextToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool bNegative = false;
    if (i < text.size() && text[i] == '-') {
        bNegative = true;
        ++i;
    }
    // The magnitude is gathered in 64 bits and given up once it leaves the int range, so that a
    // long run of digits reads as 0 instead of wrapping into some other customer's ID.
    const std::int64_t nLimit = bNegative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t nValue = 0;
    bool bDigits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        bDigits = true;
        nValue = nValue * 10 + (text[i] - '0');
        if (nValue > nLimit) {
            return 0;
        }
    }
    if (!bDigits) {
        return 0;
    }
    return static_cast<int>(bNegative ? -nValue : nValue);
}
