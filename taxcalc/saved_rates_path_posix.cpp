// Linux: the saved rates live in the settings folder, $XDG_CONFIG_HOME/Brendale (~/.config when
// the variable is unset or not absolute), next to settings.reg. They belong to the settings they
// were answered under: a private settings folder (a second rate service, a test) keeps its own
// copy, and removing the folder removes both.

#include "taxcalc/saved_rates.h"

#include <cstdlib>

std::filesystem::path SavedRatesPath() {
    const char* pszXdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path folder;
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        folder = pszXdg;
    } else {
        const char* pszHome = std::getenv("HOME");
        if (pszHome == nullptr || pszHome[0] != '/') {
            return {};
        }
        folder = std::filesystem::path(pszHome) / ".config";
    }
    return folder / "Brendale" / "saved-rates.txt";
}
