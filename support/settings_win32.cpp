// The settings store's keys in the registry: HKEY_CURRENT_USER\software\Brendale\<section>
// [\<sub-key>]. Every key is opened with read and write rights, created non-volatile when
// missing, and closed by its holder, so no key stays open between two calls of the store.

#include "support/settings_key.h"

#include "support/settings.h"

#include <vector>

// The value types are the registry's own numbers: the settings file of the other platforms keeps
// the same numbers, so that a file and a registry export read alike.
static_assert(dwSettingTypeNone == REG_NONE && dwSettingTypeString == REG_SZ &&
              dwSettingTypeBinary == REG_BINARY && dwSettingTypeDWORD == REG_DWORD);

namespace {

constexpr REGSAM samSettings = KEY_READ | KEY_WRITE;
constexpr char szSoftware[] = "software";
constexpr char szBrendale[] = "Brendale";

// Owns one open registry key and closes it on every path.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    HKEY* Put() {
        Close();
        return &m_hKey;
    }
    HKEY Get() const { return m_hKey; }
    HKEY Release() {
        HKEY hKey = m_hKey;
        m_hKey = nullptr;
        return hKey;
    }
    void Close() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
            m_hKey = nullptr;
        }
    }

private:
    HKEY m_hKey = nullptr;
};

// Creates or opens the sub-key; an empty name opens the parent key once more. Null on failure.
HKEY CreateKey(HKEY hParent, const char* pszName) {
    HKEY hKey = nullptr;
    DWORD dwDisposition = 0; // created or opened: the store does not care
    const LONG lResult =
        RegCreateKeyExA(hParent, pszName != nullptr ? pszName : "", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, samSettings, nullptr, &hKey, &dwDisposition);
    return lResult == ERROR_SUCCESS ? hKey : nullptr;
}

} // namespace

struct SettingsKey::Impl {
    explicit Impl(HKEY hOpen) : hKey(hOpen) {}
    ~Impl() { RegCloseKey(hKey); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    HKEY hKey;
};

SettingsKey::SettingsKey() = default;
SettingsKey::SettingsKey(std::unique_ptr<Impl> pImpl) : m_pImpl(std::move(pImpl)) {}
SettingsKey::~SettingsKey() = default;
SettingsKey::SettingsKey(SettingsKey&&) noexcept = default;
SettingsKey& SettingsKey::operator=(SettingsKey&&) noexcept = default;

namespace {

SettingsKey Wrap(HKEY hKey) {
    if (hKey == nullptr)
        return SettingsKey();
    return SettingsKey(std::make_unique<SettingsKey::Impl>(hKey));
}

} // namespace

SettingsKey OpenSettingsSection(const char* pszSection) {
    // "software" always exists and is only opened, never created.
    RegKey software;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, szSoftware, 0, samSettings, software.Put()) !=
        ERROR_SUCCESS)
        return SettingsKey();
    RegKey brendale;
    *brendale.Put() = CreateKey(software.Get(), szBrendale);
    if (brendale.Get() == nullptr)
        return SettingsKey();
    return Wrap(CreateKey(brendale.Get(), pszSection));
}

SettingsKey OpenSettingsKey(const char* pszSection, const char* pszSubKey) {
    SettingsKey section = OpenSettingsSection(pszSection);
    if (!section)
        return SettingsKey();
    return Wrap(CreateKey(section.impl()->hKey, pszSubKey));
}

bool QuerySettingValue(const SettingsKey& key, const char* pszValueName, std::size_t cbMax,
                       DWORD* pdwType, std::string* pData) {
    if (!key || cbMax > MAXDWORD)
        return false;
    // The data go into a place of cbMax bytes; longer data fail (ERROR_MORE_DATA).
    std::vector<BYTE> buffer(cbMax > 0 ? cbMax : 1);
    DWORD dwType = dwSettingTypeNone;
    DWORD cbData = static_cast<DWORD>(cbMax);
    const LONG lResult =
        RegQueryValueExA(key.impl()->hKey, pszValueName, nullptr, &dwType, buffer.data(), &cbData);
    if (lResult != ERROR_SUCCESS || cbData > cbMax)
        return false;
    *pdwType = dwType;
    pData->assign(reinterpret_cast<const char*>(buffer.data()), cbData);
    return true;
}

bool SetSettingValue(const SettingsKey& key, const char* pszValueName, DWORD dwType,
                     const std::string& data) {
    if (!key || data.size() > MAXDWORD)
        return false;
    return RegSetValueExA(key.impl()->hKey, pszValueName, 0, dwType,
                          reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

// Registry writes are made in place; nothing waits behind them.
void FlushSettings() {}
