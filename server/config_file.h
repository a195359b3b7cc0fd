#pragma once
// quenmarkd's settings file: "name = value" lines whose names are the long options of "serve"
// without their dashes ("rates = /usr/share/quenmarkd/rates.csv"; serve_options.h lists them).
// Blank lines and lines that start with '#' are ignored. A value runs to the end of its line,
// blanks around it removed.

#include <cstddef>
#include <map>
#include <string>

namespace zentab {

// A settings file is small; a larger one is the wrong file, and is refused unread.
constexpr size_t kMaxConfigFileBytes = 64 * 1024;

// Reads strPath and returns its settings keyed by option ("--rates" -> value). Fails with
// "FILE:LINE: reason" for an unknown or repeated name, a line that is not "name = value", an
// empty value or a value the option does not take, and with a message naming the file when it
// cannot be read, is larger than kMaxConfigFileBytes or is no regular file (a FIFO, a device).
bool ReadConfigFile(const std::string& strPath, std::map<std::string, std::string>& settings,
                    std::string& strError);

// Adds to options every setting of the file that options lacks: the command line wins.
bool MergeConfigFile(const std::string& strPath, std::map<std::string, std::string>& options,
                     std::string& strError);

} // namespace zentab
