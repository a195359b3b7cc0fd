#pragma once
// The table's text from the candidates of every ZIP code, with the ZIP directory's names.

#include "server/rates/import_sink.h"
#include "server/rates/zip_directory.h"

#include <string>

namespace zentab {

// Candidates of a ZIP code the directory does not list are refused (they would have no names),
// and so are those of a state other than the one the directory gives the ZIP code.
void WriteTable(CImportSink& sink, const CZIPDirectory& directory, std::string& strTable);

} // namespace zentab
