// Sheets with many pictures: adding them (the same picture, stored once), a
// workbook with them opened and saved again, rows inserted, deleted and copied
// under them. Per shape the cost must not grow with the count: compare the
// 1,000 and 10,000 shape runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurStreams.h"

using namespace rowvault;

namespace {

std::vector<uint8_t> Png() {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  for (int i = 0; i < 2000; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  return b;
}

void AddPictures(TXLSFile& File, int64_t Count) {
  TWorkbook& book = *File.GetTWorkbook();
  book.Globals().DrawingGroup().EnsureDwgGroup();
  const std::vector<uint8_t> png = Png();
  TImageProperties p;
  for (int64_t i = 0; i < Count; ++i) {
    p.Row1 = static_cast<int32_t>(i % 60000);
    p.Row2 = p.Row1 + 3;
    p.Col2 = 2;
    book.GetWorkSheets(0)->FDrawing.AddImage(png, xli_Png, p, at_MoveAndResize);
  }
}

void BM_AddPictures(benchmark::State& state) {
  for (auto _ : state) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    AddPictures(file, state.range(0));
    benchmark::DoNotOptimize(file.GetTWorkbook()->GetWorkSheets(0)->FDrawing.DrawingCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddPictures)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenAndSaveDrawing(benchmark::State& state) {
  std::vector<uint8_t> saved;
  {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    AddPictures(file, state.range(0));
    TMemoryStream out;
    file.SaveAsXls(u"", &out);
    saved = out.TakeData();
  }
  for (auto _ : state) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    TMemoryViewStream in(saved.data(), saved.size());
    file.LoadFromStream(in);
    TMemoryStream out;
    file.SaveAsXls(u"", &out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndSaveDrawing)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Rows inserted and deleted again above N pictures, half of which keep their
// size (measured against the sheet's rows): per picture the cost must not grow
// with the count.
void BM_ReshapeWithPictures(benchmark::State& state) {
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(1);
  TWorkbook& book = *file.GetTWorkbook();
  for (int32_t r = 0; r < 2000; ++r) book.GetWorkSheets(0)->SetRowHeight(r, 300 + r % 7);
  const std::vector<uint8_t> png = Png();
  TImageProperties p;
  for (int64_t i = 0; i < state.range(0); ++i) {
    p.Row1 = static_cast<int32_t>(2 + i % 60000);
    p.Row2 = p.Row1 + 3;
    p.Col1 = 1;
    p.Col2 = 3;
    file.AddImage(png, xli_Png, p, i % 2 == 0 ? at_MoveAndResize : at_MoveAndDontResize);
  }
  for (auto _ : state) {
    book.InsertRowsAndCols(0, 0, 2, 0, 0);
    book.DeleteRowsAndCols(0, 0, 2, 0, 0);
  }
  benchmark::DoNotOptimize(book.GetWorkSheets(0)->FDrawing.DrawingCount());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReshapeWithPictures)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A block of rows with 10 pictures copied N / 10 times.
void BM_CopyRowsWithPictures(benchmark::State& state) {
  const std::vector<uint8_t> png = Png();
  for (auto _ : state) {
    state.PauseTiming();
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    TImageProperties p;
    for (int32_t i = 0; i < 10; ++i) {
      p.Row1 = i + 1, p.Row2 = i + 1, p.Col1 = 1, p.Col2 = 2;
      file.AddImage(png, xli_Png, p, at_MoveAndResize);
    }
    state.ResumeTiming();
    file.GetTWorkbook()->InsertAndCopyRowsAndCols(0, 0, 9, 10, static_cast<int32_t>(state.range(0) / 10), 0, 0, 0, 0,
                                                  false);
    benchmark::DoNotOptimize(file.GetTWorkbook()->GetWorkSheets(0)->FDrawing.DrawingCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyRowsWithPictures)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
