#pragma once
// The settings store: HKEY_CURRENT_USER\software\Brendale in the registry on Windows, one
// registry-export text file ($XDG_CONFIG_HOME/Brendale/settings.reg) on POSIX. Every call opens,
// reads or writes one value and closes again; on POSIX a read reuses the text the process already
// parsed while the file is the same version (settings_kept_posix.cpp).

#include "support/platform.h"

#include <cstddef>
#include <string>

// Names of the values the system keeps (section, sub-key, value).
inline constexpr char szSectionZentab[] = "Zentab";
inline constexpr char szSectionTTS[] = "TTS";
inline constexpr char szValueMID[] = "MID";
inline constexpr char szValueAvgeMS[] = "AvgeMS";
inline constexpr char szValueRateHost[] = "RateHost";
inline constexpr char szValueRatePort[] = "RatePort";
inline constexpr char szValueAccountHost[] = "AccountHost";
inline constexpr char szValueConnectTimeoutMS[] = "ConnectTimeoutMS";
inline constexpr char szValueReceiveTimeoutMS[] = "ReceiveTimeoutMS";
inline constexpr char szValuePwd[] = "Pwd";
inline constexpr char szValueRateTLS[] = "RateTLS";
inline constexpr char szValueRateCAFile[] = "RateCAFile";
inline constexpr char szValueOfflineDays[] = "OfflineDays";

// Their types, defaults and ranges are in support/setting_table.h.

// On POSIX the response times (section TTS) are written behind their callers by a thread of the
// store's own: reads in this process see a value at once, other processes once it is written,
// and at exit whatever is left is written. FlushSettings waits until every value this process has
// set is in its file (or its write has failed); on Windows every write is made in place and it
// returns at once.
void FlushSettings();

// Section, sub-key and value names are 8-bit text; an empty sub-key is the section key itself.
// Reading creates the section and sub-key when they are missing.
DWORD GetSettingDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                      DWORD dwDefault);
bool SetSettingDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                     DWORD dwValue);
// Several values of one key, each as GetSettingDWORD reads it, with one opening of the key (a
// query reads three of them, and each opening reads the whole settings file on POSIX).
struct SETTING_DWORD {
    const char* pszValueName;
    DWORD dwDefault;
    DWORD dwValue; // filled in
};
void GetSettingDWORDs(const char* pszSection, const char* pszSubKey, SETTING_DWORD* aValues,
                      std::size_t nValues);

// String values (REG_SZ) of our own, beside the DWORD pair: host names.
std::string GetSettingString(const char* pszSection, const char* pszSubKey,
                             const char* pszValueName, const char* pszDefault);
bool SetSettingString(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                      const char* pszValue);

// Secret values (the merchant's password): stored protected by the user's account where the
// platform offers it (DPAPI on Windows, as REG_BINARY; on POSIX the settings file is the user's
// alone). Get is false when the value is unset or cannot be opened. Neither ever logs the value.
bool GetSettingSecret(const char* pszSection, const char* pszValueName, std::string* pValue);
bool SetSettingSecret(const char* pszSection, const char* pszValueName, const std::string& value);

class CSettings {
public:
    DWORD GetDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                   DWORD dwDefault) const;
    bool SetDWORD(const char* pszSection, const char* pszSubKey, const char* pszValueName,
                  DWORD dwValue) const;
};

extern CSettings theSettings;
