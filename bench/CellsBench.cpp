// Cost of the cell store as a sheet fills: time per cell must stay flat from 10^4
// to 10^6 cells, and a cell must stay small (heap bytes per cell, malloc headers
// included). Saving, loading and reading back the filled sheet must stay linear
// too. And what one record object costs to make and free, from the record pool
// and from malloc.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "records/UXlsRecordPool.h"
#include "sheet/UXlsSheet.h"
#include "styles/UXlsSST.h"
#include "util/UQurStreams.h"

// Heap bytes the program holds, as malloc hands them out (without its own
// headers): the size of the objects, rounded to the allocator's granule. Record
// objects come from the record pool's chunks instead: their slots are added.
namespace {
size_t gUsable = 0;
}

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  gUsable += malloc_usable_size(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  gUsable -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace rowvault {
namespace {

enum TKind : int { kSameText, kDistinctText, kRKNumber, kNumber };

// Chunks of the heap and blocks mapped on their own.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

size_t ObjectBytes() { return gUsable + TRecordPool::Stats().LiveBytes; }

// Rows of Cols cells, filled left to right and top to bottom, as an import does.
struct TShape {
  int32_t Rows;
  int32_t Cols;
};

TShape ShapeOf(int64_t Cells, int32_t Cols) { return {static_cast<int32_t>(Cells / Cols), Cols}; }

TVariant ValueOf(TKind Kind, int32_t i, const std::vector<std::u16string>& Texts) {
  switch (Kind) {
    case kSameText: return TVariant(u"Customer name");
    case kDistinctText: return TVariant(Texts[static_cast<size_t>(i)]);
    case kRKNumber: return TVariant(static_cast<double>(i));
    default: return TVariant(static_cast<double>(i) + 0.1);
  }
}

const std::vector<std::u16string>& Texts(size_t n) {
  static std::vector<std::u16string> v;
  while (v.size() < n) {
    std::string s = "Customer " + std::to_string(v.size() * 2654435761u % 1000003) + " / " + std::to_string(v.size());
    v.emplace_back(s.begin(), s.end());
  }
  return v;
}

void Fill(TWorkSheet& Sheet, TKind Kind, TShape Shape, const std::vector<std::u16string>& T) {
  TCellList& cells = Sheet.Cells();
  TXlsCellValue v;
  int32_t i = 0;
  for (int32_t r = 0; r < Shape.Rows; ++r)
    for (int32_t c = 0; c < Shape.Cols; ++c, ++i) {
      v.Value = ValueOf(Kind, i, T);
      cells.SetValueX2(r, c, false, {}, v);
    }
}

// Fills a new sheet; reports time per cell and the heap the cells take (for
// text, beyond the string table: all cells share one string, or, for distinct
// texts, the table's own growth is included).
void BM_Fill(benchmark::State& state) {
  const TKind kind = static_cast<TKind>(state.range(0));
  const TShape shape = ShapeOf(state.range(1), static_cast<int32_t>(state.range(2)));
  const int64_t n = static_cast<int64_t>(shape.Rows) * shape.Cols;
  const auto& texts = Texts(kind == kDistinctText ? static_cast<size_t>(n) : 0);
  double bytes = 0, usable = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sst = std::make_unique<TSST>();
    sst->AddStringEntry(u"Customer name", {});  // the table's first buffer is not a cell's cost
    auto sheet = TWorkSheet::CreateFromData(nullptr, sst.get());
    const size_t before = HeapInUse(), usableBefore = ObjectBytes();
    state.ResumeTiming();
    Fill(*sheet, kind, shape, texts);
    state.PauseTiming();
    bytes = static_cast<double>(HeapInUse() - before) / static_cast<double>(n);
    usable = static_cast<double>(ObjectBytes() - usableBefore) / static_cast<double>(n);
    sheet.reset();
    sst.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["bytes_per_cell"] = bytes;    // malloc headers included
  state.counters["object_bytes_per_cell"] = usable;  // without them
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FillArgs(benchmark::internal::Benchmark* b) {
  for (int kind : {kSameText, kDistinctText, kRKNumber, kNumber})
    for (int64_t cells : {10'000, 100'000, 1'000'000}) b->Args({kind, cells, 20});
  // Sparse rows: one cell per row, the per-row cost shows.
  for (int kind : {kSameText, kRKNumber})
    for (int64_t cells : {10'000, 65'536}) b->Args({kind, cells, 1});
  // Full rows.
  b->Args({kSameText, 1'000'000, 256});
  b->ArgNames({"kind", "cells", "cols"});
}
BENCHMARK(BM_Fill)->Apply(FillArgs)->Unit(benchmark::kMillisecond);

// Measuring and writing the filled sheet into a new workbook stream.
void BM_Save(benchmark::State& state) {
  const TKind kind = static_cast<TKind>(state.range(0));
  const TShape shape = ShapeOf(state.range(1), 20);
  const int64_t n = static_cast<int64_t>(shape.Rows) * shape.Cols;
  TSST sst;
  auto sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  Fill(*sheet, kind, shape, Texts(0));
  const std::vector<uint8_t>& source = QurEmptySheet();
  for (auto _ : state) {
    TMemoryViewStream src(source.data(), source.size());
    TMemoryStream out;
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    benchmark::DoNotOptimize(sheet->TotalSize());
    sheet->SaveToStream(ole);
    ole.Close();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Save)
    ->ArgsProduct({{kSameText, kRKNumber}, {10'000, 100'000, 1'000'000}})
    ->ArgNames({"kind", "cells"})
    ->Unit(benchmark::kMillisecond);

// Loading a saved sheet back: records read, cells placed, MULRK split.
void BM_Load(benchmark::State& state) {
  const TKind kind = static_cast<TKind>(state.range(0));
  const TShape shape = ShapeOf(state.range(1), 20);
  const int64_t n = static_cast<int64_t>(shape.Rows) * shape.Cols;
  TSST sst;
  sst.AddStringEntry(u"Customer name", {});
  std::vector<uint8_t> document;
  {
    auto sheet = TWorkSheet::CreateFromData(nullptr, &sst);
    Fill(*sheet, kind, shape, Texts(0));
    const std::vector<uint8_t>& source = QurEmptySheet();
    TMemoryViewStream src(source.data(), source.size());
    TMemoryStream out;
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    sheet->SaveToStream(ole);
    ole.Close();
    document = out.TakeData();
  }
  double usable = 0;
  for (auto _ : state) {
    TMemoryViewStream in(document.data(), document.size());
    TOle2File ole(&in);
    ole.SelectStream(u"Workbook");
    TRecordHeader h;
    ReadNextHeader(ole, h);
    std::unique_ptr<TBaseRecord> r = LoadRecords(ole, h);
    auto sheet = std::make_unique<TWorkSheet>(nullptr);
    const size_t before = ObjectBytes();
    sheet->LoadFromStream(ole, h, std::unique_ptr<TBOFRecord>(static_cast<TBOFRecord*>(r.release())), &sst);
    usable = static_cast<double>(ObjectBytes() - before) / static_cast<double>(n);
    benchmark::DoNotOptimize(sheet->FCells.RowList().Count());
    state.PauseTiming();
    sheet.reset();
    state.ResumeTiming();
  }
  // The loaded model without malloc's headers: cells, rows and their lists.
  state.counters["object_bytes_per_cell"] = usable;
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Load)
    ->ArgsProduct({{kSameText, kRKNumber}, {10'000, 100'000, 1'000'000}})
    ->ArgNames({"kind", "cells"})
    ->Unit(benchmark::kMillisecond);

// Reading every cell of a filled sheet, row by row: through the value layer
// (way 0, as the C API and the evaluator read), or, for the text cells, as csv
// and cells take them (way 1: the slot, then the table's UTF-8 form).
void BM_Read(benchmark::State& state) {
  const TKind kind = static_cast<TKind>(state.range(0));
  const TShape shape = ShapeOf(state.range(1), 16);
  const bool utf8 = state.range(2) != 0;
  const int64_t n = static_cast<int64_t>(shape.Rows) * shape.Cols;
  TSST sst;
  auto sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  Fill(*sheet, kind, shape, Texts(kind == kDistinctText ? static_cast<size_t>(n) : 0));
  if (utf8) sst.PrepareUtf8();
  const TCellList& cells = sheet->Cells();
  for (auto _ : state) {
    size_t sum = 0;
    TRTFRunList runs;
    for (int32_t r = 0; r < shape.Rows; ++r)
      for (int32_t c = 0; c < shape.Cols; ++c) {
        if (utf8) {
          size_t i;
          const TSST* table;
          int32_t entry;
          if (const TCellRecordList* row = cells.FindSlot(r, c, i); row != nullptr && row->TextAt(i, table, entry))
            sum += table->Utf8(entry).size();
        } else {
          sum += static_cast<size_t>(cells.GetValueX2(r, c, runs).XF);
        }
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Read)
    ->Args({kDistinctText, 1'048'576, 0})
    ->Args({kDistinctText, 1'048'576, 1})
    ->Args({kRKNumber, 1'048'576, 0})
    ->Args({kNumber, 1'048'576, 0})
    ->ArgNames({"kind", "cells", "utf8"})
    ->Unit(benchmark::kMillisecond);

// Making and freeing a text cell's object, a sheet's worth at a time and in
// sheet order: from the record pool (source 0) or from malloc (source 1, what
// record objects cost before the pool). The pool gives its chunks back as they
// empty, so every round here pays the page faults of fresh memory; malloc keeps
// small blocks for the next round.
enum TSource : int { kPool, kMalloc };

void MakeAndFree(TSource Source, std::vector<void*>& Held) {
  constexpr size_t size = sizeof(TLabelSSTRecord);
  if (Source == kPool) {
    for (void*& p : Held) p = TRecordPool::Allocate(size);
    benchmark::ClobberMemory();
    for (void* p : Held) TRecordPool::Free(p, size);
  } else {
    for (void*& p : Held) p = std::malloc(size);
    benchmark::ClobberMemory();
    for (void* p : Held) std::free(p);
  }
}

void BM_RecordAllocation(benchmark::State& state) {
  const auto source = static_cast<TSource>(state.range(0));
  std::vector<void*> held(static_cast<size_t>(state.range(1)));
  for (auto _ : state) MakeAndFree(source, held);
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.counters["ns_per_object"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(1)),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordAllocation)
    ->ArgsProduct({{kPool, kMalloc}, {10'000, 1'000'000}})
    ->ArgNames({"source", "objects"})
    ->Unit(benchmark::kMillisecond);

// The same on several threads at once, each with its own objects and, up to
// the number of owned pools, a pool of its own.
void BM_RecordAllocationThreads(benchmark::State& state) {
  const auto source = static_cast<TSource>(state.range(0));
  std::vector<void*> held(100'000);
  for (auto _ : state) MakeAndFree(source, held);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(held.size()));
  state.counters["ns_per_object"] = benchmark::Counter(static_cast<double>(state.iterations() * held.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert |
                                                           benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RecordAllocationThreads)
    ->Arg(kPool)
    ->Arg(kMalloc)
    ->ArgName("source")
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
