#pragma once
// What the fixtures that start real servers (quenmarkd, PostgreSQL) share on POSIX: the argument
// vector for exec, waiting for a child with a limit, and reading a log file whole.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zentab::test {

// The argv of strProgram with args, ending in a null pointer; it points into the strings given,
// which must outlive it. Built before a fork, since the child may only call what is safe there.
std::vector<char*> MakeArgv(const std::string& strProgram, const std::vector<std::string>& args);

// Waits for a child up to limit, then kills it; returns its status (-1 when it was gone already).
int WaitWithLimit(pid_t pid, std::chrono::milliseconds limit);

// The whole file, or an empty text when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);

} // namespace zentab::test
