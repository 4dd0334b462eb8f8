#include "util/UQurNumberFormat.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "util/UQurDateTime.h"
#include "util/UQurFormats.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr std::u16string_view NoSectionText = u"###################";
constexpr size_t npos = std::u16string_view::npos;

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool StartsNoCase(std::u16string_view s, size_t at, std::u16string_view upperPattern) {
  if (at > s.size() || s.size() - at < upperPattern.size()) return false;
  for (size_t k = 0; k < upperPattern.size(); ++k)
    if (Upper(s[at + k]) != upperPattern[k]) return false;
  return true;
}

// Whether s holds the locale bracket "[$-" followed by Id (upper case).
bool HasLocaleBracket(std::u16string_view s, std::u16string_view Id) {
  for (size_t i = s.find(u"[$-"); i != npos; i = s.find(u"[$-", i + 1))
    if (StartsNoCase(s, i + 3, Id)) return true;
  return false;
}

// --- Sections ---------------------------------------------------------------------

struct TSections {
  std::u16string_view Text[4];
  TResultCondition Cond[4];
  int Count = 0;
};

// Evaluates a bracket's text ("<=100", ">0" ...) for V; false when it is no condition.
bool EvalCondition(std::u16string_view b, double V, TResultCondition& c) {
  size_t opLen = 0;
  int op = 0;  // 1 <=, 2 <>, 3 <, 4 =, 5 >=, 6 >
  if (b.starts_with(u"<=")) op = 1, opLen = 2;
  else if (b.starts_with(u"<>")) op = 2, opLen = 2;
  else if (b.starts_with(u"<")) op = 3, opLen = 1;
  else if (b.starts_with(u"=")) op = 4, opLen = 1;
  else if (b.starts_with(u">=")) op = 5, opLen = 2;
  else if (b.starts_with(u">")) op = 6, opLen = 1;
  else return false;
  long double number = 0;
  if (!TryStrToFloatInvariant(b.substr(opLen), number)) return false;
  const double n = static_cast<double>(number);
  bool holds = false;
  switch (op) {
    case 1: holds = V <= n; c.SupressNeg = n <= 0; c.SupressNegComp = true; break;
    case 2: holds = V != n; c.SupressNeg = false; c.SupressNegComp = true; break;
    case 3: holds = V < n; c.SupressNeg = n <= 0; c.SupressNegComp = true; break;
    case 4: holds = V == n; c.SupressNeg = true; c.SupressNegComp = false; break;
    case 5: holds = V >= n; c.SupressNeg = false; c.SupressNegComp = n <= 0; break;
    default: holds = V > n; c.SupressNeg = false; c.SupressNegComp = n <= 0; break;
  }
  c.Complement = !holds;
  c.Assigned = true;
  return true;
}

void GetSections(std::u16string_view F, double V, TSections& s) {
  size_t start = 0, i = 0;
  bool quoted = false;
  while (i < F.size()) {
    const char16_t ch = F[i];
    if (ch == u'"') {
      quoted = !quoted;
      ++i;
    } else if (quoted) {
      ++i;
    } else if (ch == u'\\') {
      i += 2;
    } else if (ch == u'[') {
      const size_t close = F.find(u']', i + 1);
      if (i + 2 < F.size()) {
        TResultCondition c;
        const std::u16string_view inner = F.substr(i + 1, close == npos ? npos : close - i - 1);
        if (EvalCondition(inner, V, c)) s.Cond[s.Count] = c;
      }
      i = close == npos ? F.size() : close + 1;
    } else if (ch == u';') {
      s.Text[s.Count++] = F.substr(start, i - start);
      start = ++i;
      if (s.Count == 4) return;
    } else {
      ++i;
    }
  }
  s.Text[s.Count++] = F.substr(std::min(start, F.size()));
}

// The section to render for V (-1: none applies) and whether its minus sign is suppressed.
int GetSection(const TSections& s, double V, bool& Suppress) {
  Suppress = false;
  for (int k = 0; k < s.Count; ++k)
    if (s.Cond[k].Assigned && !s.Cond[k].Complement) {
      Suppress = s.Cond[k].SupressNeg;
      return k;
    }
  int result;
  if ((!s.Cond[0].Assigned && V > 0) || s.Count == 1 || (V == 0 && s.Count <= 2)) {
    result = 0;
  } else if (s.Cond[1].Assigned || (V >= 0 && s.Count > 2)) {
    result = s.Cond[2].Assigned ? 3 : 2;
  } else {
    result = 1;
    Suppress = s.Count == 2 && s.Cond[0].Assigned ? s.Cond[0].SupressNegComp : true;
  }
  return result < s.Count ? result : -1;
}

// --- Rendering a section ---------------------------------------------------------

struct TColorName {
  std::u16string_view Name;
  uint32_t Rgb;
};
constexpr TColorName ColorNames[] = {
    {u"Black", 0x000000},   {u"Blue", 0xFF0000},  {u"Cyan", 0xFFFF00},  {u"Green", 0x008000},
    {u"Magenta", 0xFF00FF}, {u"Red", 0x0000FF},   {u"White", 0xFFFFFF}, {u"Yellow", 0x00FFFF},
};

// A colour bracket at the very start of the section; returns where rendering starts.
size_t CheckColor(std::u16string_view F, uint32_t& Color) {
  if (F.empty() || F[0] != u'[') return 0;
  const size_t close = F.find(u']');
  if (close == npos) return 0;
  const std::u16string_view name = F.substr(1, close - 1);
  for (const TColorName& c : ColorNames)
    if (c.Name == name) {
      Color = c.Rgb;
      return close + 1;
    }
  return 0;
}

bool IsLiteralChar(char16_t c) {
  switch (c) {
    case u' ': case u'!': case u'$': case u'&': case u'\'': case u'(': case u')': case u'<':
    case u'=': case u'>': case u'^': case u'{': case u'}': case u'~': case u'\u00B4':
      return true;
    default:
      return false;
  }
}

bool IsDateCode(char16_t c) {
  if (c >= 0xFF) return false;
  switch (Upper(c)) {
    case u'.': case u'/': case u':': case u'A': case u'C': case u'D': case u'H': case u'M':
    case u'N': case u'P': case u'Q': case u'S': case u'T': case u'W': case u'Y': case u'\\':
      return true;
    default:
      return false;
  }
}

bool IsNumberCode(char16_t c) {
  switch (c) {
    case u'#': case u'%': case u'*': case u'+': case u',': case u'-': case u'.': case u'0':
    case u'?': case u'E': case u'\\': case u'e':
      return true;
    default:
      return false;
  }
}

class TSectionRenderer {
public:
  TSectionRenderer(std::u16string_view aF, double aValue, bool aSuppress, bool aDates1904,
                   const TFormatSettings& aR, bool& aHasDate, bool& aHasTime)
      : F(aF), Value(aValue), Suppress(aSuppress), Dates1904(aDates1904), R(aR), HasDate(aHasDate),
        HasTime(aHasTime) {}

  // False when some part of the section could not be followed.
  bool Render(size_t start, std::u16string& out) {
    p = start;
    while (p < F.size()) {
      const size_t before = p;
      CheckRegionalSettings(out);
      CheckEllapsedTime(out);
      CheckOptional(out);
      CheckLiteral(out);
      CheckDate(out);
      CheckNumber(out);
      if (p == before) return false;
      if (ElapsedMarkPasses > 0) --ElapsedMarkPasses;
    }
    return true;
  }

  bool FinalSuppress() const { return Suppress; }

private:
  void CheckRegionalSettings(std::u16string& out) {
    if (p >= F.size() || F.size() - p < 4 || F[p] != u'[' || F[p + 1] != u'$') return;
    const size_t stop = F.find_first_of(u"-]", p + 2);
    if (stop == npos) return;
    out.append(F.substr(p + 2, stop - p - 2));
    if (F[stop] == u']') {
      p = stop + 1;
    } else {
      // The locale id after "-" is read but does not change the settings in use.
      const size_t close = F.find(u']', stop);
      p = close == npos ? F.size() : close + 1;
    }
  }

  void CheckEllapsedTime(std::u16string& out) {
    if (p >= F.size() || F[p] != u'[') return;
    const size_t close = F.find(u']', p + 1);
    if (close == npos || close == p + 1) return;
    const char16_t letter = Upper(F[p + 1]);
    if (letter != u'H' && letter != u'M' && letter != u'S') return;
    for (size_t k = p + 1; k < close; ++k)
      if (Upper(F[k]) != letter) return;
    double v = Value;
    if (Suppress && v < 0) v = -v;
    // Counted from the value rounded to the millisecond, as the clock codes are:
    // 1.5 days are 36 hours, not 35.
    const double ms = std::round(v * 86400000.0);
    const double unit = letter == u'H' ? 3600000.0 : letter == u'M' ? 60000.0 : 1000.0;
    const double count = std::fabs(ms) < 9e18 ? std::trunc(ms / unit) : 0;
    std::string digits = std::to_string(static_cast<long long>(std::fabs(count)));
    const size_t width = close - p - 1;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (count < 0) out += u'-';
    out.append(digits.begin(), digits.end());
    HasTime = true;
    p = close + 1;
    if (letter == u'H') ElapsedMarkPasses = 2;
  }

  void CheckOptional(std::u16string& out) {
    if (p >= F.size() || F[p] != u'[') return;
    const size_t close = F.find(u']', p + 1);
    if (close == npos) return;
    if (p + 1 < close && F[p + 1] == u'$') {
      const size_t stop = F.find_first_of(u"-]", p + 2);
      out.append(F.substr(p + 2, stop - p - 2));
    }
    p = close + 1;
  }

  void CheckLiteral(std::u16string& out) {
    if (p >= F.size()) return;
    const char16_t c = F[p];
    if (IsLiteralChar(c)) {
      out += c;
      ++p;
    } else if (c == u'*') {
      // A fill character fills a column's width; the text alone has none.
      p = std::min(p + 2, F.size());
    } else if (c == u'\\') {
      if (p + 1 < F.size()) out += F[p + 1];
      p = std::min(p + 2, F.size());
    } else if (c == u'_') {
      out += u' ';
      p = std::min(p + 2, F.size());
    } else if (c == u'"') {
      const size_t close = F.find(u'"', p + 1);
      out.append(F.substr(p + 1, close == npos ? npos : close - p - 1));
      p = close == npos ? F.size() : close + 1;
    }
  }

  // Whether the M run at i is followed, past separators, by seconds: then it
  // counts minutes.
  bool SecondsFollow(size_t i) const {
    while (i < F.size() && Upper(F[i]) == u'M') ++i;
    while (i < F.size() && (F[i] == u':' || F[i] == u'.' || F[i] == u' ' || F[i] == u'/')) ++i;
    return i < F.size() && Upper(F[i]) == u'S';
  }

  void CheckDate(std::u16string& out) {
    std::u16string codes;
    bool hourMark = ElapsedMarkPasses > 0;
    bool afterSeconds = false;
    std::u16string literals;  // the escaped characters, when nothing else comes
    bool onlyLiterals = true;
    size_t i = p;
    while (i < F.size() && IsDateCode(F[i])) {
      const char16_t c = F[i];
      const char16_t u = Upper(c);
      if (afterSeconds && c == u'.' && i + 1 < F.size() && F[i + 1] == u'0') break;
      afterSeconds = u == u'S';
      if (c == u'\\') {
        if (i + 1 >= F.size()) {
          codes.clear();
          i = F.size();
          break;
        }
        // Quoted, so that the date formatter copies it instead of reading a code.
        const char16_t lit = F[i + 1];
        literals += lit;
        if (lit == u'"') codes += u"'\"'";
        else codes += u'"', codes += lit, codes += u'"';
        i += 2;
        continue;
      }
      onlyLiterals = false;
      if (u == u'A' && StartsNoCase(F, i, u"AM/PM")) {
        codes.append(F.substr(i, 2));
        codes += u"PM";
        i += 5;
        HasTime = true;
        continue;
      }
      if (u == u'M') {
        if (hourMark || SecondsFollow(i)) {
          while (i < F.size() && Upper(F[i]) == u'M') codes += u'n', ++i;
          hourMark = false;
          HasTime = true;
        } else {
          while (i < F.size() && Upper(F[i]) == u'M') codes += F[i++];
          HasDate = true;
        }
        continue;
      }
      if (u == u'C' || u == u'D' || u == u'Y') HasDate = true;
      if (u == u'H') hourMark = true;
      if (u == u'H' || u == u'N' || u == u'S') HasTime = true;
      codes += c;
      ++i;
    }
    p = i;
    if (codes.empty()) return;
    // Escaped characters alone are text (the " - " of \ \-\ #,##0.00), not a
    // date: a value outside the calendar must not turn them into "##".
    if (onlyLiterals) {
      out += literals;
      return;
    }
    // Tenths, hundredths or thousandths after the seconds (ss.0, ss,00): the
    // time is rounded to them, and they follow the locale's decimal separator.
    int decimals = 0;
    if (afterSeconds && i + 1 < F.size() && (F[i] == u'.' || F[i] == u',') && F[i + 1] == u'0') {
      while (decimals < 3 && i + 1 + decimals < F.size() && F[i + 1 + decimals] == u'0') ++decimals;
      p = i + 1 + decimals;
    }
    double v = Value;
    std::u16string fraction;
    if (decimals > 0 && std::isfinite(v) && std::fabs(v) < 3e6) {
      const double perDay = 86400.0 * std::pow(10.0, decimals);
      const double units = std::round(v * perDay);
      v = units / perDay;
      const long long rest = static_cast<long long>(std::fmod(std::fabs(units), std::pow(10.0, decimals)));
      std::string digits = std::to_string(rest);
      digits.insert(0, static_cast<size_t>(decimals) - digits.size(), '0');
      if (R.DecimalSeparator != 0) fraction += R.DecimalSeparator;
      fraction.append(digits.begin(), digits.end());
    }
    const TFormatSettings* settings = &R;
    std::optional<TFormatSettings> withAmPm;
    if (R.TimeAMString.empty() || R.TimePMString.empty()) {
      withAmPm.emplace(R);
      EnsureAMPM(*withAmPm);
      settings = &*withAmPm;
    }
    TwelveHourClock(codes);
    out += TryFormatDateTime1904(codes, v, Dates1904, *settings);
    out += fraction;
  }

  // An hour in a run of codes that has no AM/PM of its own follows the
  // section's AM/PM, wherever in the section it stands: 0.75 with h:mm AM/PM is
  // 6:00 PM, not 18:00 PM.
  void TwelveHourClock(std::u16string& codes) const {
    bool hasHour = false;
    for (size_t k = 0; k < codes.size(); ++k) {
      if (codes[k] == u'"') {
        const size_t close = codes.find(u'"', k + 1);
        if (close == npos) break;
        k = close;
      } else if (Upper(codes[k]) == u'H') {
        hasHour = true;
      } else if (Upper(codes[k]) == u'A' &&
                 (StartsNoCase(codes, k, u"AMPM") || StartsNoCase(codes, k, u"AM/PM") || StartsNoCase(codes, k, u"A/P"))) {
        return;
      }
    }
    if (!hasHour || !SectionHasAmPm()) return;
    TDateTimeParts d;
    if (!TryDecodeDateTime(Dates1904 ? Value + Date1904Diff : Value, d)) return;
    const int32_t h = d.Hour % 12 == 0 ? 12 : d.Hour % 12;
    std::u16string result;
    for (size_t k = 0; k < codes.size();) {
      if (codes[k] == u'"') {
        const size_t close = codes.find(u'"', k + 1);
        const size_t end = close == npos ? codes.size() : close + 1;
        result.append(codes, k, end - k);
        k = end;
      } else if (Upper(codes[k]) == u'H') {
        size_t n = 0;
        while (k < codes.size() && Upper(codes[k]) == u'H') ++k, ++n;
        result += u'"';
        if (n >= 2 && h < 10) result += u'0';
        if (h >= 10) result += u'1';
        result += static_cast<char16_t>(u'0' + h % 10);
        result += u'"';
      } else {
        result += codes[k++];
      }
    }
    codes = std::move(result);
  }

  bool SectionHasAmPm() const {
    bool quoted = false;
    for (size_t k = 0; k < F.size(); ++k) {
      if (F[k] == u'"') quoted = !quoted;
      else if (quoted) continue;
      else if (F[k] == u'\\') ++k;
      else if (StartsNoCase(F, k, u"AM/PM") || StartsNoCase(F, k, u"A/P")) return true;
    }
    return false;
  }

  void CheckNumber(std::u16string& out) {
    std::u16string codes;
    bool digits = false;
    size_t i = p;
    while (i < F.size() && IsNumberCode(F[i])) {
      const char16_t c = F[i];
      if (c == u'%') {
        Value *= 100;
        codes += u'%';
        ++i;
      } else if (c == u'*') {
        i = std::min(i + 2, F.size());
      } else if (c == u'\\') {
        if (i + 1 < F.size()) codes += u'\\', codes += F[i + 1];
        i = std::min(i + 2, F.size());
      } else {
        if (c == u'0' || c == u'#' || c == u'?') digits = true;
        codes += c == u'?' ? u'#' : c;
        ++i;
      }
    }
    p = i;
    if (codes.empty()) return;
    if (Value < 0 && !Suppress && digits) {
      // The minus sign leads the whole text (-$5.00, not $-5.00), and only when
      // a digit shows that is not zero.
      std::u16string text;
      FormatNumberCodes(codes, -Value, R, text);
      if (text.find_first_of(u"123456789") != npos) out.insert(out.begin(), u'-');
      out += text;
      Value = -Value;
      Suppress = true;
      return;
    }
    if (Suppress && Value < 0) Value = -Value;
    FormatNumberCodes(codes, Value, R, out);
  }

  std::u16string_view F;
  double Value;
  bool Suppress;
  bool Dates1904;
  const TFormatSettings& R;
  bool& HasDate;
  bool& HasTime;
  size_t p = 0;
  int ElapsedMarkPasses = 0;
};

std::u16string PlainText(const TVariant& V, bool Suppress) {
  if (Suppress && V.ToDouble() < 0) {
    if (V.Type() == TVarType::Integer) return VariantToString(TVariant(-V.AsInt()));
    return VariantToString(TVariant(-V.ToDouble()));
  }
  return VariantToString(V);
}

// A section that shows a clock shows the value rounded to the second (or to
// the fraction of a second it prints), as spreadsheets do: 10.6 s is 11 with
// h:mm:ss, and [h]:mm:ss of 23:59:59.6 is 24:00:00. The value is rounded once,
// before any part is printed, so that day, hours and seconds agree; without
// seconds the minutes come from the rounded seconds (9:28:59.6 shows 9:29).
double RoundToShownTime(std::u16string_view F, double v) {
  bool clock = false;
  int decimals = 0;
  bool quoted = false;
  for (size_t k = 0; k < F.size(); ++k) {
    const char16_t c = F[k];
    if (c == u'"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      ++k;
    } else if (c == u'[' && k + 1 < F.size() && F[k + 1] == u'$') {
      const size_t close = F.find(u']', k);
      if (close == npos) break;
      k = close;
    } else {
      const char16_t u = Upper(c);
      if (u == u'H' || u == u'S') clock = true;
      if (u == u'S' && k + 2 < F.size() && (F[k + 1] == u'.' || F[k + 1] == u',') && F[k + 2] == u'0') {
        int d = 0;
        while (d < 3 && k + 2 + d < F.size() && F[k + 2 + d] == u'0') ++d;
        decimals = std::max(decimals, d);
      }
    }
  }
  if (!clock || !std::isfinite(v) || std::fabs(v) > 3e6) return v;
  const double perDay = 86400.0 * std::pow(10.0, decimals);
  return std::round(v * perDay) / perDay;
}

// --- Fractions ------------------------------------------------------------------------
//
// "# ?/?", "?/8", "# ??/100": read as digit and date codes they would show 1.25
// as "1/1"; a spreadsheet shows "1 1/4".

struct TFracToken {
  enum TKind : uint8_t { Literal, Digits, Slash } Kind;
  std::u16string Text;
};

// The tokens of a fraction section, or false when the section is no fraction.
bool FractionTokens(std::u16string_view F, size_t p, std::vector<TFracToken>& t) {
  auto literal = [&](std::u16string_view s) {
    if (t.empty() || t.back().Kind != TFracToken::Literal) t.push_back({TFracToken::Literal, {}});
    t.back().Text.append(s);
  };
  while (p < F.size()) {
    const char16_t c = F[p];
    if (c == u'"') {
      const size_t close = F.find(u'"', p + 1);
      literal(F.substr(p + 1, close == npos ? npos : close - p - 1));
      p = close == npos ? F.size() : close + 1;
    } else if (c == u'*') {
      p += 2;
    } else if (c == u'\\') {
      if (p + 1 < F.size()) literal(F.substr(p + 1, 1));
      p += 2;
    } else if (c == u'_') {
      literal(u" ");
      p += 2;
    } else if (c == u'[') {
      const size_t close = F.find(u']', p + 1);
      if (close == npos) return false;
      if (p + 1 < close && F[p + 1] == u'$') {
        const size_t stop = F.find_first_of(u"-]", p + 2);
        literal(F.substr(p + 2, stop - p - 2));
      }
      p = close + 1;
    } else if (c == u'?' || c == u'#' || (c >= u'0' && c <= u'9')) {
      t.push_back({TFracToken::Digits, {}});
      while (p < F.size() && (F[p] == u'?' || F[p] == u'#' || (F[p] >= u'0' && F[p] <= u'9'))) t.back().Text += F[p++];
    } else if (c == u'/') {
      t.push_back({TFracToken::Slash, {}});
      ++p;
    } else if (IsLiteralChar(c) || c == u'-' || c == u'+') {
      literal(F.substr(p++, 1));
    } else {
      return false;
    }
  }
  int slashes = 0;
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k].Kind == TFracToken::Slash) {
      if (++slashes > 1 || k == 0 || k + 1 == t.size() || t[k - 1].Kind != TFracToken::Digits ||
          t[k + 1].Kind != TFracToken::Digits)
        return false;
    }
  return slashes == 1;
}

// The fraction nearest to x (0 <= x < 1) whose denominator is at most MaxDen.
void NearestFraction(double x, int64_t MaxDen, int64_t& Num, int64_t& Den) {
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = x;
  for (int k = 0; k < 64; ++k) {
    const double a = std::floor(r);
    if (a > 1e12) break;
    const auto ai = static_cast<int64_t>(a);
    const int64_t q2 = q0 + ai * q1;
    if (q2 > MaxDen) {
      // The best semiconvergent within the bound, if it is closer.
      const int64_t m = (MaxDen - q0) / q1;
      const int64_t ps = p0 + m * p1, qs = q0 + m * q1;
      if (std::fabs(x - static_cast<double>(ps) / qs) < std::fabs(x - static_cast<double>(p1) / q1)) p1 = ps, q1 = qs;
      break;
    }
    const int64_t p2 = p0 + ai * p1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (r - a < 1e-12) break;
    r = 1 / (r - a);
  }
  Num = p1;
  Den = q1;
}

std::u16string Digits(int64_t n, size_t Zeros) {
  std::string d = std::to_string(n);
  if (d.size() < Zeros) d.insert(0, Zeros - d.size(), '0');
  return std::u16string(d.begin(), d.end());
}

bool FormatFraction(std::u16string_view F, size_t start, double Value, bool Suppress, std::u16string& out) {
  std::vector<TFracToken> t;
  if (!FractionTokens(F, start, t) || !std::isfinite(Value) || std::fabs(Value) > 1e15) return false;
  size_t slash = 0;
  while (t[slash].Kind != TFracToken::Slash) ++slash;
  const size_t numTok = slash - 1, denTok = slash + 1;
  size_t intTok = npos;
  for (size_t k = numTok; k-- > 0;)
    if (t[k].Kind == TFracToken::Digits) {
      intTok = k;
      break;
    }
  const double a = std::fabs(Value);
  double whole = intTok == npos ? 0 : std::floor(a);
  const double rest = a - whole;
  const std::u16string& denCodes = t[denTok].Text;
  int64_t num = 0, den = 1;
  if (const size_t lead = denCodes.find_first_not_of(u'0');
      denCodes.find_first_not_of(u"0123456789") == npos && lead != npos) {
    // A denominator of more digits than a double holds cannot be shown: Excel
    // shows the plain value then.
    if (denCodes.size() - lead > 15) {
      out += PlainText(TVariant(Value), Suppress);
      return true;
    }
    den = 0;
    for (size_t k = lead; k < denCodes.size(); ++k) den = den * 10 + (denCodes[k] - u'0');
    num = static_cast<int64_t>(std::llround(rest * static_cast<double>(den)));
  } else {
    int64_t maxDen = 1;
    for (size_t k = 0; k < denCodes.size() && k < 6; ++k) maxDen *= 10;
    NearestFraction(rest, maxDen - 1, num, den);
  }
  if (intTok != npos && num == den) whole += 1, num = 0;
  const bool negative = Value < 0 && !Suppress && (whole != 0 || num != 0);
  if (negative) out += u'-';
  // A whole number shows without its fraction; a whole part of 0 shows only
  // where the codes ask for a zero.
  const bool showWhole = intTok != npos && (whole != 0 || num == 0 || t[intTok].Text.find(u'0') != npos);
  for (size_t k = 0; k < t.size(); ++k) {
    const TFracToken& tok = t[k];
    if (intTok != npos && num == 0 && k > intTok && k <= denTok) continue;
    if (intTok != npos && !showWhole && k >= intTok && k < numTok) continue;
    if (tok.Kind == TFracToken::Literal) out += tok.Text;
    else if (tok.Kind == TFracToken::Slash) out += u'/';
    else if (k == intTok) {
      out += Digits(static_cast<int64_t>(whole), static_cast<size_t>(std::count(tok.Text.begin(), tok.Text.end(), u'0')));
    } else if (k == numTok) {
      out += Digits(num, 0);
    } else if (k == denTok) {
      out += Digits(den, 0);
    } else {
      out += tok.Text;
    }
  }
  return true;
}

std::u16string FormatNumber(const TVariant& V, std::u16string_view F, bool Suppress, bool Dates1904,
                            uint32_t& Color, bool& HasDate, bool& HasTime, const TFormatSettings& R) {
  const size_t start = CheckColor(F, Color);
  std::u16string out;
  if (F.find(u'/') != npos && FormatFraction(F, start, V.ToDouble(), Suppress, out)) return out;
  TSectionRenderer renderer(F, RoundToShownTime(F, V.ToDouble()), Suppress, Dates1904, R, HasDate, HasTime);
  if (!renderer.Render(start, out)) return PlainText(V, Suppress);
  return out;
}

std::u16string FormatText(const std::u16string& Text, std::u16string_view Format, uint32_t& Color) {
  TSections s;
  GetSections(Format, 0, s);
  std::u16string_view F;
  if (s.Count == 4) {
    F = s.Text[3];
  } else {
    F = s.Text[0];
    if (F.find(u'@') == npos) {
      uint32_t c = Color;
      const size_t start = CheckColor(F, c);
      const std::u16string_view rest = F.substr(start);
      if (rest.empty() || (rest.size() == 7 && StartsNoCase(rest, 0, u"GENERAL"))) Color = c;
      return Text;
    }
  }
  size_t p = CheckColor(F, Color);
  std::u16string out;
  while (p < F.size()) {
    const char16_t c = F[p];
    if (c == u'@') {
      out += Text;
      ++p;
    } else if (c == u'[') {
      const size_t close = F.find(u']', p + 1);
      if (close == npos) return Text;
      if (p + 1 < close && F[p + 1] == u'$') {
        const size_t stop = F.find_first_of(u"-]", p + 2);
        out.append(F.substr(p + 2, stop - p - 2));
      }
      p = close + 1;
    } else if (IsLiteralChar(c)) {
      out += c;
      ++p;
    } else if (c == u'*') {
      p += 2;
    } else if (c == u'\\') {
      if (p + 1 < F.size()) out += F[p + 1];
      p += 2;
    } else if (c == u'_') {
      out += u' ';
      p += 2;
    } else if (c == u'"') {
      const size_t close = F.find(u'"', p + 1);
      out.append(F.substr(p + 1, close == npos ? npos : close - p - 1));
      p = close == npos ? F.size() : close + 1;
    } else {
      return Text;
    }
  }
  return out;
}

}  // namespace

std::u16string XlsFormatValueEx(const TVariant& V, std::u16string_view Format, bool Dates1904, uint32_t& Color,
                                bool& HasDate, bool& HasTime, const TFormatSettings* FormatSettings) {
  HasDate = false;
  HasTime = false;
  const TFormatSettings& R = FormatSettings != nullptr ? *FormatSettings : GetDefaultLocaleFormatSettings();
  switch (V.Type()) {
    case TVarType::Empty:
    case TVarType::Null:
      return std::u16string();
    case TVarType::Boolean:
      return V.AsBool() ? msg::TrueText : msg::FalseText;
    case TVarType::Text:
      if (Format.empty()) return V.AsText();
      return FormatText(V.AsText(), Format, Color);
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date:
      break;
    default:
      return VariantToString(V);
  }
  if (Format.empty()) return VariantToString(V);
  const double v = V.ToDouble();
  TSections s;
  GetSections(Format, v, s);
  bool suppress = false;
  const int k = GetSection(s, v, suppress);
  if (k < 0) return std::u16string(NoSectionText);
  if (V.Type() == TVarType::Date && v < 0) return std::u16string(NoSectionText);
  const std::u16string_view F = s.Text[k];
  if (HasLocaleBracket(F, u"F800]")) {
    HasDate = true;
    return TryFormatDateTime1904(R.LongDateFormat, v, Dates1904, R);
  }
  if (HasLocaleBracket(F, u"F400]")) {
    HasTime = true;
    // Rounded to the second it shows, as any clock of a section is.
    return TryFormatDateTime1904(R.LongTimeFormat, RoundToShownTime(u"s", v), Dates1904, R);
  }
  return FormatNumber(V, F, suppress, Dates1904, Color, HasDate, HasTime, R);
}

std::u16string XlsFormatValue1904(const TVariant& V, std::u16string_view Format, bool Dates1904, uint32_t& Color,
                                  const TFormatSettings* FormatSettings) {
  bool hasDate = false, hasTime = false;
  return XlsFormatValueEx(V, Format, Dates1904, Color, hasDate, hasTime, FormatSettings);
}

}  // namespace rowvault
