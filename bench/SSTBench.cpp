// Cost of the shared string table as a sheet fills with text cells: adding
// distinct and repeated strings must stay linear, saving near-linear, and a
// text cell must stay small.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "styles/UXlsSST.h"
#include "util/UQurEncodings.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

// Texts as a delimited import produces them: short, mostly distinct.
const std::vector<std::u16string>& DistinctTexts(size_t n) {
  static std::map<size_t, std::vector<std::u16string>> cache;
  auto& v = cache[n];
  if (v.empty()) {
    v.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      std::string s = "Customer " + std::to_string(i * 2654435761u % 1000003) + " / " + std::to_string(i);
      std::u16string u(s.begin(), s.end());
      if (i % 10 == 0) u += u" \u20ac";
      v.push_back(std::move(u));
    }
  }
  return v;
}

void BM_AddDistinct(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& texts = DistinctTexts(n);
  for (auto _ : state) {
    TSST sst;
    for (const auto& t : texts) benchmark::DoNotOptimize(sst.AddStringEntry(t, {}));
    benchmark::DoNotOptimize(sst.Count());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddDistinct)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oN);

void BM_AddRepeated(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& texts = DistinctTexts(1000);
  for (auto _ : state) {
    TSST sst;
    for (size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(sst.AddStringEntry(texts[i % 1000], {}));
    benchmark::DoNotOptimize(sst.Count());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddRepeated)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oN);

// What a save costs: drop unused strings, sort, measure, write SST + EXTSST.
void BM_SaveDistinct(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& texts = DistinctTexts(n);
  const std::vector<uint8_t>& tpl = QurEmptySheet();
  for (auto _ : state) {
    state.PauseTiming();
    TSST sst;
    for (const auto& t : texts) sst.AddStringEntry(t, {});
    TMemoryViewStream src(tpl.data(), tpl.size());
    TMemoryStream out;
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    state.ResumeTiming();
    sst.FixRefs();
    benchmark::DoNotOptimize(sst.TotalSize());
    sst.SaveToStream(ole);
    state.PauseTiming();
    ole.Close();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveDistinct)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity(
    benchmark::oNLogN);

// Heap bytes per text cell: 1,000,000 LABELSST cells sharing 16 strings, each
// held in a row list slot (one pointer), as a sheet holds them.
void BM_CellMemory(benchmark::State& state) {
  const size_t n = 1'000'000;
  const auto& texts = DistinctTexts(16);
  for (auto _ : state) {
    TSST sst;
    for (const auto& t : texts) sst.AddStringEntry(t, {});
    std::vector<std::unique_ptr<TCellRecord>> slots;
    slots.reserve(n);
    const size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < n; ++i) {
      auto c = std::make_unique<TLabelSSTRecord>(static_cast<uint16_t>(i / 256), static_cast<uint16_t>(i % 256), 15,
                                                 &sst);
      c->SetAsString(texts[i % 16]);
      slots.push_back(std::move(c));
    }
    const size_t after = mallinfo2().uordblks;
    state.counters["object_bytes"] = static_cast<double>(sizeof(TLabelSSTRecord));
    state.counters["heap_bytes_per_cell"] = static_cast<double>(after - before) / n;
    state.counters["with_slot_bytes_per_cell"] = static_cast<double>(after - before) / n + sizeof(void*);
    state.counters["sst_buffer_bytes"] = static_cast<double>(sst.Mem().Capacity);
  }
}
BENCHMARK(BM_CellMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- The export's table -------------------------------------------------------
// 65,536 rows x 16 fields: 1,048,576 cells, 349,526 distinct texts of 6 to 20
// characters (a word and a number; mostly ASCII, some Latin-1, some Cyrillic),
// each used about three times, scattered over the sheet as the export's input
// holds them.

constexpr size_t ExportCells = 65536 * 16;
constexpr size_t ExportDistinct = (ExportCells + 2) / 3;

const std::vector<std::u16string>& ExportDistinctTexts() {
  static const std::vector<std::u16string> v = [] {
    static const char16_t* const Words[] = {u"alpha",      u"Bravo",     u"charlie",    u"Delta echo",
                                            u"foxtrot",    u"Golf",      u"hotel-india", u"Juliett",
                                            u"kilo",       u"Lima mike", u"Cr\u00e8me", u"Gr\u00f6\u00dfe",
                                            u"\u041f\u0440\u0438\u0432\u0435\u0442", u"na\u00efve",
                                            u"OSCAR PAPA", u"quebec"};
    std::vector<std::u16string> t(ExportDistinct);
    for (size_t n = 0; n < t.size(); ++n) {
      std::string d = " " + std::to_string(n);
      t[n] = std::u16string(Words[n % 16]) + std::u16string(d.begin(), d.end());
    }
    return t;
  }();
  return v;
}

// The cells' texts in cell order, one after the other, as the export reads
// them from its input: the text itself is never the cache miss.
struct TExportTexts {
  std::u16string Chars;
  std::vector<uint32_t> Starts;  // ExportCells + 1
};

const TExportTexts& ExportTexts() {
  static const TExportTexts v = [] {
    const auto& d = ExportDistinctTexts();
    TExportTexts t;
    t.Starts.reserve(ExportCells + 1);
    for (size_t k = 0; k < ExportCells; ++k) {
      t.Starts.push_back(static_cast<uint32_t>(t.Chars.size()));
      t.Chars += d[k * 7919 % ExportDistinct];
    }
    t.Starts.push_back(static_cast<uint32_t>(t.Chars.size()));
    return t;
  }();
  return v;
}

void AddExportTexts(TSST& sst) {
  const TExportTexts& t = ExportTexts();
  const std::u16string_view all(t.Chars);
  for (size_t k = 0; k < ExportCells; ++k)
    benchmark::DoNotOptimize(sst.AddStringEntry(all.substr(t.Starts[k], t.Starts[k + 1] - t.Starts[k]), {}));
}

// Takes what is written and keeps nothing, so that memory figures are the table's.
class TNullStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  void Write(const void*, int64_t Count) override {
    FPos += Count;
    FSize = std::max(FSize, FPos);
  }
  void Seek(int64_t Pos) override { FPos = Pos; }
  int64_t Position() const override { return FPos; }
  int64_t Size() const override { return FSize; }

private:
  int64_t FPos = 0, FSize = 0;
};

// What a save does with the table: drop unused strings, measure (the sheet
// offsets need it), write SST + EXTSST.
void SaveTable(TSST& sst, TStream& out) {
  const std::vector<uint8_t>& tpl = QurEmptySheet();
  TMemoryViewStream src(tpl.data(), tpl.size());
  TOle2File ole(&src);
  ole.PrepareForWrite(&out, u"Workbook", {});
  sst.FixRefs();
  benchmark::DoNotOptimize(sst.TotalSize());
  sst.SaveToStream(ole);
  ole.Close();
}

void BM_ExportAdd(benchmark::State& state) {
  ExportTexts();
  for (auto _ : state) {
    TSST sst;
    AddExportTexts(sst);
    benchmark::DoNotOptimize(sst.Count());
    state.PauseTiming();
    sst.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ExportCells));
}
BENCHMARK(BM_ExportAdd)->Unit(benchmark::kMillisecond);

// The same adds with the hints the export gives: each text's slot a few adds
// ahead (its hash is then remembered for the add), its entry a little later.
void BM_ExportAddHinted(benchmark::State& state) {
  const TExportTexts& t = ExportTexts();
  const std::u16string_view all(t.Chars);
  auto text = [&](size_t k) { return all.substr(t.Starts[k], t.Starts[k + 1] - t.Starts[k]); };
  constexpr size_t SlotAhead = 8, EntryAhead = 4;
  std::vector<uint32_t> hashes(ExportCells);
  for (auto _ : state) {
    TSST sst;
    for (size_t k = 0; k < ExportCells + SlotAhead; ++k) {
      if (k < ExportCells) hashes[k] = sst.PrefetchSlot(text(k));
      if (k >= EntryAhead && k - EntryAhead < ExportCells) sst.PrefetchEntry(hashes[k - EntryAhead]);
      if (k >= SlotAhead) benchmark::DoNotOptimize(sst.AddStringEntry(text(k - SlotAhead), {}));
    }
    benchmark::DoNotOptimize(sst.Count());
    state.PauseTiming();
    sst.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ExportCells));
}
BENCHMARK(BM_ExportAddHinted)->Unit(benchmark::kMillisecond);

void BM_ExportSort(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSST sst;
    AddExportTexts(sst);
    state.ResumeTiming();
    sst.Sort();
    state.PauseTiming();
    sst.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ExportDistinct));
}
BENCHMARK(BM_ExportSort)->Unit(benchmark::kMillisecond);

void BM_ExportSave(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TSST sst;
    AddExportTexts(sst);
    TNullStream out;
    state.ResumeTiming();
    SaveTable(sst, out);
    state.PauseTiming();
    sst.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ExportDistinct));
}
BENCHMARK(BM_ExportSave)->Unit(benchmark::kMillisecond);

// Resident memory of the table: Linux's peak resident set, reset before the
// table is built; kB figures from /proc/self/status.
long StatusKb(const char* Field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  const size_t n = std::strlen(Field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, Field, n) == 0 && line[n] == ':') v = std::atol(line + n + 1);
  std::fclose(f);
  return v;
}

bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

void BM_ExportMemory(benchmark::State& state) {
  ExportTexts();
  for (auto _ : state) {
    malloc_trim(0);
    if (!ResetPeak()) {
      state.SkipWithError("cannot reset the peak resident set");
      break;
    }
    const long base = StatusKb("VmRSS");
    TSST sst;
    AddExportTexts(sst);
    const long added = StatusKb("VmHWM");
    const long afterAdd = StatusKb("VmRSS");
    TNullStream out;
    SaveTable(sst, out);
    const long saved = StatusKb("VmHWM");
    state.counters["peak_adding_MB"] = (added - base) / 1024.0;
    state.counters["resident_added_MB"] = (afterAdd - base) / 1024.0;
    state.counters["peak_saving_MB"] = (saved - base) / 1024.0;
    state.counters["buffer_used_MB"] = sst.Mem().UsedSize / 1048576.0;
    state.counters["written_MB"] = static_cast<double>(out.Size()) / 1048576.0;
  }
}
BENCHMARK(BM_ExportMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A text per cell read out as UTF-8, each string used by 3 cells in any order
// (as a sheet's texts are): built and converted for every cell, against the
// form the table keeps.
void ReadTextsUtf8(benchmark::State& state, bool Kept) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto& texts = DistinctTexts(n);
  TSST sst;
  std::vector<int32_t> entries;
  for (const auto& t : texts) entries.push_back(sst.AddStringEntry(t, {}));
  std::vector<int32_t> cells;
  for (size_t i = 0; i < 3 * n; ++i) cells.push_back(entries[(i * 2654435761u) % n]);
  for (auto _ : state) {
    size_t bytes = 0;
    for (const int32_t e : cells) {
      if (Kept) {
        bytes += sst.Utf8(e).size();
      } else {
        std::string s;
        EncodeText(sst.GetSSTValue(e), TTextEncoding::teUtf8, s);
        bytes += s.size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}
void BM_ReadTextsConverted(benchmark::State& state) { ReadTextsUtf8(state, false); }
void BM_ReadTextsKeptUtf8(benchmark::State& state) { ReadTextsUtf8(state, true); }
BENCHMARK(BM_ReadTextsConverted)->Arg(10'000)->Arg(350'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTextsKeptUtf8)->Arg(10'000)->Arg(350'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
