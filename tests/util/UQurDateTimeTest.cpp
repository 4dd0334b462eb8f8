/*
 * Checks the conversions between day serials, calendar parts and text in both directions. A serial
 * counts days from 30 December 1899, with the time of day as a fraction, and 2 January 2003
 * (37623) is the reference day of most tables. CheckParse and CheckFormat run tables of texts
 * against one settings record: the default record gives English behaviour, while GermanSettings
 * and records altered in place show what depends on the locale. Failures are also checked for
 * leaving the caller's output untouched.
 */
#include "util/UQurDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/util/LocaleTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// Comparing and printing in UTF-8 keeps failure messages readable.
std::string Text(std::u16string_view s) { return Utf16ToUtf8(s); }

constexpr double Jan2nd2003 = 37623;  // a Thursday
// These fractions are not exact in binary, so sums of them can be off in the last digits; decoding
// has to round to get whole seconds back.
constexpr double Hour = 1.0 / 24;
constexpr double Minute = Hour / 60;
constexpr double Second = Minute / 60;

// --- Calendar ---------------------------------------------------------------------

TEST(OleDate, SerialsOfKnownDays) {
  // Each row is checked both ways, date to serial and back. 1 March 1900 is 61 because 1 January
  // is 2 and 31 + 28 days follow.
  struct Case {
    int32_t Y, M, D;
    double Serial;
  };
  const Case cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 31, 1},     {1900, 1, 1, 2},     {1900, 3, 1, 61},  // no 29 Feb 1900
      {2003, 1, 2, 37623}, {2004, 2, 29, 38046}, {2013, 1, 1, 41275}, {1899, 12, 29, -1},
      {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    double d = -99;
    ASSERT_TRUE(TryEncodeDate(c.Y, c.M, c.D, d)) << c.Y << "-" << c.M << "-" << c.D;
    EXPECT_EQ(d, c.Serial) << c.Y << "-" << c.M << "-" << c.D;
    TDateTimeParts p;
    ASSERT_TRUE(TryDecodeDateTime(c.Serial, p));
    // The date is packed into one number for a single comparison: 2 January 2003 becomes 20030102.
    EXPECT_EQ(p.Year * 10000 + p.Month * 100 + p.Day, c.Y * 10000 + c.M * 100 + c.D) << c.Serial;
  }
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. Years run from 1 to 9999.
  double d = 0;
  EXPECT_FALSE(TryEncodeDate(2003, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, d));
  EXPECT_FALSE(TryEncodeDate(2003, 13, 1, d));
  EXPECT_FALSE(TryEncodeDate(2003, 4, 31, d));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, d));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, d));
}

TEST(OleDate, TimeOfDayAndWeekday) {
  TDateTimeParts p;
  ASSERT_TRUE(TryDecodeDateTime(Jan2nd2003 + 22 * Hour + 30 * Minute + 15 * Second, p));
  EXPECT_EQ(p.Hour, 22);
  EXPECT_EQ(p.Minute, 30);
  EXPECT_EQ(p.Second, 15);
  // Days of the week count from Sunday as 1 to Saturday as 7.
  EXPECT_EQ(p.DayOfWeek, 5);  // Thursday
  ASSERT_TRUE(TryDecodeDateTime(0, p));
  EXPECT_EQ(p.DayOfWeek, 7);  // 1899-12-30 was a Saturday

  // Before the epoch the fraction still counts forward from midnight.
  EXPECT_EQ(CombineDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(CombineDateTime(2, 0.25), 2.25);
  // -1.25 is day -1, 29 December 1899, plus a quarter of a day, so 6:00 on that day; plain
  // subtraction from the epoch would give 18:00 on the 28th.
  ASSERT_TRUE(TryDecodeDateTime(-1.25, p));
  EXPECT_EQ(p.Year * 10000 + p.Month * 100 + p.Day, 18991229);
  EXPECT_EQ(p.Hour, 6);

  // A time a hair before midnight rounds to the next day, not to hour 24.
  ASSERT_TRUE(TryDecodeDateTime(Jan2nd2003 + 1 - 1e-10, p));
  // 1e-10 of a day is under 9 microseconds. The carry from rounding has to reach the date as well,
  // or the result would be midnight at the start of 2 January.
  EXPECT_EQ(p.Day, 3);
  EXPECT_EQ(p.Hour, 0);

  // The two finite values near the limits are the day after 31 December 9999 and the day before 1
  // January of year 1.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     2958466.0, -693594.0, 1e300})
    EXPECT_FALSE(TryDecodeDateTime(bad, p)) << bad;
}

// --- Text to date -------------------------------------------------------------------

struct ParseCase {
  const char16_t* Text;
  double Value;  // NAN: refused
};

// A text that is wrongly refused ends the helper at once through ASSERT_TRUE, so later rows of
// that table are not tried; the other mismatches let it go on.
void CheckParse(const TFormatSettings& s, std::initializer_list<ParseCase> cases) {
  for (const ParseCase& c : cases) {
    // A start value that no row expects shows whether a refused text has touched the output.
    double v = -12345;
    const bool ok = TryOleStrToDate(c.Text, s, v);
    // NaN compares unequal even to itself, so the marker has to be tested with isnan.
    if (std::isnan(c.Value)) {
      EXPECT_FALSE(ok) << Text(c.Text) << " read as " << v;
      EXPECT_EQ(v, -12345) << Text(c.Text) << ": the value is left alone on failure";
    } else {
      ASSERT_TRUE(ok) << Text(c.Text);
      // The tolerance of 1e-9 days is less than a tenth of a millisecond: it absorbs rounding in
      // the sums but not a wrong second.
      EXPECT_NEAR(v, c.Value, 1e-9) << Text(c.Text);
    }
  }
}

// Marks a text that must be refused. Zero could not serve, since it is the proper value of 0:00.
const double No = std::nan("");

// The default order is month, day, year, so 1/2/2003 is 2 January; a four-digit number in front is
// read as the year, followed by month and day. Names of months and weekdays match in either case.
TEST(OleStrToDate, EnglishDates) {
  CheckParse(TFormatSettings(), {
      {u"1/2/2003", Jan2nd2003},
      {u"01/02/2003", Jan2nd2003},
      {u"1-2-2003", Jan2nd2003},
      {u"1.2.2003", Jan2nd2003},  // seconds cannot be 2003: a date
      {u"2003-01-02", Jan2nd2003},
      {u"2003/1/2", Jan2nd2003},
      {u"12/31/1999", 36525},
      {u"2/29/2004", 38046},
      {u"1/2/03", Jan2nd2003},
      {u"1/2/3", Jan2nd2003},
      {u"1/2/00", 36527},
      {u"1/2/29", 47120},  // 00-29: 2000s
      {u"1/2/30", 10960},  // 30-99: 1900s
      {u"1/2/99", 36162},
      {u"  1/2/2003  ", Jan2nd2003},
      {u"2 Jan 2003", Jan2nd2003},
      {u"2-Jan-2003", Jan2nd2003},
      {u"02-jan-03", Jan2nd2003},
      {u"2 January, 2003", Jan2nd2003},
      {u"Jan 2, 2003", Jan2nd2003},
      {u"January 2 2003", Jan2nd2003},
      {u"JANUARY 2, 2003", Jan2nd2003},
      {u"Thursday, January 2, 2003", Jan2nd2003},
      {u"Thu 2 Jan 2003", Jan2nd2003},
      {u"12/29/1899", -1},
  });
}

// A time alone has no day part: 10:30 is 10.5 / 24 = 0.4375. With AM the hour 12 becomes 0, with
// PM it stays 12. The text 3.5 is 3:05, not a decimal number.
TEST(OleStrToDate, EnglishTimes) {
  CheckParse(TFormatSettings(), {
      {u"10:30", 0.4375},
      {u"0:00", 0},
      {u"23:59:59", 1 - Second},
      {u"10:30:15", 0.4375 + 15 * Second},
      {u"10:5", 10 * Hour + 5 * Minute},
      {u"10:30 PM", 22 * Hour + 30 * Minute},
      {u"10:30pm", 22 * Hour + 30 * Minute},
      {u"10:30:15 am", 0.4375 + 15 * Second},
      {u"12:00 AM", 0},
      {u"12:30 PM", 12 * Hour + 30 * Minute},
      {u"PM 3:30", 15.5 * Hour},
      {u"1.2.3", Hour + 2 * Minute + 3 * Second},  // dotted numbers that make a time are one
      {u"3.5", 3 * Hour + 5 * Minute},
      {u"1/2/2003 10:30", Jan2nd2003 + 0.4375},
      {u"10:30 1/2/2003", Jan2nd2003 + 0.4375},
      {u"2-Jan-2003 10:30:15 PM", Jan2nd2003 + 22 * Hour + 30 * Minute + 15 * Second},
      {u"12/29/1899 6:00", -1.25},
  });
}

// A lone number is no date, and a day and month without a year are not completed. The separator
// must be the same throughout, a year has one, two or four digits, and 13/1/2003 is not retried
// with the day first.
TEST(OleStrToDate, EnglishRefusals) {
  CheckParse(TFormatSettings(), {
      {u"", No},           {u"   ", No},          {u"12", No},            {u"12345", No},
      {u"-5", No},         {u"1/2", No},          {u"1/2/", No},          {u"/1/2/2003", No},
      {u"1/2/2003/4", No}, {u"1/2-2003", No},     {u"1 / 2 / 2003", No},  {u"13/1/2003", No},
      {u"1/32/2003", No},  {u"2/29/2003", No},    {u"1/2/003", No},       {u"1/2/02003", No},
      {u"24:00", No},      {u"10:60", No},        {u"10:30:60", No},      {u"13:00 PM", No},
      {u"10:30:", No},     {u"10::30", No},       {u"100:30", No},        {u"10:30 10:30", No},
      {u"1/2/2003 1/2/2003", No}, {u"1/2/200310:30", No}, {u"abc", No}, {u"Jan", No},
      {u"Janx 2 2003", No}, {u"2 Jan", No},       {u"Jan 2003", No},      {u"Monday 10:30", No},
      {u"10:30 foo", No},  {u"10 PM", No},        {u"1,2", No},           {u"$1/2/2003", No},
      {u"2003-01-02T10:30", No}, {u"1/2/2003 PM", No},
  });
}

// The short date pattern puts the day first, and that order holds for "/" and "-" too, while a
// leading four-digit year keeps its place. 1.2.3, a time under the English settings, is 1 February
// here: 37623 + 30 = 37653.
TEST(OleStrToDate, GermanSettings) {
  const TFormatSettings de = GermanSettings();
  CheckParse(de, {
      {u"2.1.2003", Jan2nd2003},
      {u"02.01.03", Jan2nd2003},
      {u"2/1/2003", Jan2nd2003},
      {u"2-1-2003", Jan2nd2003},
      {u"2003-01-02", Jan2nd2003},
      {u"1.2.3", 37653},  // "." separates dates here: 1 February 2003
      {u"13.1.2003", Jan2nd2003 + 11},
      {u"2. Januar 2003", Jan2nd2003},
      {u"2. Jan. 2003", Jan2nd2003},
      {u"2. m\u00E4rz 2003", 37682},
      {u"2 M\u00C4R 2003", 37682},
      {u"2 January 2003", Jan2nd2003},  // English names are always known
      {u"Donnerstag, 2. Januar 2003", Jan2nd2003},
      {u"10:30", 0.4375},
      {u"10:30 PM", 22 * Hour + 30 * Minute},
      {u"2.1.2003 10:30:15", Jan2nd2003 + 0.4375 + 15 * Second},
      {u"1.13.2003", No},
      {u"10.30", No},  // neither a date nor, where "." separates dates, a time
      {u"12", No},
      {u"3,5", No},
  });
}

TEST(OleStrToDate, LocaleSeparatorsAndNames) {
  TFormatSettings s;
  // The year leads in this pattern, so 03|1|2 is 2 January 2003, and 1|2|2003 is refused because
  // 2003 can't be a day.
  s.ShortDateFormat = u"yyyy'/'MM'/'dd";  // quoted letters do not decide the order
  s.DateSeparator = u'|';
  s.TimeSeparator = u'h';
  s.LongMonthNames[0] = u"janvier";
  s.ShortMonthNames[0] = u"janv.";
  s.TimeAMString = u"vorm.";
  s.TimePMString = u"nachm.";
  // Month names match without regard to case, and the short one also without its full stop. The
  // usual ":" and PM stay valid beside the locale's own separator and words.
  CheckParse(s, {
      {u"2003|1|2", Jan2nd2003},
      {u"03|1|2", Jan2nd2003},  // year first
      {u"10h30", 0.4375},
      {u"2 janv. 2003", Jan2nd2003},
      {u"2 janv 2003", Jan2nd2003},
      {u"2 JANVIER 2003", Jan2nd2003},
      {u"10:30 nachm.", 22.5 * Hour},
      {u"10:30 PM", 22.5 * Hour},
      {u"1|2|2003", No},
  });
}

TEST(OleStrToDate, NamesOfOneSettingsRecordDoNotLeakIntoAnother) {
  TFormatSettings a;
  a.LongMonthNames[0] = u"Quux";
  double v = 0;
  // The altered record goes first: if its names were kept beyond the call, the default record
  // below would accept the word as well.
  EXPECT_TRUE(TryOleStrToDate(u"2 Quux 2003", a, v));
  EXPECT_EQ(v, Jan2nd2003);
  EXPECT_FALSE(TryOleStrToDate(u"2 Quux 2003", TFormatSettings(), v));
}

// --- Date formatting ----------------------------------------------------------------

struct FormatCase {
  const char16_t* Fmt;
  const char16_t* Expected;
};

// Formats one value with each pattern of the table, starting from an empty output each time.
void CheckFormat(double value, const TFormatSettings& s, std::initializer_list<FormatCase> cases) {
  for (const FormatCase& c : cases) {
    std::u16string out;
    ASSERT_TRUE(TryFormatDateTime(c.Fmt, value, s, out)) << Text(c.Fmt);
    EXPECT_EQ(Text(out), Text(c.Expected)) << Text(c.Fmt);
  }
}

TEST(FormatDateTime, EnglishCodes) {
  const double evening = Jan2nd2003 + 22 * Hour + 30 * Minute + 5 * Second;
  // Codes work in either case, and overlong runs act like the longest known one: mmmmm as mmmm,
  // hhh as hh. In "AM/PM h" the hour already comes out as 10, so a marker anywhere outside quotes
  // switches the whole pattern to the 12-hour clock.
  CheckFormat(evening, TFormatSettings(), {
      {u"d/m/yy", u"2/1/03"},
      {u"dd/mm/yyyy", u"02/01/2003"},
      {u"DD/MM/YYYY", u"02/01/2003"},
      {u"yyy y", u"2003 03"},
      {u"ddd dddd", u"Thu Thursday"},
      {u"mmm mmmm mmmmm", u"Jan January January"},
      {u"yyyy-mm-dd", u"2003-01-02"},
      {u"h:mm", u"22:30"},      // m right after an hour is the minute
      {u"h:m:s", u"22:30:5"},
      {u"hh:nn:ss", u"22:30:05"},
      {u"hhh", u"22"},
      {u"hh:mm dd/mm", u"22:30 02/01"},  // after a day it is the month again
      {u"h:mm AM/PM", u"10:30 PM"},
      {u"h:mm am/pm", u"10:30 pm"},
      {u"h:mm a/p", u"10:30 p"},
      {u"h:mm AMPM", u"10:30 PM"},
      {u"AM/PM h", u"PM 10"},
      {u"h \"AM/PM\"", u"22 AM/PM"},  // quoted: no 12-hour clock
      {u"'at' h", u"at 22"},
      {u"aaa aaaa", u"Thu Thursday"},
      {u"ddddd", u"1/2/2003"},
      {u"dddddd", u"Thursday, January 2, 2003"},
      {u"t", u"10:30 PM"},
      {u"tt", u"10:30:05 PM"},
      {u"c", u"1/2/2003 10:30:05 PM"},
      {u"zzz", u"000"},
      {u"Q W x %", u"Q W x %"},
      {u"", u""},
  });
  // At midnight "c" leaves the time out, and hour 0 is shown as 12 on the 12-hour clock.
  CheckFormat(Jan2nd2003, TFormatSettings(), {
      {u"c", u"1/2/2003"},
      {u"h AM/PM", u"12 AM"},
      {u"hh:nn", u"00:00"},
  });
  // Noon is 12 PM: the hour stays 12 and only the word changes.
  CheckFormat(Jan2nd2003 + 12 * Hour, TFormatSettings(), {{u"h AM/PM", u"12 PM"}, {u"h a/p", u"12 p"}});
  CheckFormat(-1.25, TFormatSettings(), {{u"yyyy-mm-dd hh:nn", u"1899-12-29 06:00"}});
  // The formatter rounds like the decoder, so the date moves on to 3 January together with the
  // clock.
  CheckFormat(Jan2nd2003 + 1 - 1e-10, TFormatSettings(), {{u"m/d/yyyy h:nn:ss", u"1/3/2003 0:00:00"}});
}

TEST(FormatDateTime, LocaleSeparatorsNamesAndPatterns) {
  const TFormatSettings de = GermanSettings();
  const double evening = Jan2nd2003 + 22 * Hour + 30 * Minute;
  // In the last row the AM/PM word is empty, yet the marker still selects the 12-hour clock: 22
  // becomes 10, and the space before the marker stays.
  CheckFormat(evening, de, {
      {u"dd/mm/yyyy hh:nn", u"02.01.2003 22:30"},  // "/" and ":" are the locale's separators
      {u"d. mmmm yyyy", u"2. Januar 2003"},
      {u"dddd", u"Donnerstag"},
      {u"ddddd", u"02.01.2003"},
      {u"dddddd", u"Donnerstag, 2. Januar 2003"},
      {u"t", u"22:30"},
      {u"h AMPM", u"10 "},  // the locale has no AM/PM words
  });
  TFormatSettings noSep;
  // A separator of 0 writes nothing, so day 2 and month 1 stand side by side as 21.
  noSep.DateSeparator = 0;
  CheckFormat(Jan2nd2003, noSep, {{u"d/m", u"21"}});
}

TEST(FormatDateTime, PatternsNamingPatternsStopOneLevelDown) {
  TFormatSettings s;
  s.ShortDateFormat = u"ddddd x";
  s.ShortTimeFormat = u"t";
  std::u16string out;
  // The outer ddddd is replaced by the short date pattern "ddddd x". The ddddd inside it writes
  // nothing, which leaves " x"; t vanishes in the same way after the bar. Without this limit the
  // patterns would call themselves without end.
  ASSERT_TRUE(TryFormatDateTime(u"ddddd|t", Jan2nd2003, s, out));
  EXPECT_EQ(Text(out), " x|");
}

TEST(FormatDateTime, ValuesWithoutADateFail) {
  std::u16string out = u"unchanged";
  // The last value has the whole part -693594, one day before the first valid date.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 2958466.0, -693594.5}) {
    EXPECT_FALSE(TryFormatDateTime(u"yyyy", bad, TFormatSettings(), out)) << bad;
    EXPECT_EQ(out, u"unchanged");
  }
  // Noon on the last valid day is still in range, although the value is greater than the serial
  // 2958465 of that day.
  ASSERT_TRUE(TryFormatDateTime(u"yyyy-mm-dd", 2958465.5, TFormatSettings(), out));
  EXPECT_EQ(Text(out), "9999-12-31");
  ASSERT_TRUE(TryFormatDateTime(u"yyyy-mm-dd", -693593, TFormatSettings(), out));
  // The year is filled up with zeros to four digits.
  EXPECT_EQ(Text(out), "0001-01-01");
}

}  // namespace
}  // namespace rowvault
