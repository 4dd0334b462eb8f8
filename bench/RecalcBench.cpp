// Recalculation of a workbook of 100,000 formulas (arithmetic, IF, a moving
// 10-cell SUM, an exact VLOOKUP into a 1,000-row table, text concatenation):
// the whole workbook, and one changed input with its dependents only. Also
// 10,000 SUM(A:A) over a short column, which must cost the cells that exist,
// not 65,536 rows each. The peer comparison with Apache POI is
// bench/peers/recalc_paired.sh (whole processes, paired medians).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "adapter/XLSAdapter.h"
#include "util/UQurEncodings.h"

namespace rowvault {
namespace {

constexpr int32_t kRows = 20000;  // five formulas a row

std::u16string N(int32_t v) { return Utf8ToUtf16(std::to_string(v)); }

struct TRecalcBook {
  TXLSAdapter Adapter;
  TXLSFile F{&Adapter};
  TRecalcBook() {
    F.Connect();
    F.NewFile(1);
    F.SetActiveSheet(1);
    for (int32_t k = 1; k <= 1000; ++k) {
      F.SetCellValue(k, 8, TVariant(double(k)));
      F.SetCellValue(k, 9, TVariant(double(k * 3)));
    }
    for (int32_t r = 1; r <= kRows; ++r) {
      const std::u16string R = N(r);
      F.SetCellValue(r, 1, TVariant(double(r % 1000 + 1)));
      F.SetCellFormula(r, 2, u"=A" + R + u"*2+1");
      F.SetCellFormula(r, 3, u"=IF(B" + R + u">1000,B" + R + u"-1000,B" + R + u")");
      F.SetCellFormula(r, 4, u"=SUM(A" + R + u":A" + N(r + 9) + u")");
      F.SetCellFormula(r, 5, u"=VLOOKUP(A" + R + u",$H$1:$I$1000,2,FALSE)");
      F.SetCellFormula(r, 6, u"=\"k\"&A" + R + u"&\"-\"&C" + R);
    }
  }
};

void BM_RecalcWholeWorkbook(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto book = std::make_unique<TRecalcBook>();
    state.ResumeTiming();
    book->F.Recalc();
    benchmark::DoNotOptimize(book->F.GetCellValue(kRows, 6));
    state.PauseTiming();
    book.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows * 5);
}
BENCHMARK(BM_RecalcWholeWorkbook)->Unit(benchmark::kMillisecond);

// One input of column A changes: its row's formulas and the ten moving sums
// over it are computed again (15 cells), nothing else.
void BM_RecalcOneChangedInput(benchmark::State& state) {
  TRecalcBook book;
  book.F.Recalc();
  double v = 1;
  for (auto _ : state) {
    book.F.SetCellValue(kRows / 2, 1, TVariant(v));
    v = v == 1 ? 2 : 1;
    book.F.Recalc();
  }
  state.counters["cells"] = double(book.F.Evaluator()->ComputedCount());
}
BENCHMARK(BM_RecalcOneChangedInput)->Unit(benchmark::kMicrosecond);

void BM_SumWholeColumn10000(benchmark::State& state) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  f.SetActiveSheet(1);
  for (int32_t r = 1; r <= 100; ++r) f.SetCellValue(r, 1, TVariant(double(r)));
  for (int32_t i = 0; i < 10000; ++i) f.SetCellFormula(i % 1000 + 1, 3 + i / 1000, u"=SUM(A:A)");
  for (auto _ : state) {
    f.SetCellValue(1, 1, TVariant(1.0));
    f.Recalc();
  }
}
BENCHMARK(BM_SumWholeColumn10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
