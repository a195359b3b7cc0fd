#include "server/config_file.h"

#include "server/serve_options.h"
#include "support/ascii.h"
#include "support/regular_file.h"

#include <sstream>

namespace zentab {

bool ReadConfigFile(const std::string& strPath, std::map<std::string, std::string>& settings,
                    std::string& strError) {
    std::string strContent;
    if (!ReadRegularFile(strPath, kMaxConfigFileBytes, strContent, strError))
        return false;
    std::istringstream file(strContent);
    std::map<std::string, std::string> found;
    std::map<std::string, int> lineOf;
    std::string strLine;
    for (int nLine = 1; std::getline(file, strLine); ++nLine) {
        auto fail = [&](const std::string& strWhy) {
            strError = strPath + ":" + std::to_string(nLine) + ": " + strWhy;
            return false;
        };
        std::string strText(TrimAscii(strLine));
        if (strText.empty() || strText[0] == '#')
            continue;
        if (strText.find('\0') != std::string::npos)
            return fail("contains a NUL byte");
        size_t nEquals = strText.find('=');
        if (nEquals == std::string::npos)
            return fail("expected 'name = value'");
        std::string strName(TrimAscii(std::string_view(strText).substr(0, nEquals)));
        std::string strValue(TrimAscii(std::string_view(strText).substr(nEquals + 1)));
        const SERVE_OPTION* pOption = FindServeOption(strName);
        if (pOption == nullptr || !pOption->bInFile)
            return fail("unknown setting '" + strName + "'");
        std::string strOption = "--" + strName;
        if (auto it = lineOf.find(strOption); it != lineOf.end())
            return fail(strName + " is already set on line " + std::to_string(it->second));
        if (strValue.empty())
            return fail(strName + " needs a value");
        if (std::string strWant = CheckServeValue(*pOption, strValue); !strWant.empty())
            return fail("bad value '" + strValue + "' for " + strName + " (" + strWant + ")");
        found[strOption] = strValue;
        lineOf[strOption] = nLine;
    }
    settings = std::move(found);
    return true;
}

bool MergeConfigFile(const std::string& strPath, std::map<std::string, std::string>& options,
                     std::string& strError) {
    std::map<std::string, std::string> settings;
    if (!ReadConfigFile(strPath, settings, strError))
        return false;
    // insert leaves the options that the command line gave as they are.
    options.insert(settings.begin(), settings.end());
    return true;
}

} // namespace zentab
