// rowvault names: the defined names of a workbook, one tab-separated line each.
#include <new>
#include <string>
#include <vector>

#include "cli/CliCells.h"
#include "cli/CliCommon.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault::cli {
namespace {

// Names are numbered from 1, so the loop includes count itself. Each line is built whole before it
// is written, and a formula that fails costs only its own field: the name and scope are still
// listed and the loop goes on.
int RunNames(const std::vector<std::string>& Args) {
  auto wb = OpenWorkbookFile(Args[0], true);
  TXLSFile& file = *wb->File;
  const int32_t count = file.GetExcelNameCount();
  for (int32_t i = 1; i <= count; ++i) {
    std::string line = EscapeField(ShownRangeName(file.GetRangeName(i))) + "\t" + std::to_string(file.GetRangeLocalSheet(i)) + "\t";
    try {
      line += EscapeField(file.GetRangeFormula(i));
    } catch (const std::bad_alloc&) {
      // Lack of memory says nothing about the formula, so it ends the command. This handler has to
      // come first, because bad_alloc is itself a std::exception.
      throw;
    } catch (const std::exception& e) {
      // A throw above happens before anything is appended, so line still ends with the tab after
      // the scope and the marker lands in the third field.
      line += "#UNREADABLE\t" + EscapeField(Utf8ToUtf16(e.what()));
    }
    line += '\n';
    WriteStdout(line);
  }
  FlushStdout();
  return 0;
}

const TRegisterCommand namesCommand{TCommand{
    "names", "FILE", "list the defined names of a workbook",
    "Lists the defined names of the workbook FILE in the order of the file, one\n"
    "line per name, fields separated by tabs:\n"
    "\n"
    "  name, scope, formula\n"
    "\n"
    "A built-in name is shown by its usual name (Print_Area, Print_Titles,\n"
    "_FilterDatabase, ...). The scope is 0 for a name of the whole workbook, else\n"
    "the number of the sheet it belongs to (from 1). The formula is the name's\n"
    "text starting with \"=\", escaped like the texts of `rowvault cells`. A\n"
    "formula whose tokens cannot be read is listed as #UNREADABLE, with the\n"
    "reason in a fourth field.\n"
    "\n"
    "Example: rowvault names book.xls\n",
    1, 1, RunNames}};

}  // namespace
}  // namespace rowvault::cli
