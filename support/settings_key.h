#pragma once
// The key layer below the settings functions: on Windows the registry (settings_win32.cpp), on
// POSIX the registry-export file (settings_posix.cpp). The value logic in settings.cpp is shared
// and sees only these calls.

#include "support/platform.h"
#include "support/setting_types.h"

#include <memory>
#include <string>

// One open key of the store. On POSIX a write takes the exclusive lock on the settings file and
// holds it until the close, so other processes change nothing in between. Closed (and unlocked)
// when the holder goes away; false when the key could not be opened or created. Its members are
// defined in the platform's file, where Impl is complete.
class SettingsKey {
public:
    struct Impl;
    SettingsKey();
    explicit SettingsKey(std::unique_ptr<Impl> pImpl);
    ~SettingsKey();
    SettingsKey(SettingsKey&&) noexcept;
    SettingsKey& operator=(SettingsKey&&) noexcept;

    explicit operator bool() const { return m_pImpl != nullptr; }
    Impl* impl() const { return m_pImpl.get(); }

private:
    std::unique_ptr<Impl> m_pImpl;
};

// HKEY_CURRENT_USER\software\Brendale\<section>, created when missing.
SettingsKey OpenSettingsSection(const char* pszSection);
// The sub-key below the section, created when missing; an empty sub-key is the section itself.
SettingsKey OpenSettingsKey(const char* pszSection, const char* pszSubKey);

// Reads a value's type and raw data (at most cbMax bytes); false when the value is missing, cannot
// be read, or its data are longer than cbMax.
bool QuerySettingValue(const SettingsKey& key, const char* pszValueName, std::size_t cbMax,
                       DWORD* pdwType, std::string* pData);
// Stores a value of the given type and raw data, replacing any value of that name.
bool SetSettingValue(const SettingsKey& key, const char* pszValueName, DWORD dwType,
                     const std::string& data);

// Seals a secret value for storage under the user's account where the platform can (the type and
// data to store), and opens it again. False when it cannot be sealed or opened.
bool ProtectSecret(const std::string& strPlain, DWORD* pdwType, std::string* pStored);
bool UnprotectSecret(DWORD dwType, const std::string& stored, std::string* pPlain);
