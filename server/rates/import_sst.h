#pragma once
// Streamlined Sales Tax rate files and boundary files.

#include "server/rates/import_inputs.h"
#include "server/rates/zip_directory.h"

#include <vector>

namespace zentab {

// Reads the rate files first, whatever the order given, then the boundary files; the 5-digit
// ZIP records (Z) become candidates of the ZIP codes the directory lists.
bool ReadSST(const std::vector<IMPORT_INPUT>& inputs, const CZIPDirectory& directory,
             CImportSink& sink);

} // namespace zentab
