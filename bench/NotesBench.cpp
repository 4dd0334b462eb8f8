// Sheets with many cell comments: adding them, a workbook with them opened and
// saved again, their rows copied and deleted. Per note the cost must not grow
// with the count: compare the 1,000 and 10,000 note runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurStreams.h"

using namespace rowvault;

namespace {

// Count notes, ten per row, each with its own text and author.
void AddNotes(TXLSFile& File, int64_t Count) {
  TWorkSheet& sheet = *File.GetTWorkbook()->GetWorkSheets(0);
  TImageProperties p;
  for (int64_t i = 0; i < Count; ++i) {
    const int32_t row = static_cast<int32_t>(i / 10), col = static_cast<int32_t>(i % 10);
    p.Row1 = row, p.Row2 = row + 4, p.Col1 = col + 1, p.Col2 = col + 3;
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    sheet.AddNewComment(row, col, u"Comment " + n, p).SetAuthor(u"Author " + n);
  }
}

std::unique_ptr<TXLSFile> NewFile(TXLSAdapter& Adapter) {
  auto file = std::make_unique<TXLSFile>(&Adapter, true);
  file->Connect();
  file->NewFile(1);
  return file;
}

void BM_AddNotes(benchmark::State& state) {
  for (auto _ : state) {
    TXLSAdapter adapter;
    auto file = NewFile(adapter);
    AddNotes(*file, state.range(0));
    benchmark::DoNotOptimize(file->GetTWorkbook()->GetWorkSheets(0)->GetCommentsCount(0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddNotes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OpenAndSaveNotes(benchmark::State& state) {
  std::vector<uint8_t> saved;
  {
    TXLSAdapter adapter;
    auto file = NewFile(adapter);
    AddNotes(*file, state.range(0));
    TMemoryStream out;
    file->SaveAsXls(u"", &out);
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
    benchmark::DoNotOptimize(out.Data().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenAndSaveNotes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every row with notes copied once below them, then deleted again.
void BM_CopyAndDeleteNoteRows(benchmark::State& state) {
  TXLSAdapter adapter;
  auto file = NewFile(adapter);
  AddNotes(*file, state.range(0));
  TWorkbook& book = *file->GetTWorkbook();
  const int32_t rows = static_cast<int32_t>(state.range(0) / 10);
  for (auto _ : state) {
    book.InsertAndCopyRowsAndCols(0, 0, rows - 1, rows, 1, 0, 0, 0, 0, false);
    book.DeleteRowsAndCols(0, rows, rows, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyAndDeleteNoteRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
