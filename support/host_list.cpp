#include "support/host_list.h"

#include "support/ascii.h"
#include "support/number_text.h"
#include "support/setting_table.h"

#include <optional>

namespace {

bool IsHostNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '.';
}

// Letters, digits, "-" and "."; not empty, not beginning with "." or "-", no empty label.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-' ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    for (char ch : name) {
        if (!IsHostNameChar(ch)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool SplitHostPort(std::string_view entry, std::string* pAddress, std::uint16_t* pnPort) {
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) {
        *pAddress = std::string(entry);
        *pnPort = 0;
        return true;
    }
    const std::string_view digits = entry.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    const std::optional<std::uint32_t> optPort = ReadUnsigned(digits, settingRatePort.dwMax);
    if (!optPort || *optPort < settingRatePort.dwMin) {
        return false;
    }
    *pAddress = std::string(entry.substr(0, colon));
    *pnPort = static_cast<std::uint16_t>(*optPort);
    return true;
}

bool ParseRateHosts(std::string_view text, std::vector<std::string>* pHosts, std::string* pError) {
    std::vector<std::string> hosts;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = TrimAscii(text.substr(0, comma));
        const std::string strPlace = "entry " + std::to_string(hosts.size() + 1);
        if (entry.empty()) {
            *pError = strPlace + " is empty";
            return false;
        }
        if (hosts.size() == nMaxRateHosts) {
            *pError = "more than " + std::to_string(nMaxRateHosts) + " hosts";
            return false;
        }
        std::string strAddress;
        std::uint16_t nPort = 0;
        if (!SplitHostPort(entry, &strAddress, &nPort)) {
            *pError = strPlace + " '" + std::string(entry) +
                      "' has a port that is not a whole number from " +
                      std::to_string(settingRatePort.dwMin) + " to " +
                      std::to_string(settingRatePort.dwMax);
            return false;
        }
        if (!IsHostName(strAddress)) {
            *pError = strPlace + " '" + std::string(entry) +
                      "' is not a host name (letters, digits, '-' and '.')";
            return false;
        }
        hosts.emplace_back(entry);
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    *pHosts = std::move(hosts);
    return true;
}
