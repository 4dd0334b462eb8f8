// Locale settings for tests: German-like settings built by hand, so that tests
// do not depend on the locales a machine has installed.
#pragma once

#include "util/UQurFormatSettings.h"

namespace rowvault {

inline TFormatSettings GermanSettings() {
  TFormatSettings s;
  s.DecimalSeparator = u',';
  s.ThousandSeparator = u'.';
  s.DateSeparator = u'.';
  s.TimeSeparator = u':';
  s.ShortDateFormat = u"dd.MM.yyyy";
  s.ShortTimeFormat = u"hh:mm";
  s.LongDateFormat = u"dddd, d. MMMM yyyy";
  s.LongTimeFormat = u"hh:mm:ss";
  s.TimeAMString = u"";
  s.TimePMString = u"";
  s.CurrencyString = u"\u20AC";
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.CurrencyDecimals = 2;
  s.LongMonthNames = {u"Januar", u"Februar", u"M\u00E4rz",  u"April",   u"Mai",      u"Juni",
                      u"Juli",   u"August",  u"September", u"Oktober", u"November", u"Dezember"};
  s.ShortMonthNames = {u"Jan", u"Feb", u"M\u00E4r", u"Apr", u"Mai", u"Jun",
                       u"Jul", u"Aug", u"Sep",      u"Okt", u"Nov", u"Dez"};
  s.LongDayNames = {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"};
  s.ShortDayNames = {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"};
  return s;
}

}  // namespace rowvault
