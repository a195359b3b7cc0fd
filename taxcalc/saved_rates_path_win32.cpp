// Windows: the saved rates live under the user's profile, in
// %LOCALAPPDATA%\Brendale\Zentab\saved-rates.txt. The settings are in the registry, which is
// meant for small values, not for thousands of answers; the local (not roaming) application data
// is the user's own and stays on this machine, as a copy of this machine's answers should.

#include "taxcalc/saved_rates.h"

#include <cstdlib>

std::filesystem::path SavedRatesPath() {
    // Wide, so that a profile folder with characters outside the code page is found.
    const wchar_t* pszLocal = _wgetenv(L"LOCALAPPDATA");
    std::filesystem::path folder;
    if (pszLocal != nullptr && pszLocal[0] != L'\0') {
        folder = pszLocal;
    } else {
        const wchar_t* pszProfile = _wgetenv(L"USERPROFILE");
        if (pszProfile == nullptr || pszProfile[0] == L'\0') {
            return {};
        }
        folder = std::filesystem::path(pszProfile) / L"AppData" / L"Local";
    }
    return folder / L"Brendale" / L"Zentab" / L"saved-rates.txt";
}
