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

constexpr char szTestRoots[] = "Software\\ZentabTests";

// On Windows the settings live in the registry, not below XDG_CONFIG_HOME, so a test of its own
// also needs a registry of its own: for the length of every test HKEY_CURRENT_USER is mapped,
// for this process only, to a fresh key HKCU\Software\ZentabTests\<pid>-<n> that holds an empty
// "software" key (the store opens "software" and never creates it). The key is removed after the
// test (non-volatile, since the store's own keys below it are),  so tests neither see each other's
// values nor touch the user's own.
class RegistryIsolation : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        m_strRoot = std::string(szTestRoots) + "\\" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(++m_nTest);
        HKEY hRoot = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_strRoot.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hRoot,
                            nullptr) != ERROR_SUCCESS) {
            ADD_FAILURE() << "cannot create the test's registry root " << m_strRoot;
            return;
        }
        HKEY hSoftware = nullptr;
        if (RegCreateKeyExA(hRoot, "software", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &hSoftware, nullptr) == ERROR_SUCCESS)
            RegCloseKey(hSoftware);
        if (RegOverridePredefKey(HKEY_CURRENT_USER, hRoot) != ERROR_SUCCESS)
            ADD_FAILURE() << "cannot map HKEY_CURRENT_USER to " << m_strRoot;
        RegCloseKey(hRoot);
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeA(HKEY_CURRENT_USER, m_strRoot.c_str());
    }

private:
    std::string m_strRoot;
    int m_nTest = 0;
};

[[maybe_unused]] const bool bRegistryIsolation = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RegistryIsolation);
    return true;
}();

} // namespace

} // namespace zentab::test
