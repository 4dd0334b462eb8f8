// Cost of a worksheet's merged cells and hyperlinks as they grow: sizing and
// saving, shifting with an inserted row, copying rows, merging one more range.
// Time per item should stay flat as N grows (linear work).
#include <benchmark/benchmark.h>

#include <memory>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "sheet/UXlsRangeRecords.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

// N merged ranges of 2 x 2 cells and N links with tips beside them.
std::unique_ptr<TWorkSheet> Sheet(int64_t N) {
  auto s = std::make_unique<TWorkSheet>(nullptr);
  auto merged = std::make_unique<TMergedCells>();
  THyperLink h;
  h.Text = u"http://example.com/page";
  h.Hint = u"tip";
  for (int64_t i = 0; i < N; ++i) {
    const int32_t r = static_cast<int32_t>(i % 30000) * 2, c = static_cast<int32_t>(i / 30000) * 4;
    merged->MergeCells(r, c, r + 1, c + 1);
    s->FHLinks.Add(THLinkRecord::CreateNew(TXlsCellRange{c + 2, r, c + 2, r}, h));
  }
  s->FRanges.Add(std::move(merged));
  return s;
}

// Merged ranges added through the merge operation, which looks for overlaps.
void BM_MergeCells(benchmark::State& state) {
  for (auto _ : state) {
    TWorkSheet s(nullptr);
    for (int64_t i = 0; i < state.range(0); ++i) {
      const int32_t r = static_cast<int32_t>(i % 30000) * 2, c = static_cast<int32_t>(i / 30000) * 4;
      s.MergeCells(r, c, r + 1, c + 1);
    }
    benchmark::DoNotOptimize(s.CellMergedListCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeCells)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

// N ranges of 1 x 2 cells merged, then N more that each join two of them into
// a 2 x 2 block: every second merge removes what it overlaps.
void BM_MergeCellsJoining(benchmark::State& state) {
  for (auto _ : state) {
    TWorkSheet s(nullptr);
    for (int64_t i = 0; i < state.range(0); ++i) {
      const int32_t r = static_cast<int32_t>(i % 30000) * 2, c = static_cast<int32_t>(i / 30000) * 4;
      s.MergeCells(r, c, r, c + 1);
      s.MergeCells(r, c, r + 1, c);
    }
    benchmark::DoNotOptimize(s.CellMergedListCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeCellsJoining)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

// Inserting one row at the top and deleting it again, N merged ranges and N links.
void BM_InsertDeleteRow(benchmark::State& state) {
  std::unique_ptr<TWorkSheet> s = Sheet(state.range(0));
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  for (auto _ : state) {
    s->InsertRangesRowsOrCols(0, 1, false, info);
    s->DeleteRangesRowsOrCols(0, 1, false, info);
  }
  benchmark::DoNotOptimize(s->CellMergedListCount());
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_InsertDeleteRow)->Arg(1000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMicrosecond);

// Sizing and saving N merged ranges and N links with tips.
void BM_SizeAndSave(benchmark::State& state) {
  std::unique_ptr<TWorkSheet> s = Sheet(state.range(0));
  const std::vector<uint8_t>& source = QurEmptySheet();
  for (auto _ : state) {
    TMemoryViewStream src(source.data(), source.size());
    TMemoryStream out;
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    const int64_t size = s->FRanges.TotalSize() + s->FHLinks.TotalSize();
    s->FRanges.SaveToStream(ole, rk_MergedCells);
    s->FHLinks.SaveToStream(ole);
    ole.Close();
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_SizeAndSave)->Arg(1000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rowvault
