#pragma once
// Every setting the system keeps, one row each: where it lives, its name, type, default and range.
// The store's readers below, the transport, zentabctl and the README's settings table all come
// from (or are checked against) this table.

#include "support/settings.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class SETTING_TYPE {
    NUMBER, // a DWORD
    TEXT,   // a string
    SECRET, // the password: a string on POSIX, sealed binary data on Windows; never shown
};

// What reading makes of a stored number outside dwMin to dwMax.
enum class SETTING_OUT_OF_RANGE {
    DEFAULT, // it reads as the default
    CLAMP,   // 0 reads as the default, any other value as the nearer end of the range
};

struct SETTING_INFO {
    const char* pszSection; // szSectionZentab; szSectionTTS keeps one sub-key per rate host
    const char* pszName;
    SETTING_TYPE type;
    DWORD dwDefault;        // NUMBER
    const char* pszDefault; // TEXT; nullptr for SECRET, whose stand-in is the customer ID's text
    DWORD dwMin;            // NUMBER: the values a user may store
    DWORD dwMax;
    SETTING_OUT_OF_RANGE outOfRange;
    const char* pszDescription;
};

inline constexpr SETTING_INFO aSettingTable[] = {
    {szSectionZentab, szValueMID, SETTING_TYPE::NUMBER, 0, nullptr, 0, 0xFFFFFFFFu,
     SETTING_OUT_OF_RANGE::DEFAULT, "the merchant's customer ID"},
    {szSectionZentab, szValueRateHost, SETTING_TYPE::TEXT, 0, "localhost", 0, 0,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "host name of the rate service, or up to ten separated by commas, each with an optional "
     "`:port` (`a.example,b.example:8081`)"},
    {szSectionZentab, szValueRatePort, SETTING_TYPE::NUMBER, 80, nullptr, 1, 65535,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "its TCP port (for every host of the list without a `:port`); a stored value outside the "
     "range counts as the default"},
    {szSectionZentab, szValueAccountHost, SETTING_TYPE::TEXT, 0, "localhost", 0, 0,
     SETTING_OUT_OF_RANGE::DEFAULT, "host of the merchant's account page"},
    {szSectionZentab, szValueConnectTimeoutMS, SETTING_TYPE::NUMBER, 3000, nullptr, 1, 600000,
     SETTING_OUT_OF_RANGE::CLAMP,
     "how long a connection attempt may take (0 is the default, larger values count as 600000)"},
    {szSectionZentab, szValueReceiveTimeoutMS, SETTING_TYPE::NUMBER, 10000, nullptr, 1, 600000,
     SETTING_OUT_OF_RANGE::CLAMP,
     "how long one exchange (request, header and body) may take (0 is the default, larger values "
     "count as 600000)"},
    {szSectionZentab, szValueRateTLS, SETTING_TYPE::NUMBER, 0, nullptr, 0, 1,
     SETTING_OUT_OF_RANGE::CLAMP,
     "1: every rate query goes over TLS, the server's certificate verified against the host name "
     "as written in `RateHost`; a server that does not verify is a failed connection, never "
     "plain HTTP. 0: plain HTTP (larger values count as 1)"},
    {szSectionZentab, szValueRateCAFile, SETTING_TYPE::TEXT, 0, "", 0, 0,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "with `RateTLS`, a PEM file of the certificate authorities to trust (a private CA): on "
     "Linux instead of the system's store, in `Zentab.exe` besides the user's store; empty: the "
     "system's store"},
    {szSectionZentab, szValuePwd, SETTING_TYPE::SECRET, 0, nullptr, 0, 0,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "the merchant's password for the rate service; sealed for the user's account on Windows "
     "(DPAPI, stored as binary), never logged"},
    {szSectionZentab, szValueOfflineDays, SETTING_TYPE::NUMBER, 30, nullptr, 0, 3650,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "how many days old a saved answer may be to be shown while no rate host can be reached "
     "(0 turns saved rates off)"},
    {szSectionTTS, szValueAvgeMS, SETTING_TYPE::NUMBER, 0, nullptr, 0, 0xFFFFFFFFu,
     SETTING_OUT_OF_RANGE::DEFAULT,
     "measured average response time of a rate host, one key per host as written in `RateHost` "
     "(`TTS\\b.example:8081`)"},
};

// The row of a name; a name that is not in the table does not compile where it is constant.
constexpr const SETTING_INFO& SettingInfo(std::string_view name) {
    for (const SETTING_INFO& s : aSettingTable) {
        if (name == s.pszName) {
            return s;
        }
    }
    throw "no such setting";
}

inline constexpr const SETTING_INFO& settingMID = SettingInfo(szValueMID);
inline constexpr const SETTING_INFO& settingRateHost = SettingInfo(szValueRateHost);
inline constexpr const SETTING_INFO& settingRatePort = SettingInfo(szValueRatePort);
inline constexpr const SETTING_INFO& settingAccountHost = SettingInfo(szValueAccountHost);
inline constexpr const SETTING_INFO& settingConnectTimeoutMS = SettingInfo(szValueConnectTimeoutMS);
inline constexpr const SETTING_INFO& settingRateTLS = SettingInfo(szValueRateTLS);
inline constexpr const SETTING_INFO& settingRateCAFile = SettingInfo(szValueRateCAFile);
inline constexpr const SETTING_INFO& settingReceiveTimeoutMS = SettingInfo(szValueReceiveTimeoutMS);
inline constexpr const SETTING_INFO& settingPwd = SettingInfo(szValuePwd);
inline constexpr const SETTING_INFO& settingAvgeMS = SettingInfo(szValueAvgeMS);
inline constexpr const SETTING_INFO& settingOfflineDays = SettingInfo(szValueOfflineDays);

// A NUMBER setting as the system uses it: the stored value, or the default when none is stored,
// brought into its range as the row says. pszSubKey names the host for the TTS rows.
DWORD ReadSetting(const SETTING_INFO& s, const char* pszSubKey = "");
// Several NUMBER settings of one section (the section key, no sub-key), each as ReadSetting reads
// it, with one opening of the store: each opening reads the whole settings file on POSIX.
void ReadSettings(const SETTING_INFO* const* apSettings, DWORD* adwValues, std::size_t nCount);
// A TEXT setting, or its default when none is stored.
std::string ReadSettingText(const SETTING_INFO& s);
// Whether a user may store the number: within the range, or 0 where 0 stands for the default.
bool SettingAccepts(const SETTING_INFO& s, DWORD dwValue);
