// Renders values through arbitrary number format texts, as a workbook's FORMAT
// records can hold any text: rendering must never fail or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/util/LocaleTestUtil.h"
#include "util/UQurNumberFormat.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 9) return 0;
  double v;
  std::memcpy(&v, Data, sizeof v);
  const bool dates1904 = (Data[8] & 1) != 0;
  std::u16string format;
  for (size_t i = 9; i + 1 < Size; i += 2) format += static_cast<char16_t>(Data[i] | (Data[i + 1] << 8));
  static const TFormatSettings english;
  static const TFormatSettings german = GermanSettings();
  const TVariant values[] = {TVariant(v), TVariant::Date(v), TVariant(u"text"), TVariant(int64_t{-7})};
  for (const TVariant& value : values) {
    uint32_t color = 0;
    bool hasDate = false, hasTime = false;
    XlsFormatValueEx(value, format, dates1904, color, hasDate, hasTime, (Data[8] & 2) ? &german : &english);
  }
  return 0;
}
