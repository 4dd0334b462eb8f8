#include "util/UQurFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// The fast way to the 15 significant digits must give the digits of the exact
// value, correctly rounded, as printf does.
TEST(NumberCodes, FifteenDigitsAsPrintfGivesThem) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-300, 14);
  const TFormatSettings settings;
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 3 == 0) v = std::nextafter(std::round(v * 1e3) / 1e3, 0.0);  // digits that end in ...4999
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.14E", v);
    std::string expected(buf);
    // printf writes at least two exponent digits, as the codes ask.
    std::u16string got;
    FormatNumberCodes(u"0.00000000000000E+00", v, settings, got);
    ASSERT_EQ(Utf16ToUtf8(got), expected) << i;
  }
}

TEST(NumberCodes, DigitsLiteralsAndSeparators) {
  struct TCase {
    std::u16string_view Codes;
    double Value;
    std::string Expected;
  };
  const TCase cases[] = {
      {u"0", 0.5, "1"},          {u"0", 0.49999999999999994, "1"} /* 0.500000000000000 to 15 digits */, {u"#", 0, ""},
      {u"00.0", 1.25, "01.3"},   {u"#,###", 1234567, "1,234,567"},  {u"0\\-0", 12, "1-2"},
      {u"0.0E+0", 0, "0.0E+0"},  {u"-", 5, "-"},                     {u"0.00", 1e-320, "0.00"},
      {u"0", 999999999999999.9, "1000000000000000"},
  };
  const TFormatSettings settings;
  for (const TCase& c : cases) {
    std::u16string got;
    FormatNumberCodes(c.Codes, c.Value, settings, got);
    EXPECT_EQ(Utf16ToUtf8(got), c.Expected) << Utf16ToUtf8(c.Codes) << " " << c.Value;
  }
}

}  // namespace
}  // namespace rowvault
