// The rate text and the result messages of the calculator.

#include "app/levadi_dlg.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

const char* const g_resultMessages[6] = {
    "Merchant ID not entered or not valid",
    "Unknown error condition",
    "ST not entered or not valid",
    "City not entered or not valid",
    "not a valid ZIP code",
    "Can't connect to Quenmark",
};

const char* ResultMessage(HRESULT hr) {
    // The row is the code minus 0x80040200 in 32-bit arithmetic; unsigned, so that codes below the
    // table wrap to large rows and fall back to row 1 like every other unknown code.
    const std::uint32_t nRow = static_cast<std::uint32_t>(hr) - 0x80040200u;
    return nRow < 6 ? g_resultMessages[nRow] : g_resultMessages[1];
}

namespace {

// Trailing zeros go, the decimal point stops that (zeros before it stay), then a point left at the
// end goes too; the percent sign follows. The caller's buffer has room for the sign.
void TrimAndAppendPercent(char* psz) {
    std::size_t n = std::strlen(psz);
    if (std::strchr(psz, '.') != nullptr) {
        while (n > 0 && psz[n - 1] == '0') {
            --n;
        }
        if (n > 0 && psz[n - 1] == '.') {
            --n;
        }
    }
    psz[n] = '%';
    psz[n + 1] = '\0';
}

} // namespace

const char* FormatRate(float fRate) {
    // Rates of the usual range (-999.99999 to 9999.99999) fit the formatter's 12-byte buffer with
    // their percent sign. Anything wider -- a service answering 1e30 -- gets the same rules in a
    // buffer that holds any float, rather than a cut-off number that would read as another rate.
    // One buffer per thread: zentabctl formats the answers of parallel queries on their threads.
    thread_local char szRate[12];
    thread_local char szWideRate[64];

    if (fRate == 0.0f) {
        std::strcpy(szRate, "--");
        return szRate;
    }
    const double dRate = static_cast<double>(fRate);
    // "%7.5f" plus the percent sign must fit; the formatted length tells which buffer is needed.
    const int nLen = std::snprintf(szRate, sizeof(szRate), "%7.5f", dRate);
    char* pszText = szRate;
    if (nLen < 0 || static_cast<std::size_t>(nLen) + 2 > sizeof(szRate)) {
        std::snprintf(szWideRate, sizeof(szWideRate) - 1, "%7.5f", dRate);
        pszText = szWideRate;
    }
    TrimAndAppendPercent(pszText);
    return pszText;
}
