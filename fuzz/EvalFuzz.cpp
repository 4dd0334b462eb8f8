// Random formulas on a small workbook: the first byte chooses random token
// bytes (evaluated as a cell's formula, plain or array) or random formula text
// (put in a cell and the workbook recalculated). Every formula must end in a
// value within its work bound: no crash, hang, deep recursion or exhausted
// memory, whatever it asks for (REPT of a billion characters, INDIRECT of the
// whole sheet, deep nesting, cycles).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "formula/UXlsEvaluator.h"
#include "util/UQurEncodings.h"
#include "util/UQurMessages.h"

using namespace rowvault;

namespace {

// Numbers, texts, booleans, an error and a few formulas on two sheets, with a name.
void Fill(TXLSFile& f) {
  f.NewFile(2);
  for (int32_t s = 1; s <= 2; ++s) {
    f.SetActiveSheet(s);
    for (int32_t r = 1; r <= 6; ++r) {
      f.SetCellValue(r, 1, TVariant(double(r * s)));
      f.SetCellValue(r, 2, TVariant(std::u16string(u"t") + char16_t(u'a' + r)));
      f.SetCellValue(r, 3, TVariant(r % 2 == 0));
    }
    f.SetCellFormula(7, 1, u"=SUM(A1:A6)");
    f.SetCellFormula(8, 1, u"=A7*2+B9");
    f.SetCellFormula(9, 2, u"=1/0");
  }
  f.SetActiveSheet(1);
  TXlsNamedRange n;
  n.Name = u"Data";
  n.RangeFormula = u"=Sheet1!$A$1:$C$6";
  f.AddRange(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  Fill(file);
  const uint8_t mode = Data[0];
  const std::vector<uint8_t> rest(Data + 1, Data + Size);
  if (mode & 1) {
    // Formula text in C10, then the whole workbook.
    std::string text(rest.begin(), rest.end());
    try {
      file.SetCellFormula(10, 3, Utf8ToUtf16(text));
    } catch (const Exception&) {
      return 0;
    }
    TXlsEvaluator e(*file.GetTWorkbook(), u"");
    e.SetWorkBound(2'000'000);
    e.Recalc();
    return 0;
  }
  // Tokens: a length word, the tokens, then array constants.
  std::vector<uint8_t> rpn;
  const size_t len = std::min<size_t>(rest.size(), 0xFFFF);
  rpn.push_back(uint8_t(len & 0xFF));
  rpn.push_back(uint8_t(len >> 8));
  rpn.insert(rpn.end(), rest.begin(), rest.end());
  TXlsEvaluator e(*file.GetTWorkbook(), u"");
  e.SetWorkBound(2'000'000);
  (void)e.EvaluateTokens(0, 9, 2, rpn, (mode & 2) != 0);
  return 0;
}
