/*
 * Runs values through number format codes and compares the shown text, the colour and the date and
 * time flags with tables of expected results. Check does the comparison for one value and format
 * under given settings: the two-locale table goes through it with the English defaults and again
 * with the German settings, the broken formats with the English ones alone. The flag test calls
 * XlsFormatValueEx itself. Mismatches are reported without ending a test, so the messages name the
 * format.
 */
#include "util/UQurNumberFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/LocaleTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// Goes into the colour before each formatting call in Check. A case that expects it back says that
// the format set no colour, as "[red]0" in lower case does.
constexpr uint32_t Unchanged = 0x123456;
constexpr uint32_t Blue = 0xFF0000;  // 0x00BBGGRR
constexpr uint32_t Red = 0x0000FF;

struct TCase {
  TVariant Value;
  std::u16string_view Format;
  std::string Expected;
  uint32_t Color = Unchanged;
  // Picks the day that serial numbers count from: 41275 is 1 January 2013 without it and 2 January
  // 2017 with it, 1462 days later.
  bool Dates1904 = false;
};

void Check(const TCase& c, const TFormatSettings& s, const char* locale) {
  uint32_t color = Unchanged;
  const std::u16string got = XlsFormatValue1904(c.Value, c.Format, c.Dates1904, color, &s);
  EXPECT_EQ(Utf16ToUtf8(got), c.Expected) << locale << ": " << Utf16ToUtf8(VariantToString(c.Value)) << " with "
                                          << Utf16ToUtf8(c.Format);
  EXPECT_EQ(color, c.Color) << locale << ": colour of " << Utf16ToUtf8(c.Format);
}

// The same value and format in English (United States) and in a day-month-year
// locale with "," as decimal separator.
struct TTwoLocaleCase {
  TVariant Value;
  std::u16string_view Format;
  std::string English, German;
  // One colour and one date system serve both locales; only the text may differ between them.
  uint32_t Color = Unchanged;
  bool Dates1904 = false;
};

TEST(NumberFormat, ValuesAsSpreadsheetsShowThemInTwoLocales) {
  const TFormatSettings english;
  const TFormatSettings german = GermanSettings();
  // Expected where a value cannot be shown: 50 meets neither [>100] nor [<-100], and a date of -1
  // has no day to show.
  const std::string hashes = "###################";
  // Rounding carries upwards: 59.96 seconds in mm:ss.0 become 01:00.0. A unit the format leaves
  // out is cut off instead, so 9:28:59.4 in h:mm stays 9:28. A comma after the last digit code
  // divides by 1000, which makes 1021.02 show as 1K. The [$-F800] and [$-F400] codes take the long
  // date or time format of the settings in place of the codes that follow, hence the quite
  // different German texts.
  const TTwoLocaleCase cases[] = {
      {1234.5, u"#,##0.00", "1,234.50", "1.234,50"},
      {1234.5, u"0%", "123450%", "123450%"},
      {1234.5, u"0.00E+00", "1.23E+03", "1,23E+03"},
      {-5.0, u"0;(0)", "(5)", "(5)"},
      {-5.0, u"0", "-5", "-5"},
      {-5.0, u"[Red]0;[Blue]0", "5", "5", Blue},
      {5.0, u"[Red]0;[Blue]0", "5", "5", Red},
      {0.0, u"0;-0;\"zero\"", "zero", "zero"},
      {0.0, u"0;-0", "0", "0"},
      {50.0, u"[>100]0;[<-100]0", hashes, hashes},
      {5.0, u"[>=10]\"big\";\"small\"", "small", "small"},
      {15.0, u"[>=10]\"big\";\"small\"", "big", "big"},
      {1.5, u"[h]:mm", "36:00", "36:00"},
      {1.5, u"[mm]:ss", "2160:00", "2160:00"},
      {1.5, u"h:mm", "12:00", "12:00"},
      {1.5, u"[h]", "36", "36"},
      {0.75, u"h:mmAM/PM", "6:00PM", "6:00PM"},
      {41275.0, u"dd/mm/yyyy", "01/01/2013", "01.01.2013"},
      {41275.0, u"dd/mm/yyyy", "02/01/2017", "02.01.2017", Unchanged, true},
      {3.0, u"0 \"kg\"", "3 kg", "3 kg"},
      {3.0, u"0 kg", "3", "3"},
      {5.0, u"[red]0", "5", "5"},
      {TVariant::Date(-1), u"dd/mm/yyyy", hashes, hashes},
      {true, u"0.00", "TRUE", "TRUE"},
      {false, u"\"x\"", "FALSE", "FALSE"},
      {u"abc", u"@\" units\"", "abc units", "abc units"},
      {u"abc", u"0.00", "abc", "abc"},
      {0.5, u"0%", "50%", "50%"},
      // Rounding is on the 15 digits a spreadsheet shows, half away from zero.
      {2.675, u"0.00", "2.68", "2,68"},
      {-2.5, u"0", "-3", "-3"},
      {0.125, u"0.00", "0.13", "0,13"},
      {1e20, u"0", "100000000000000000000", "100000000000000000000"},
      {1234567.891, u"#,##0", "1,234,568", "1.234.568"},
      {0.5, u"#.00", ".50", ",50"},
      {1.0, u"0.0#", "1.0", "1,0"},
      {1.25, u"0.0#", "1.25", "1,25"},
      {123456789.0, u"000-00-0000", "123-45-6789", "123-45-6789"},
      {12345.0, u"##0.0E+0", "12.3E+3", "12,3E+3"},
      {0.000123, u"0.00E-00", "1.23E-04", "1,23E-04"},
      {9.999, u"0.00E+00", "1.00E+01", "1,00E+01"},
      {7.0, u"General", "7", "7"},
      {7.25, u"", "7.25", "7.25"},
      {TVariant(int32_t{42}), u"0.0", "42.0", "42,0"},
      {TVariant::Currency(123450000), u"#,##0.00", "12,345.00", "12.345,00"},
      {41275.5, u"d-mmm-yy h:mm", "1-Jan-13 12:00", "1-Jan-13 12:00"},
      {41275.0, u"mmmm d, yyyy", "January 1, 2013", "Januar 1, 2013"},
      {41275.0, u"[$-F800]dddd, mmmm dd, yyyy", "Tuesday, January 1, 2013", "Dienstag, 1. Januar 2013"},
      {0.5, u"[$-F400]h:mm:ss AM/PM", "12:00:00 PM", "12:00:00"},
      {(59.6 / 86400), u"[$-F400]h:mm:ss AM/PM", "12:01:00 AM", "00:01:00"},
      {1234.5, u"[$\u20AC-407] #,##0.00", "\u20AC 1,234.50", "\u20AC 1.234,50"},
      // "*" fills a width the text alone does not have: one leading space, as
      // Excel, LibreOffice and Gnumeric show it (it was two).
      {1234.5, u"_(* #,##0.00_)", " 1,234.50 ", " 1.234,50 "},
      {1.0, u"\\$0", "$1", "$1"},
      // What spreadsheets show where the plain reading of the codes goes wrong.
      {0.75, u"h:mm AM/PM", "6:00 PM", "6:00 PM"},
      {0.25, u"hh:mm:ss AM/PM", "06:00:00 AM", "06:00:00 AM"},
      {0.0, u"h AM/PM", "12 AM", "12 AM"},
      {0.5 / 24, u"mm:ss", "30:00", "30:00"},
      {-5.0, u"$#,##0.00", "-$5.00", "-$5,00"},
      {-5.0, u"\"Total: \"0", "-Total: 5", "-Total: 5"},
      {1021.02, u"[>999999]#,,\"M\";[>999]#,\"K\";#", "1K", "1K"},
      {102102102.102, u"[>999999]#.000,,\"M\";[>999]#.000,\"K\";#.000", "102.102M", "102,102M"},
      {1234567.0, u"#,##0,", "1,235", "1.235"},
      {0.5 / 24, u"mm:ss.0", "30:00.0", "30:00,0"},
      {(59.96 / 86400), u"mm:ss.0", "01:00.0", "01:00,0"},
      {-0.001, u"0.00", "0.00", "0,00"},
      {-19803022.1, u"#,##0.00;\\ \\-\\ #,##0.00", " - 19,803,022.10", " - 19.803.022,10"},
      {1.25, u"# ?/?", "1 1/4", "1 1/4"},
      {-1.25, u"# ?/?", "-1 1/4", "-1 1/4"},
      {0.3333333, u"?/?", "1/3", "1/3"},
      {3.14159265, u"# ?\?/?\?", "3 14/99", "3 14/99"},
      {0.5, u"# ?/8", "4/8", "4/8"},
      {2.999, u"# ?/?", "3", "3"},
      {0.0, u"# ?/?", "0", "0"},
      {12.5, u"0 \"in\" ?/?", "12 in 1/2", "12 in 1/2"},
      // A denominator too long for a double shows the plain value; one that fits still shows.
      {1.25, u"# ?/99999999999999999999", "1.25", "1.25"},
      {-0.5, u"?/1000000000000000", "-0.5", "-0.5"},
      {-0.5, u"?/00000000000000000000000000000002", "-1/2", "-1/2"},
      {(10.6 / 86400), u"h:mm:ss", "0:00:11", "0:00:11"},
      {0.99999999, u"[h]:mm:ss", "24:00:00", "24:00:00"},
      {41275 + 0.99999999, u"d/m/yyyy h:mm:ss", "2/1/2013 0:00:00", "2.1.2013 0:00:00"},
      {(9 * 3600 + 28 * 60 + 59.4) / 86400, u"h:mm", "9:28", "9:28"},
      {-0.001, u"$0.00", "$0.00", "$0,00"},
  };
  for (const TTwoLocaleCase& c : cases) {
    // The braces fill TCase by position, so its fields must keep this order. The last argument
    // only labels failures; the settings decide the result.
    Check({c.Value, c.Format, c.English, c.Color, c.Dates1904}, english, "en-US");
    Check({c.Value, c.Format, c.German, c.Color, c.Dates1904}, german, "de");
  }
}

TEST(NumberFormat, FlagsTellDatesAndTimes) {
  struct TFlagCase {
    double Value;
    std::u16string_view Format;
    bool HasDate, HasTime;
  };
  // [h]:mm of 1.5 is a time without a date although it passes 24 hours, and a weekday alone counts
  // as a date. In mm:ss the mm means minutes, so no date is reported.
  const TFlagCase cases[] = {
      {0.75, u"h:mm AM/PM", false, true},  {41275, u"dd/mm/yyyy", true, false},
      {41275.5, u"d/m/yy h:mm", true, true}, {1.5, u"[h]:mm", false, true},
      {1234.5, u"#,##0.00", false, false},   {41275, u"[$-F800]dddd", true, false},
      {0.5, u"mm:ss", false, true},
  };
  for (const TFlagCase& c : cases) {
    uint32_t color = 0;
    // Both start as true, so a call that left a flag alone would fail the rows that expect false.
    bool hasDate = true, hasTime = true;
    XlsFormatValueEx(c.Value, c.Format, false, color, hasDate, hasTime, &InvariantFormatSettings());
    EXPECT_EQ(hasDate, c.HasDate) << Utf16ToUtf8(c.Format);
    EXPECT_EQ(hasTime, c.HasTime) << Utf16ToUtf8(c.Format);
  }
}

// Formats that cannot be followed, or that do not fit the value, never throw.
TEST(NumberFormat, BrokenFormatsFallBackToPlainText) {
  const TFormatSettings english;
  // An unfinished bracket gives the plain value, while an open quote runs to the end of the
  // format. With "0;" 1.5 uses the first section and shows 2, but -1.5 falls to the empty second
  // one and shows nothing. The date 3e6 lies past the end of year 9999, which is day 2958465.
  const TCase cases[] = {
      {1.5, u"[", "1.5"},          {1.5, u"\"open", "open"},   {1.5, u"0;", "2"},
      {-1.5, u"0;", ""},           {1.5, u"[>", "1.5"},          {1.5, u"\\", ""},
      {1.5, u"[$", "1.5"},         {1.5, u"0;;;;;", "2"},      {u"t", u";;;", ""},
      {1e308, u"0.00E+00", "1.00E+308"}, {-1e-300, u"0.0", "0.0"},
      {TVariant::Date(3e6), u"yyyy", "##"},
  };
  // An exception from a row would end the test as failed, which is how the promise not to throw is
  // checked. The colour must stay unchanged too.
  for (const TCase& c : cases) Check(c, english, "en-US");
}

}  // namespace
}  // namespace rowvault
