#include "tests/common/temp_dir.h"

#include <cstdlib>
#include <stdlib.h>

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

} // namespace zentab::test
