// Copying a range to the clipboard and pasting it, through a clipboard in
// memory: time per cell must stay flat from 10^3 to 10^5 cells (the text, the
// range's workbook, and the paste with its format and font lookups).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "util/UQurClipboard.h"

namespace rowvault {
namespace {

constexpr int32_t Cols = 10;

// Rows of numbers, texts and a few formats, copied whole.
void Fill(TXLSFile& f, int32_t Rows) {
  TQurFormat money = f.GetFormatList(15);
  money.Format = u"#,##0.00";
  const int32_t xf = f.AddFormat(money);
  for (int32_t r = 1; r <= Rows; ++r)
    for (int32_t c = 1; c <= Cols; ++c) {
      if (c % 3 == 0) f.SetCellValue(r, c, TVariant(u"text " + std::u16string(1, static_cast<char16_t>(u'a' + r % 26))));
      else f.SetCellValueX(r, c, TXlsCellValue{TVariant(r * 1.5 + c), c % 3 == 1 ? xf : -1, false});
    }
}

// A filled sheet of Cells cells on a clipboard in memory.
struct TSource {
  explicit TSource(int64_t Cells) : Rows(static_cast<int32_t>(Cells / Cols)), File(&Adapter) {
    Adapter.Clipboard = &Clipboard;
    File.Connect();
    File.NewFile(1);
    Fill(File, Rows);
  }
  void Copy() { File.CopyToClipboard(TXlsCellRange{1, 1, Cols, Rows}); }
  int32_t Rows;
  TMemoryClipboard Clipboard;
  TXLSAdapter Adapter;
  TXLSFile File;
};

void BM_CopyRange(benchmark::State& state) {
  TSource source(state.range(0));
  for (auto _ : state) source.Copy();
  state.SetItemsProcessed(state.iterations() * source.Rows * Cols);
}
BENCHMARK(BM_CopyRange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// From the document, or (Arg 1) from the text alone, as another program's copy gives.
void BM_Paste(benchmark::State& state) {
  TSource source(state.range(0));
  source.Copy();
  if (state.range(1) == 1) source.Clipboard.Biff8.clear();
  for (auto _ : state) {
    state.PauseTiming();
    TXLSFile dst(&source.Adapter);
    dst.Connect();
    dst.NewFile(1);
    state.ResumeTiming();
    dst.PasteFromClipboard(2, 2);
    benchmark::DoNotOptimize(dst.MaxRow());
  }
  state.SetItemsProcessed(state.iterations() * source.Rows * Cols);
}
BENCHMARK(BM_Paste)->ArgsProduct({{1000, 10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
