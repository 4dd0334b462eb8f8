// Sheets with many pictures: adding them (the same picture, stored once), and a
// workbook with them opened and saved again. Per shape the cost must not grow
// with the count: compare the 1,000 and 10,000 shape runs.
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

}  // namespace
