#include "server/config_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

// Larger files are not settings files; refusing them keeps a wrong path from being read whole.
constexpr std::streamoff kMaxFileSize = 64 * 1024;

struct NUMBER_RANGE {
    const char* pszOption;
    uint64_t nMin;
    uint64_t nMax;
};

// The numeric options and their ranges, as "serve" checks them on the command line.
constexpr NUMBER_RANGE kNumbers[] = {
    {"--port", 0, 65535},
    {"--threads", 1, 256},
    {"--read-timeout-ms", 1, 3600000},
};

std::string Trim(const std::string& text) {
    const char* pszBlanks = " \t\r";
    size_t nFirst = text.find_first_not_of(pszBlanks);
    if (nFirst == std::string::npos)
        return "";
    size_t nLast = text.find_last_not_of(pszBlanks);
    return text.substr(nFirst, nLast - nFirst + 1);
}

// Empty when the value suits the option, else why not.
std::string CheckValue(const std::string& strOption, const std::string& strValue) {
    for (const NUMBER_RANGE& range : kNumbers) {
        if (strOption != range.pszOption)
            continue;
        bool bDigits = !strValue.empty() && strValue.size() <= 10 &&
                       strValue.find_first_not_of("0123456789") == std::string::npos;
        uint64_t n = bDigits ? std::stoull(strValue) : 0;
        if (!bDigits || n < range.nMin || n > range.nMax)
            return "bad value '" + strValue + "' for " + strOption.substr(2) + " (a number from " +
                   std::to_string(range.nMin) + " to " + std::to_string(range.nMax) + ")";
    }
    return "";
}

} // namespace

bool ReadConfigFile(const std::string& strPath, const std::vector<std::string>& known,
                    std::map<std::string, std::string>& settings, std::string& strError) {
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        strError = strPath + ": cannot read: " + std::strerror(errno);
        return false;
    }
    file.seekg(0, std::ios::end);
    if (file.tellg() > kMaxFileSize) {
        strError = strPath + ": too large for a settings file";
        return false;
    }
    file.seekg(0);
    std::map<std::string, std::string> found;
    std::map<std::string, int> lineOf;
    std::string strLine;
    for (int nLine = 1; std::getline(file, strLine); ++nLine) {
        auto fail = [&](const std::string& strWhy) {
            strError = strPath + ":" + std::to_string(nLine) + ": " + strWhy;
            return false;
        };
        std::string strText = Trim(strLine);
        if (strText.empty() || strText[0] == '#')
            continue;
        if (strText.find('\0') != std::string::npos)
            return fail("contains a NUL byte");
        size_t nEquals = strText.find('=');
        if (nEquals == std::string::npos)
            return fail("expected 'name = value'");
        std::string strName = Trim(strText.substr(0, nEquals));
        std::string strValue = Trim(strText.substr(nEquals + 1));
        std::string strOption = "--" + strName;
        bool bKnown = false;
        for (const std::string& k : known)
            bKnown = bKnown || k == strOption;
        if (strName.empty() || strName[0] == '-' || !bKnown)
            return fail("unknown setting '" + strName + "'");
        if (auto it = lineOf.find(strOption); it != lineOf.end())
            return fail(strName + " is already set on line " + std::to_string(it->second));
        if (strValue.empty())
            return fail(strName + " needs a value");
        if (std::string strWhy = CheckValue(strOption, strValue); !strWhy.empty())
            return fail(strWhy);
        found[strOption] = strValue;
        lineOf[strOption] = nLine;
    }
    if (file.bad()) {
        strError = strPath + ": read error";
        return false;
    }
    settings = std::move(found);
    return true;
}

bool MergeConfigFile(const std::string& strPath, const std::vector<std::string>& known,
                     std::map<std::string, std::string>& options, std::string& strError) {
    std::map<std::string, std::string> settings;
    if (!ReadConfigFile(strPath, known, settings, strError))
        return false;
    // insert leaves the options that the command line gave as they are.
    options.insert(settings.begin(), settings.end());
    return true;
}
