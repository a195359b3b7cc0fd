#include "support/settings.h"

#include "support/settings_key.h"

#include <cstring>

CSettings theSettings;

DWORD GetSettingDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                      DWORD dwDefault) {
    const SettingsKey key = OpenSettingsKey(pszSection, pszSubKey);
    if (!key) {
        return dwDefault;
    }
    // Read as the registry reads into a four-byte place: any type whose data fit is a number,
    // little-endian, with the bytes a short value lacks read as zero; longer data fail.
    DWORD dwType = dwSettingTypeNone;
    std::string data;
    if (!QuerySettingValue(key, pszValueName, sizeof(DWORD), &dwType, &data)) {
        return dwDefault;
    }
    return DwordFromBytes(data);
}

bool SetSettingDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                     DWORD dwValue) {
    const SettingsKey key = OpenSettingsKey(pszSection, pszSubKey);
    if (!key) {
        return false;
    }
    return SetSettingValue(key, pszValueName, dwSettingTypeDWORD, DwordToBytes(dwValue));
}

void GetSettingDWORDs(const char* pszSection, const char* pszSubKey, SETTING_DWORD* aValues,
                      std::size_t nValues) {
    const SettingsKey key = OpenSettingsKey(pszSection, pszSubKey);
    for (std::size_t i = 0; i < nValues; ++i) {
        DWORD dwType = dwSettingTypeNone;
        std::string data;
        aValues[i].dwValue =
            key && QuerySettingValue(key, aValues[i].pszValueName, sizeof(DWORD), &dwType, &data)
                ? DwordFromBytes(data)
                : aValues[i].dwDefault;
    }
}

// Host names are short; a longer value is not a host name and reads as the default.
constexpr std::size_t cbMaxString = 4096;

std::string GetSettingString(const char* pszSection, const char* pszSubKey,
                             const char* pszValueName, const char* pszDefault) {
    const SettingsKey key = OpenSettingsKey(pszSection, pszSubKey);
    DWORD dwType = dwSettingTypeNone;
    std::string data;
    if (!key || !QuerySettingValue(key, pszValueName, cbMaxString, &dwType, &data) ||
        dwType != dwSettingTypeString) {
        return pszDefault;
    }
    // The stored text ends with its NUL (the registry does not insist on it); the text is what
    // comes before the first NUL.
    const std::size_t cch = data.find('\0');
    if (cch != std::string::npos) {
        data.resize(cch);
    }
    return data;
}

bool SetSettingString(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                      const char* pszValue) {
    const SettingsKey key = OpenSettingsKey(pszSection, pszSubKey);
    if (!key) {
        return false;
    }
    std::string data(pszValue, std::strlen(pszValue) + 1);
    return SetSettingValue(key, pszValueName, dwSettingTypeString, data);
}

bool GetSettingSecret(const char* pszSection, const char* pszValueName, std::string* pValue) {
    const SettingsKey key = OpenSettingsKey(pszSection, "");
    DWORD dwType = dwSettingTypeNone;
    std::string data;
    if (!key || !QuerySettingValue(key, pszValueName, cbMaxString, &dwType, &data) ||
        !UnprotectSecret(dwType, data, pValue)) {
        return false;
    }
    // A value stored in the open (a string imported from a .reg file on Windows) is sealed the
    // first time it is read, so that it does not stay readable to whoever can read the store.
    DWORD dwSealedType = dwSettingTypeNone;
    std::string sealed;
    if (ProtectSecret(*pValue, &dwSealedType, &sealed) && dwSealedType != dwType) {
        SetSettingValue(key, pszValueName, dwSealedType, sealed);
    }
    return true;
}

bool SetSettingSecret(const char* pszSection, const char* pszValueName, const std::string& value) {
    DWORD dwType = dwSettingTypeNone;
    std::string data;
    if (!ProtectSecret(value, &dwType, &data)) {
        return false;
    }
    const SettingsKey key = OpenSettingsKey(pszSection, "");
    return key && SetSettingValue(key, pszValueName, dwType, data);
}

DWORD CSettings::GetDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                          DWORD dwDefault) const {
    return GetSettingDWORD(pszSection, pszSubKey, pszValueName, dwDefault);
}

bool CSettings::SetDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                         DWORD dwValue) const {
    return SetSettingDWORD(pszSection, pszSubKey, pszValueName, dwValue);
}
