#pragma once
// The monthly ZIP-level CSV: one row of rates per ZIP code, without dates.

#include "server/rates/import_inputs.h"

#include <vector>

// Each input in turn; the rows get the period of the options. A ZIP code given twice keeps its
// first row.
bool ReadZipCSV(const std::vector<IMPORT_INPUT>& inputs, CImportSink& sink);
