// Loading and saving whole workbooks: both must stay linear in the number of
// records, whether they sit in a sheet (cells) or in the globals (cell formats,
// names, records kept as they are).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UExcelRecords.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

// Source is the document that the writer opens as its starting point, while W supplies the new
// "Workbook" stream. The view is built on Source's bytes, so Source must stay alive and unchanged
// until Close.
Bytes SaveDocument(TWorkbook& W, const Bytes& Source) {
  TMemoryStream out;
  TMemoryViewStream src(Source.data(), Source.size());
  TOle2File ole(&src);
  ole.PrepareForWrite(&out, u"Workbook", {});
  W.SaveToStream(ole, false);
  ole.Close();
  return out.TakeData();
}

// Document must hold a stream named "Workbook". The view and reader are local and end with this
// call.
void Load(TWorkbook& W, const Bytes& Document) {
  TMemoryViewStream src(Document.data(), Document.size());
  TOle2File ole(&src);
  ole.SelectStream(u"Workbook");
  W.LoadFromStream(ole);
}

// A one-sheet workbook with n cells, fifty per row: numbers and texts.
const Bytes& CellsDocument(size_t n) {
  static std::map<size_t, Bytes> cache;
  // Indexing creates an empty entry on first use, and empty means not built yet. The reference
  // stays valid when other sizes are added, because map nodes don't move.
  Bytes& d = cache[n];
  if (d.empty()) {
    TWorkbook w;
    // Loading the empty workbook first provides sheet 0, which the next line fills.
    Load(w, QurEmptySheet());
    TCellList& cells = w.GetWorkSheets(0)->Cells();
    for (size_t i = 0; i < n; ++i) {
      // Cell 123 goes to row 2, column 23. The largest run, 1,000,000 cells, uses 20,000 rows.
      const int32_t row = static_cast<int32_t>(i / 50), col = static_cast<int32_t>(i % 50);
      // Even columns get numbers, which the added 0.25 keeps from being whole. Odd columns get
      // texts; i is odd there, so i % 26 is odd too and only 13 different texts occur, from "text
      // b" to "text z". The text cells grow with n, but the distinct strings don't.
      if (col % 2 == 0)
        cells.SetValue(row, col, TXlsCellValue{TVariant(static_cast<double>(i) + 0.25), 15, false});
      else
        cells.SetValue(
            row, col,
            TXlsCellValue{TVariant(u"text " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))), 15, false});
    }
    d = SaveDocument(w, QurEmptySheet());
  }
  return d;
}

// The empty workbook with n cell formats, n names and n records the engine does
// not know, all in the globals.
const Bytes& GlobalsDocument(size_t n) {
  static std::map<size_t, Bytes> cache;
  Bytes& d = cache[n];
  if (d.empty()) {
    TWorkbook w;
    Load(w, QurEmptySheet());
    TWorkbookGlobals& g = w.Globals();
    for (size_t i = 0; i < n; ++i) {
      TRecordData xf(20);
      // The two words repeat every 4 and every 50 formats, so neighbouring records differ while
      // their values stay small.
      SetWord(xf.data(), 0, static_cast<uint16_t>(i % 4));
      SetWord(xf.data(), 2, static_cast<uint16_t>(i % 50));
      g.XF().Add(std::make_unique<TXFRecord>(xlr_XF, std::move(xf)));
      TRecordData name(20);
      // Byte 3 holds the length of the name, 4 characters, and the loop below puts them at bytes
      // 15 to 18, after the fixed part and the byte of string flags. The rest stays zero, so the
      // name has no formula.
      name[3] = 4;
      const char* text = "Nm__";
      for (int k = 0; k < 4; ++k) name[15 + k] = static_cast<uint8_t>(text[k]);
      // This runs from 1 to 1000 and starts over: i = 999 gives 1000 and i = 1000 gives 1 again.
      SetWord(name.data(), 8, static_cast<uint16_t>(i % 1000 + 1));
      g.Names().Add(std::make_unique<TNameRecord>(xlr_NAME, std::move(name)));
      g.MiscRecords().Add(std::make_unique<TBaseRecord>(0x1234, TRecordData(8)));
    }
    d = SaveDocument(w, QurEmptySheet());
  }
  return d;
}

// The document is built before the loop. Each pass loads into a new workbook, so making and
// destroying it are part of the time.
void BM_LoadCells(benchmark::State& state) {
  const Bytes& doc = CellsDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TWorkbook w;
    Load(w, doc);
    benchmark::DoNotOptimize(w.SheetCount());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadCells)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_SaveCells(benchmark::State& state) {
  const Bytes& doc = CellsDocument(static_cast<size_t>(state.range(0)));
  TWorkbook w;
  Load(w, doc);
  // The same workbook is saved in every pass, so a save has to leave it fit to be saved again. The
  // loaded document also serves as the writer's source.
  for (auto _ : state) benchmark::DoNotOptimize(SaveDocument(w, doc).size());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveCells)
    ->RangeMultiplier(10)
    ->Range(10'000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_LoadGlobals(benchmark::State& state) {
  const Bytes& doc = GlobalsDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    TWorkbook w;
    Load(w, doc);
    benchmark::DoNotOptimize(w.Globals().NameCount());
  }
  state.SetComplexityN(state.range(0));
  // Each n stands for three records: a cell format, a name and an unknown record. The complexity
  // fit above uses plain n, which changes only the constant factor.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_LoadGlobals)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Loading happens once, outside the loop, so the time covers saving alone.
void BM_SaveGlobals(benchmark::State& state) {
  const Bytes& doc = GlobalsDocument(static_cast<size_t>(state.range(0)));
  TWorkbook w;
  Load(w, doc);
  for (auto _ : state) benchmark::DoNotOptimize(SaveDocument(w, doc).size());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
// The sizes are 1,000, 10,000 and 100,000, which means 3,000 to 300,000 added records.
BENCHMARK(BM_SaveGlobals)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace rowvault
