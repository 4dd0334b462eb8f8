// Cost of the shared string table as a sheet fills with text cells: adding
// distinct and repeated strings must stay linear, saving near-linear, and a
// text cell must stay small.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "styles/UXlsSST.h"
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

}  // namespace
}  // namespace rowvault
