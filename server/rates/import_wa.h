#pragma once
// Washington's ZIP+4 "short" file and its rates file.

#include "server/rates/import_inputs.h"
#include "server/rates/zip_directory.h"

#include <vector>

namespace zentab {

// The rates file first, whatever the order given, for the location codes it names; then the
// ZIP+4 file's ranges become candidates of their ZIP codes (with the location's name for a ZIP
// code the directory lacks).
bool ReadWA(const std::vector<IMPORT_INPUT>& inputs, const CZIPDirectory& directory,
            CImportSink& sink);

} // namespace zentab
