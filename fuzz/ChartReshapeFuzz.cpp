// Opens arbitrary bytes as an .xls workbook, lists its charts, reshapes every
// sheet that has charts or that charts show (rows and columns inserted, copied
// and deleted, the sheet copied), saves and opens the result again: damaged
// chart records must end in an engine message, never in a crash or a read out
// of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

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
  TXLSAdapter adapter;
  std::vector<uint8_t> saved;
  try {
    TXLSFile file(&adapter, true);
    file.Connect();
    TMemoryViewStream in(Data, Size);
    file.LoadFromStream(in);
    TWorkbook& book = *file.GetTWorkbook();
    bool charts = false;
    for (int32_t s = 0; s < book.SheetCount(); ++s)
      Try([&] { charts = !book.Charts(s).empty() || charts; });
    if (!charts) return 0;
    // Positions from the input, so that the fuzzer can move them.
    const int32_t row = Size > 0 ? Data[Size - 1] % 40 : 0, col = Size > 1 ? Data[Size - 2] % 8 : 0;
    for (int32_t s = 0; s < book.SheetCount() && s < 4; ++s) {
      Try([&] { book.InsertRowsAndCols(s, row, 2, col, 1); });
      Try([&] { book.InsertAndCopyRowsAndCols(s, row, row + 3, row + 10, 2, 0, 0, 0, 0, false); });
      Try([&] { book.DeleteRowsAndCols(s, row, 3, col, 1); });
    }
    Try([&] { book.InsertSheets(0, book.SheetCount(), 1); });
    for (int32_t s = 0; s < book.SheetCount(); ++s) Try([&] { book.Charts(s); });
    TMemoryStream out;
    file.SaveAsXls(u"", &out);
    saved = out.TakeData();
  } catch (const Exception&) {
    return 0;
  }
  TXLSFile again(&adapter, true);
  again.Connect();
  TMemoryViewStream in(saved.data(), saved.size());
  try {
    again.LoadFromStream(in);
  } catch (const Exception&) {
#ifdef ROWVAULT_FUZZ_STRICT
    __builtin_trap();  // the engine wrote a workbook it cannot read
#endif
  }
  return 0;
}
