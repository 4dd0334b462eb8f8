/*
 * Checks that locale conventions end up as the pattern letters and fields of TFormatSettings. Two
 * table-driven groups translate strftime and Windows patterns, and one test formats a date through
 * the result. The rest read settings from locales chosen by name or by environment variables.
 * Their fixture clears those variables before each test and puts them back afterwards, so the
 * tests do not depend on the user's locale or on each other. Tests that need an installed locale
 * skip themselves when it is missing.
 */
#include "util/UQurFormatSettings.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "util/UQurDateTime.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// Narrow text makes a failed comparison readable in the test output.
std::string Text(std::u16string_view s) { return Utf16ToUtf8(s); }

// --- strftime patterns ------------------------------------------------------------

TEST(StrftimeToPattern, ConversionsBecomeEngineLetters) {
  struct Case {
    const char16_t* Fmt;
    const char16_t* AmPm;
    bool DropSeconds;
    const char16_t* Pattern;  // nullptr: refused
  };
  // The second column is what %r stands for; when it is empty, a 12-hour time with seconds is
  // assumed. Dropping seconds also drops the separator before them and the literal after them:
  // with U+6642, U+5206 and U+79D2 behind hour, minute and second, the last one goes and the
  // minute's stays. A zone conversion vanishes with the space before it. Text without a
  // conversion, an unfinished % and conversions with no engine letter are refused.
  const Case cases[] = {
      {u"%m/%d/%Y", u"", false, u"MM/dd/yyyy"},
      {u"%m/%d/%y", u"", false, u"MM/dd/yy"},
      {u"%d.%m.%Y", u"", false, u"dd.MM.yyyy"},
      {u"%Y-%m-%d", u"", false, u"yyyy-MM-dd"},
      {u"%F", u"", false, u"yyyy-MM-dd"},
      {u"%D", u"", false, u"MM/dd/yy"},
      {u"%e %B %Y", u"", false, u"d MMMM yyyy"},
      {u"%-d/%-m/%y", u"", false, u"d/M/yy"},
      {u"%a %b %Ey", u"", false, u"ddd MMM yy"},
      {u"%A, %d de %B", u"", false, u"dddd, dd \"de\" MMMM"},  // letters are quoted
      {u"%Y\u5E74%m\u6708%d\u65E5", u"", false, u"yyyy\"\u5E74\"MM\"\u6708\"dd\"\u65E5\""},
      {u"%H:%M:%S", u"", false, u"hh:mm:ss"},
      {u"%H:%M:%S", u"", true, u"hh:mm"},
      {u"%T", u"", true, u"hh:mm"},
      {u"%R", u"", false, u"hh:mm"},
      {u"%OH.%M.%S", u"", true, u"hh.mm"},
      {u"%H\u6642%M\u5206%S\u79D2", u"", true, u"hh\"\u6642\"mm\"\u5206\""},
      {u"%r", u"%I:%M:%S %p", true, u"hh:mm AMPM"},
      {u"%r", u"", false, u"hh:mm:ss AMPM"},
      {u"%l:%M %P", u"", false, u"h:mm AMPM"},
      {u"%p %I:%M:%S", u"", true, u"AMPM hh:mm"},
      {u"%H:%M %Z", u"", false, u"hh:mm"},
      {u"%j", u"", false, nullptr},
      {u"%d.%m.%", u"", false, nullptr},
      {u"%x", u"", false, nullptr},
      {u"plain", u"", false, nullptr},
      {u"", u"", false, nullptr},
  };
  for (const Case& c : cases) {
    std::u16string pattern = u"unchanged";
    const bool ok = StrftimeToPattern(c.Fmt, c.AmPm, c.DropSeconds, pattern);
    if (c.Pattern == nullptr) {
      EXPECT_FALSE(ok) << Text(c.Fmt) << " gave " << Text(pattern);
    } else {
      ASSERT_TRUE(ok) << Text(c.Fmt);
      EXPECT_EQ(Text(pattern), Text(c.Pattern)) << Text(c.Fmt);
    }
  }
}

TEST(StrftimeToPattern, PatternsFormatAsTheLocaleWould) {
  std::u16string date, time;
  // The quotes around "de" matter here: unquoted, its d would be read as a day code.
  ASSERT_TRUE(StrftimeToPattern(u"%A, %d de %B de %Y", u"", false, date));
  ASSERT_TRUE(StrftimeToPattern(u"%r", u"%I:%M:%S %p", true, time));
  std::u16string out;
  // Day 37623 is 2 January 2003, and 0.9375 of a day is 22.5 hours, so the 12-hour pattern must
  // give 10:30 PM.
  ASSERT_TRUE(TryFormatDateTime(date + u" " + time, 37623.9375, TFormatSettings(), out));
  EXPECT_EQ(Text(out), "Thursday, 02 de January de 2003 10:30 PM");
}

TEST(WindowsToPattern, WindowsLettersBecomeEngineLetters) {
  struct Case {
    const char16_t* Fmt;
    const char16_t* Pattern;
  };
  // Year runs are brought to two or four letters: y becomes yy and yyyyy becomes yyyy. The era
  // letters gg go together with their space. Single quotes become double ones, an empty pair
  // leaves nothing, and a quote left open is closed at the end.
  const Case cases[] = {
      {u"M/d/yyyy", u"M/d/yyyy"},
      {u"dd.MM.yyyy", u"dd.MM.yyyy"},
      {u"dddd, MMMM d, yyyy", u"dddd, MMMM d, yyyy"},
      {u"d/M/y", u"d/M/yy"},
      {u"yyyyy-MM-dd", u"yyyy-MM-dd"},
      {u"h:mm tt", u"h:mm AMPM"},
      {u"tt h:mm:ss", u"AMPM h:mm:ss"},
      {u"HH:mm", u"HH:mm"},
      {u"gg yyyy/M/d", u"yyyy/M/d"},
      {u"yyyy'\u5E74'M'\u6708'd'\u65E5'", u"yyyy\"\u5E74\"M\"\u6708\"d\"\u65E5\""},
      {u"d' de 'MMMM", u"d\" de \"MMMM"},
      {u"H'h'mm''", u"H\"h\"mm"},
      {u"d 'unclosed", u"d \"unclosed\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(WindowsToPattern(c.Fmt)), Text(c.Pattern)) << Text(c.Fmt);
}

// --- The process locale -------------------------------------------------------------

// Restores the locale variables a test changes.
class LocaleEnvTest : public ::testing::Test {
protected:
  // FSaved is filled in this order, and TearDown pairs the two by index.
  static constexpr const char* Vars[] = {"LC_ALL", "LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LANG"};

  void SetUp() override {
    for (const char* v : Vars) {
      // getenv points into the environment, so the value is copied before unsetenv can invalidate
      // it. An empty optional records that the variable was not set, which is different from set
      // to nothing.
      const char* cur = getenv(v);
      FSaved.push_back(cur ? std::optional<std::string>(cur) : std::nullopt);
      unsetenv(v);
    }
  }
  // The environment belongs to the whole process, so a variable left changed would reach the tests
  // that run later.
  void TearDown() override {
    for (size_t i = 0; i < FSaved.size(); ++i) {
      if (FSaved[i]) setenv(Vars[i], FSaved[i]->c_str(), 1);
      else unsetenv(Vars[i]);
    }
  }

  // newlocale returns a null handle for a locale the system lacks. It does not touch the global
  // locale, and the handle has to be freed.
  static bool Installed(const char* name) {
    locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0));
    if (l == locale_t(0)) return false;
    freelocale(l);
    return true;
  }

private:
  std::vector<std::optional<std::string>> FSaved;
};

TEST_F(LocaleEnvTest, NamesFollowLcAllThenTheCategoryThenLang) {
  TLocaleNames n = ProcessLocaleNames();
  EXPECT_EQ(n.Numeric, "C");
  EXPECT_EQ(n.Time, "C");
  EXPECT_EQ(n.Monetary, "C");

  // These locales need not exist, since it is only names that are resolved here. LC_TIME wins over
  // LANG for its own category, while the empty LC_MONETARY falls through to LANG and gives xx_XX.
  setenv("LANG", "xx_XX", 1);
  setenv("LC_TIME", "yy_YY", 1);
  setenv("LC_MONETARY", "", 1);  // empty counts as unset
  n = ProcessLocaleNames();
  EXPECT_EQ(n.Numeric, "xx_XX");
  EXPECT_EQ(n.Time, "yy_YY");
  EXPECT_EQ(n.Monetary, "xx_XX");

  setenv("LC_ALL", "zz_ZZ", 1);
  n = ProcessLocaleNames();
  EXPECT_EQ(n.Numeric, "zz_ZZ");
  EXPECT_EQ(n.Time, "zz_ZZ");
  EXPECT_EQ(n.Monetary, "zz_ZZ");
}

TEST_F(LocaleEnvTest, CAndPosixReadAsEnglishUnitedStates) {
  // A name the system does not know ends at the same defaults as the C locale instead of failing.
  for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", "", "no_SUCH.locale"})
    EXPECT_TRUE(ReadLocaleFormatSettings(std::string(name)) == TFormatSettings()) << name;
  setenv("LC_ALL", "C", 1);
  EXPECT_TRUE(ReadProcessLocaleFormatSettings() == TFormatSettings());
  unsetenv("LC_ALL");
  EXPECT_TRUE(ReadProcessLocaleFormatSettings() == TFormatSettings()) << "no variable set: the C locale";
}

TEST_F(LocaleEnvTest, GermanLocaleIsReadCategoryByCategory) {
  if (!Installed("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  // Passing nullptr asks for the current locale without setting one. The answer is copied because
  // later setlocale calls may overwrite it.
  const std::string globalBefore = setlocale(LC_ALL, nullptr);

  const TFormatSettings de = ReadLocaleFormatSettings(std::string("de_DE.UTF-8"));
  EXPECT_EQ(de.DecimalSeparator, u',');
  EXPECT_EQ(de.ThousandSeparator, u'.');
  EXPECT_EQ(de.DateSeparator, u'.');
  EXPECT_EQ(de.TimeSeparator, u':');
  EXPECT_EQ(Text(de.ShortDateFormat), "dd.MM.yyyy");
  EXPECT_EQ(Text(de.ShortTimeFormat), "hh:mm");
  EXPECT_EQ(Text(de.LongTimeFormat), "hh:mm:ss");
  EXPECT_EQ(Text(de.CurrencyString), "\u20AC");
  EXPECT_EQ(de.CurrencyFormat, 3);   // 1 €
  EXPECT_EQ(de.NegCurrFormat, 8);    // -1 €
  EXPECT_EQ(de.CurrencyDecimals, 2);
  // Months count from zero at January and days from zero at Sunday, so 2 is March, 9 is October
  // and 4 is Thursday.
  EXPECT_EQ(Text(de.LongMonthNames[2]), "M\u00E4rz");
  EXPECT_EQ(Text(de.ShortMonthNames[9]), "Okt");
  EXPECT_EQ(Text(de.LongDayNames[4]), "Donnerstag");
  EXPECT_EQ(Text(de.ShortDayNames[0]), "So");
  EXPECT_TRUE(de.TimeAMString.empty());

  // What was read is what the date text conversions need.
  double v = 0;
  EXPECT_TRUE(TryOleStrToDate(u"2. M\u00E4rz 2003", de, v));
  // 2 March is 59 days after 2 January: 37623 + 59 = 37682.
  EXPECT_EQ(v, 37682);
  EXPECT_TRUE(TryOleStrToDate(u"02.01.2003", de, v));
  EXPECT_EQ(v, 37623);

  // Only the numeric category is German.
  setenv("LANG", "C", 1);
  setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  const TFormatSettings mixed = ReadProcessLocaleFormatSettings();
  EXPECT_EQ(mixed.DecimalSeparator, u',');
  EXPECT_EQ(mixed.ThousandSeparator, u'.');
  EXPECT_EQ(Text(mixed.ShortDateFormat), "M/d/yyyy");
  EXPECT_EQ(Text(mixed.CurrencyString), "$");

  // LC_ALL overrides both variables still set above, so the result must equal the settings read by
  // name.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_TRUE(ReadProcessLocaleFormatSettings() == de);
  EXPECT_EQ(setlocale(LC_ALL, nullptr), globalBefore) << "the global locale is left alone";
}

TEST_F(LocaleEnvTest, EightBitLocaleTextIsDecoded) {
  if (!Installed("de_DE.ISO-8859-1")) GTEST_SKIP() << "de_DE.ISO-8859-1 is not installed";
  const TFormatSettings de = ReadLocaleFormatSettings(std::string("de_DE.ISO-8859-1"));
  // In Latin-1 the second letter is the single byte E4, which is not valid UTF-8 here, so the text
  // has to be decoded by the locale's own character set.
  EXPECT_EQ(Text(de.LongMonthNames[2]), "M\u00E4rz");
  EXPECT_EQ(Text(de.CurrencyString), "EUR");  // no euro sign in Latin-1
}

TEST_F(LocaleEnvTest, EnglishUnitedStatesLocale) {
  if (!Installed("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not installed";
  const TFormatSettings us = ReadLocaleFormatSettings(std::string("en_US.UTF-8"));
  EXPECT_EQ(us.DecimalSeparator, u'.');
  EXPECT_EQ(us.ThousandSeparator, u',');
  // The padded month and day tell this locale from the built-in defaults, whose short date is
  // M/d/yyyy.
  EXPECT_EQ(Text(us.ShortDateFormat), "MM/dd/yyyy");
  EXPECT_EQ(Text(us.ShortTimeFormat), "hh:mm AMPM");
  EXPECT_EQ(Text(us.TimePMString), "PM");
  EXPECT_EQ(Text(us.CurrencyString), "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
}

}  // namespace
}  // namespace rowvault
