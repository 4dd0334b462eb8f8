/*
 * Turns OLE day serials into calendar parts and back, reads dates and times from text, and formats
 * them by pattern. Both directions meet at the pair DaysFromCivil and CivilFromDays, shifted from
 * 1970 to the OLE epoch. Reading text takes two steps on one parser object: Tokenize cuts the text
 * into numbers, names, separators and spaces, then Parse tries the date and time grammars on those
 * tokens, going back when one fails. Formatting decodes the value first and then walks the pattern
 * once. The only state kept between calls is a table of month and day names for each thread.
 */
#include "util/UQurDateTime.h"

#include <cmath>
#include <vector>

#include "util/UQurMessages.h"

namespace rowvault {

// Counts in years that begin in March, so that a leap day is the last day of its year, and in eras
// of 400 years, which have 146097 days. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and
// doe 135080; 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Integer division rounds towards zero, so negative years are shifted to round down: year -1
  // belongs to era -1, and yoe stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes DaysFromCivil step by step: era, year of the era, day of the March-based year, then month
// and day.
void CivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would come to 400, a year too
  // many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, which belong to the
  // next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}


// --- Calendar ---------------------------------------------------------------------

namespace {

// Both limits are serials counted from 1899-12-30, not from 1970.
constexpr int64_t MinDay = -693593;  // 0001-01-01
constexpr int64_t MaxDay = 2958465;  // 9999-12-31
constexpr int64_t MSecsPerDay = 86400000;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int64_t y, int32_t m) {
  static constexpr int32_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

// Days from 1899-12-30, the OLE epoch, to 1970-01-01.
constexpr int64_t OleEpochDays = 25569;

int64_t DaySerial(int64_t y, int64_t m, int64_t d) { return DaysFromCivil(y, m, d) + OleEpochDays; }

void SerialToCivil(int64_t z, int32_t& y, int32_t& m, int32_t& d) { CivilFromDays(z - OleEpochDays, y, m, d); }

}  // namespace

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, double& Date) {
  // The month is tested before DaysInMonth runs, because that function indexes its table with it
  // unchecked.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Date = static_cast<double>(DaySerial(Year, Month, Day));
  return true;
}

// The time adds to the distance from zero on both sides. Day 0 takes the plus branch, so 06:00 on
// 1899-12-30 is 0.25.
double CombineDateTime(double Date, double Time) { return Date >= 0 ? Date + Time : Date - Time; }

bool TryDecodeDateTime(double Value, TDateTimeParts& Parts) {
  // Bounds the value before the cast to an integer, which is undefined for NaN or a number too
  // large. The limits are a day wider than the calendar because 0001-01-01 12:00 is -693593.5,
  // below MinDay; the exact test follows after rounding.
  if (!std::isfinite(Value) || Value < static_cast<double>(MinDay - 1) || Value > static_cast<double>(MaxDay + 1))
    return false;
  const double whole = std::trunc(Value);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction counts forward from midnight whatever the sign: -1.25 gives day -1 and 21600000
  // ms, 06:00. Day 0 has no sign of its own, so -0.25 and 0.25 decode alike.
  int64_t ms = std::llround(std::fabs(Value - whole) * static_cast<double>(MSecsPerDay));
  if (ms >= MSecsPerDay) {  // 23:59:59.9995 and later round to the next midnight
    ms = 0;
    // The next midnight is one day later for negative serials too: a value just above -2 has day
    // -1 and moves to day 0. The range test comes after this step because it can push the last day
    // past MaxDay.
    ++day;
  }
  if (day < MinDay || day > MaxDay) return false;
  SerialToCivil(day, Parts.Year, Parts.Month, Parts.Day);
  Parts.Hour = static_cast<int32_t>(ms / 3600000);
  Parts.Minute = static_cast<int32_t>(ms / 60000 % 60);
  Parts.Second = static_cast<int32_t>(ms / 1000 % 60);
  Parts.MSec = static_cast<int32_t>(ms % 1000);
  // The remainder of a negative day lies in -6..0, and adding 13 makes it positive. Serial 0 gives
  // 13 % 7 + 1 = 7, a Saturday, and serial 1 gives 1, a Sunday.
  Parts.DayOfWeek = static_cast<int32_t>(((day % 7) + 13) % 7 + 1);
  return true;
}

// --- Text to date -------------------------------------------------------------------

namespace {

enum class TTokKind : uint8_t { Num, Month, DayName, AM, PM, Sep, Space };

struct TTok {
  TTokKind Kind;
  char16_t Ch = 0;      // Sep
  // Counted with leading zeros, since the length of a number decides whether it can be a year: 03
  // and 2003 are read differently.
  uint8_t Digits = 0;   // Num
  int32_t Value = 0;    // Num: the number; Month: 1..12
};

struct TName {
  std::u16string Upper;
  TTokKind Kind;
  int32_t Value;
};

// The names a text may hold, upper-cased: the settings' names and English ones.
// Kept per thread for the last settings seen, so that each text costs no
// upper-casing of the tables.
class TNameTable {
public:
  // The reference stays good until a call on the same thread with other settings rebuilds the
  // list.
  const std::vector<TName>& For(const TFormatSettings& s) {
    // SameSource indexes FSource by position, so it may run only once Build has filled it.
    if (!FBuilt || !SameSource(s)) Build(s);
    return FNames;
  }

private:
  template <typename F>
  static void EachSource(const TFormatSettings& s, F f) {
    // Build and SameSource both walk the names through here, so the order is the same when they
    // are stored and when they are compared. It also sets precedence: between equal spellings from
    // one source, a month comes before a day name.
    for (int i = 0; i < 12; ++i) f(s.LongMonthNames[i], TTokKind::Month, i + 1);
    for (int i = 0; i < 12; ++i) f(s.ShortMonthNames[i], TTokKind::Month, i + 1);
    for (int i = 0; i < 7; ++i) f(s.LongDayNames[i], TTokKind::DayName, i + 1);
    for (int i = 0; i < 7; ++i) f(s.ShortDayNames[i], TTokKind::DayName, i + 1);
    f(s.TimeAMString, TTokKind::AM, 0);
    f(s.TimePMString, TTokKind::PM, 0);
  }

  bool SameSource(const TFormatSettings& s) const {
    size_t i = 0;
    bool same = true;
    EachSource(s, [&](const std::u16string& n, TTokKind, int32_t) { same = same && FSource[i++] == n; });
    return same;
  }

  void Build(const TFormatSettings& s) {
    FSource.clear();
    FNames.clear();
    auto add = [this](std::u16string_view n, TTokKind k, int32_t v) {
      // Names a locale leaves empty are dropped, as a match of no length could not move Tokenize
      // forward.
      if (n.empty()) return;
      FNames.push_back({WideUpperCase98(n), k, v});
      // "janv." may be written "janv"
      if (n.size() > 1 && n.back() == u'.') FNames.push_back({WideUpperCase98(n.substr(0, n.size() - 1)), k, v});
    };
    EachSource(s, [&](const std::u16string& n, TTokKind k, int32_t v) {
      FSource.push_back(n);
      add(n, k, v);
    });
    // Default settings supply the English names. They are added last, so a spelling that the
    // caller's settings also use keeps the settings' meaning.
    const TFormatSettings english;
    EachSource(english, add);
    FBuilt = true;
  }

  bool FBuilt = false;
  std::vector<std::u16string> FSource;
  std::vector<TName> FNames;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u202F'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads one text: Tokenize appends to T and Parse moves the cursor P over it. The settings are
// held by reference and must outlive the parser.
class TDateParser {
public:
  TDateParser(const TFormatSettings& s) : S(s) {}

  // Returns false at the first character that starts no token. A run of spaces becomes one Space
  // token, which Parse relies on when it looks for the gap between date and time.
  bool Tokenize(std::u16string_view text) {
    std::u16string upper;
    const std::vector<TName>* names = nullptr;
    size_t i = 0;
    while (i < text.size()) {
      const char16_t c = text[i];
      if (IsSpace(c)) {
        if (T.empty() || T.back().Kind != TTokKind::Space) T.push_back({TTokKind::Space});
        ++i;
      } else if (IsDigit(c)) {
        TTok t{TTokKind::Num};
        while (i < text.size() && IsDigit(text[i])) {
          // Stopping at the fifth digit also keeps Value at 9999 or less, so the sum cannot
          // overflow.
          if (++t.Digits > 4) return false;  // no part of a date or time has more
          t.Value = t.Value * 10 + (text[i++] - u'0');
        }
        T.push_back(t);
      } else if (IsSep(c)) {
        T.push_back({TTokKind::Sep, c});
        ++i;
      } else {
        // Upper-casing and the name table are put off until a character needs them, so a purely
        // numeric text pays for neither. The index i is shared by text and upper, so both must
        // keep each character at the same position.
        if (names == nullptr) {
          upper = WideUpperCase98(text);
          names = &Names().For(S);
        }
        const TName* best = nullptr;
        for (const TName& n : *names) {
          // The longest name that ends at a word boundary wins, so "March" is not taken as "Mar"
          // and "Maybe" is not May. A digit or separator ends a word too, which lets "Jan2"
          // through. The strict comparison keeps the first of two names of equal length.
          if (n.Upper[0] == upper[i] && (best == nullptr || n.Upper.size() > best->Upper.size()) &&
              upper.compare(i, n.Upper.size(), n.Upper) == 0 && EndsWord(text, i + n.Upper.size()))
            best = &n;
        }
        if (best == nullptr) return false;
        T.push_back({best->Kind, 0, 0, best->Value});
        i += best->Upper.size();
      }
    }
    return true;
  }

  // Tries a date with an optional time, then a time with an optional date. Value is set only when
  // the whole text has been used.
  bool Parse(double& Value) {
    P = 0;
    SkipSpace();
    const bool dayName = Is(TTokKind::DayName);
    if (dayName) {  // a leading day name is read and ignored; a date must follow
      ++P;
      if (IsSepChar(u',')) ++P;
      SkipSpace();
    }
    const size_t start = P;
    double date = 0, time = 0;
    bool hasDate = ParseDate(date);
    if (hasDate) {
      if (!AtEnd()) {
        // Date and time must be set apart by space; trailing space alone is accepted.
        if (!Is(TTokKind::Space)) return false;
        SkipSpace();
        if (!AtEnd() && !ParseTime(time)) return false;
      }
    } else {
      // ParseDate has already put P back; after a leading day name a time may not stand here,
      // because the name calls for a date.
      P = start;
      if (dayName || !ParseTime(time)) return false;
      if (!AtEnd()) {
        if (!Is(TTokKind::Space)) return false;
        SkipSpace();
        if (!AtEnd() && !(hasDate = ParseDate(date))) return false;
      }
    }
    SkipSpace();
    if (!AtEnd()) return false;
    // A time alone stays a fraction below 1, which is that time on day 0.
    Value = hasDate ? CombineDateTime(date, time) : time;
    return true;
  }

private:
  static TNameTable& Names() {
    thread_local TNameTable table;
    return table;
  }

  bool IsSep(char16_t c) const {
    return c == u'/' || c == u'-' || c == u'.' || c == u',' || c == u':' || c == S.DateSeparator ||
           c == S.TimeSeparator;
  }
  bool EndsWord(std::u16string_view text, size_t end) const {
    return end >= text.size() || IsSpace(text[end]) || IsDigit(text[end]) || IsSep(text[end]);
  }

  bool AtEnd() const { return P >= T.size(); }
  bool Is(TTokKind k) const { return P < T.size() && T[P].Kind == k; }
  bool IsSepChar(char16_t c) const { return Is(TTokKind::Sep) && T[P].Ch == c; }
  void SkipSpace() {
    while (Is(TTokKind::Space)) ++P;
  }
  // A dot can belong to times only where it is not the locale's date separator. With "/" as that
  // separator, ParseDate refuses 10.20.30 and ParseTime reads it as 10:20:30.
  bool DotTime() const { return S.DateSeparator != u'.'; }
  bool IsDateSep(char16_t c) const { return c == u'/' || c == u'-' || c == u'.' || c == S.DateSeparator; }
  bool IsTimeSep(char16_t c) const { return c == u':' || c == S.TimeSeparator || (c == u'.' && DotTime()); }

  // Spaces and at most one separator between the parts of a date with a month name.
  void NameDateGap() {
    SkipSpace();
    if (Is(TTokKind::Sep) && (IsDateSep(T[P].Ch) || T[P].Ch == u',')) ++P;
    SkipSpace();
  }

  // Moves past the number only when it is short enough, so a refusal leaves P in place.
  bool Num(uint8_t maxDigits, TTok& out) {
    if (!Is(TTokKind::Num) || T[P].Digits > maxDigits) return false;
    out = T[P++];
    return true;
  }

  // A single digit counts as a two-digit year, so 5 is 2005. Three digits are refused, and so is a
  // four-digit year below 100, such as 0050.
  static bool Year(const TTok& t, int32_t& y) {
    if (t.Digits <= 2) y = t.Value < 30 ? 2000 + t.Value : 1900 + t.Value;
    else if (t.Digits == 4) y = t.Value;
    else return false;
    return y >= 100;
  }

  static bool Encode(const TTok& y, int32_t m, int32_t d, double& date) {
    int32_t year = 0;
    return Year(y, year) && TryEncodeDate(year, m, d, date);
  }

  // The locale's order of the numeric date parts: 'd', 'm' or 'y' first.
  char16_t FirstPart() const {
    // Only the first pattern letter outside quotes matters: "dd/MM/yyyy" gives 'd', "yyyy-MM-dd"
    // gives 'y'. A pattern without such a letter counts as month first.
    bool quoted = false;
    for (char16_t c : S.ShortDateFormat) {
      if (c == u'"' || c == u'\'') quoted = !quoted;
      if (quoted) continue;
      if (c == u'd' || c == u'D') return u'd';
      if (c == u'm' || c == u'M') return u'm';
      if (c == u'y' || c == u'Y') return u'y';
    }
    return u'm';
  }

  // Tells three shapes apart: month name first, number then month name, and three numbers. On
  // failure P returns to where it started, so Parse can try a time from the same token.
  bool ParseDate(double& date) {
    const size_t start = P;
    TTok a{}, b{}, c{};
    if (Is(TTokKind::Month)) {  // January 2, 2003
      const int32_t month = T[P++].Value;
      NameDateGap();
      if (!Num(2, b)) return Fail(start);
      NameDateGap();
      if (!Num(4, c)) return Fail(start);
      return Encode(c, month, b.Value, date) || Fail(start);
    }
    if (!Num(4, a)) return Fail(start);
    const size_t afterFirst = P;
    NameDateGap();
    if (Is(TTokKind::Month)) {  // 2 Jan 2003, 2-Jan-03
      const int32_t month = T[P++].Value;
      NameDateGap();
      if (a.Digits > 2 || !Num(4, c)) return Fail(start);
      return Encode(c, month, a.Value, date) || Fail(start);
    }
    // NameDateGap may have skipped the separator while looking for a month name, so the numeric
    // form starts again right after the first number.
    P = afterFirst;
    if (!Is(TTokKind::Sep) || !IsDateSep(T[P].Ch)) return Fail(start);
    const char16_t sep = T[P++].Ch;
    // Numeric dates allow no spaces between the parts and need the same separator twice: 1/2-2003
    // is refused.
    if (!Num(2, b) || !IsSepChar(sep)) return Fail(start);
    ++P;
    if (!Num(4, c)) return Fail(start);
    // Where "." is no date separator, dotted numbers that make a time are one.
    if (sep == u'.' && DotTime() && a.Digits <= 2 && c.Digits <= 2 && a.Value < 24 && b.Value < 60 && c.Value < 60)
      return Fail(start);
    // 1/2/2003 is 1 February where the day comes first and 2 January where the month does. A
    // four-digit first number overrides the locale, and the last number is then the day, so it may
    // have two digits at most.
    const char16_t first = a.Digits == 4 ? u'y' : FirstPart();
    bool ok;
    if (first == u'y') ok = c.Digits <= 2 && Encode(a, b.Value, c.Value, date);
    else if (first == u'd') ok = Encode(c, b.Value, a.Value, date);
    else ok = Encode(c, a.Value, b.Value, date);
    return ok || Fail(start);
  }

  // Sets 1 for AM and 2 for PM, and leaves ampm alone when the token is neither.
  bool AmPm(int& ampm) {
    if (Is(TTokKind::AM) || Is(TTokKind::PM)) {
      ampm = Is(TTokKind::AM) ? 1 : 2;
      ++P;
      return true;
    }
    return false;
  }

  // Hours and minutes are required, which is why a lone number is no time. Seconds stay 0 when
  // absent.
  bool ParseTime(double& time) {
    const size_t start = P;
    int ampm = 0;
    if (AmPm(ampm)) SkipSpace();
    TTok h{}, m{}, s{};
    if (!Num(2, h) || !Is(TTokKind::Sep) || !IsTimeSep(T[P].Ch)) return Fail(start);
    const char16_t sep = T[P++].Ch;
    if (!Num(2, m)) return Fail(start);
    // The second separator is used only when a number follows. In "10:20:" it stays behind, and
    // Parse refuses the text for it.
    if (IsSepChar(sep) && P + 1 < T.size() && T[P + 1].Kind == TTokKind::Num) {
      ++P;
      if (!Num(2, s)) return Fail(start);
    }
    if (ampm == 0) {
      // Without an AM/PM word the skipped space is given back, because Parse needs to see it
      // between a time and a date.
      const size_t beforeWord = P;
      SkipSpace();
      if (!AmPm(ampm)) P = beforeWord;
    }
    int32_t hour = h.Value;
    // 12 counts as 0 before PM adds its 12 hours: 12:30 AM is 00:30 and 12:30 PM is 12:30. Hours
    // above 12 do not go with an AM/PM word.
    if (ampm != 0) {
      if (hour > 12) return Fail(start);
      if (hour == 12) hour = 0;
      if (ampm == 2) hour += 12;
    }
    if (hour > 23 || m.Value > 59 || s.Value > 59) return Fail(start);
    time = (hour * 3600.0 + m.Value * 60.0 + s.Value) / 86400.0;
    return true;
  }

  // Returns false so that callers can write "|| Fail(start)" and go back in the same expression.
  bool Fail(size_t start) {
    P = start;
    return false;
  }

  const TFormatSettings& S;
  std::vector<TTok> T;
  size_t P = 0;
};

}  // namespace

// Exceptions, such as a failed allocation, become false, and Value is written only on success.
bool TryOleStrToDate(std::u16string_view S, const TFormatSettings& Settings, double& Value) {
  try {
    TDateParser parser(Settings);
    double v = 0;
    if (!parser.Tokenize(S) || !parser.Parse(v)) return false;
    Value = v;
    return true;
  } catch (...) {
    return false;
  }
}

// --- Date formatting ----------------------------------------------------------------

namespace {

// Appends to the caller's string and holds the parts, settings and string by reference, so it is
// meant to live only for the call.
class TDateFormatter {
public:
  TDateFormatter(const TDateTimeParts& d, const TFormatSettings& s, std::u16string& out) : D(d), S(s), Out(out) {}

  void Append(std::u16string_view f) {
    // The caller's pattern runs as level 1 and a pattern it names as level 2. A third level writes
    // nothing, which also stops a short date pattern that contains "ddddd" from calling itself
    // without end.
    if (FLevel >= 2) return;  // patterns that name patterns expand one level deep
    ++FLevel;
    char16_t lastToken = u' ';
    bool use12Hour = false;
    size_t i = 0;
    while (i < f.size()) {
      const char16_t starter = f[i++];
      char16_t token = starter >= u'a' && starter <= u'z' ? static_cast<char16_t>(starter - 32) : starter;
      if (token >= u'A' && token <= u'Z') {
        // Only letters change lastToken, so the colon in "h:mm" does not break the link. The token
        // becomes N and is remembered as such, so in "h:mm m/d" the second m is the month again.
        if (token == u'M' && lastToken == u'H') token = u'N';
        lastToken = token;
      }
      // Takes the rest of a run of the same character in the same case: "dd" is one code, "dD"
      // two.
      auto count = [&]() {
        size_t n = 1;
        while (i < f.size() && f[i] == starter) ++i, ++n;
        return n;
      };
      switch (token) {
        case u'Y': {
          if (count() <= 2) Number(D.Year % 100, 2);
          else Number(D.Year, 4);
          break;
        }
        case u'M': {
          const size_t n = count();
          if (n <= 2) Number(D.Month, n);
          else if (n == 3) Out += S.ShortMonthNames[D.Month - 1];
          else Out += S.LongMonthNames[D.Month - 1];
          break;
        }
        case u'D': {
          const size_t n = count();
          if (n <= 2) Number(D.Day, n);
          else if (n == 3) Out += S.ShortDayNames[D.DayOfWeek - 1];
          else if (n == 4) Out += S.LongDayNames[D.DayOfWeek - 1];
          else if (n == 5) Append(S.ShortDateFormat);
          else Append(S.LongDateFormat);
          break;
        }
        case u'H': {
          const size_t n = count();
          // The indicator usually follows the hour, so the rest of the pattern is searched ahead.
          // Once set, the 12-hour clock holds for later hours in this pattern; hour 0 then shows
          // as 12 and 13 as 1.
          use12Hour = use12Hour || AmPmAhead(f.substr(i));
          int32_t h = D.Hour;
          if (use12Hour) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
          Number(h, n > 2 ? 2 : n);
          break;
        }
        case u'N': {
          const size_t n = count();
          Number(D.Minute, n > 2 ? 2 : n);
          break;
        }
        case u'S': {
          const size_t n = count();
          Number(D.Second, n > 2 ? 2 : n);
          break;
        }
        case u'Z': {
          const size_t n = count();
          Number(D.MSec, n > 3 ? 3 : n);
          break;
        }
        case u'T': {
          Append(count() == 1 ? S.ShortTimeFormat : S.LongTimeFormat);
          break;
        }
        case u'A': {
          // i is already past the A, so the code is matched from i - 1, and each branch then skips
          // its length less one. AAAA is tried before AAA, which is its prefix.
          const std::u16string_view rest = f.substr(i - 1);
          const bool pm = D.Hour >= 12;
          if (StartsNoCase(rest, u"AM/PM")) {
            Out += rest.substr(pm ? 3 : 0, 2);
            i += 4;
            use12Hour = true;
          } else if (StartsNoCase(rest, u"A/P")) {
            Out += rest.substr(pm ? 2 : 0, 1);
            i += 2;
            use12Hour = true;
          } else if (StartsNoCase(rest, u"AMPM")) {
            Out += pm ? S.TimePMString : S.TimeAMString;
            i += 3;
            use12Hour = true;
          } else if (StartsNoCase(rest, u"AAAA")) {
            Out += S.LongDayNames[D.DayOfWeek - 1];
            i += 3;
          } else if (StartsNoCase(rest, u"AAA")) {
            Out += S.ShortDayNames[D.DayOfWeek - 1];
            i += 2;
          } else {
            Out += starter;
          }
          break;
        }
        case u'C': {
          count();
          Append(S.ShortDateFormat);
          // Midnight shows the date alone; milliseconds do not count, so 00:00:00.500 shows no
          // time either.
          if (D.Hour != 0 || D.Minute != 0 || D.Second != 0) {
            Out += u' ';
            Append(S.LongTimeFormat);
          }
          break;
        }
        case u'/':
          if (S.DateSeparator != 0) Out += S.DateSeparator;
          break;
        case u':':
          if (S.TimeSeparator != 0) Out += S.TimeSeparator;
          break;
        case u'"':
        case u'\'': {
          // A quote that is not closed makes the rest of the pattern literal.
          const size_t close = f.find(starter, i);
          const size_t end = close == std::u16string_view::npos ? f.size() : close;
          Out += f.substr(i, end - i);
          i = close == std::u16string_view::npos ? f.size() : close + 1;
          break;
        }
        default:
          Out += starter;
          break;
      }
    }
    --FLevel;
  }

private:
  // Folds only s, so p must be given in upper case.
  static bool StartsNoCase(std::u16string_view s, std::u16string_view p) {
    if (s.size() < p.size()) return false;
    for (size_t k = 0; k < p.size(); ++k) {
      char16_t c = s[k];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if (c != p[k]) return false;
    }
    return true;
  }

  // An hour is on the 12-hour clock when the next AM/PM code outside quotes
  // comes before the next hour.
  static bool AmPmAhead(std::u16string_view rest) {
    bool quoted = false;
    for (size_t k = 0; k < rest.size(); ++k) {
      const char16_t c = rest[k];
      if (c == u'"' || c == u'\'') quoted = !quoted;
      if (quoted) continue;
      // The first A outside quotes decides: if it begins a day name code such as "aaaa", the
      // answer is no, even when an AM/PM code comes later.
      if (c == u'A' || c == u'a') {
        const std::u16string_view r = rest.substr(k);
        return StartsNoCase(r, u"AM/PM") || StartsNoCase(r, u"A/P") || StartsNoCase(r, u"AMPM");
      }
      if (c == u'H' || c == u'h') return false;
    }
    return false;
  }

  // Collects the digits from the last to the first and writes them in reverse after the padding
  // zeros: 7 with two digits is "07". digits is a minimum, so longer numbers are not cut. v must
  // not be negative.
  void Number(int32_t v, size_t digits) {
    char16_t buf[12];
    size_t n = 0;
    do {
      buf[n++] = static_cast<char16_t>(u'0' + v % 10);
      v /= 10;
    } while (v > 0);
    for (size_t k = n; k < digits; ++k) Out += u'0';
    while (n > 0) Out += buf[--n];
  }

  const TDateTimeParts& D;
  const TFormatSettings& S;
  std::u16string& Out;
  int FLevel = 0;
};

}  // namespace

// Decoding comes first and the text is built aside, so a refused value leaves Result as it was.
bool TryFormatDateTime(std::u16string_view Fmt, double Value, const TFormatSettings& Settings,
                       std::u16string& Result) {
  TDateTimeParts d;
  if (!TryDecodeDateTime(Value, d)) return false;
  std::u16string out;
  TDateFormatter(d, Settings, out).Append(Fmt);
  Result = std::move(out);
  return true;
}

}  // namespace rowvault
