// Commands on whole workbooks: make a new one, open one and save it again.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "cli/CliCommon.h"
#include "cli/CliInput.h"
#include "cli/CliPassword.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault::cli {
namespace {

// Saves through the file object: written beside OUT and moved over it only when
// complete, so a failure leaves no partial OUT and keeps an existing one.
void SaveWorkbook(TXLSFile& File, const std::string& Out) {
  if (Out == "-") {
    // SaveAsXls wants a path, not a stream, so SaveToStdout supplies the path and this lambda
    // saves to it.
    SaveToStdout([&](const std::u16string& Path) { File.SaveAsXls(Path, nullptr); });
    return;
  }
  CheckOutputFolder(Out);
  File.SaveAsXls(FileNameArg(Out), nullptr);
}

// The registered bounds of 1 to 3 words leave room for "--sheets N OUT". Taking the option out of
// a copy of the words leaves what must be the single OUT.
int RunNew(const std::vector<std::string>& Args) {
  std::vector<std::string> rest = Args;
  std::optional<std::string> count = TakeOption(rest, "sheets");
  const int32_t sheets = count ? WholeNumberArg(*count, 1, rowvault::MaxSheets,
                                                "--sheets takes a whole number from 1 to " +
                                                    std::to_string(rowvault::MaxSheets))
                               : 1;
  // Two file names pass the registered bounds and are turned away here; the EUsage becomes the
  // usage line and exit status 2.
  if (rest.size() != 1) throw EUsage("expected one OUT file");
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(sheets);
  SaveWorkbook(file, rest[0]);
  return 0;
}

int RunCopy(const std::vector<std::string>& Args) {
  // Puts the adapter and the file in one heap object, so that both can be handed on together.
  // Adapter must stay the first member: File is built with its address, and members are destroyed
  // in reverse order.
  struct TBook {
    TXLSAdapter Adapter;
    TXLSFile File{&Adapter, true};
  };
  auto book = std::make_unique<TBook>();
  TXLSFile& file = book->File;
  file.Connect();
  // The password options are applied before the open and the save options after it, just ahead of
  // the save they are meant for.
  UsePasswordOptions(file);
  OpenWorkbookArg(file, Args[0]);
  UseSaveOptions(file);
  SaveWorkbook(file, Args[1]);
  // Ownership is given away only after the save has returned. The reference file points into the
  // book, so it must not be used from here on.
  LeaveToExit(std::move(book));
  return 0;
}

const TRegisterCommand newCommand{TCommand{
    "new", "[--sheets N] OUT", "write a new, empty workbook",
    "Writes a new workbook with N empty worksheets (default 1) named \"Sheet1\",\n"
    "\"Sheet2\", ... to OUT, replacing OUT if it exists. The workbook is made from\n"
    "the library's embedded empty workbook, so it carries its fonts, formats and\n"
    "document properties. If anything fails, OUT is left as it was.\n"
    "\n"
    "Example: rowvault new --sheets 3 empty.xls\n",
    1, 3, RunNew}};

const TRegisterCommand copyCommand{TCommand{
    "copy", "IN OUT", "open a workbook and save it again",
    "Opens the .xls workbook IN record by record and saves it as OUT: every\n"
    "record is written back (the index records INDEX, DBCELL and EXTSST are\n"
    "rebuilt, the shared string table is rewritten), and every other stream of\n"
    "the document is carried over byte for byte. OUT may be IN. If anything\n"
    "fails, OUT is left as it was.\n"
    "\n"
    "Example: rowvault copy book.xls copy.xls\n",
    2, 2, RunCopy}};

}  // namespace
}  // namespace rowvault::cli
