// rowvault recalc: computes every formula of a workbook afresh and saves it
// with the results.
#include <string>
#include <vector>

#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "cli/CliRecalc.h"

namespace rowvault::cli {
namespace {

// The new results exist only in the loaded workbook until the save, so an exception while opening
// or computing ends the command before OUT is written. What RecalcAndWarn reports does not change
// the status: 0 is returned whenever no step throws.
int RunRecalc(const std::vector<std::string>& Args) {
  auto wb = OpenWorkbookFile(Args[0]);
  RecalcAndWarn(*wb->File, Args[0]);
  wb->File->SaveAsXls(FileNameArg(Args[1]), nullptr);
  return 0;
}

const TRegisterCommand recalcCommand{TCommand{
    "recalc", "IN OUT", "compute every formula and save the results",
    "Opens the workbook IN, computes every formula afresh (a result stored in\n"
    "IN is never copied through) and saves the workbook with the results as\n"
    "OUT; OUT may be IN. Formulas are unchanged. Circular references (whose\n"
    "cells get 0 unless the workbook asks for iteration) and functions that are\n"
    "not built (their cells get #NAME?) are reported on standard error; the\n"
    "exit status is still 0. Data tables keep the results stored in IN.\n",
    2, 2, RunRecalc}};

}  // namespace
}  // namespace rowvault::cli
