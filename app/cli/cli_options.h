#pragma once
// The command line of zentabctl's commands: options that are flags (--json), options that take a
// value (--amount 12.50 or --amount=12.50, each at most once) and operands. One reader for every
// command, so that each refuses the same mistakes with the same words.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zentab {

// A mistake on the command line: zentabctl prints it with a pointer to --help and exits with 2.
struct UsageError {
    std::string text;
};

struct CLI_OPTION {
    const char* pszName; // with its dashes: "--amount"
    bool bTakesValue;
};

class CCliArgs {
public:
    // Says why an argument that is no option of the table (or an operand, where a command takes
    // none) is refused.
    using REFUSAL = std::function<std::string(const std::string& arg)>;

    // Reads args against the table, in order, and throws UsageError at the first mistake: a value
    // option without its value or given twice, an argument that begins with '-' (other than "-"
    // alone) and is no option of the table, or any operand when bOperands is false.
    CCliArgs(const std::vector<std::string>& args, const std::vector<CLI_OPTION>& options,
             bool bOperands, const REFUSAL& fnRefuse);

    bool Has(const char* pszFlag) const { return m_flags.count(pszFlag) != 0; }
    std::optional<std::string> Value(const char* pszOption) const;
    const std::vector<std::string>& Operands() const { return m_operands; }

private:
    std::set<std::string> m_flags;
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_operands;
};

} // namespace zentab
