#pragma once
// Runs a helper program to its end, as a second process of the system under test would run.

#include <filesystem>
#include <string>
#include <vector>

namespace zentab::test {

struct ChildResult {
    int nExitCode = -1; // -1 when the program could not be started or did not exit normally
    std::string strOut; // what it wrote to its standard output
};

// Starts exe with the arguments (no shell in between), in the current directory and with the
// current environment, collects its standard output and waits for it to end.
ChildResult RunChild(const std::filesystem::path& exe, const std::vector<std::string>& args);

// The folder of the running test program, where the helpers built beside it are.
std::filesystem::path ExecutableDir();

} // namespace zentab::test
