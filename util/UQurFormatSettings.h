// The locale settings that number and date recognition and rendering read. A
// default-constructed record holds the settings of English (United States).
//
// Date and time patterns use the engine's letters (d, M, y, h, m after h, s,
// AMPM, quoted literals), so that a pattern is also a valid cell number format.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rowvault {

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  std::u16string ShortDateFormat = u"M/d/yyyy";
  std::u16string ShortTimeFormat = u"h:mm AMPM";
  std::u16string TimeAMString = u"AM";
  std::u16string TimePMString = u"PM";
  std::u16string CurrencyString = u"$";
  uint8_t CurrencyFormat = 0;  // positive amounts: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t NegCurrFormat = 0;   // negative amounts: 0 "($1)", the 16 layouts of the platform
  uint8_t CurrencyDecimals = 2;

  std::u16string LongDateFormat = u"dddd, MMMM d, yyyy";
  std::u16string LongTimeFormat = u"h:mm:ss AMPM";
  // Months January first; days Sunday first.
  std::array<std::u16string, 12> ShortMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> LongMonthNames{u"January", u"February", u"March",     u"April",
                                                u"May",     u"June",     u"July",      u"August",
                                                u"September", u"October", u"November", u"December"};
  std::array<std::u16string, 7> ShortDayNames{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> LongDayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                             u"Thursday", u"Friday", u"Saturday"};

  bool operator==(const TFormatSettings&) const = default;
};

// --- The process locale ----------------------------------------------------------

// The names the process locale gives to LC_NUMERIC, LC_TIME and LC_MONETARY, as
// setlocale(LC_ALL, "") would choose them from LC_ALL, LC_<category> and LANG.
struct TLocaleNames {
  std::string Numeric;
  std::string Time;
  std::string Monetary;
};
TLocaleNames ProcessLocaleNames();

// The settings of the named locales, without touching the process's global
// locale. A category whose locale is "C", "POSIX" or cannot be loaded keeps the
// English (United States) values.
TFormatSettings ReadLocaleFormatSettings(const TLocaleNames& aNames);
TFormatSettings ReadLocaleFormatSettings(const std::string& aName);
// The settings of the process locale; on Windows, of the user's default locale.
TFormatSettings ReadProcessLocaleFormatSettings();

// A Windows date or time pattern (d M y g h H m s t, 'quoted') in the engine's
// letters: tt becomes AMPM, eras are left out, quotes become double quotes.
std::u16string WindowsToPattern(std::u16string_view aFmt);

// A strftime date or time pattern in the engine's letters; false when it uses a
// conversion that has no counterpart. Seconds (with the separator before them)
// are left out when aDropSeconds.
bool StrftimeToPattern(std::u16string_view aFmt, std::u16string_view aAmPmFmt, bool aDropSeconds,
                       std::u16string& aPattern);

}  // namespace rowvault
