#include "util/UQurFormats.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace rowvault {

namespace {

// One code of a number format: a digit placeholder or a character to copy.
struct TCode {
  char16_t Ch;
  bool Digit;  // '0' or '#'
};

// The codes of one call, as three stretches of one list that keeps its room
// from call to call (a sheet renders millions of numbers).
struct TPart {
  std::vector<TCode>* Items = nullptr;
  size_t Begin = 0, End = 0;
  const TCode* begin() const { return Items->data() + Begin; }
  const TCode* end() const { return Items->data() + End; }
  bool empty() const { return Begin == End; }
  size_t size() const { return End - Begin; }
  const TCode& operator[](size_t i) const { return (*Items)[Begin + i]; }
};

struct TParsed {
  TPart Int, Frac, Exp;
  bool HasDecimal = false;
  bool Group = false;
  bool Sci = false;
  bool ExpAlwaysSign = false;
  char16_t ExpLetter = u'E';
  int IntCount = 0, FracCount = 0, ExpCount = 0;
  int Scale = 0;  // thousands the value is divided by
};

void Parse(std::u16string_view c, std::vector<TCode>& items, TParsed& p) {
  items.clear();
  p.Int.Items = p.Frac.Items = p.Exp.Items = &items;
  TPart* part = &p.Int;
  auto push = [&](TCode code) {
    items.push_back(code);
    part->End = items.size();
  };
  auto next = [&](TPart* to) {
    to->Begin = to->End = items.size();
    part = to;
  };
  for (size_t i = 0; i < c.size(); ++i) {
    const char16_t ch = c[i];
    if (ch == u'\\') {
      if (i + 1 < c.size()) push({c[++i], false});
    } else if (ch == u'0' || ch == u'#') {
      push({ch, true});
      if (part == &p.Int) ++p.IntCount;
      else if (part == &p.Frac) ++p.FracCount;
      else ++p.ExpCount;
    } else if (ch == u'.' && part == &p.Int && !p.HasDecimal) {
      p.HasDecimal = true;
      next(&p.Frac);
    } else if (ch == u',' && part != &p.Exp) {
      // Between integer digits it groups them; after the last digit each comma
      // divides by a thousand (#,##0, shows thousands, 0.0,, millions).
      size_t k = i;
      while (k < c.size() && c[k] == u',') ++k;
      const bool digitFollows = k < c.size() && (c[k] == u'0' || c[k] == u'#');
      if (digitFollows && part == &p.Int) p.Group = true;
      else if (!digitFollows && p.IntCount + p.FracCount > 0) p.Scale += static_cast<int>(k - i), i = k - 1;
    } else if ((ch == u'E' || ch == u'e') && !p.Sci && i + 1 < c.size() && (c[i + 1] == u'+' || c[i + 1] == u'-')) {
      p.Sci = true;
      p.ExpLetter = ch;
      p.ExpAlwaysSign = c[++i] == u'+';
      next(&p.Exp);
    } else {
      push({ch, false});
    }
  }
}

// The 15 significant digits of a > 0, correctly rounded, and the decimal
// exponent of the first. The shortest digits that read back as a are cheap and,
// cut to 15, round the same way as the exact value, except when they end in a
// 5 right after the 15th digit: then the exact digits decide.
void SignificantDigits(double a, std::string& m, int& e) {
  char buf[40];
  char* end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific).ptr;
  char* x = std::find(buf, end, 'e');
  std::string digits(1, buf[0]);
  if (x > buf + 2) digits.append(buf + 2, x);
  auto exponent = [](const char* p, const char* stop) {
    int sign = 1, v = 0;
    if (p < stop && (*p == '+' || *p == '-')) sign = *p++ == '-' ? -1 : 1;
    while (p < stop) v = v * 10 + (*p++ - '0');
    return sign * v;
  };
  e = exponent(x + 1, end);
  if (digits.size() == 16 && digits[15] == '5') {
    end = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14).ptr;
    m.assign(1, buf[0]);
    m.append(buf + 2, 14);
    e = exponent(buf + 17, end);
    return;
  }
  if (digits.size() <= 15) {
    m = digits;
    m.resize(15, '0');
    return;
  }
  m = digits.substr(0, 15);
  if (digits[15] >= '5') {
    int k = 14;
    while (k >= 0 && m[static_cast<size_t>(k)] == '9') m[static_cast<size_t>(k--)] = '0';
    if (k >= 0) ++m[static_cast<size_t>(k)];
    else m.insert(m.begin(), '1'), m.resize(15), ++e;
  }
}

// The digits of a (given as m, e) rounded to Frac decimals: Int without leading
// zeros, Frac exactly Frac digits. Returns the exponent after a carry.
int SplitDigits(const std::string& m, int e, int Frac, std::string& Int, std::string& FracDigits) {
  const int keep = e + 1 + Frac;
  std::string d;
  if (keep >= 0) {
    d = m.substr(0, static_cast<size_t>(std::min(keep, 15)));
    if (keep < 15 && m[static_cast<size_t>(keep)] >= '5') {
      int k = static_cast<int>(d.size()) - 1;
      while (k >= 0 && d[static_cast<size_t>(k)] == '9') d[static_cast<size_t>(k--)] = '0';
      if (k >= 0) ++d[static_cast<size_t>(k)];
      else d.insert(d.begin(), '1'), ++e;
    }
    if (keep > 15) d.append(static_cast<size_t>(keep - 15), '0');
  }
  if (static_cast<int>(d.size()) < Frac) d.insert(0, static_cast<size_t>(Frac) - d.size(), '0');
  const size_t intLen = d.size() - static_cast<size_t>(Frac);
  FracDigits = d.substr(intLen);
  size_t z = 0;
  while (z < intLen && d[z] == '0') ++z;
  Int = d.substr(z, intLen - z);
  return e;
}

void PutInt(const TPart& items, int count, const std::string& digits, bool group,
            const TFormatSettings& s, std::u16string& out) {
  // Built right to left: each placeholder takes the next digit from the right,
  // the leftmost one takes every digit left over.
  thread_local std::u16string rev;
  rev.clear();
  size_t k = 0;  // digits used, from the right
  int seen = 0;  // placeholders passed, from the right
  size_t emitted = 0;
  auto emit = [&](char ch) {
    if (group && emitted > 0 && emitted % 3 == 0 && s.ThousandSeparator != 0) rev += s.ThousandSeparator;
    rev += static_cast<char16_t>(ch);
    ++emitted;
  };
  for (size_t i = items.size(); i-- > 0;) {
    const TCode& c = items[i];
    if (!c.Digit) {
      rev += c.Ch;
      continue;
    }
    ++seen;
    if (k < digits.size()) emit(digits[digits.size() - 1 - k++]);
    else if (c.Ch == u'0') emit('0');
    if (seen == count)
      while (k < digits.size()) emit(digits[digits.size() - 1 - k++]);
  }
  if (count == 0)
    while (k < digits.size()) emit(digits[digits.size() - 1 - k++]);
  out.append(rev.rbegin(), rev.rend());
}

void PutFrac(const TPart& items, const std::string& digits, std::u16string& out) {
  // Trailing zeros at # places are dropped; 0 places always show.
  int last = -1, j = 0;
  for (const TCode& c : items) {
    if (!c.Digit) continue;
    if (c.Ch == u'0' || digits[static_cast<size_t>(j)] != '0') last = j;
    ++j;
  }
  j = 0;
  for (const TCode& c : items) {
    if (!c.Digit) {
      out += c.Ch;
      continue;
    }
    if (j <= last) out += static_cast<char16_t>(digits[static_cast<size_t>(j)]);
    ++j;
  }
}

void PutExponent(const TParsed& p, int exp, std::u16string& out) {
  out += p.ExpLetter;
  if (exp < 0) out += u'-';
  else if (p.ExpAlwaysSign) out += u'+';
  std::string d = std::to_string(exp < 0 ? -exp : exp);
  const int width = p.ExpCount > 0 ? p.ExpCount : 1;
  if (static_cast<int>(d.size()) < width) d.insert(0, static_cast<size_t>(width) - d.size(), '0');
  bool put = false;
  for (const TCode& c : p.Exp) {
    if (c.Digit) {
      if (!put) out.append(d.begin(), d.end());
      put = true;
    } else {
      out += c.Ch;
    }
  }
  if (!put) out.append(d.begin(), d.end());
}

}  // namespace

void FormatNumberCodes(std::u16string_view Codes, double Value, const TFormatSettings& Settings,
                       std::u16string& Out) {
  thread_local std::vector<TCode> items;
  TParsed p;
  Parse(Codes, items, p);
  if (p.IntCount + p.FracCount == 0 && !p.Sci) {
    // No digits to place: the codes are text ("-" or ", " between date parts).
    for (size_t i = 0; i < Codes.size(); ++i) {
      if (Codes[i] == u'\\' && ++i >= Codes.size()) break;
      Out += Codes[i];
    }
    return;
  }
  if (!std::isfinite(Value)) {
    Out += std::isnan(Value) ? u"NAN" : (Value > 0 ? u"INF" : u"-INF");
    return;
  }
  for (int k = 0; k < p.Scale && k < 110; ++k) Value /= 1000;
  const bool neg = std::signbit(Value) && Value != 0;
  const double a = std::fabs(Value);
  std::string m = "000000000000000";
  int e = 0;
  if (a != 0) SignificantDigits(a, m, e);

  std::string intDigits, fracDigits;
  int exp = 0;
  if (p.Sci) {
    const int n = p.IntCount > 0 ? p.IntCount : 0;
    // Integer placeholders that begin with # step the exponent by their count
    // (engineering notation); otherwise they are all filled.
    const bool engineering = n > 1 && !p.Int.empty() && [&] {
      for (const TCode& c : p.Int)
        if (c.Digit) return c.Ch == u'#';
      return false;
    }();
    auto choose = [&](int ee) {
      if (a == 0) return 0;
      if (engineering) return static_cast<int>(std::floor(static_cast<double>(ee) / n)) * n;
      return ee - (n > 0 ? n - 1 : -1);
    };
    exp = choose(e);
    const int e2 = SplitDigits(m, e - exp, p.FracCount, intDigits, fracDigits);
    if (e2 != e - exp && a != 0) {  // a carry made one more digit
      const int newExp = choose(e + 1);
      if (newExp != exp) {
        exp = newExp;
        SplitDigits(m, e - exp, p.FracCount, intDigits, fracDigits);
        if (intDigits.empty() && fracDigits.find_first_not_of('0') == std::string::npos) intDigits = "1";
      }
    }
  } else {
    if (a != 0) SplitDigits(m, e, p.FracCount, intDigits, fracDigits);
    else fracDigits.assign(static_cast<size_t>(p.FracCount), '0');
  }

  // A value that rounds to zero shows no sign: -0.001 with 0.00 is 0.00.
  const auto nonZero = [](const std::string& d) { return d.find_first_not_of('0') != std::string::npos; };
  if (neg && (nonZero(intDigits) || nonZero(fracDigits))) Out += u'-';
  PutInt(p.Int, p.IntCount, intDigits, p.Group && !p.Sci, Settings, Out);
  if (p.HasDecimal) {
    if (Settings.DecimalSeparator != 0) Out += Settings.DecimalSeparator;
    PutFrac(p.Frac, fracDigits, Out);
  }
  if (p.Sci) PutExponent(p, exp, Out);
}

}  // namespace rowvault
