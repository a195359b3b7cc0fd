#pragma once
// Reads one line of secret text from standard input: with no echo and a prompt on standard error
// when it is a terminal, as it stands from a pipe or a file. False when nothing could be read.

#include <string>

namespace zentab {

bool ReadSecretLine(const char* pszPrompt, std::string* pLine);

} // namespace zentab
