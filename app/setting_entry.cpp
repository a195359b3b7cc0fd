#include "app/setting_entry.h"

#include "support/host_list.h"
#include "support/number_text.h"
#include "support/settings.h"

#include <cstdint>
#include <optional>
#include <string_view>

std::string SettingNotAnsiError(const SETTING_INFO& s) {
    if (s.type == SETTING_TYPE::SECRET) {
        return "the password has characters the calculator cannot send (Windows-1252)";
    }
    return std::string(s.pszName) + " has characters the calculator cannot keep (Windows-1252)";
}

bool IsUserSetting(const SETTING_INFO& s) {
    return std::string_view(s.pszSection) == szSectionZentab;
}

std::vector<const SETTING_INFO*> UserSettings() {
    std::vector<const SETTING_INFO*> settings;
    for (const SETTING_INFO& s : aSettingTable) {
        if (IsUserSetting(s)) {
            settings.push_back(&s);
        }
    }
    return settings;
}

std::string SettingValueError(const SETTING_INFO& s, const std::string& value) {
    switch (s.type) {
    case SETTING_TYPE::SECRET:
        return value.empty() ? std::string(s.pszName) + " needs a password" : std::string();
    case SETTING_TYPE::TEXT: {
        // A text whose default is empty may be stored empty (RateCAFile: the system's store);
        // the host names may not.
        if (value.empty()) {
            return s.pszDefault != nullptr && *s.pszDefault == '\0'
                       ? std::string()
                       : std::string(s.pszName) + " needs a host name";
        }
        // RateHost may list several hosts; a list the calculator would refuse is not stored.
        std::vector<std::string> hosts;
        std::string strError;
        if (&s == &settingRateHost && !ParseRateHosts(value, &hosts, &strError)) {
            return std::string(s.pszName) + " takes up to " + std::to_string(nMaxRateHosts) +
                   " host names separated by commas, each with an optional :port (" + strError +
                   ")";
        }
        return std::string();
    }
    case SETTING_TYPE::NUMBER:
        break;
    }
    const std::optional<std::uint32_t> optValue = ReadUnsigned(value);
    if (!optValue || !SettingAccepts(s, *optValue)) {
        const DWORD dwLowest = SettingAccepts(s, 0) ? 0 : s.dwMin;
        return std::string(s.pszName) + " takes a whole number from " + std::to_string(dwLowest) +
               " to " + std::to_string(s.dwMax) + ", not '" + value + "'";
    }
    return std::string();
}

bool StoreSettingValue(const SETTING_INFO& s, const std::string& value) {
    switch (s.type) {
    case SETTING_TYPE::SECRET:
        return SetSettingSecret(s.pszSection, s.pszName, value);
    case SETTING_TYPE::TEXT:
        return SetSettingString(s.pszSection, "", s.pszName, value.c_str());
    case SETTING_TYPE::NUMBER:
        break;
    }
    const std::optional<std::uint32_t> optValue = ReadUnsigned(value);
    return optValue && SetSettingDWORD(s.pszSection, "", s.pszName, *optValue);
}

std::string SettingEditText(const SETTING_INFO& s) {
    switch (s.type) {
    case SETTING_TYPE::SECRET:
        // The password never goes back into a window, where it could be read out or copied.
        return std::string();
    case SETTING_TYPE::TEXT:
        return ReadSettingText(s);
    case SETTING_TYPE::NUMBER:
        break;
    }
    return std::to_string(GetSettingDWORD(s.pszSection, "", s.pszName, s.dwDefault));
}

SETTINGS_SAVE SaveSettingEntries(const std::vector<SETTING_ENTRY>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SETTING_ENTRY& e = entries[i];
        if (e.pInfo->type == SETTING_TYPE::SECRET && e.strText.empty()) {
            continue;
        }
        if (std::string strError = SettingValueError(*e.pInfo, e.strText); !strError.empty()) {
            return {false, i, strError};
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SETTING_ENTRY& e = entries[i];
        if (e.pInfo->type == SETTING_TYPE::SECRET && e.strText.empty()) {
            continue;
        }
        if (!StoreSettingValue(*e.pInfo, e.strText)) {
            return {false, i,
                    "could not store " + std::string(e.pInfo->pszName) + " in the settings"};
        }
    }
    return {true, 0, std::string()};
}
