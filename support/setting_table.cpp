#include "support/setting_table.h"

#include <algorithm>

DWORD ReadSetting(const SETTING_INFO& s, const char* pszSubKey) {
    const DWORD dwValue = GetSettingDWORD(s.pszSection, pszSubKey, s.pszName, s.dwDefault);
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

std::string ReadSettingText(const SETTING_INFO& s) {
    return GetSettingString(s.pszSection, "", s.pszName, s.pszDefault);
}

bool SettingAccepts(const SETTING_INFO& s, DWORD dwValue) {
    return (dwValue >= s.dwMin && dwValue <= s.dwMax) ||
           (dwValue == 0 && s.outOfRange == SETTING_OUT_OF_RANGE::CLAMP);
}
