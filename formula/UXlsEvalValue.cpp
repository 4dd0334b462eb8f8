/*
 * Implements the value that formula evaluation passes around, and the conversions that give it
 * spreadsheet behaviour: error names and numbers, text to and from numbers, date serials, upper
 * case and ordering. A value keeps its kind beside a number or an area, while texts, arrays and
 * multi-area lists sit behind shared pointers to constant data. Reading a text tries the plain
 * number forms first and dates second. Comparison rests on the 15-digit rounding and the
 * upper-casing defined here. The two date directions mirror each other around the 1900 system's
 * extra 29 February, so a change to one needs its match in the other.
 */
#include "formula/UXlsEvalValue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/UQurDateTime.h"

namespace rowvault {

std::u16string_view EvalErrText(TEvalErr e) {
  switch (e) {
    case TEvalErr::Null: return u"#NULL!";
    case TEvalErr::Div0: return u"#DIV/0!";
    case TEvalErr::Value: return u"#VALUE!";
    case TEvalErr::Ref: return u"#REF!";
    case TEvalErr::Name: return u"#NAME?";
    case TEvalErr::Num: return u"#NUM!";
    case TEvalErr::NA: return u"#N/A";
  }
  return u"#NULL!";
}

int32_t EvalErrNumber(TEvalErr e) {
  switch (e) {
    case TEvalErr::Null: return 1;
    case TEvalErr::Div0: return 2;
    case TEvalErr::Value: return 3;
    case TEvalErr::Ref: return 4;
    case TEvalErr::Name: return 5;
    case TEvalErr::Num: return 6;
    case TEvalErr::NA: return 7;
  }
  return 1;
}

// A byte not listed, 0x00 included, gives Null.
TEvalErr EvalErrFromCode(uint8_t Code) {
  switch (Code) {
    case 0x07: return TEvalErr::Div0;
    case 0x0F: return TEvalErr::Value;
    case 0x17: return TEvalErr::Ref;
    case 0x1D: return TEvalErr::Name;
    case 0x24: return TEvalErr::Num;
    case 0x2A: return TEvalErr::NA;
    default: return TEvalErr::Null;
  }
}

// --- TEvalValue ------------------------------------------------------------------

TEvalValue TEvalValue::Number(double d) {
  TEvalValue v;
  v.FKind = TKind::Number;
  v.FNum = d;
  return v;
}

TEvalValue TEvalValue::Text(std::u16string s) {
  TEvalValue v;
  v.FKind = TKind::Text;
  // An empty text leaves the pointer null and allocates nothing; Str covers that case with a
  // shared empty string.
  if (!s.empty()) v.FText = std::make_shared<const std::u16string>(std::move(s));
  return v;
}

TEvalValue TEvalValue::Bool(bool b) {
  TEvalValue v;
  v.FKind = TKind::Bool;
  v.FNum = b ? 1 : 0;
  return v;
}

TEvalValue TEvalValue::Error(TEvalErr e) {
  TEvalValue v;
  v.FKind = TKind::Error;
  // The code is kept in the number field, which is why equality can treat errors like numbers.
  v.FNum = static_cast<uint8_t>(e);
  return v;
}

TEvalValue TEvalValue::Array(TEvalArray a) {
  TEvalValue v;
  v.FKind = TKind::Array;
  v.FArray = std::make_shared<const TEvalArray>(std::move(a));
  return v;
}

TEvalValue TEvalValue::Ref(const TEvalArea& a) {
  TEvalValue v;
  v.FKind = TKind::Ref;
  v.FArea = a;
  return v;
}

TEvalValue TEvalValue::Ref(std::vector<TEvalArea> Areas) {
  // A list of one is stored as a plain area, so FUnion is set only for no areas or several.
  if (Areas.size() == 1) return Ref(Areas[0]);
  TEvalValue v;
  v.FKind = TKind::Ref;
  if (!Areas.empty()) v.FArea = Areas[0];
  v.FUnion = std::make_shared<const std::vector<TEvalArea>>(std::move(Areas));
  return v;
}

const std::u16string& TEvalValue::Str() const {
  static const std::u16string None;
  return FText ? *FText : None;
}

// The span points into this value or the list it shares, so it must not be used after the value is
// gone.
std::span<const TEvalArea> TEvalValue::Areas() const {
  if (FKind != TKind::Ref) return {};
  if (FUnion) return *FUnion;
  return {&FArea, 1};
}

// Strict equality: kinds must match, numbers are compared exactly and texts by case. EvalCompare
// is the one that follows the spreadsheet's looser rules.
bool TEvalValue::operator==(const TEvalValue& o) const {
  if (FKind != o.FKind) return false;
  switch (FKind) {
    case TKind::Empty: return true;
    case TKind::Number:
    case TKind::Bool:
    case TKind::Error: return FNum == o.FNum;
    case TKind::Text: return Str() == o.Str();
    case TKind::Array: return *FArray == *o.FArray;
    case TKind::Ref: {
      auto a = Areas(), b = o.Areas();
      // The form with both end iterators also compares the lengths.
      return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
  }
  return false;
}

size_t TEvalArray::CheckedSize(int32_t Rows, int32_t Cols) {
  // Multiplied in 64 bits, since 1048576 x 16384 is 17179869184 and would overflow int32. Negative
  // dimensions count as 0.
  const int64_t n = int64_t(std::max(Rows, 0)) * int64_t(std::max(Cols, 0));
  if (n > MaxEvalArrayCells) throw EEvalError{TEvalErr::Value};
  return size_t(n);
}

// --- Conversions -----------------------------------------------------------------

double EvalRound15(double d) {
  if (d == 0 || !std::isfinite(d)) return d;
  char buf[40];
  // One digit before the point and 14 after it make 15 significant digits, so 0.30000000000000004
  // comes back as 0.3.
  std::snprintf(buf, sizeof buf, "%.14e", d);
  return std::strtod(buf, nullptr);
}

std::u16string EvalNumberToText(double d) {
  // Also catches negative zero, which would otherwise print with a sign.
  if (d == 0) return u"0";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.14e", d);  // 15 significant digits
  // Mantissa digits and exponent.
  const char* p = buf;
  bool neg = false;
  if (*p == '-') neg = true, ++p;
  std::string digits;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  int exp = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = neg ? "-" : "";
  // Exponents from -9 to 14 are written out in full: 1e-9 gives 0.000000001 and 1e-10 gives 1E-10,
  // while 1e15 gives 1E+15.
  if (exp >= 15 || exp < -9) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += e;
  } else if (exp < 0) {
    // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
    out += "0." + std::string(size_t(-exp - 1), '0') + digits;
  } else if (size_t(exp) + 1 >= digits.size()) {
    // 1200 has digits "12" and exponent 3, so two zeros are added to reach four places.
    out += digits + std::string(size_t(exp) + 1 - digits.size(), '0');
  } else {
    // 12.5 has digits "125" and exponent 1, so the point goes after the second digit.
    out += digits.substr(0, size_t(exp) + 1) + "." + digits.substr(size_t(exp) + 1);
  }
  return std::u16string(out.begin(), out.end());
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0; }

// The plain number forms: sign, $, digits with commas, decimals, exponent, %.
bool ReadPlainNumber(std::u16string_view s, double& d) {
  size_t i = 0, n = s.size();
  bool neg = false, paren = false, currency = false;
  auto skipBlanks = [&] {
    while (i < n && IsBlank(s[i])) ++i;
  };
  skipBlanks();
  if (i < n && (s[i] == u'+' || s[i] == u'-')) neg = s[i] == u'-', ++i;
  else if (i < n && s[i] == u'(') paren = true, ++i;
  skipBlanks();
  if (i < n && s[i] == u'$') currency = true, ++i, skipBlanks();
  if (!currency && !paren && i < n && (s[i] == u'+' || s[i] == u'-')) {
    if (neg) return false;
    neg = s[i] == u'-', ++i;
  }
  std::string num;
  bool anyDigit = false, dot = false, comma = false;
  for (; i < n; ++i) {
    char16_t c = s[i];
    // Commas after the first digit and before the point are dropped without checking the grouping:
    // "1,234.5" reads as 1234.5.
    if (c >= u'0' && c <= u'9') num += char(c), anyDigit = true;
    else if (c == u',' && !dot && anyDigit) comma = true;
    else if (c == u'.' && !dot) num += '.', dot = true;
    else break;
  }
  if (!anyDigit) return false;
  (void)comma;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    size_t j = i + 1;
    std::string e = "e";
    if (j < n && (s[j] == u'+' || s[j] == u'-')) e += char(s[j]), ++j;
    bool ed = false;
    while (j < n && s[j] >= u'0' && s[j] <= u'9') e += char(s[j]), ++j, ed = true;
    // An "e" without digits refuses the whole text rather than ending the number early.
    if (!ed) return false;
    num += e;
    i = j;
  }
  skipBlanks();
  bool percent = false;
  if (i < n && s[i] == u'%') percent = true, ++i, skipBlanks();
  // Parentheses mean a negative amount, so "(12%)" reads as -0.12; a missing closing one refuses
  // the text.
  if (paren) {
    if (i >= n || s[i] != u')') return false;
    ++i, neg = true;
    skipBlanks();
  }
  if (i != n) return false;
  d = std::strtod(num.c_str(), nullptr);
  if (percent) d /= 100;
  if (neg) d = -d;
  // An overflow such as "1e999" becomes infinite and is refused, though d has been written by
  // then.
  return std::isfinite(d);
}

}  // namespace

bool EvalTextToNumber(std::u16string_view s, bool Dates1904, double& d) {
  if (ReadPlainNumber(s, d)) return true;
  static const TFormatSettings Settings;
  double ole;
  if (!TryOleStrToDate(s, Settings, ole)) return false;
  // OLE serials count from 1899-12-30; the 1900 system counts a 29 February
  // 1900 that never was, so days before March 1900 are one less.
  if (Dates1904) d = ole - 1462;
  else d = ole >= 61 || ole < 1 ? ole : ole - 1;
  return true;
}

namespace {

const int64_t Epoch1900 = DaysFromCivil(1899, 12, 30);  // serial 0 for days from March 1900
const int64_t Epoch1904 = DaysFromCivil(1904, 1, 1);
const int64_t LastDay = DaysFromCivil(9999, 12, 31);

}  // namespace

bool EvalDateSerial(int32_t Year, int32_t Month, int32_t Day, bool Dates1904, double& Serial) {
  if (Month < 1 || Month > 12 || Day < 0 || Day > 31) return false;
  // This day does not exist in the real calendar and would fail the round trip below, so it is
  // answered first.
  if (!Dates1904 && Year == 1900 && Month == 2 && Day == 29) return Serial = 60, true;
  if (!Dates1904 && Year == 1900 && Month == 1 && Day == 0) return Serial = 0, true;
  if (Day == 0) return false;
  const int64_t z = DaysFromCivil(Year, Month, Day);
  int32_t y, m, d;
  // Converting back exposes days the month does not have: 31 April returns as 1 May, and the day
  // no longer matches.
  CivilFromDays(z, y, m, d);
  if (d != Day || z > LastDay) return false;
  int64_t s = Dates1904 ? z - Epoch1904 : z - Epoch1900;
  // 28 February 1900 lies 60 days after the epoch and becomes 59; 1 March lies 61 days after and
  // stays, leaving 60 for the extra day.
  if (!Dates1904 && s < 61) --s;
  if (s < (Dates1904 ? 0 : 1)) return false;
  Serial = double(s);
  return true;
}

bool EvalSerialDate(double Serial, bool Dates1904, int32_t& Year, int32_t& Month, int32_t& Day) {
  // Written as a negation so that NaN is refused along with negative serials.
  if (!(Serial >= 0)) return false;
  int64_t s = int64_t(std::floor(Serial));
  if (!Dates1904) {
    if (s == 0) return Year = 1900, Month = 1, Day = 0, true;
    if (s == 60) return Year = 1900, Month = 2, Day = 29, true;
    // Undoes the shift made in EvalDateSerial: serial 59 becomes day 60, 28 February.
    if (s < 60) ++s;
  }
  const int64_t z = s + (Dates1904 ? Epoch1904 : Epoch1900);
  if (z > LastDay) return false;
  CivilFromDays(z, Year, Month, Day);
  return true;
}

// Each code unit maps to exactly one, so the length never changes; EvalCompare relies on this when
// it upper-cases single characters.
std::u16string EvalUpper(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    else if (c < 0xE0) continue;
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
             (c >= 0x430 && c <= 0x44F))
      c = char16_t(c - 32);
    else if (c >= 0x450 && c <= 0x45F) c = char16_t(c - 80);
    else if (c == 0xFF) c = 0x178;
    // Latin Extended-A pairs its cases, upper first; from 0x139 to 0x148 and
    // from 0x179 to 0x17E the pairs start on an odd code point.
    else if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) c = char16_t((c & 1) ? c : c - 1);
    else if (c >= 0x100 && c <= 0x177 && (c & 1) && c != 0x131 && c != 0x138 && c != 0x149)
      c = char16_t(c - 1);
  }
  return r;
}

namespace {

// Kinds order before contents do: numbers, then texts, then booleans, then the rest.
int32_t Rank(const TEvalValue& v) {
  switch (v.Kind()) {
    case TEvalValue::TKind::Number: return 0;
    case TEvalValue::TKind::Text: return 1;
    case TEvalValue::TKind::Bool: return 2;
    default: return 3;
  }
}

int32_t CompareNumbers(double a, double b) {
  if (a == b) return 0;
  // Only values this close can be equal at 15 significant digits.
  if (std::fabs(a - b) <= 1e-13 * std::max(std::fabs(a), std::fabs(b))) {
    double ra = EvalRound15(a), rb = EvalRound15(b);
    if (ra == rb) return 0;
    return ra < rb ? -1 : 1;
  }
  return a < b ? -1 : 1;
}

}  // namespace

int32_t EvalCompare(const TEvalValue& a0, const TEvalValue& b0) {
  using K = TEvalValue::TKind;
  static const TEvalValue Zero = TEvalValue::Number(0), NoText = TEvalValue::Text(u""), False = TEvalValue::Bool(false);
  // A blank takes the type of the other side, so it equals 0, "" and FALSE alike; two blanks both
  // become 0.
  auto blankAs = [&](const TEvalValue& other) -> const TEvalValue& {
    return other.IsText() ? NoText : other.IsBool() ? False : Zero;
  };
  const TEvalValue& a = a0.IsEmpty() ? blankAs(b0) : a0;
  const TEvalValue& b = b0.IsEmpty() ? blankAs(a0) : b0;
  int32_t ra = Rank(a), rb = Rank(b);
  // Different ranks settle the result without looking at contents: the text "1" is greater than
  // the number 99.
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (a.Kind()) {
    case K::Number: return CompareNumbers(a.Num(), b.Num());
    case K::Bool: return a.Num() == b.Num() ? 0 : a.Num() < b.Num() ? -1 : 1;
    case K::Text: {
      const std::u16string &sa = a.Str(), &sb = b.Str();
      // Plain ASCII compares letter by letter without a copy.
      size_t n = std::min(sa.size(), sb.size());
      for (size_t i = 0; i < n; ++i) {
        char16_t x = sa[i], y = sb[i];
        if (x == y) continue;
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        // Only a pair with a character outside ASCII pays for the temporary strings.
        if (x >= 0x80 || y >= 0x80) {
          std::u16string ua = EvalUpper(std::u16string_view(sa).substr(i, 1)),
                         ub = EvalUpper(std::u16string_view(sb).substr(i, 1));
          x = ua[0], y = ub[0];
        }
        if (x != y) return x < y ? -1 : 1;
      }
      // With an equal common part the shorter text comes first: "ab" before "abc".
      return sa.size() == sb.size() ? 0 : sa.size() < sb.size() ? -1 : 1;
    }
    // Errors, arrays and references share a rank and compare as equal here, whatever they hold.
    default: return 0;
  }
}

}  // namespace rowvault
