// Loading and copying (load and save) a workbook of 100,000 formula cells, most
// of them from shared formulas, against the same workbook with numbers in those
// cells. Goal: formulas cost at most twice as much. Compare the medians of
// alternating runs, e.g. --benchmark_filter='Load' --benchmark_repetitions=9.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "ole2/UOle2Impl.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

constexpr int32_t kRows = 25000;
constexpr int32_t kCols = 4;
constexpr int32_t kCells = kRows * kCols;
constexpr int32_t kSharedBlock = 50;  // rows that share one formula per column

void Put16(TBytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutRecord(TBytes& b, uint16_t Id, const TBytes& Body) {
  Put16(b, Id);
  Put16(b, static_cast<uint16_t>(Body.size()));
  b.insert(b.end(), Body.begin(), Body.end());
}

// The numbers workbook, as the engine writes it.
TBytes NumbersWorkbook() {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.NewFile(1);
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) f.SetCellValue(r, c, TVariant(r * 0.5 + c));
  TMemoryStream out;
  f.SaveAsXls(u"", &out);
  return out.TakeData();
}

// The same workbook with a formula in every cell: column A =A(row-1)+1 with its
// own tokens, columns B to D shared formulas (=left neighbour * 2) in blocks of
// kSharedBlock rows; each with a number as its cached result.
TBytes FormulasWorkbook(const TBytes& Numbers) {
  TMemoryViewStream in(Numbers.data(), Numbers.size());
  TOle2File reader(&in);
  reader.SelectStream(u"Workbook");
  TBytes stream(static_cast<size_t>(reader.Length()));
  reader.ReadMem(stream.data(), static_cast<int64_t>(stream.size()));

  // The globals and the sheet's records other than rows and cells stay.
  TBytes out;
  size_t p = 0;
  int bofs = 0;
  bool cellsWritten = false;
  auto formula = [&](uint16_t Row, uint16_t Col, const TBytes& Tokens) {
    TBytes b;
    Put16(b, Row);
    Put16(b, Col);
    Put16(b, 15);
    TBytes result(8);
    SetDouble(result.data(), 0, Row * 0.5 + Col + 1);
    b.insert(b.end(), result.begin(), result.end());
    Put16(b, 0);
    b.insert(b.end(), 4, 0);
    Put16(b, static_cast<uint16_t>(Tokens.size()));
    b.insert(b.end(), Tokens.begin(), Tokens.end());
    PutRecord(out, 0x0006, b);
  };
  auto cells = [&] {
    for (int32_t r = 0; r < kRows; ++r) {
      TBytes row;
      for (uint16_t v : {static_cast<uint16_t>(r), uint16_t{0}, uint16_t{kCols}, uint16_t{255}, uint16_t{0},
                         uint16_t{0}, uint16_t{0x0100}, uint16_t{15}})
        Put16(row, v);
      PutRecord(out, 0x0208, row);
    }
    for (int32_t r = 0; r < kRows; ++r) {
      const uint16_t row = static_cast<uint16_t>(r);
      // =A(row) + 1: an absolute-row reference of its own.
      TBytes own = {0x44};
      Put16(own, static_cast<uint16_t>(r > 0 ? r - 1 : 0));
      Put16(own, 0x4000);
      own.insert(own.end(), {0x1E, 1, 0, 0x03});
      formula(row, 0, own);
      const int32_t first = r - r % kSharedBlock;
      for (uint16_t c = 1; c < kCols; ++c) {
        TBytes exp = {0x01};
        Put16(exp, static_cast<uint16_t>(first));
        Put16(exp, c);
        formula(row, c, exp);
        if (r != first) continue;
        TBytes shared;
        Put16(shared, static_cast<uint16_t>(first));
        Put16(shared, static_cast<uint16_t>(std::min(first + kSharedBlock, kRows) - 1));
        shared.insert(shared.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c), 0, kSharedBlock});
        const TBytes tokens = {0x4C, 0, 0, 0xFF, 0xC0, 0x1E, 2, 0, 0x05};  // left neighbour * 2
        Put16(shared, static_cast<uint16_t>(tokens.size()));
        shared.insert(shared.end(), tokens.begin(), tokens.end());
        PutRecord(out, 0x04BC, shared);
      }
    }
  };
  while (p + 4 <= stream.size()) {
    const uint16_t id = GetWord(stream.data(), p), size = GetWord(stream.data(), p + 2);
    const TBytes body(stream.begin() + static_cast<std::ptrdiff_t>(p + 4),
                      stream.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
    p += 4 + size;
    if (id == 0x0809) ++bofs;
    const bool cell = id == 0x0208 || id == 0x027E || id == 0x0203 || id == 0x00BD;
    if (bofs == 2 && cell) {
      if (!cellsWritten) cells();
      cellsWritten = true;
      continue;
    }
    PutRecord(out, id, body);
  }

  // The globals are the same bytes, so the sheet's offset in BOUNDSHEET holds.
  TMemoryViewStream source(Numbers.data(), Numbers.size());
  TOle2File ole(&source);
  TMemoryStream doc;
  ole.PrepareForWrite(&doc, u"Workbook", {});
  ole.WriteMem(out.data(), static_cast<int64_t>(out.size()));
  ole.Close();
  return doc.TakeData();
}

const TBytes& Workbook(bool Formulas) {
  static const TBytes numbers = NumbersWorkbook();
  static const TBytes formulas = FormulasWorkbook(numbers);
  return Formulas ? formulas : numbers;
}

void Run(benchmark::State& state, bool Formulas, bool Save) {
  const TBytes& doc = Workbook(Formulas);
  TXLSAdapter adapter;
  for (auto _ : state) {
    TXLSFile f(&adapter);
    f.Connect();
    TMemoryViewStream in(doc.data(), doc.size());
    f.LoadFromStream(in);
    if (Save) {
      TMemoryStream out;
      f.SaveAsXls(u"", &out);
      benchmark::DoNotOptimize(out.Size());
    }
  }
  // ns per cell = 1e9 / items per second.
  state.SetItemsProcessed(state.iterations() * kCells);
}

// The fixture is what it claims: shared formulas become the cells' own tokens.
void BM_CheckFixture(benchmark::State& state) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  const TBytes& doc = Workbook(true);
  TMemoryViewStream in(doc.data(), doc.size());
  f.LoadFromStream(in);
  for (auto _ : state) benchmark::DoNotOptimize(f.GetCellFormula(kRows, kCols));
  if (f.GetCellFormula(kRows, kCols) != u"=C25000*2" || f.GetCellFormula(2, 1) != u"=A$1+1" ||
      f.GetCellValue(kRows, kCols) != TVariant((kRows - 1) * 0.5 + kCols))
    state.SkipWithError(("the formula workbook does not read as built: " + Utf16ToUtf8(f.GetCellFormula(kRows, kCols)) + " " + Utf16ToUtf8(f.GetCellFormula(2, 1))).c_str());
}

void BM_LoadNumbers(benchmark::State& state) { Run(state, false, false); }
void BM_LoadFormulas(benchmark::State& state) { Run(state, true, false); }
void BM_CopyNumbers(benchmark::State& state) { Run(state, false, true); }
void BM_CopyFormulas(benchmark::State& state) { Run(state, true, true); }
BENCHMARK(BM_CheckFixture)->Iterations(1);
BENCHMARK(BM_LoadNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFormulas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFormulas)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
