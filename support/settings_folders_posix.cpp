// Where the settings files live: $XDG_CONFIG_HOME/Brendale, made on first use.

#include "support/settings_posix.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace zentab::posix_settings {

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (a relative value is not
// valid there and would put the settings wherever the program happens to run).
std::string ConfigHome() {
    const char* pszXdg = std::getenv("XDG_CONFIG_HOME");
    if (pszXdg != nullptr && pszXdg[0] == '/') {
        return pszXdg;
    }
    const char* pszHome = std::getenv("HOME");
    std::string strHome = pszHome != nullptr ? pszHome : "";
    if (strHome.empty()) {
        std::vector<char> buffer(16384);
        passwd pw{};
        passwd* pResult = nullptr;
        if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &pResult) == 0 &&
            pResult != nullptr && pResult->pw_dir != nullptr) {
            strHome = pResult->pw_dir;
        }
    }
    if (strHome.empty()) {
        return "";
    }
    return strHome + "/.config";
}

// mkdir -p; the folders it makes are the user's alone. Every settings call passes here, so a
// folder that is already there costs one look.
bool MakeFolders(const std::string& strPath) {
    struct stat stFolder {};
    if (::stat(strPath.c_str(), &stFolder) == 0 && S_ISDIR(stFolder.st_mode)) {
        return true;
    }
    for (std::size_t pos = 1; pos <= strPath.size(); ++pos) {
        if (pos < strPath.size() && strPath[pos] != '/') {
            continue;
        }
        const std::string strPart = strPath.substr(0, pos);
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace zentab::posix_settings
