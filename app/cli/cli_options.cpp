#include "app/cli/cli_options.h"

#include <cstddef>

namespace zentab {

CCliArgs::CCliArgs(const std::vector<std::string>& args, const std::vector<CLI_OPTION>& options,
                   bool bOperands, const REFUSAL& fnRefuse) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const CLI_OPTION* pFound = nullptr;
        std::optional<std::string> value;
        for (const CLI_OPTION& o : options) {
            const std::string name = o.pszName;
            if (arg == name) {
                pFound = &o;
                if (o.bTakesValue) {
                    if (i + 1 >= args.size()) {
                        throw UsageError{name + " needs a value"};
                    }
                    value = args[++i];
                }
                break;
            }
            if (o.bTakesValue && arg.rfind(name + "=", 0) == 0) {
                pFound = &o;
                value = arg.substr(name.size() + 1);
                break;
            }
        }
        if (pFound == nullptr) {
            if (!bOperands || (arg.size() > 1 && arg[0] == '-')) {
                throw UsageError{fnRefuse(arg)};
            }
            m_operands.push_back(arg);
        } else if (!pFound->bTakesValue) {
            m_flags.insert(pFound->pszName);
        } else if (!m_values.emplace(pFound->pszName, *value).second) {
            throw UsageError{std::string(pFound->pszName) + " given twice"};
        }
    }
}

std::optional<std::string> CCliArgs::Value(const char* pszOption) const {
    const auto it = m_values.find(pszOption);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace zentab
