// Cost of autofit as a sheet grows: time per cell must stay flat from 10^3 to
// 10^5 rows, for column widths (texts, numbers in a format) and for row heights
// (plain and wrapped texts). The font measurer's caches make every character
// after the first of its kind a hash look-up.
#include <benchmark/benchmark.h>

#include <string>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"

namespace rowvault {
namespace {

struct TFilled {
  TXLSAdapter Adapter;
  TXLSFile F{&Adapter};
  explicit TFilled(int32_t Rows) {
    F.Connect();
    F.NewFile(1);
    TQurFormat money = F.GetFormatList(15);
    money.Format = u"#,##0.00";
    TQurFormat wrapped = F.GetFormatList(15);
    wrapped.WrapText = true;
    const int32_t moneyXF = F.AddFormat(money), wrapXF = F.AddFormat(wrapped);
    for (int32_t r = 1; r <= Rows; ++r) {
      F.SetCellValue(r, 1, TVariant(u"Item number " + std::u16string(1, char16_t(u'A' + r % 26))));
      F.SetCellValueX(r, 2, TXlsCellValue{TVariant(r * 1.25), moneyXF, false});
      F.SetCellValueX(r, 3, TXlsCellValue{TVariant(u"a text long enough to take two or three lines"), wrapXF, false});
    }
  }
};

void BM_AutofitColumns(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  TFilled book(rows);
  for (auto _ : state) book.F.AutofitCol(1, 3, false, 1);
  state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_AutofitColumns)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_AutofitRows(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  TFilled book(rows);
  for (auto _ : state) book.F.AutofitRow(1, rows, true, false, 1);
  state.SetItemsProcessed(state.iterations() * rows * 3);
}
BENCHMARK(BM_AutofitRows)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
