/*
 * Recalculates a workbook, then prints the evaluator's circular references and missing functions
 * as warnings on standard error, without making the command fail.
 */
#include "cli/CliRecalc.h"

#include <cstdio>

#include "util/UQurEncodings.h"

namespace rowvault::cli {

void RecalcAndWarn(TXLSFile& File, const std::string& FileName) {
  File.Recalc();
  const TXlsEvaluator* e = File.Evaluator();
  if (e == nullptr) return;
  for (const std::u16string& c : e->CycleWarnings())
    std::fprintf(stderr, "rowvault: %s: warning: circular reference: %s\n", FileName.c_str(), Utf16ToUtf8(c).c_str());
  // One line per function, however many cells call it.
  const auto& names = e->MissingFunctions();
  const auto& cells = e->MissingFunctionCells();
  for (size_t i = 0; i < names.size(); ++i) {
    // Both lists run in parallel by index; a name without a count is reported with 0 cells.
    const long long n = i < cells.size() ? static_cast<long long>(cells[i]) : 0;
    std::fprintf(stderr, "rowvault: %s: warning: function not built, its cells are #NAME?: %s (%lld cell%s)\n",
                 FileName.c_str(), Utf16ToUtf8(names[i]).c_str(), n, n == 1 ? "" : "s");
  }
}

}  // namespace rowvault::cli
