// Cost of reading delimited text into a sheet: the whole import of a table of
// texts, numbers, decimals, dates, percentages and booleans (as a sheet exports
// it), the reading alone (every column skipped: decoding and splitting), and
// the decoding of each encoding.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "adapter/XLSAdapter.h"
#include "util/UTextDelim.h"

namespace {

using namespace rowvault;

// Rows x 16 fields, CR LF rows, some fields quoted with separators, quotes or
// line breaks inside.
std::string Table(int Rows) {
  // The non-ASCII letters are two-byte UTF-8 sequences. The literal before "e" is split because
  // the hex escape would otherwise take that letter as another digit.
  static const char* const words[] = {"alpha", "Bravo", "charlie", "Delta echo", "foxtrot", "Golf",
                                      "Cr\xC3\xA8me", "Gr\xC3\xB6\xC3\x9F" "e", "\xD0\x9F\xD1\x80\xD0\xB8", "quebec"};
  std::string s;
  char buf[64];
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < 16; ++c) {
      // Running cell number that determines every value, so each run reads identical text; row 2,
      // column 3 gives 35.
      const long k = static_cast<long>(r) * 16 + c;
      if (c > 0) s += ',';
      switch (c % 8) {
        case 0:
        case 4:
          // Quoted field with a separator and doubled quotes: cell 0 is written "alpha, ""0""" and
          // closes with a third quote.
          if (k % 23 == 0) std::snprintf(buf, sizeof buf, "\"%s, \"\"%ld\"\"\"", words[k % 10], k % 50000);
          else if (k % 97 == 0) std::snprintf(buf, sizeof buf, "\"%s\nline %ld\"", words[k % 10], k % 50000);
          else std::snprintf(buf, sizeof buf, "%s %ld", words[k % 10], (k * 7919) % 50000);
          break;
        case 1: std::snprintf(buf, sizeof buf, "%ld", (k * 7919) % 1000000); break;
        case 2: std::snprintf(buf, sizeof buf, "%ld.%02ld", (k * 31) % 100000, k % 100); break;
        // Days stop at 28, so the date exists in every month; cell 3 gives 1993-04-04.
        case 3: std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", 1990 + k % 30, 1 + k % 12, 1 + k % 28); break;
        case 5: std::snprintf(buf, sizeof buf, "%ld%%", k % 200); break;
        case 6: std::snprintf(buf, sizeof buf, "%s", k % 3 ? "TRUE" : "FALSE"); break;
        default: std::snprintf(buf, sizeof buf, "-%ld.5", k % 5000); break;
      }
      s += buf;
    }
    s += "\r\n";
  }
  return s;
}

// The text is built once, outside the timing, but each iteration includes creating a new workbook,
// so that cells never land on those of an earlier import.
void Import(benchmark::State& state, const TColumnImportTypes& Types) {
  const std::string text = Table(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TXLSAdapter adapter;
    TXLSFile file(&adapter, true);
    file.Connect();
    file.NewFile(1);
    TMemoryViewStream in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    TTextReader reader(in, TTextEncoding::teUtf8, true, true);
    LoadFromTextDelim(reader, file, u',', Types, 1, 1);
    benchmark::DoNotOptimize(file.MaxRow());
  }
  // Items are fields; 16 must match the column count in Table.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 16);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_ImportTable(benchmark::State& state) { Import(state, {}); }
BENCHMARK(BM_ImportTable)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// One skip entry per column of Table; the two have to change together.
void BM_ReadTableOnly(benchmark::State& state) { Import(state, TColumnImportTypes(16, xct_skip)); }
BENCHMARK(BM_ReadTableOnly)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_DecodeText(benchmark::State& state, TTextEncoding Encoding) {
  const std::string utf8 = Table(8192);
  std::string bytes;
  // Goes through UTF-16 to get the same table in the encoding under test, before timing starts.
  EncodeText(DecodeText(utf8, TTextEncoding::teUtf8), Encoding, bytes);
  for (auto _ : state) {
    TMemoryViewStream in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TTextReader reader(in, Encoding, false, true);
    size_t units = 0;
    // An empty view marks the end of input. Skipping the whole view is what moves the reader on;
    // without it the loop would see the same text again.
    for (std::u16string_view b; !(b = reader.Buffered()).empty();) {
      units += b.size();
      reader.Skip(b.size());
    }
    benchmark::DoNotOptimize(units);
  }
  // Counts encoded bytes, so rates of different encodings don't compare directly: ASCII text takes
  // twice as many bytes in UTF-16 as in UTF-8.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_DecodeText, utf8, TTextEncoding::teUtf8);
BENCHMARK_CAPTURE(BM_DecodeText, utf16, TTextEncoding::teUtf16LE);
BENCHMARK_CAPTURE(BM_DecodeText, windows1252, TTextEncoding::teAnsi);

}  // namespace
