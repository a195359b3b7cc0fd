#pragma once
// Washington's ZIP+4 "short" file and its rates file.

#include "server/rates/import_inputs.h"

#include <vector>

namespace zentab {

// The rates file first, whatever the order given, for the location codes it names; then the
// ZIP+4 file's ranges become candidates of their ZIP codes.
bool ReadWA(const std::vector<IMPORT_INPUT>& inputs, CImportSink& sink);

} // namespace zentab
