#pragma once
// quenmarkd's settings file: "name = value" lines whose names are the long options of the command
// without their dashes ("rates = /usr/share/quenmarkd/rates.csv"). Blank lines and lines that
// start with '#' are ignored. A value runs to the end of its line, blanks around it removed.

#include <map>
#include <string>
#include <vector>

// Reads strPath and returns its settings keyed by option ("--rates" -> value). Only the options in
// known are accepted. Fails with "FILE:LINE: reason" for an unknown or repeated name, a line that
// is not "name = value", an empty value or a number out of its range, and with "FILE: reason"
// when the file cannot be read.
bool ReadConfigFile(const std::string& strPath, const std::vector<std::string>& known,
                    std::map<std::string, std::string>& settings, std::string& strError);

// Adds to options every setting of the file that options lacks: the command line wins.
bool MergeConfigFile(const std::string& strPath, const std::vector<std::string>& known,
                     std::map<std::string, std::string>& options, std::string& strError);
