// Why a settings file gives defaults, told once.

#include "support/settings_posix.h"

#include "support/debug.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

namespace zentab::posix_settings {

// Says once per run and per file and fault why the settings file gives defaults, on standard
// error and in the debug log: every settings call reads the file, and one line is enough.
// Never destroyed: the writer thread may still report while the program ends.
void ReportFault(const std::string& strPath, const std::string& strWhy) {
    static auto* pMutex = new std::mutex;
    static auto* pReported = new std::set<std::string>;
    const std::string strLine = "settings file " + strPath + ": " + strWhy;
    {
        const std::lock_guard<std::mutex> lock(*pMutex);
        if (!pReported->insert(strLine).second) {
            return;
        }
    }
    std::fprintf(stderr, "%s\n", strLine.c_str());
    theDebug.Printf("%s", strLine.c_str());
}

} // namespace zentab::posix_settings
