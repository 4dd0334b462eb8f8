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
  for (const std::u16string& f : e->MissingFunctions())
    std::fprintf(stderr, "rowvault: %s: warning: function not built, its cells are #NAME?: %s\n", FileName.c_str(),
                 Utf16ToUtf8(f).c_str());
}

}  // namespace rowvault::cli
