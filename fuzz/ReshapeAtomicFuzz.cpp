// Opens arbitrary bytes as an .xls workbook and reshapes its sheets as the
// input's last bytes say: a reshape, sheet copy or deletion that is refused
// must leave the workbook as it was, so that it saves to the very bytes it
// saved before (checked in the strict build), and what is saved must open again.
#include <vector>

#include "fuzz/FuzzWorkbook.h"

using namespace rowvault;

namespace {

std::vector<uint8_t> Saved(TXLSFile& File) {
  TMemoryStream out;
  File.SaveAsXls(u"", &out);
  return out.TakeData();
}

// One step chosen by Op on sheet S, at rows and columns taken from Arg.
void Step(TWorkbook& Book, int32_t S, uint8_t Op, uint8_t Arg) {
  const int32_t row = Arg % 2 == 0 ? Arg : 65535 - Arg, col = Arg % 64;
  switch (Op % 10) {
    case 0: Book.InsertRowsAndCols(S, row, 1 + Arg % 3, 0, 0); break;
    case 1: Book.DeleteRowsAndCols(S, row, 1 + Arg % 5, 0, 0); break;
    case 2: Book.InsertAndCopyRowsAndCols(S, row, row + Arg % 4, row + 6, 1 + Arg % 2, 0, 0, 0, 0, Arg & 1); break;
    case 3: Book.InsertRowsAndCols(S, 0, 0, col, 1 + Arg % 3); break;
    case 4: Book.DeleteRowsAndCols(S, 0, 0, col, 1 + Arg % 4); break;
    case 5: Book.InsertAndCopyRowsAndCols(S, 0, 0, 0, 0, col, col + 1, col + 4, 1, false); break;
    // Copies before their source: what they hold moves back past the block.
    case 6: Book.InsertAndCopyRowsAndCols(S, row, row + Arg % 3, row / 2, 1, 0, 0, 0, 0, false); break;
    case 7: Book.InsertAndCopyRowsAndCols(S, 0, 0, 0, 0, col + 1, col + 1 + Arg % 2, col / 3, 1, false); break;
    case 8: Book.InsertSheets(S, Arg % (Book.SheetCount() + 1), 1); break;
    default: Book.DeleteSheets(S, 1 + Arg % 2); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 4) return 0;
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  std::vector<uint8_t> before;
  try {
    file.Connect();
    TMemoryViewStream in(Data, Size - 2);
    file.LoadFromStream(in);
    Saved(file);  // the first save settles what saving settles
    before = Saved(file);
  } catch (const Exception&) {
    return 0;
  }
  TWorkbook& book = *file.GetTWorkbook();
  const uint8_t op = Data[Size - 2], arg = Data[Size - 1];
  for (int32_t s = 0; s < book.SheetCount() && s < 3; ++s) {
    [[maybe_unused]] bool refused = false;  // checked in the strict build
    try {
      Step(book, s, static_cast<uint8_t>(op + s), arg);
    } catch (const Exception&) {
      refused = true;
    }
    std::vector<uint8_t> after;
    try {
      after = Saved(file);
    } catch (const Exception&) {
#ifdef ROWVAULT_FUZZ_STRICT
      if (refused) __builtin_trap();  // a refused step made the workbook unsaveable
#endif
      return 0;
    }
#ifdef ROWVAULT_FUZZ_STRICT
    if (refused && after != before) __builtin_trap();  // a refused step changed the workbook
#endif
    ExpectReadable(adapter, after);
    before = std::move(after);
  }
  return 0;
}
