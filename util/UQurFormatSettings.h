// The locale settings that number and date recognition and rendering read. A
// default-constructed record holds the settings of English (United States).
#pragma once

#include <cstdint>
#include <string>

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
};

}  // namespace rowvault
