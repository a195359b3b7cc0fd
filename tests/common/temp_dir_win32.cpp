#include "tests/common/temp_dir.h"

#include "support/platform.h"

#include <cstdlib>
#include <stdlib.h>
#include <string>

namespace zentab::test {

std::optional<std::string> GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// _putenv_s updates both the C runtime's copy of the environment (getenv) and the process's
// (GetEnvironmentVariable, child processes). An empty value removes the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

namespace {

constexpr char szBrendale[] = "software\\Brendale";

// On Windows the settings live in the registry, not below XDG_CONFIG_HOME, so every test also
// starts without settings: before each test the store's key HKCU\software\Brendale is copied
// aside to HKCU\Software\ZentabTests\saved-<pid> and removed; after the test whatever the test
// left is removed and the copy put back. The real key is used, not a per-process stand-in, so
// that helper processes a test starts see the same settings. Test programs that touch the
// settings therefore must not run at the same time (test-windows.sh runs them one by one).
class RegistryIsolation : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        m_bSaved = false;
        HKEY hBrendale = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, szBrendale, 0, KEY_READ, &hBrendale) !=
            ERROR_SUCCESS) {
            return; // nothing to keep
        }
        m_strSaved = "Software\\ZentabTests\\saved-" + std::to_string(GetCurrentProcessId());
        RegDeleteTreeA(HKEY_CURRENT_USER, m_strSaved.c_str());
        HKEY hSaved = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_strSaved.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hSaved,
                            nullptr) == ERROR_SUCCESS) {
            m_bSaved = RegCopyTreeA(hBrendale, nullptr, hSaved) == ERROR_SUCCESS;
            RegCloseKey(hSaved);
        }
        RegCloseKey(hBrendale);
        if (!m_bSaved) {
            ADD_FAILURE() << "cannot copy HKCU\\" << szBrendale << " aside; it is left as it is";
            return;
        }
        RegDeleteTreeA(HKEY_CURRENT_USER, szBrendale);
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        RegDeleteTreeA(HKEY_CURRENT_USER, szBrendale);
        if (!m_bSaved) {
            return;
        }
        HKEY hBrendale = nullptr;
        HKEY hSaved = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, szBrendale, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &hBrendale, nullptr) == ERROR_SUCCESS &&
            RegOpenKeyExA(HKEY_CURRENT_USER, m_strSaved.c_str(), 0, KEY_READ, &hSaved) ==
                ERROR_SUCCESS &&
            RegCopyTreeA(hSaved, nullptr, hBrendale) == ERROR_SUCCESS) {
            RegCloseKey(hSaved);
            RegCloseKey(hBrendale);
            RegDeleteTreeA(HKEY_CURRENT_USER, m_strSaved.c_str());
        } else {
            if (hSaved != nullptr) {
                RegCloseKey(hSaved);
            }
            if (hBrendale != nullptr) {
                RegCloseKey(hBrendale);
            }
            ADD_FAILURE() << "the settings copied aside stay in HKCU\\" << m_strSaved;
        }
        m_bSaved = false;
    }

private:
    std::string m_strSaved;
    bool m_bSaved = false;
};

[[maybe_unused]] const bool bRegistryIsolation = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RegistryIsolation);
    return true;
}();

} // namespace

} // namespace zentab::test
