/*
 * Converts between serial day numbers and calendar dates in the 1900 and 1904 systems, and builds
 * the date and time worksheet functions on that conversion. XlsSerialFromYmd and XlsYmdFromSerial
 * are the two directions, and the calendar functions pass through one or both, so the range limits
 * and the extra day of 1900 are handled there. Built-in functions read dates with SerialArg,
 * add-in functions with AddInNumber, which refuses booleans. The exported helpers report failure
 * by returning false, and the worksheet functions turn that into an error value. Workday
 * arithmetic uses a separate gapless numbering, TWorkdays, together with a sorted holiday list.
 */
#include "functions/UXlsFnDateTime.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "functions/UXlsFnRegistry.h"
#include "util/UQurDateTime.h"

namespace rowvault {

namespace {

// The qualified name is needed: an unqualified call would find this overload, which hides the
// outer one, and not the function that fills three separate fields.
void CivilFromDays(int64_t z, TXlsYmd& out) { rowvault::CivilFromDays(z, out.Y, out.M, out.D); }

// The 1900 epoch is the day before 1 January, so that day gets serial 1; the 1904 epoch is 1
// January itself, which gets serial 0.
const int64_t Epoch1900 = DaysFromCivil(1899, 12, 31);
const int64_t Epoch1904 = DaysFromCivil(1904, 1, 1);
const int64_t LastCivil = DaysFromCivil(9999, 12, 31);

}  // namespace

bool XlsLeapYear(int32_t Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

// M must already be 1 to 12, as it indexes the table unchecked. February 1900 has 28 days here,
// although serial 60 stands for a 29th; callers that meet that day must allow for it.
int32_t XlsDaysInMonth(int32_t Y, int32_t M) {
  static constexpr int32_t Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && XlsLeapYear(Y) ? 29 : Days[M - 1];
}

// The 1900 system gains one for its 29 February 1900, which the civil day count lacks.
double XlsMaxSerial(bool Dates1904) { return double(Dates1904 ? LastCivil - Epoch1904 : LastCivil - Epoch1900 + 1); }

bool XlsSerialFromYmd(int64_t Y, int64_t M, int64_t D, bool Dates1904, double& Serial) {
  // Bound first so that the carries cannot overflow.
  if (Y < 0 || Y > 20000 || M < -300000 || M > 300000 || D < -4000000 || D > 4000000) return false;
  // Months outside 1 to 12 carry into the year with floor division: month 14 becomes February of
  // the next year, and month 0 becomes December of the year before. The year must be adjusted
  // first, while M still has its original value.
  Y += (M - 1 >= 0 ? (M - 1) / 12 : -((12 - M) / 12));
  M = ((M - 1) % 12 + 12) % 12 + 1;
  if (Y < 0 || Y > 10000) return false;
  int64_t first = DaysFromCivil(Y, M, 1);
  // Excel's calendar has a 29 February 1900, so every later month starts a day later.
  first = Dates1904 ? first - Epoch1904 : first - Epoch1900 + (Y > 1900 || M > 2 ? 1 : 0);
  // The day is a plain offset from the first of the month, so it may overflow or be zero: day 0 of
  // March 2024 is 29 February. For 29 February 1900, first is 32 and the result is 32 + 29 - 1 =
  // 60.
  const int64_t s = first + D - 1;
  if (s < 0 || double(s) > XlsMaxSerial(Dates1904)) return false;
  Serial = double(s);
  return true;
}

bool XlsYmdFromSerial(double Serial, bool Dates1904, TXlsYmd& Day) {
  // The negated comparison also refuses NaN. The upper limit is one past the last day, so that a
  // time of day on 31 December 9999 is still accepted.
  if (!(Serial >= 0) || Serial >= XlsMaxSerial(Dates1904) + 1) return false;
  int64_t s = int64_t(std::floor(Serial));
  if (Dates1904) {
    CivilFromDays(s + Epoch1904, Day);
    return true;
  }
  // Serials 0 and 60 name days the civil calendar does not have, so they are answered directly.
  if (s == 0) return Day = {1900, 1, 0}, true;
  if (s == 60) return Day = {1900, 2, 29}, true;
  // Past serial 60 the extra day is taken out again: 61 becomes 60 days after 31 December 1899,
  // which is 1 March 1900.
  CivilFromDays(s + Epoch1900 - (s > 60 ? 1 : 0), Day);
  return true;
}

int32_t XlsWeekday0(int64_t Serial, bool Dates1904) {
  // Serial 1 of 1900 counts as a Sunday (the system's leap day shifts the
  // days before March 1900); serial 0 of 1904 was a Friday.
  const int64_t w = (Serial + (Dates1904 ? 5 : 6)) % 7;
  // The remainder keeps the sign of a negative serial, so it is moved back into 0 to 6.
  return int32_t(w < 0 ? w + 7 : w);
}

bool XlsAddMonths(const TXlsYmd& Day, int64_t Months, TXlsYmd& Out) {
  // Counting months from year 0 turns the shift into one addition. 31 January 2023 plus one month
  // gives 24277, that is year 2023, month 2, and the day is cut from 31 to 28.
  int64_t m = int64_t(Day.Y) * 12 + (Day.M - 1) + Months;
  if (m < 0 || m > 10000 * 12) return false;
  Out.Y = int32_t(m / 12);
  Out.M = int32_t(m % 12 + 1);
  Out.D = std::min(Day.D, XlsDaysInMonth(Out.Y, Out.M));
  return true;
}

namespace {

// The comparison is >= because serial 60 yields day 29 in a February that XlsDaysInMonth gives 28
// days.
bool LastOfFebruary(const TXlsYmd& d) { return d.M == 2 && d.D >= XlsDaysInMonth(d.Y, 2); }

// The days come separately from the dates so that callers can adjust them by their own convention
// first.
double Days30(const TXlsYmd& a, int32_t d1, const TXlsYmd& b, int32_t d2) {
  return 360.0 * (b.Y - a.Y) + 30.0 * (b.M - a.M) + (d2 - d1);
}

}  // namespace

double XlsDayCount(const TXlsYmd& From, double FromSerial, const TXlsYmd& To, double ToSerial, int32_t Basis) {
  if (Basis == 0) {
    int32_t d1 = From.D, d2 = To.D;
    if (LastOfFebruary(From) && LastOfFebruary(To)) d2 = 30;
    if (LastOfFebruary(From)) d1 = 30;
    // This test needs d1 after the February step: from 28 February 2023 to 31 March, d1 is already
    // 30, so d2 drops to 30 and the count is 30 days.
    if (d2 == 31 && d1 >= 30) d2 = 30;
    if (d1 == 31) d1 = 30;
    return Days30(From, d1, To, d2);
  }
  if (Basis == 4) return Days30(From, std::min(From.D, 30), To, std::min(To.D, 30));
  return std::floor(ToSerial) - std::floor(FromSerial);
}

double XlsDays360(const TXlsYmd& Start, const TXlsYmd& End, bool European) {
  if (European) return Days30(Start, std::min(Start.D, 30), End, std::min(End.D, 30));
  int32_t d1 = Start.D, d2 = End.D;
  // Unlike basis 0 of XlsDayCount, an end on the last of February keeps its day: 28 February 2023
  // to 29 February 2024 gives 360 + 29 - 30 = 359 here and 360 there.
  if (d1 == 31 || LastOfFebruary(Start)) d1 = 30;
  if (d2 == 31 && d1 >= 30) d2 = 30;
  return Days30(Start, d1, End, d2);
}

bool XlsYearFrac(double Start, double End, int32_t Basis, bool Dates1904, double& Frac) {
  if (Basis < 0 || Basis > 4) return false;
  Start = std::floor(Start), End = std::floor(End);
  // Swapping makes the fraction independent of the order of the dates and never negative.
  if (Start > End) std::swap(Start, End);
  TXlsYmd a, b;
  if (!XlsYmdFromSerial(Start, Dates1904, a) || !XlsYmdFromSerial(End, Dates1904, b)) return false;
  const double days = End - Start;
  switch (Basis) {
    case 0:
    case 4: Frac = XlsDayCount(a, Start, b, End, Basis) / 360.0; return true;
    case 2: Frac = days / 360.0; return true;
    case 3: Frac = days / 365.0; return true;
    default: break;
  }
  // Actual/actual: within a year, the length of the year the span touches
  // (366 when it holds a 29 February); over more years, their average length.
  const bool withinYear = a.Y == b.Y || (b.Y == a.Y + 1 && (a.M > b.M || (a.M == b.M && a.D >= b.D)));
  double len;
  if (withinYear) {
    bool leap = false;
    if (a.Y == b.Y) leap = XlsLeapYear(a.Y);
    else {
      // A 29 February between the two days, either of them included.
      if (XlsLeapYear(a.Y) && (a.M < 2 || (a.M == 2 && a.D <= 29))) leap = true;
      // From 1 July 2023 to 1 March 2024 the end lies past 29 February, so the 244 days are
      // divided by 366.
      if (XlsLeapYear(b.Y) && (b.M > 2 || (b.M == 2 && b.D == 29))) leap = true;
    }
    len = leap ? 366 : 365;
  } else {
    double total = 0;
    // Each calendar year touched enters with its full length, however little of it the span
    // covers: 2019 to 2021 gives (365 + 366 + 365) / 3.
    for (int32_t y = a.Y; y <= b.Y; ++y) total += XlsLeapYear(y) ? 366 : 365;
    len = total / double(b.Y - a.Y + 1);
  }
  Frac = days / len;
  return true;
}

namespace {

bool Is1904(TEvalArgs& a) { return a.Ctx().Dates1904(); }

// A serial argument: its integer day must lie in the system's range.
double SerialArg(TEvalArgs& a, size_t i, TXlsYmd& Day) {
  // The serial is returned with its time of day while Day receives the date; callers that need
  // whole days apply floor themselves.
  const double s = a.Number(i);
  if (!XlsYmdFromSerial(s, Is1904(a), Day)) EvalFail(TEvalErr::Num);
  return s;
}

TEvalValue Serial(double s) { return TEvalValue::Number(s); }

TEvalValue Date(TEvalArgs& a) {
  double y = std::trunc(a.Number(0)), m = std::trunc(a.Number(1)), d = std::trunc(a.Number(2));
  if (y < 0 || y >= 10000) EvalFail(TEvalErr::Num);
  // Years below 1900 are offsets, so 124 means 2024. This applies in both date systems.
  if (y < 1900) y += 1900;
  // The limits come before the casts, because converting a double too large for int64_t is
  // undefined.
  if (std::fabs(m) > 1e6 || std::fabs(d) > 1e7) EvalFail(TEvalErr::Num);
  double s;
  if (!XlsSerialFromYmd(int64_t(y), int64_t(m), int64_t(d), Is1904(a), s)) EvalFail(TEvalErr::Num);
  return Serial(s);
}

TEvalValue Time(TEvalArgs& a) {
  const double h = std::trunc(a.Number(0)), m = std::trunc(a.Number(1)), s = std::trunc(a.Number(2));
  if (h > 32767 || m > 32767 || s > 32767) EvalFail(TEvalErr::Num);
  // Single parts may be negative as long as the total is not: 1 hour and -30 minutes make 1800
  // seconds. Whole days are dropped below, so 25 hours give 3600 / 86400, one in the morning.
  const double total = h * 3600 + m * 60 + s;
  if (total < 0) EvalFail(TEvalErr::Num);
  return TEvalValue::Number(std::fmod(total, 86400.0) / 86400.0);
}

TEvalValue Year(TEvalArgs& a) {
  TXlsYmd d;
  SerialArg(a, 0, d);
  return TEvalValue::Number(d.Y);
}
TEvalValue Month(TEvalArgs& a) {
  TXlsYmd d;
  SerialArg(a, 0, d);
  return TEvalValue::Number(d.M);
}
// In the 1900 system serial 0 yields day 0 and serial 60 yields day 29, following
// XlsYmdFromSerial.
TEvalValue Day(TEvalArgs& a) {
  TXlsYmd d;
  SerialArg(a, 0, d);
  return TEvalValue::Number(d.D);
}

// The seconds of a serial's time of day, rounded to the second as Excel shows them.
int64_t SecondsOfDay(TEvalArgs& a) {
  TXlsYmd d;
  const double s = SerialArg(a, 0, d);
  const double secs = std::round((s - std::floor(s)) * 86400.0);
  // Rounding just before midnight can reach 86400; the remainder turns that into 0, so the hour
  // cannot become 24.
  return int64_t(secs) % 86400;
}
TEvalValue Hour(TEvalArgs& a) { return TEvalValue::Number(double(SecondsOfDay(a) / 3600)); }
TEvalValue Minute(TEvalArgs& a) { return TEvalValue::Number(double(SecondsOfDay(a) / 60 % 60)); }
TEvalValue Second(TEvalArgs& a) { return TEvalValue::Number(double(SecondsOfDay(a) % 60)); }

TEvalValue Weekday(TEvalArgs& a) {
  TXlsYmd d;
  const double s = SerialArg(a, 0, d);
  const int32_t type = a.Int(1, 1);
  const int32_t w = XlsWeekday0(int64_t(std::floor(s)), Is1904(a));  // 0 = Sunday
  switch (type) {
    case 1:
    case 17: return TEvalValue::Number(w + 1);
    case 2:
    // Shifts the week to start on Monday: Monday, w = 1, gives 1, and Sunday, w = 0, gives 7.
    case 11: return TEvalValue::Number((w + 6) % 7 + 1);
    case 3: return TEvalValue::Number((w + 6) % 7);
    default:
      // 12..16: weeks starting Tuesday .. Saturday.
      if (type >= 12 && type <= 16) return TEvalValue::Number((w - (type - 10) + 7) % 7 + 1);
      EvalFail(TEvalErr::Num);
  }
}

// Reads a text as a date and time; false when it holds neither.
bool ParseDateText(TEvalArgs& a, size_t i, bool WantDate, double& Out) {
  const TEvalValue v = a.Value(i);
  if (v.IsError()) EvalFail(v.Err());
  if (!v.IsText()) EvalFail(TEvalErr::Value);
  const std::u16string& s = v.Str();
  bool hasDate = false, hasTime = false;
  // This scan only sorts the text; EvalTextToNumber does the reading. "12:30" marks a time alone
  // and is refused when a date is wanted, and the minus of "-5" is taken as a sign, not a
  // separator.
  for (size_t k = 0; k < s.size(); ++k) {
    const char16_t c = s[k];
    if (c == u':') hasTime = true;
    else if (c == u'/' || (c == u'-' && k > 0) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) hasDate = true;
  }
  // A plain number is no date; "AM"/"PM" alone marks a time.
  const std::u16string u = EvalUpper(s);
  if (!hasTime && (u.find(u"AM") != std::u16string::npos || u.find(u"PM") != std::u16string::npos)) hasTime = true;
  if (WantDate ? !hasDate : !(hasTime || hasDate)) return false;
  return EvalTextToNumber(s, Is1904(a), Out);
}

// Month names in full or by their first three letters.
int32_t MonthOfName(std::u16string_view w) {
  static constexpr std::u16string_view Names[] = {u"JANUARY", u"FEBRUARY", u"MARCH",     u"APRIL",
                                                  u"MAY",     u"JUNE",     u"JULY",      u"AUGUST",
                                                  u"SEPTEMBER", u"OCTOBER", u"NOVEMBER", u"DECEMBER"};
  const std::u16string u = EvalUpper(w);
  // Longer prefixes such as "SEPT" match too. The three-letter minimum keeps "MA" from being taken
  // for March when May is possible; 0 means no month and reads as false in the callers'
  // conditions.
  for (int32_t m = 0; m < 12; ++m)
    if (u.size() >= 3 && Names[m].starts_with(u)) return m + 1;
  return 0;
}

// The date forms a formula's text coercion does not take: a year, month name
// and day ("2020-FEB-01"), and a month and day without a year ("FEB-01",
// "2/1"), which mean the current year.
bool ParseShortDate(TEvalArgs& a, size_t i, double& Out) {
  const TEvalValue v = a.Value(i);
  if (!v.IsText()) return false;
  std::vector<std::u16string> w;
  std::u16string cur;
  // Runs of separators yield no empty words, so "FEB, 01" still splits into two.
  for (char16_t c : v.Str()) {
    if (c == u'-' || c == u'/' || c == u' ' || c == u',') {
      if (!cur.empty()) w.push_back(cur), cur.clear();
    } else cur += c;
  }
  if (!cur.empty()) w.push_back(cur);
  // At most four digits are taken, which keeps n far from overflow.
  auto number = [](const std::u16string& t, int32_t& n) {
    if (t.empty() || t.size() > 4) return false;
    n = 0;
    for (char16_t c : t) {
      if (c < u'0' || c > u'9') return false;
      n = n * 10 + (c - u'0');
    }
    return true;
  };
  int32_t y = 0, m = 0, d = 0;
  TXlsYmd today;
  if (!XlsYmdFromSerial(a.Ctx().Now(), Is1904(a), today)) return false;
  // The conditions assign as they test, and a failed form may leave values behind; the accepted
  // form sets all three again. "2020-FEB-01" needs no further step, hence the empty body, while
  // the two-word forms take the current year.
  if (w.size() == 3 && w[0].size() == 4 && number(w[0], y) && (m = MonthOfName(w[1])) && number(w[2], d)) {
  } else if (w.size() == 2 && (m = MonthOfName(w[0])) && number(w[1], d)) y = today.Y;
  else if (w.size() == 2 && number(w[0], d) && (m = MonthOfName(w[1]))) y = today.Y;
  else if (w.size() == 2 && number(w[0], m) && number(w[1], d)) y = today.Y;
  else return false;
  // The month is checked before it indexes the day table. Checking the day here keeps
  // XlsSerialFromYmd from carrying 2/30 into March, and refuses "FEB-2020", whose 2020 was read as
  // a day.
  if (m < 1 || m > 12 || d < 1 || d > XlsDaysInMonth(y, m)) return false;
  return XlsSerialFromYmd(y, m, d, Is1904(a), Out);
}

TEvalValue DateValue(TEvalArgs& a) {
  double d;
  // The general reading goes first, and it raises the error for values that are not text; the
  // short forms are tried only when it returns false.
  if ((!ParseDateText(a, 0, true, d) && !ParseShortDate(a, 0, d)) || d < 0) EvalFail(TEvalErr::Value);
  return TEvalValue::Number(std::floor(d));
}

TEvalValue TimeValue(TEvalArgs& a) {
  double d;
  if (!ParseDateText(a, 0, false, d) || d < 0) EvalFail(TEvalErr::Value);
  return TEvalValue::Number(d - std::floor(d));
}

TEvalValue Days360(TEvalArgs& a) {
  TXlsYmd s, e;
  SerialArg(a, 0, s);
  SerialArg(a, 1, e);
  return TEvalValue::Number(XlsDays360(s, e, a.Bool(2, false)));
}

TEvalValue DateDif(TEvalArgs& a) {
  TXlsYmd s, e;
  const double s0 = std::floor(SerialArg(a, 0, s)), e0 = std::floor(SerialArg(a, 1, e));
  const std::u16string unit = EvalUpper(a.Text(2));
  if (s0 > e0) EvalFail(TEvalErr::Num);
  // A month counts once the start's day is reached. From 15 January 2023 to 10 March 2024 this is
  // 14 - 1 = 13, hence "Y" gives 1 and "YM" gives 1.
  const int32_t months = (e.Y - s.Y) * 12 + (e.M - s.M) - (e.D < s.D ? 1 : 0);
  if (unit == u"D") return TEvalValue::Number(e0 - s0);
  if (unit == u"M") return TEvalValue::Number(months);
  if (unit == u"Y") return TEvalValue::Number(months / 12);
  if (unit == u"YM") return TEvalValue::Number(months % 12);
  if (unit == u"MD") {
    if (e.D >= s.D) return TEvalValue::Number(e.D - s.D);
    // Days are borrowed from the month before the end's, with January borrowing from December of
    // the previous year: from the 20th to 5 March 2023 gives 28 - 20 + 5 = 13.
    const int32_t pm = e.M == 1 ? 12 : e.M - 1, py = e.M == 1 ? e.Y - 1 : e.Y;
    return TEvalValue::Number(XlsDaysInMonth(py, pm) - s.D + e.D);
  }
  if (unit == u"YD") {
    // The start moved into the year before the end's anniversary.
    const bool before = s.M < e.M || (s.M == e.M && s.D <= e.D);
    // From 1 December 2022 to 1 February 2024 the anniversary has not come yet in 2024, so the
    // count starts at 1 December 2023 and gives 62. A start on 29 February is cut to the 28th in
    // common years below.
    const int32_t y = before ? e.Y : e.Y - 1;
    double from;
    if (!XlsSerialFromYmd(y, s.M, std::min(s.D, XlsDaysInMonth(y, s.M)), Is1904(a), from)) EvalFail(TEvalErr::Num);
    return TEvalValue::Number(e0 - from);
  }
  EvalFail(TEvalErr::Num);
}

TEvalValue Now(TEvalArgs& a) { return TEvalValue::Number(a.Ctx().Now()); }
TEvalValue Today(TEvalArgs& a) { return TEvalValue::Number(std::floor(a.Ctx().Now())); }

// Add-ins take no booleans for numbers.
double AddInNumber(TEvalArgs& a, size_t i) {
  const TEvalValue v = a.Value(i);
  if (v.IsBool()) EvalFail(TEvalErr::Value);
  return a.Number(i);
}

TEvalValue MonthShift(TEvalArgs& a, bool EndOfMonth) {
  TXlsYmd d, out;
  const double s = AddInNumber(a, 0);
  if (!XlsYmdFromSerial(s, Is1904(a), d)) EvalFail(TEvalErr::Num);
  const double months = std::trunc(AddInNumber(a, 1));
  // The month limit protects the cast to int64_t; the resulting year is checked by XlsAddMonths.
  if (std::fabs(months) > 200000 || !XlsAddMonths(d, int64_t(months), out)) EvalFail(TEvalErr::Num);
  // The day kept by XlsAddMonths is replaced altogether: 15 January 2024 plus one month ends on 29
  // February.
  if (EndOfMonth) out.D = XlsDaysInMonth(out.Y, out.M);
  double r;
  if (!XlsSerialFromYmd(out.Y, out.M, out.D, Is1904(a), r)) EvalFail(TEvalErr::Num);
  if (!EndOfMonth && d.Y == 1900 && d.M == 1 && d.D == 0) r = std::floor(s);  // day 0 stays
  return TEvalValue::Number(r);
}
TEvalValue EDate(TEvalArgs& a) { return MonthShift(a, false); }
TEvalValue EOMonth(TEvalArgs& a) { return MonthShift(a, true); }

// Weekdays numbered without gaps: a day's index counts the Mondays to Fridays
// from a fixed Monday up to and including it.
class TWorkdays {
public:
  // In the 1900 system serial 2 is a Monday and 2 + 2798 = 2800; in the 1904 system serial 3 is
  // one and 3 + 2797 = 2800. The 400 spare weeks keep the sum positive for serials slightly below
  // 0.
  explicit TWorkdays(bool Dates1904) : FOffset(Dates1904 ? 7 * 400 - 3 : 7 * 400 - 2) {}
  bool IsWeekday(int64_t s) const { return (s + FOffset) % 7 < 5; }
  // In the 1900 system, Monday serial 2 has index 400 * 5 + 1 = 2001 and Friday serial 6 has 2005.
  // Saturday and Sunday share the index of the Friday before them.
  int64_t Index(int64_t s) const {
    const int64_t x = s + FOffset;
    return x / 7 * 5 + std::min<int64_t>(x % 7 + 1, 5);
  }
  // The inverse of Index for weekdays, valid for k from 1: 2001 gives 2800 + 0 - 2798 = 2.
  int64_t Day(int64_t k) const { return (k - 1) / 5 * 7 + (k - 1) % 5 - FOffset; }

private:
  int64_t FOffset;  // makes serial + offset a multiple of 7 on Mondays, and positive
};

// The holidays of argument i: distinct weekdays, sorted.
std::vector<int64_t> Holidays(TEvalArgs& a, size_t i, const TWorkdays& w) {
  std::vector<int64_t> out;
  if (a.Missing(i)) return out;
  a.ForEachValue(i, [&](const TEvalValue& v, bool) {
    double d;
    if (v.IsError()) EvalFail(v.Err());
    if (v.IsNumber()) d = v.Num();
    else if (v.IsText()) {
      if (!EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), d)) EvalFail(TEvalErr::Value);
    } else if (v.IsEmpty()) return;
    else EvalFail(TEvalErr::Value);
    if (!(d >= 0 && d <= XlsMaxSerial(a.Ctx().Dates1904()) + 1)) EvalFail(TEvalErr::Num);
    const int64_t s = int64_t(std::floor(d));
    // Weekend holidays are dropped because the index skips those days already; counting them would
    // subtract them twice.
    if (w.IsWeekday(s)) out.push_back(s);
  });
  // Sorting serves the binary searches of the callers and must precede unique, which removes only
  // neighbouring duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int64_t DayArg(TEvalArgs& a, size_t i) {
  const double s = AddInNumber(a, i);
  TXlsYmd d;
  if (!XlsYmdFromSerial(s, Is1904(a), d)) EvalFail(TEvalErr::Num);
  return int64_t(std::floor(s));
}

TEvalValue NetworkDays(TEvalArgs& a) {
  int64_t s = DayArg(a, 0), e = DayArg(a, 1);
  const TWorkdays w(Is1904(a));
  const std::vector<int64_t> h = Holidays(a, 2, w);
  const bool neg = s > e;
  if (neg) std::swap(s, e);
  // Taking the index of the day before s makes both ends count. From Monday serial 2 to Monday
  // serial 9 in the 1900 system this is 2006 - 2000 = 6.
  int64_t n = w.Index(e) - w.Index(s - 1);
  n -= std::upper_bound(h.begin(), h.end(), e) - std::lower_bound(h.begin(), h.end(), s);
  return TEvalValue::Number(double(neg ? -n : n));
}

TEvalValue Workday(TEvalArgs& a) {
  const int64_t s = DayArg(a, 0);
  const double daysArg = std::trunc(AddInNumber(a, 1));
  if (std::fabs(daysArg) > 1e7) EvalFail(TEvalErr::Num);
  const int64_t days = int64_t(daysArg);
  const TWorkdays w(Is1904(a));
  const std::vector<int64_t> h = Holidays(a, 2, w);
  // A shift of zero returns the start even on a weekend or holiday, but after the holidays were
  // read, so a bad one still raises its error.
  if (days == 0) return TEvalValue::Number(double(s));
  // Each holiday met on the way adds one more workday to walk; a few rounds
  // settle it (every round takes in at least one more holiday).
  int64_t target;
  if (days > 0) {
    const int64_t base = w.Index(s);
    target = base + days;
    for (size_t round = 0; round <= h.size(); ++round) {
      const int64_t last = w.Day(target);
      // Counts holidays after s up to the day reached; one on s itself does not lengthen the walk.
      // From Friday serial 6 by one day with Monday 9 a holiday, target goes from 2006 to 2007,
      // which is Tuesday 10.
      const int64_t met = std::upper_bound(h.begin(), h.end(), last) - std::upper_bound(h.begin(), h.end(), s);
      const int64_t next = base + days + met;
      if (next == target) break;
      target = next;
    }
  } else {
    const int64_t base = w.IsWeekday(s) ? w.Index(s) - 1 : w.Index(s);  // the last weekday before s
    // The base is already one workday back, hence the + 1: from Monday serial 9 by -1 the target
    // is 2005, Friday serial 6.
    target = base + days + 1;
    for (size_t round = 0; round <= h.size(); ++round) {
      const int64_t first = w.Day(target);
      const int64_t met = std::lower_bound(h.begin(), h.end(), s) - std::lower_bound(h.begin(), h.end(), first);
      const int64_t next = base + days + 1 - met;
      if (next == target) break;
      target = next;
    }
  }
  // TWorkdays::Day needs an index of at least 1; whether the day lies in the calendar is checked
  // after it.
  if (target < 1) EvalFail(TEvalErr::Num);
  const int64_t r = w.Day(target);
  TXlsYmd d;
  if (!XlsYmdFromSerial(double(r), Is1904(a), d)) EvalFail(TEvalErr::Num);
  return TEvalValue::Number(double(r));
}

// A small whole-number option (basis, return type): out of range is #NUM!.
int32_t OptionArg(TEvalArgs& a, size_t i, int32_t IfMissing) {
  if (a.Missing(i)) return IfMissing;
  const double d = std::trunc(AddInNumber(a, i));
  // The wide limits only make the cast valid; the callers decide which values mean something.
  if (!(d >= -1000 && d <= 1000)) EvalFail(TEvalErr::Num);
  return int32_t(d);
}

TEvalValue YearFrac(TEvalArgs& a) {
  const double s = AddInNumber(a, 0), e = AddInNumber(a, 1);
  const int32_t basis = OptionArg(a, 2, 0);
  double f;
  if (s < 0 || e < 0 || !XlsYearFrac(s, e, basis, Is1904(a), f)) EvalFail(TEvalErr::Num);
  return TEvalValue::Number(f);
}

TEvalValue WeekNum(TEvalArgs& a) {
  TXlsYmd d;
  const double s = std::floor(AddInNumber(a, 0));
  if (!XlsYmdFromSerial(s, Is1904(a), d)) EvalFail(TEvalErr::Num);
  const int32_t type = OptionArg(a, 1, 1);
  const bool is1904 = Is1904(a);
  const int32_t w = XlsWeekday0(int64_t(s), is1904);
  if (type == 21) {
    // ISO 8601: the week with the year's first Thursday is week 1.
    const int64_t thursday = int64_t(s) - (w + 6) % 7 + 3;
    TXlsYmd t;
    // A Thursday before the first serial has no date, so the year of the day itself is used.
    if (!XlsYmdFromSerial(double(thursday), is1904, t)) t = d;
    double jan1;
    if (!XlsSerialFromYmd(t.Y, 1, 1, is1904, jan1)) EvalFail(TEvalErr::Num);
    return TEvalValue::Number(double((thursday - int64_t(jan1)) / 7 + 1));
  }
  int32_t first;  // the weekday (0 = Sunday) weeks start on
  if (type == 1 || type == 17) first = 0;
  else if (type == 2 || type == 11) first = 1;
  else if (type >= 12 && type <= 16) first = type - 10;
  else EvalFail(TEvalErr::Num);
  double jan1;
  if (!XlsSerialFromYmd(d.Y, 1, 1, is1904, jan1)) jan1 = 0;  // 1904's first year starts at 0
  // The place of 1 January in its week, from 0. In 2024 it is a Monday, so with Sunday weeks w1 is
  // 1: 6 January gives (5 + 1) / 7, week 1, and 7 January gives (6 + 1) / 7, week 2.
  const int32_t w1 = (XlsWeekday0(int64_t(jan1), is1904) - first + 7) % 7;
  return TEvalValue::Number(std::floor((s - jan1 + w1) / 7) + 1);
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {65, u"", -1, -1, Date},
    {66, u"", -1, -1, Time},
    {67, u"", -1, -1, Day},
    {68, u"", -1, -1, Month},
    {69, u"", -1, -1, Year},
    {70, u"", -1, -1, Weekday},
    {71, u"", -1, -1, Hour},
    {72, u"", -1, -1, Minute},
    {73, u"", -1, -1, Second},
    {74, u"", -1, -1, Now, fnVolatile},
    {140, u"", -1, -1, DateValue},
    {141, u"", -1, -1, TimeValue},
    {220, u"", -1, -1, Days360},
    {221, u"", -1, -1, Today, fnVolatile},
    {351, u"", -1, -1, DateDif},
    {-1, u"EDATE", 2, 2, EDate},
    {-1, u"EOMONTH", 2, 2, EOMonth},
    {-1, u"NETWORKDAYS", 2, 3, NetworkDays, fnNone, u"VVR"},
    {-1, u"WORKDAY", 2, 3, Workday, fnNone, u"VVR"},
    {-1, u"YEARFRAC", 2, 3, YearFrac},
    {-1, u"WEEKNUM", 1, 2, WeekNum},
};

}  // namespace

std::span<const TFnEntry> XlsFnDateTime() { return Table; }

}  // namespace rowvault
