// Cost of date recognition per cell text: every text that is not a number goes
// through it when text is assigned with recognition, so plain words must be
// refused quickly and dates read without per-call setup.
#include <benchmark/benchmark.h>

#include <string>

#include "util/UQurDateTime.h"
#include "util/UQurMessages.h"

namespace {

using namespace rowvault;

void BM_RecogniseText(benchmark::State& state, const char16_t* text) {
  const TFormatSettings settings;
  const std::u16string s(text);
  for (auto _ : state) {
    double v = 0;
    std::u16string fmt;
    bool hasDate = false, hasTime = false;
    benchmark::DoNotOptimize(QurTryStrToDateTime(s, v, fmt, hasDate, hasTime, u"", u"", &settings));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK_CAPTURE(BM_RecogniseText, numeric_date, u"12/31/2003");
BENCHMARK_CAPTURE(BM_RecogniseText, date_and_time, u"2-Jan-2003 10:30:15 PM");
BENCHMARK_CAPTURE(BM_RecogniseText, word, u"Warehouse");
BENCHMARK_CAPTURE(BM_RecogniseText, sentence, u"Delivered to the north gate on Monday");

void BM_FormatDate(benchmark::State& state) {
  const TFormatSettings settings;
  for (auto _ : state) benchmark::DoNotOptimize(TryFormatDateTime1904(u"dd/mm/yyyy hh:nn:ss", 37623.9375, false, settings));
}
BENCHMARK(BM_FormatDate);

}  // namespace
