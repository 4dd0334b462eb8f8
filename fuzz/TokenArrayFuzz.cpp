// Random bytes as the tokens of a formula given to the token walker, with the
// first bytes choosing the rows, columns and sheets that move: every walk must
// end in a result or a token error, never in a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formula/UXlsFormula.h"
#include "formula/UXlsTokenArray.h"
#include "records/UXlsBaseRecordLists.h"
#include "util/UQurMessages.h"

using namespace rowvault;

namespace {
int32_t Signed(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

TNameRecordList& Names() {
  static TNameRecordList names;
  if (names.Count() == 0) {
    for (int sheet : {-1, 0, 2}) {
      std::vector<uint8_t> b = {0, 0, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(sheet + 1), 0, 0, 0, 0, 0, 0, 'N'};
      names.Add(std::make_unique<TNameRecord>(xlr_NAME, TRecordData(b.data(), b.size())));
    }
  }
  return names;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 16) return 0;
  TSheetInfo si;
  si.InsSheet = Data[0] % 4;
  si.FormulaSheet = Data[1] % 4;
  si.GetSheet = [](int32_t Ixti) { return Ixti % 5 - 1; };
  si.SetSheet = [](int32_t Sheet) { return Sheet + 1; };
  si.Names = &Names();
  const int32_t rowPos = Signed(Data + 2), rowOffset = Signed(Data + 4), copyRow = Signed(Data + 6);
  const int32_t colPos = Data[8], colOffset = static_cast<int8_t>(Data[9]), copyCol = static_cast<int8_t>(Data[10]);
  const bool absolute = Data[11] & 1;
  // The range may end past the tokens: the walker must refuse that too.
  const size_t extra = Data[12] % 4;
  std::vector<uint8_t> tokens(Data + 16, Data + Size);
  const auto end = static_cast<int32_t>(tokens.size() + (extra == 3 ? 2 : 0));
  try {
    std::vector<uint8_t> t = tokens;
    UXlsTokenArray_ArrangeInsertRowsAndCols(t, 0, end, rowPos, rowOffset, copyRow, colPos, colOffset, copyCol, si,
                                            absolute);
  } catch (const ETokenException&) {
  }
  try {
    std::vector<uint8_t> t = tokens;
    UXlsTokenArray_ArrangeInsertSheets(t, 0, end, si);
  } catch (const ETokenException&) {
  }
  try {
    std::vector<uint8_t> t = tokens;
    UXlsTokenArray_ArrangeSharedFormulas(t, 0, end, rowPos & 0xFFFF, colPos);
  } catch (const ETokenException&) {
  }
  return 0;
}
