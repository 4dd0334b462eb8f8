// One row inserted at the top of a full sheet, and deleted again: every cell
// moves and every formula is rewritten, so the cost must grow with the cells and
// no faster. The sheet has N rows of 15 numbers and a formula (=A<row>*2+O<row>);
// compare the time per cell for N = 16,384 and 65,535 (the most rows that leave
// room for one more).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"

namespace rowvault {
namespace {

constexpr int32_t kCols = 16;

struct TFullSheet {
  explicit TFullSheet(int32_t Rows) : F(&Adapter) {
    F.Connect();
    F.NewFile(1);
    TCellList& cells = F.GetTWorkbook()->GetWorkSheets(0)->Cells();
    for (int32_t r = 0; r < Rows; ++r) {
      for (int32_t c = 0; c < kCols - 1; ++c) cells.SetValue(r, c, {TVariant(r * 0.5 + c), -1, false});
      const std::string row = std::to_string(r + 1);
      const std::string text = "=A" + row + "*2+O" + row;
      cells.SetFormula(r, kCols - 1, 0, std::u16string(text.begin(), text.end()));
    }
  }
  TWorkbook& W() { return *F.GetTWorkbook(); }
  TXLSAdapter Adapter;
  TXLSFile F;
};

void Report(benchmark::State& State, int32_t Rows) {
  State.counters["cells"] = static_cast<double>(Rows) * kCols;
  State.counters["per_cell"] = benchmark::Counter(static_cast<double>(Rows) * kCols,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_InsertRowAtTop(benchmark::State& State) {
  const int32_t rows = static_cast<int32_t>(State.range(0));
  TFullSheet s(rows);
  for (auto _ : State) {
    s.W().InsertRowsAndCols(0, 0, 1, 0, 0);
    State.PauseTiming();
    s.W().DeleteRowsAndCols(0, 0, 1, 0, 0);
    State.ResumeTiming();
  }
  Report(State, rows);
}

void BM_DeleteRowAtTop(benchmark::State& State) {
  const int32_t rows = static_cast<int32_t>(State.range(0));
  TFullSheet s(rows);
  for (auto _ : State) {
    State.PauseTiming();
    s.W().InsertRowsAndCols(0, 0, 1, 0, 0);
    State.ResumeTiming();
    s.W().DeleteRowsAndCols(0, 0, 1, 0, 0);
  }
  Report(State, rows);
}

// A copy of the first row inserted at the top: the same moves plus one row of copies.
void BM_CopyRowAtTop(benchmark::State& State) {
  const int32_t rows = static_cast<int32_t>(State.range(0));
  TFullSheet s(rows);
  for (auto _ : State) {
    s.W().InsertAndCopyRowsAndCols(0, 0, 0, 0, 1, 0, 0, 0, 0, false);
    State.PauseTiming();
    s.W().DeleteRowsAndCols(0, 0, 1, 0, 0);
    State.ResumeTiming();
  }
  Report(State, rows);
}

BENCHMARK(BM_InsertRowAtTop)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteRowAtTop)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRowAtTop)->Arg(16384)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
