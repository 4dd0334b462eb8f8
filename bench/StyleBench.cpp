// Styling through the C functions as a host does it: a row of 256 cells, each
// column its own style, applied to N rows. The work must grow with the cells
// styled (one lookup of the cell's format each), not with the formats there
// are, and the workbook must gain one cell format per distinct style.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "export/rowvault/engine.h"
#include "records/UExcelRecords.h"
#include "records/UXlsWorkbookGlobals.h"

namespace {

// 256 distinct styles: bold x italic x 8 fills x 4 alignments x 2 borders.
std::vector<std::string> ColumnStyles() {
  const char* fills[] = {"red", "lime", "blue", "yellow", "#123456", "#ABCDEF", "navy", "orange"};
  const char* aligns[] = {"general", "left", "center", "right"};
  std::vector<std::string> styles;
  for (int c = 0; c < 256; ++c) {
    std::string s = std::string(c & 1 ? "bold" : "bold=no") + (c & 2 ? " italic" : "") + " fill=" + fills[c >> 2 & 7] +
                    " align=" + aligns[c >> 5 & 3] + (c & 128 ? " border=thin" : "") + " format=0.00";
    styles.push_back(s);
  }
  return styles;
}

void Check(int rc) {
  if (rc != ROWVAULT_OK) throw std::runtime_error(rowvault_last_error());
}

// The cell formats of a saved workbook.
size_t SavedXFs(rowvault_book* Book) {
  const std::string path = (std::filesystem::temp_directory_path() / "rowvault-stylebench.xls").string();
  Check(rowvault_save(Book, path.c_str()));
  rowvault::TXLSAdapter adapter;
  rowvault::TXLSFile file(&adapter);
  file.Connect();
  file.OpenFile(rowvault::Utf8ToUtf16(path));
  const size_t n = file.GetTWorkbook()->Globals().XF().Count();
  std::filesystem::remove(path);
  return n;
}

// One call per column over all N rows.
void BM_StyleColumns(benchmark::State& state) {
  const std::vector<std::string> styles = ColumnStyles();
  const int rows = static_cast<int>(state.range(0));
  size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rowvault_book* book = nullptr;
    Check(rowvault_create(1, &book));
    const size_t before = SavedXFs(book);
    state.ResumeTiming();
    for (int c = 1; c <= 256; ++c) Check(rowvault_set_style(book, 1, 1, c, rows, c, styles[c - 1].c_str()));
    state.PauseTiming();
    added = SavedXFs(book) - before;
    rowvault_close(book);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows * 256);
  state.SetComplexityN(rows);
  state.counters["xfs_added"] = static_cast<double>(added);
}
BENCHMARK(BM_StyleColumns)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity();

// One call per cell, row by row: the host that styles as it writes.
void BM_StyleCells(benchmark::State& state) {
  const std::vector<std::string> styles = ColumnStyles();
  const int rows = static_cast<int>(state.range(0));
  size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rowvault_book* book = nullptr;
    Check(rowvault_create(1, &book));
    const size_t before = SavedXFs(book);
    state.ResumeTiming();
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= 256; ++c) Check(rowvault_set_style(book, 1, r, c, r, c, styles[c - 1].c_str()));
    state.PauseTiming();
    added = SavedXFs(book) - before;
    rowvault_close(book);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows * 256);
  state.SetComplexityN(rows);
  state.counters["xfs_added"] = static_cast<double>(added);
}
BENCHMARK(BM_StyleCells)->RangeMultiplier(4)->Range(256, 16384)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
