// Date and time functions, with the day arithmetic the financial functions
// share: serials of either date system, calendar days and day-count bases.
#pragma once

#include <cstdint>
#include <span>

#include "formula/UXlsEvalArgs.h"

namespace rowvault {

std::span<const TFnEntry> XlsFnDateTime();

// A calendar day; 1900-01-00 and 1900-02-29 exist in the 1900 system.
struct TXlsYmd {
  int32_t Y = 1900, M = 1, D = 1;
};

// The last serial of either system: 9999-12-31.
double XlsMaxSerial(bool Dates1904);
// The serial of DATE(Y, M, D): months and days outside their range carry over
// as Excel's calendar does (it has a 29 February 1900); false past the range.
bool XlsSerialFromYmd(int64_t Y, int64_t M, int64_t D, bool Dates1904, double& Serial);
// The day of a serial's integer part; false for negative serials or past 9999.
bool XlsYmdFromSerial(double Serial, bool Dates1904, TXlsYmd& Day);
// 0 = Sunday .. 6 = Saturday, as WEEKDAY sees the serial.
int32_t XlsWeekday0(int64_t Serial, bool Dates1904);
int32_t XlsDaysInMonth(int32_t Y, int32_t M);
bool XlsLeapYear(int32_t Y);
// The day months after a day, the day cut to the month's end (EDATE).
bool XlsAddMonths(const TXlsYmd& Day, int64_t Months, TXlsYmd& Out);

// Day-count bases: 0 US 30/360, 1 actual/actual, 2 actual/360, 3 actual/365,
// 4 European 30/360.
// Days from one day to another in the basis.
double XlsDayCount(const TXlsYmd& From, double FromSerial, const TXlsYmd& To, double ToSerial, int32_t Basis);
// YEARFRAC of two serials (either order); false for a basis outside 0..4 or
// serials outside the range.
bool XlsYearFrac(double Start, double End, int32_t Basis, bool Dates1904, double& Frac);
// DAYS360 of two days: European or US (NASD) method.
double XlsDays360(const TXlsYmd& Start, const TXlsYmd& End, bool European);

}  // namespace rowvault
