// OLE Automation dates (days since 1899-12-30, the time of day as the fraction)
// and the two date text conversions the engine relies on: text to date in a
// locale, and date formatting by pattern.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/UQurFormatSettings.h"

namespace rowvault {

struct TDateTimeParts {
  int32_t Year = 0, Month = 0, Day = 0;
  int32_t Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int32_t DayOfWeek = 0;  // 1 Sunday .. 7 Saturday
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (any
// year the caller has bounded), and back.
int64_t DaysFromCivil(int64_t Year, int64_t Month, int64_t Day);
void CivilFromDays(int64_t Days, int32_t& Year, int32_t& Month, int32_t& Day);

// The serial of a day; false for a day that does not exist or lies outside
// 0001-01-01 .. 9999-12-31.
bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Date);
// A day serial and a time of day (0 <= Time < 1) as one value. Before 1899-12-30
// the fraction still counts forward from midnight: 1899-12-29 06:00 is -1.25.
double CombineDateTime(double Date, double Time);
// The calendar parts of a value, rounded to the millisecond; false for NaN,
// infinities and days outside 0001-01-01 .. 9999-12-31.
bool TryDecodeDateTime(double Value, TDateTimeParts& Parts);

// Reads a date, a time, or a date and a time, as the OLE Automation conversion
// does in the locale of aSettings:
//   dates   the three numbers in the locale's order of day, month and year, or
//           year first when it has four digits, joined by one of "/", "-", "."
//           or the locale's date separator (the same one twice); or with a month
//           name or abbreviation (the locale's or English): "2 Jan 2003",
//           "2-Jan-03", "January 2, 2003"; an optional day name first.
//           Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999.
//   times   h:mm or h:mm:ss with ":" or the locale's time separator; "." when it
//           is not the locale's date separator; AM/PM (the locale's words or
//           "AM"/"PM") before or after.
//   both    a date and a time separated by spaces, in either order.
// Anything else, a lone number included, is refused. Never throws.
bool TryOleStrToDate(std::u16string_view S, const TFormatSettings& Settings, double& Value);

// Formats Value by a date pattern:
//   d dd        day              ddd dddd    short and long day name
//   ddddd       short date       dddddd      long date pattern
//   m mm        month (minutes right after an hour)  mmm mmmm  month names
//   yy yyyy     year             h hh        hour (12-hour with an AM/PM code)
//   n nn        minute           s ss        second        z zzz  millisecond
//   t tt        short and long time pattern  c  short date and long time
//   am/pm a/p   the indicator in the case written    ampm  the locale's words
//   / :         the locale's date and time separators
//   "x" 'x'     literal text; any other character is copied
// Letters are case-insensitive. False (and no text) for a value that has no date.
bool TryFormatDateTime(std::u16string_view Fmt, double Value, const TFormatSettings& Settings,
                       std::u16string& Result);

}  // namespace rowvault
