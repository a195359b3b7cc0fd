#include "support/setting_table.h"

#include <algorithm>
#include <vector>

namespace {

DWORD WithinRange(const SETTING_INFO& s, DWORD dwValue) {
    if (dwValue >= s.dwMin && dwValue <= s.dwMax) {
        return dwValue;
    }
    // A zero port or time-out would make every try fail; a time-out from 2^31 ms on would wait
    // for ever.
    if (s.outOfRange == SETTING_OUT_OF_RANGE::CLAMP && dwValue != 0) {
        return std::clamp(dwValue, s.dwMin, s.dwMax);
    }
    return s.dwDefault;
}

} // namespace

DWORD ReadSetting(const SETTING_INFO& s, const char* pszSubKey) {
    return WithinRange(s, GetSettingDWORD(s.pszSection, pszSubKey, s.pszName, s.dwDefault));
}

void ReadSettings(const SETTING_INFO* const* apSettings, DWORD* adwValues, std::size_t nCount) {
    if (nCount == 0) {
        return;
    }
    std::vector<SETTING_DWORD> values;
    for (std::size_t i = 0; i < nCount; ++i) {
        values.push_back({apSettings[i]->pszName, apSettings[i]->dwDefault, 0});
    }
    GetSettingDWORDs(apSettings[0]->pszSection, "", values.data(), nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        adwValues[i] = WithinRange(*apSettings[i], values[i].dwValue);
    }
}

std::string ReadSettingText(const SETTING_INFO& s) {
    return GetSettingString(s.pszSection, "", s.pszName, s.pszDefault);
}

bool SettingAccepts(const SETTING_INFO& s, DWORD dwValue) {
    return (dwValue >= s.dwMin && dwValue <= s.dwMax) ||
           (dwValue == 0 && s.outOfRange == SETTING_OUT_OF_RANGE::CLAMP);
}
