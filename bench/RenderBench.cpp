// Cost of showing values as their number formats do: one value with each kind of
// format, and a whole sheet written as delimited text. Time per cell must stay
// flat as the sheet grows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "util/UQurNumberFormat.h"
#include "util/UQurStreams.h"
#include "util/UTextDelim.h"

namespace rowvault {
namespace {

// Name and Format point at string literals, which last as long as the program, so nothing here
// owns memory.
struct TFormatCase {
  const char* Name;
  std::u16string_view Format;
  double Value;
};

// The values are picked to reach different parts of the formats: -1234.5 takes the second,
// negative section of the currency format, 41275.75 has a time of 6:00 PM, and 1.2345 days is more
// than 29 hours, which [h] shows without wrapping at 24.
constexpr TFormatCase FormatCases[] = {
    {"general", u"", 1234.5678},
    {"fixed", u"0.00", 1234.5678},
    {"grouped", u"#,##0.00", -1234567.891},
    {"currency", u"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", -1234.5},
    {"percent", u"0.0%", 0.1234},
    {"scientific", u"0.00E+00", 123456.789},
    {"date", u"dd/mm/yyyy", 41275.0},
    {"datetime", u"m/d/yy h:mm AM/PM", 41275.75},
    {"elapsed", u"[h]:mm:ss", 1.2345},
    {"accounting", u"_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)", 1234.5},
};

void BM_FormatValue(benchmark::State& state) {
  const TFormatCase& c = FormatCases[state.range(0)];
  const TFormatSettings settings;
  const TVariant v(c.Value);
  for (auto _ : state) {
    // The call can set the color, so each pass starts from 0 again.
    uint32_t color = 0;
    std::u16string s = XlsFormatValue1904(v, c.Format, false, color, &settings);
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(c.Name);
}
// DenseRange includes its upper end, hence the -1: the ten cases run as 0 to 9, and a case added
// to the table is picked up by itself.
BENCHMARK(BM_FormatValue)->DenseRange(0, static_cast<int>(std::size(FormatCases)) - 1);

// A sheet of Rows x 16: six texts, five numbers with formats, five dates and
// times, as a report holds them.
void FillSheet(TXLSFile& file, int32_t Rows) {
  // Order matters: the first five go with the numbers in columns 7 to 11, the last five with the
  // dates in columns 12 to 16.
  const std::u16string formats[10] = {u"#,##0.00", u"0%",        u"0.00E+00",          u"0",
                                      u"\"$\"#,##0.00_);(\"$\"#,##0.00)", u"dd/mm/yyyy",
                                      u"m/d/yy h:mm", u"h:mm AM/PM", u"yyyy-mm-dd", u"[h]:mm:ss"};
  int32_t xf[10];
  for (int k = 0; k < 10; ++k) {
    // Format 15 serves as the base, and only its format string is replaced.
    TQurFormat f = file.GetFormatList(15);
    f.Format = formats[k];
    xf[k] = file.AddFormat(f);
  }
  for (int32_t r = 1; r <= Rows; ++r) {
    for (int32_t c = 1; c <= 6; ++c)
      file.SetCellValue(r, c, TVariant(u"r" + std::u16string(1, static_cast<char16_t>(u'A' + c)) +
                                       std::u16string(1, static_cast<char16_t>(u'0' + r % 10)) + u" text"));
    // The remainder is 0 to 100002, so v lies between -5000 and about 9286 and both signs occur.
    // Row 1 gives 7919 / 7 - 5000, about -3868.7. At 65536 rows the product is still below the
    // 32-bit limit.
    const double v = (r * 7919 % 100003) / 7.0 - 5000;
    for (int32_t k = 0; k < 5; ++k) file.SetCellValueX(r, 7 + k, TXlsCellValue{TVariant(v * (k + 1) / 3), xf[k]});
    for (int32_t k = 0; k < 5; ++k)
      file.SetCellValueX(r, 12 + k, TXlsCellValue{TVariant(36526 + r / 3.7 + k * 0.13), xf[5 + k]});
  }
}

// The sheet is filled once before the loop, so only writing the text is timed, each time into a
// new stream.
void BM_SaveAsTextDelim(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(1);
  FillSheet(file, rows);
  for (auto _ : state) {
    TMemoryStream out;
    SaveAsTextDelim(out, file, u',', TTextEncoding::teUtf8);
    benchmark::DoNotOptimize(out.Size());
  }
  // Items are cells, 16 to a row, so a steady rate across the three sizes means a flat time per
  // cell.
  state.SetItemsProcessed(state.iterations() * rows * 16);
}
BENCHMARK(BM_SaveAsTextDelim)->Arg(1024)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rowvault
