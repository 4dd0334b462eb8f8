// Series links of a chart following an inserted row, and a chart list copied
// with its link cache: the cost must grow with the links and no faster. The
// chart holds N links to =Sheet1!$B$2:$B$10 among 4 N other chart records;
// compare the time per link for N = 1,024 and 65,536.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drawing/UXlsChart.h"

namespace rowvault {
namespace {

TRecordData LinkData() {
  const uint8_t b[] = {1, 2, 0, 0, 0, 0, 11, 0, 0x3B, 0, 0, 1, 0, 9, 0, 1, 0, 1, 0};
  return TRecordData(b, sizeof b);
}

void Fill(TChartRecordList& l, int64_t Links) {
  const uint8_t other[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int64_t i = 0; i < Links; ++i) {
    for (int k = 0; k < 4; ++k) l.Add(CreateRecordById(0x1003 + k, TRecordData(other, sizeof other)));
    l.Add(CreateRecordById(xlr_ChartAI, LinkData()));
  }
}

void Report(benchmark::State& State, int64_t Links) {
  State.counters["links"] = static_cast<double>(Links);
  State.counters["per_link"] = benchmark::Counter(
      static_cast<double>(Links), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SeriesFollowInsertedRow(benchmark::State& State) {
  TChartRecordList l;
  Fill(l, State.range(0));
  TSheetInfo si;
  si.InsSheet = 0;
  si.FormulaSheet = 1;
  si.GetSheet = [](int32_t Ref) { return Ref; };
  int32_t row = 0;
  for (auto _ : State) {
    // Alternately in and out, so that the links stay on the sheet.
    l.ArrangeInsertRowsAndCols(0, row == 0 ? 1 : -1, 0, 0, si);
    row ^= 1;
  }
  Report(State, State.range(0));
}

void BM_ChartCopied(benchmark::State& State) {
  TChartRecordList l;
  Fill(l, State.range(0));
  for (auto _ : State) {
    TChartRecordList copy;
    copy.CopyFrom(&l);
    copy.ArrangeCopyRowsAndCols(1, 0);
    benchmark::DoNotOptimize(copy.AICache().data());
  }
  Report(State, State.range(0));
}

BENCHMARK(BM_SeriesFollowInsertedRow)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ChartCopied)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rowvault
