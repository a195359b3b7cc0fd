#pragma once
// The order in which the importers read their inputs, and the check that every line of them
// was short enough to read.

#include "server/rates/import_sink.h"

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace zentab {

struct IMPORT_INPUT {
    std::string strName; // for messages: the file as the operator named it
    std::istream* pIn = nullptr;
};

// Reads a file's records from its first non-blank line (given in line) on.
using IMPORT_FILE_READER = std::function<bool(CLineReader& reader, std::string& line)>;

// Formats of one kind of file: reads each input in turn.
bool ReadEachInput(const std::vector<IMPORT_INPUT>& inputs, const IMPORT_FILE_READER& read,
                   CImportSink& sink);
// Formats of two kinds of file: reads every input whose first record is not of the second kind
// with readFirst, then the others with readSecond, so that the second kind can rely on the
// first whatever the order the operator gave. Both kinds must be there (else fails with
// pszNeed).
bool ReadPairedInputs(const std::vector<IMPORT_INPUT>& inputs,
                      const std::function<bool(const std::vector<std::string>&)>& isSecond,
                      const IMPORT_FILE_READER& readFirst, const IMPORT_FILE_READER& readSecond,
                      const char* pszNeed, CImportSink& sink);

} // namespace zentab
