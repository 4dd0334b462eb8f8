/*
 * Pins the conversion between calendar dates and Excel serial numbers, and the sorting of number
 * formats into date, time, both or neither. Valid dates run through both directions from one
 * table, so the two functions must be exact inverses there. Limits, rounding and one-way cases are
 * checked apart.
 */
#include "styles/UXlsDates.h"

#include <gtest/gtest.h>

#include <string>

#include "util/UQurMessages.h"

namespace rowvault {
namespace {

TEST(SerialDates, BothDateSystems) {
  struct Case {
    TDateParts Date;
    bool Dates1904;
    double Serial;
  };
  const Case cases[] = {
      {{1900, 1, 1}, false, 1},
      {{1900, 2, 28}, false, 59},
      {{1900, 3, 1}, false, 61},  // Excel counts a 29 February 1900
      {{2024, 3, 15}, false, 45366},
      {{2024, 3, 15, 12}, false, 45366.5},
      {{9999, 12, 31}, false, 2958465},
      {{1904, 1, 1}, true, 0},
      {{1904, 1, 2, 6}, true, 1.25},
      {{2024, 3, 15}, true, 45366 - 1462},
      {{0, 0, 0, 18}, false, 0.75},  // day 0 of 1900 is no day: a time alone
      {{1904, 1, 1, 18}, true, 0.75},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a call that returns true without setting the serial still fails.
    double serial = -1;
    ASSERT_TRUE(DateToSerial(c.Date, c.Dates1904, serial)) << c.Date.Year << "-" << c.Date.Month;
    EXPECT_DOUBLE_EQ(serial, c.Serial) << c.Date.Year << "-" << c.Date.Month << "-" << c.Date.Day;
    TDateParts back;
    ASSERT_TRUE(SerialToDate(c.Serial, c.Dates1904, back));
    EXPECT_EQ(back, c.Date) << c.Serial;
  }
}

TEST(SerialDates, RefusesImpossibleDates) {
  const TDateParts bad[] = {
      {1899, 12, 31}, {2023, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 1}, {10000, 1, 1},
      {2024, 1, 1, 24}, {2024, 1, 1, 0, 60}, {2024, 1, 1, 0, 0, 60}, {2024, 1, 1, -1}, {0, 1, 1},
  };
  double serial;
  for (const TDateParts& p : bad) EXPECT_FALSE(DateToSerial(p, false, serial)) << p.Year << "-" << p.Month;
  // The day before the 1904 system's serial 0 has no serial there, yet is an ordinary date in the
  // 1900 system.
  EXPECT_FALSE(DateToSerial({1903, 12, 31}, true, serial));
  EXPECT_TRUE(DateToSerial({1903, 12, 31}, false, serial));
  TDateParts p;
  EXPECT_FALSE(SerialToDate(-1, false, p));
  EXPECT_FALSE(SerialToDate(2958466, false, p));
  // Serial 60 lies between 28 February (59) and 1 March (61).
  EXPECT_TRUE(SerialToDate(60, false, p));
  EXPECT_EQ(p, (TDateParts{1900, 2, 29}));
  // Rounded to the second, also across midnight.
  EXPECT_TRUE(SerialToDate(45366.9999999, false, p));
  // The time is 0.00864 seconds short of midnight, so rounding must carry into the day.
  EXPECT_EQ(p, (TDateParts{2024, 3, 16}));
  double serial1904;
  // One way only: in this system 0.75 reads back as 18:00 on 1 January 1904.
  EXPECT_TRUE(DateToSerial({0, 0, 0, 18}, true, serial1904));
  EXPECT_EQ(serial1904, 0.75);
}

TEST(SerialDates, WhatAFormatShows) {
  // An m means minutes beside h or s, otherwise months; quoted or escaped letters don't count, and
  // the first section decides.
  const std::pair<std::u16string_view, TDateKind> cases[] = {
      {u"", dkNone},
      {u"General", dkNone},
      {u"0.00E+00", dkNone},
      {u"#,##0_);[Red](#,##0)", dkNone},
      {u"\"day\" 0", dkNone},
      {u"\\d0", dkNone},
      {u"yyyy-mm-dd", dkDate},
      {u"m/d/yyyy", dkDate},
      {u"d-mmm", dkDate},
      {u"mmm-yy", dkDate},
      {u"[$-409]mmmm d, yyyy", dkDate},
      {u"h:mm", dkTime},
      {u"mm:ss", dkTime},
      {u"[h]:mm:ss", dkTime},
      {u"[mm]", dkTime},
      {u"h:mm AM/PM", dkTime},
      {u"hh:mm:ss A/P", dkTime},
      {u"m/d/yyyy h:mm", dkDateTime},
      {u"yyyy-mm-dd hh:mm:ss", dkDateTime},
      {u"[Red]dd/mm/yyyy;0", dkDate},
      {u"0;dd/mm/yyyy", dkNone},
  };
  for (const auto& [format, kind] : cases) EXPECT_EQ(FormatDateKind(format), kind) << Utf16ToUtf8(format);
}

}  // namespace
}  // namespace rowvault
