// Recalculation for the commands: computes a workbook's formulas and reports
// cycles and functions that are not built on standard error, naming the file.
#pragma once

#include <string>

#include "adapter/XLSAdapter.h"

namespace rowvault::cli {

void RecalcAndWarn(TXLSFile& File, const std::string& FileName);

}  // namespace rowvault::cli
