// Opens arbitrary bytes as an .xls workbook, lists its charts, reshapes the
// first sheets (rows and columns inserted, copied and deleted, a sheet copied)
// when it has charts, saves and opens the result again: damaged chart records
// must end in an engine message, never in a crash or a read out of bounds.
#include "fuzz/FuzzWorkbook.h"

using namespace rowvault;

namespace {

// Each step on its own: a refused one leaves the workbook to the next.
template <class F>
void Try(F&& Step) {
  try {
    Step();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return FuzzWorkbook(Data, Size, [&](TWorkbook& book) {
    bool charts = false;
    for (int32_t s = 0; s < book.SheetCount(); ++s) Try([&] { charts = !book.Charts(s).empty() || charts; });
    if (!charts) return false;
    // Positions from the input, so that the fuzzer can move them.
    const int32_t row = Size > 0 ? Data[Size - 1] % 40 : 0, col = Size > 1 ? Data[Size - 2] % 8 : 0;
    for (int32_t s = 0; s < book.SheetCount() && s < 4; ++s) {
      Try([&] { book.InsertRowsAndCols(s, row, 2, col, 1); });
      Try([&] { book.InsertAndCopyRowsAndCols(s, row, row + 3, row + 10, 2, 0, 0, 0, 0, false); });
      Try([&] { book.DeleteRowsAndCols(s, row, 3, col, 1); });
    }
    Try([&] { book.InsertSheets(0, book.SheetCount(), 1); });
    for (int32_t s = 0; s < book.SheetCount(); ++s) Try([&] { book.Charts(s); });
    return true;
  });
}
