#pragma once
// The monthly ZIP-level CSV: one row of rates per ZIP code, without dates.

#include "server/rates/import_inputs.h"
#include "server/rates/zip_directory.h"

#include <vector>

namespace zentab {

// Each input in turn; the rows get the period of the options. A ZIP code given twice keeps the
// row of its own state (by the ZIP directory), else its first row. Territories' rows are
// skipped and counted; a combined rate one millionth off its parts' sum is fitted.
bool ReadZipCSV(const std::vector<IMPORT_INPUT>& inputs, const CZIPDirectory& directory,
                CImportSink& sink);

} // namespace zentab
