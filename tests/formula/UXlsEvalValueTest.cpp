// The value conversions every function relies on: dates of both systems,
// numbers as text and back, and comparisons across kinds.
#include "formula/UXlsEvalValue.h"

#include <gtest/gtest.h>

#include <string>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// The 1900 system counts a 29 February 1900 that never existed as serial 60, so 1 March is 61 and
// later dates sit one higher than a true day count. It also shows serial 0 as day 0 of January.
// The 1904 system starts at 0 on 1 January 1904, which puts the same date 1462 lower: 36526
// against 35064 for 1 January 2000.
TEST(EvalDates, BothSystemsAndTheDayThatNeverWas) {
  struct {
    int Y, M, D;
    bool Is1904;
    double Serial;
  } cases[] = {
      {1900, 1, 1, false, 1},   {1900, 2, 28, false, 59}, {1900, 2, 29, false, 60}, {1900, 3, 1, false, 61},
      {1900, 1, 0, false, 0},   {2000, 1, 1, false, 36526}, {9999, 12, 31, false, 2958465},
      {1904, 1, 1, true, 0},    {2000, 1, 1, true, 35064},
  };
  for (auto& c : cases) {
    double s = -1;
    ASSERT_TRUE(EvalDateSerial(c.Y, c.M, c.D, c.Is1904, s)) << c.Y << "-" << c.M << "-" << c.D;
    EXPECT_EQ(s, c.Serial) << c.Y << "-" << c.M << "-" << c.D;
    int y, m, d;
    // The added 0.75 is a time of day, 18:00. It must be dropped and not rounded up to the next
    // date.
    ASSERT_TRUE(EvalSerialDate(c.Serial + 0.75, c.Is1904, y, m, d));
    EXPECT_EQ(y * 10000 + m * 100 + d, c.Y * 10000 + c.M * 100 + c.D) << c.Serial;
  }
  double s;
  // 1900 is the one non-leap year whose 29 February is accepted. The next two dates lie before the
  // first day of their system.
  EXPECT_FALSE(EvalDateSerial(1901, 2, 29, false, s));
  EXPECT_FALSE(EvalDateSerial(1899, 12, 31, false, s));
  EXPECT_FALSE(EvalDateSerial(1903, 12, 31, true, s));
  int y, m, d;
  // Serials run from 0 to 2958465, so these are the nearest whole numbers outside each end.
  EXPECT_FALSE(EvalSerialDate(-1, false, y, m, d));
  EXPECT_FALSE(EvalSerialDate(2958466, false, y, m, d));
}

TEST(EvalText, NumbersAsFormulasShowThemAndReadThem) {
  // Text keeps 15 significant digits, so 0.1+0.2 shows as 0.3. 123456789012345 just fits in plain
  // form, while 1e15 needs a 16th digit and takes an exponent.
  for (auto& c : {std::pair<double, const char*>{0.3, "0.3"}, {1.0 / 3, "0.333333333333333"},
                  {123456789012345.0, "123456789012345"}, {-2.5, "-2.5"}, {0.00001, "0.00001"},
                  {1e-10, "1E-10"}, {0.1 + 0.2, "0.3"}, {1e300, "1E+300"}, {1e15, "1E+15"}})
    EXPECT_EQ(Utf16ToUtf8(EvalNumberToText(c.first)), c.second) << c.first;

  // Slashed dates are read month first: 1/2/2000 is 2 January, 36526 + 1 = 36527. A clock time is
  // a fraction of a day, and parentheses negate.
  struct {
    const char16_t* Text;
    bool Ok;
    double V;
  } read[] = {{u" 12 ", true, 12},   {u"1,234.5", true, 1234.5}, {u"-3e2", true, -300}, {u"50%", true, 0.5},
              {u"$7", true, 7},     {u"(4)", true, -4},         {u"1/2/2000", true, 36527},
              {u"2000-01-31", true, 36556}, {u"12:00", true, 0.5}, {u"abc", false, 0}, {u"", false, 0},
              {u"1e", false, 0},    {u"--1", false, 0}};
  for (auto& c : read) {
    double d = -99;
    EXPECT_EQ(EvalTextToNumber(c.Text, false, d), c.Ok) << Utf16ToUtf8(c.Text);
    if (c.Ok) {
      EXPECT_NEAR(d, c.V, 1e-9) << Utf16ToUtf8(c.Text);
    }
  }
}

// Latin Extended-A: upper case first in each pair, and from U+0139 to U+0148
// and U+0179 to U+017E the pairs start on an odd code point.
TEST(EvalText, UpperCaseOfLatinExtendedA) {
  // A plain rule that odd code points are lower case would turn 0x139, already upper case, into
  // 0x138. Letters such as 0x138, 0x149 and 0x17F must come back unchanged, and 0xFF has its upper
  // case outside Latin-1, at 0x178.
  const struct {
    char16_t Lower, Upper;
  } Cases[] = {
      {0x101, 0x100}, {0x133, 0x132}, {0x137, 0x136}, {0x138, 0x138}, {0x13A, 0x139}, {0x139, 0x139},
      {0x13E, 0x13D}, {0x142, 0x141}, {0x148, 0x147}, {0x149, 0x149}, {0x14B, 0x14A}, {0x177, 0x176},
      {0x17A, 0x179}, {0x17C, 0x17B}, {0x17E, 0x17D}, {0x17F, 0x17F}, {0xFF, 0x178},  {0x131, 0x131},
  };
  for (const auto& c : Cases) EXPECT_EQ(EvalUpper(std::u16string(1, c.Lower)), std::u16string(1, c.Upper)) << int(c.Lower);
}

TEST(EvalCompareTest, KindsOrderAndFifteenDigits) {
  using V = TEvalValue;
  // Kind decides before value: numbers sort below texts and texts below booleans, so even 1e300 is
  // less than an empty text.
  EXPECT_EQ(EvalCompare(V::Number(1e300), V::Text(u"")), -1);
  EXPECT_EQ(EvalCompare(V::Text(u"zzz"), V::Bool(false)), -1);
  EXPECT_EQ(EvalCompare(V::Text(u"abc"), V::Text(u"ABC")), 0);
  EXPECT_EQ(EvalCompare(V::Text(u"\u00E9t\u00E9"), V::Text(u"\u00C9T\u00C9")), 0);
  EXPECT_EQ(EvalCompare(V::Text(u"ab"), V::Text(u"abc")), -1);
  EXPECT_EQ(EvalCompare(V::Number(0.1 + 0.2), V::Number(0.3)), 0);
  EXPECT_EQ(EvalCompare(V::Number(1), V::Number(1 + 1e-12)), -1);
  // An empty value takes the neutral value of the other side's kind: 0, empty text or FALSE.
  // Against -1 it is therefore the greater.
  EXPECT_EQ(EvalCompare(V(), V::Number(0)), 0);
  EXPECT_EQ(EvalCompare(V(), V::Text(u"")), 0);
  EXPECT_EQ(EvalCompare(V(), V::Bool(false)), 0);
  EXPECT_EQ(EvalCompare(V(), V::Number(-1)), 1);
}

TEST(EvalArrayTest, TooLargeAnArrayIsValueError) {
  // 1024 by 1024 is 1,048,576 values and is allowed; 65536 by 256 is 16,777,216 and must throw.
  EXPECT_NO_THROW(TEvalArray(1024, 1024));
  try {
    TEvalArray a(65536, 256);
    FAIL() << "made an array of 16M values";
  } catch (const EEvalError& e) {
    EXPECT_EQ(e.Err, TEvalErr::Value);
  }
}

}  // namespace
}  // namespace rowvault
