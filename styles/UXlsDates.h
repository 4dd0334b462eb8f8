// Dates and times as a workbook stores them: a serial number of days in the
// workbook's date system (1900: day 1 is 1900-01-01 and, as in Excel and Lotus,
// 1900-02-29 is day 60; 1904: day 0 is 1904-01-01), and whether a number
// format shows a date, a time or both.
#pragma once

#include <cstdint>
#include <string_view>

namespace rowvault {

struct TDateParts {
  int32_t Year = 0, Month = 0, Day = 0;  // all 0: a time of day alone
  int32_t Hour = 0, Minute = 0, Second = 0;
  friend bool operator==(const TDateParts&, const TDateParts&) = default;
};

// The serial of Parts; false for a date outside the system's years (1900 or
// 1904 to 9999), a day the month does not have, or a time outside a day.
bool DateToSerial(const TDateParts& Parts, bool Dates1904, double& Serial);
// The date and time of a serial, rounded to the second; false for a negative
// serial or one past 9999-12-31. Serial 60 of the 1900 system is 1900-02-29.
bool SerialToDate(double Serial, bool Dates1904, TDateParts& Parts);

enum TDateKind : uint8_t { dkNone = 0, dkDate = 1, dkTime = 2, dkDateTime = 3 };

// What a number format shows of a serial: date codes (y, d, m not next to h
// or s), time codes (h, s, minutes, AM/PM, elapsed [h] [m] [s]), both or
// neither. The first section decides; quoted texts, escapes and brackets other
// than elapsed times are skipped.
TDateKind FormatDateKind(std::u16string_view Format);

}  // namespace rowvault
