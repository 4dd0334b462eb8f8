/*
 * Turns the user's locale into a TFormatSettings: separators, currency layout, month and day
 * names, and date and time patterns. On Linux each category is opened as a locale object, made
 * current for the calling thread while it is read, and then released. Its strftime formats are
 * split into typed pieces, filtered by mode and rendered as a pattern. On Windows the values come
 * from GetLocaleInfoEx, and the format pictures are rewritten run by run. Reading starts from a
 * default-constructed TFormatSettings, and most values the locale does not supply leave its
 * defaults in place.
 */
#include "util/UQurFormatSettings.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace rowvault {

// --- strftime patterns ------------------------------------------------------------

namespace {

// Zone has no pattern text, yet it is kept as a kind of its own so that the date-only filter sees
// it as part of the time.
enum class TPieceKind : uint8_t { Literal, Date, Hour, Minute, Second, AmPm, Zone };

// For a Literal, Text is the raw text, not yet quoted; for the other kinds it is already in
// pattern syntax, such as "dd" or "AMPM".
struct TPiece {
  TPieceKind Kind;
  std::u16string Text;
};

// Declared ahead because the two functions call each other: a composite such as %T is expanded by
// splitting "%H:%M:%S" one level deeper.
bool AddConversion(char16_t c, char16_t flag, std::u16string_view aAmPmFmt, int depth, std::vector<TPiece>& out);

// Appends the pieces of f to out, so that an expanded composite lands in the middle of its
// caller's list. The depth limit ends nested expansion: %r at depth 0 may bring in a format at
// depth 1 that holds %T, whose parts are split at depth 2. On false, out may already hold some
// pieces.
bool SplitStrftime(std::u16string_view f, std::u16string_view aAmPmFmt, int depth, std::vector<TPiece>& out) {
  if (depth > 2) return false;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != u'%') {
      // Neighbouring literal characters share one piece, so "%d. %m" gives a date, the literal ".
      // " and a date. IsSeparatorLiteral relies on this when it tests for a length of one.
      if (out.empty() || out.back().Kind != TPieceKind::Literal) out.push_back({TPieceKind::Literal, {}});
      out.back().Text += f[i++];
      continue;
    }
    ++i;
    // With several flags the last one wins; AddConversion gets 0 when there is none.
    char16_t flag = 0;
    while (i < f.size() && (f[i] == u'-' || f[i] == u'_' || f[i] == u'0' || f[i] == u'^' || f[i] == u'#')) flag = f[i++];
    while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') ++i;  // field width: ignored
    if (i < f.size() && (f[i] == u'E' || f[i] == u'O')) ++i;   // alternative digits or era: the plain form
    // A format that ends inside a conversion, such as a lone "%", fails as a whole.
    if (i >= f.size()) return false;
    if (!AddConversion(f[i++], flag, aAmPmFmt, depth, out)) return false;
  }
  return true;
}

bool AddConversion(char16_t c, char16_t flag, std::u16string_view aAmPmFmt, int depth, std::vector<TPiece>& out) {
  // Space padding ("_") has no counterpart in the patterns and is treated like no padding: "%d"
  // gives "dd", "%-d" and "%_d" give "d".
  const bool unpadded = flag == u'-' || flag == u'_';
  auto add = [&out](TPieceKind k, std::u16string_view t) { out.push_back({k, std::u16string(t)}); };
  auto literal = [&out](std::u16string_view t) {
    if (out.empty() || out.back().Kind != TPieceKind::Literal) out.push_back({TPieceKind::Literal, {}});
    out.back().Text += t;
  };
  switch (c) {
    case u'a': add(TPieceKind::Date, u"ddd"); return true;
    case u'A': add(TPieceKind::Date, u"dddd"); return true;
    case u'b':
    case u'h': add(TPieceKind::Date, u"MMM"); return true;
    case u'B': add(TPieceKind::Date, u"MMMM"); return true;
    case u'd': add(TPieceKind::Date, unpadded ? u"d" : u"dd"); return true;
    case u'e': add(TPieceKind::Date, u"d"); return true;
    case u'm': add(TPieceKind::Date, unpadded ? u"M" : u"MM"); return true;
    case u'y': add(TPieceKind::Date, u"yy"); return true;
    case u'Y': add(TPieceKind::Date, u"yyyy"); return true;
    case u'D': return SplitStrftime(u"%m/%d/%y", aAmPmFmt, depth + 1, out);
    case u'F': return SplitStrftime(u"%Y-%m-%d", aAmPmFmt, depth + 1, out);
    // The 24-hour and 12-hour conversions give the same text; what still marks a 12-hour time is
    // the AMPM piece from %p.
    case u'H':
    case u'I': add(TPieceKind::Hour, unpadded ? u"h" : u"hh"); return true;
    case u'k':
    case u'l': add(TPieceKind::Hour, u"h"); return true;
    case u'M': add(TPieceKind::Minute, u"mm"); return true;
    case u'S': add(TPieceKind::Second, u"ss"); return true;
    case u'p':
    case u'P': add(TPieceKind::AmPm, u"AMPM"); return true;
    case u'R': return SplitStrftime(u"%H:%M", aAmPmFmt, depth + 1, out);
    case u'T': return SplitStrftime(u"%H:%M:%S", aAmPmFmt, depth + 1, out);
    // The nested call gets an empty AM/PM format, so a locale format that itself contains %r falls
    // back to "%I:%M:%S %p" instead of expanding itself again.
    case u'r': return SplitStrftime(aAmPmFmt.empty() ? u"%I:%M:%S %p" : aAmPmFmt, u"", depth + 1, out);
    case u'Z':
    // Renders as nothing, but being a time kind it still makes the date-only filter drop the
    // literal after it.
    case u'z': add(TPieceKind::Zone, u""); return true;
    case u'n':
    case u't': literal(u" "); return true;
    case u'%': literal(u"%"); return true;
    // One conversion without a counterpart, such as %j, fails the whole format, so the caller
    // keeps another value rather than a pattern with a gap.
    default: return false;
  }
}

bool IsTimeKind(TPieceKind k) {
  return k == TPieceKind::Hour || k == TPieceKind::Minute || k == TPieceKind::Second || k == TPieceKind::AmPm ||
         k == TPieceKind::Zone;
}

// Characters that stay unquoted in a pattern: neither the date formatter nor a
// cell number format gives them a meaning of their own.
bool IsPlainLiteral(char16_t c) {
  return c == u' ' || c == u'/' || c == u':' || c == u'-' || c == u'.' || c == u',';
}

// Quotes just the characters that need it, opening and closing runs on the way: " de " becomes a
// space, "de" in double quotes, and a space. Both quote characters are dropped from the text.
void AppendLiteral(std::u16string_view text, std::u16string& out) {
  bool quoted = false;
  for (char16_t c : text) {
    if (c == u'"' || c == u'\'') continue;  // cannot be written inside a quoted run
    if (IsPlainLiteral(c)) {
      if (quoted) out += u'"';
      quoted = false;
    } else if (!quoted) {
      out += u'"';
      quoted = true;
    }
    out += c;
  }
  if (quoted) out += u'"';
}

// True for a lone "/", ":", "-", "." or ",". A space is excluded, and so is a longer literal such
// as ", ".
bool IsSeparatorLiteral(const TPiece& p) {
  return p.Kind == TPieceKind::Literal && p.Text.size() == 1 && p.Text[0] != u' ' && IsPlainLiteral(p.Text[0]);
}

std::u16string Render(const std::vector<TPiece>& pieces) {
  std::u16string out;
  for (const TPiece& p : pieces) {
    if (p.Kind == TPieceKind::Literal) AppendLiteral(p.Text, out);
    else out += p.Text;
  }
  return out;
}

// An empty or all-space string gives an empty one; the early return also keeps npos out of substr.
std::u16string TrimSpaces(std::u16string s) {
  size_t b = s.find_first_not_of(u' ');
  if (b == std::u16string::npos) return std::u16string();
  size_t e = s.find_last_not_of(u' ');
  return s.substr(b, e - b + 1);
}

enum class TPatternMode { All, NoSeconds, DateOnly };

// Splits, filters and renders one format. aPieces is left filtered, so a caller can look up
// separators in exactly what was rendered. aPattern is meaningful only on true: it may be
// untouched or empty on false.
bool ConvertStrftime(std::u16string_view aFmt, std::u16string_view aAmPmFmt, TPatternMode aMode,
                     std::vector<TPiece>& aPieces, std::u16string& aPattern) {
  aPieces.clear();
  if (!SplitStrftime(aFmt, aAmPmFmt, 0, aPieces)) return false;
  std::vector<TPiece>& p = aPieces;
  if (aMode == TPatternMode::NoSeconds) {
    // There is no increment in the loop header, because after an erase the next piece already
    // stands at i.
    for (size_t i = 0; i < p.size();) {
      if (p[i].Kind != TPieceKind::Second) { ++i; continue; }
      // "hh:mm:ss" loses ":ss"; a unit word after the seconds goes with them.
      if (i > 0 && IsSeparatorLiteral(p[i - 1])) {
        // Removes the separator and the seconds together. For "%H:%M:%S" the seconds are piece 4;
        // pieces 3 and 4 go, and i steps back to 3, where the following piece would now be.
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i - 1), p.begin() + static_cast<std::ptrdiff_t>(i + 1));
        --i;
      } else if (i + 1 < p.size() && p[i + 1].Kind == TPieceKind::Literal && p[i + 1].Text.find(u' ') == std::u16string::npos) {
        // In "%Hh%Mm%Ss" this takes the final "s" with the seconds. A literal containing a space
        // is kept, since it may part the time from a following field.
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i), p.begin() + static_cast<std::ptrdiff_t>(i + 2));
      } else {
        p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  } else if (aMode == TPatternMode::DateOnly) {
    std::vector<TPiece> kept;
    // Set by a time field and cleared by the next date field; literals in between are dropped. "%a
    // %b %e %H:%M:%S %Y" keeps the space before the hour and loses the one after the seconds,
    // giving "ddd MMM d yyyy".
    bool dropping = false;
    for (TPiece& piece : p) {
      if (IsTimeKind(piece.Kind)) {
        dropping = true;
      } else if (piece.Kind == TPieceKind::Literal) {
        if (!dropping) kept.push_back(std::move(piece));
      } else {
        dropping = false;
        kept.push_back(std::move(piece));
      }
    }
    // p refers to aPieces, so the caller sees the filtered list too.
    p = std::move(kept);
  }
  bool any = false;
  // A format with no field left, just literals, is no pattern and is refused.
  for (const TPiece& piece : p) any = any || piece.Kind != TPieceKind::Literal;
  if (!any) return false;
  aPattern = TrimSpaces(Render(p));
  return !aPattern.empty();
}

// The separator that follows the first piece accepted by isField.
template <typename Pred>
char16_t SeparatorAfter(const std::vector<TPiece>& p, Pred isField, char16_t aDefault) {
  // The bound keeps p[i + 1] in range, so a field that ends the list yields the default. Only the
  // first accepted field decides: "%d.%m.%Y" gives ".", while "%d %m" gives the default because a
  // space is no separator.
  for (size_t i = 0; i + 1 < p.size(); ++i)
    if (isField(p[i])) return IsSeparatorLiteral(p[i + 1]) ? p[i + 1].Text[0] : aDefault;
  return aDefault;
}

}  // namespace

bool StrftimeToPattern(std::u16string_view aFmt, std::u16string_view aAmPmFmt, bool aDropSeconds,
                       std::u16string& aPattern) {
  std::vector<TPiece> pieces;
  return ConvertStrftime(aFmt, aAmPmFmt, aDropSeconds ? TPatternMode::NoSeconds : TPatternMode::All, pieces, aPattern);
}

// Rewrites a Windows format picture run by run: "h:mm tt" becomes "h:mm AMPM", and text in single
// quotes is put in double quotes. Letters without a rule of their own are copied with their count.
std::u16string WindowsToPattern(std::u16string_view aFmt) {
  std::u16string out;
  size_t i = 0;
  while (i < aFmt.size()) {
    const char16_t c = aFmt[i];
    if (c == u'\'') {
      const size_t close = aFmt.find(u'\'', i + 1);
      // An unclosed quote takes the rest of the format as literal text.
      const size_t end = close == std::u16string_view::npos ? aFmt.size() : close;
      std::u16string lit;
      for (char16_t l : aFmt.substr(i + 1, end - i - 1))
        if (l != u'"') lit += l;
      if (!lit.empty()) out += u'"' + lit + u'"';
      i = close == std::u16string_view::npos ? aFmt.size() : close + 1;
      continue;
    }
    // n is the length of the run of equal characters; i moves past the run before the switch, so
    // the cases look at what follows it.
    size_t n = 1;
    while (i + n < aFmt.size() && aFmt[i + n] == c) ++n;
    i += n;
    switch (c) {
      case u'g':  // the era, with the space that parts it from the rest
        if (i < aFmt.size() && aFmt[i] == u' ') ++i;
        break;
      case u't': out += u"AMPM"; break;
      // One or two letters give the short year, three or more the full one.
      case u'y': out += n <= 2 ? u"yy" : u"yyyy"; break;
      // A bare double quote would open a quoted run in the result, so it is left out.
      case u'"': break;
      default: out.append(n, c); break;
    }
  }
  return TrimSpaces(std::move(out));
}

// --- The process locale -------------------------------------------------------------

namespace {

// Follows the POSIX order: LC_ALL overrides the category's own variable, and LANG comes last. A
// variable set to an empty string counts as unset.
std::string EnvLocaleName(const char* aCategory) {
  for (const char* var : {"LC_ALL", aCategory, "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

#if !defined(_WIN32)

// The dot in the prefix test admits "C.UTF-8" without catching other names that merely start with
// C. For these names the default settings stay.
bool IsCLocale(const std::string& n) {
  return n.empty() || n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0 || n.rfind("POSIX.", 0) == 0;
}

// Owns a locale_t and frees it once, hence no copying. It tests false when the system cannot
// supply the named locale, and the readers then return without changing anything.
class TLocale {
public:
  // LC_CTYPE is loaded along with the wanted category so that Decode interprets the strings in
  // that locale's codeset.
  TLocale(int aMask, const std::string& aName) : FLoc(newlocale(aMask | LC_CTYPE_MASK, aName.c_str(), locale_t(0))) {}
  ~TLocale() {
    if (FLoc != locale_t(0)) freelocale(FLoc);
  }
  TLocale(const TLocale&) = delete;
  TLocale& operator=(const TLocale&) = delete;
  explicit operator bool() const { return FLoc != locale_t(0); }
  locale_t Get() const { return FLoc; }

private:
  locale_t FLoc;
};

// Makes aLoc the calling thread's locale for the scope; the global locale stays.
class TUseLocale {
public:
  // uselocale returns the previous locale, which the destructor puts back. Declare this after the
  // TLocale it uses: destruction runs in reverse, so the thread leaves the locale before it is
  // freed.
  explicit TUseLocale(locale_t aLoc) : FOld(uselocale(aLoc)) {}
  ~TUseLocale() { uselocale(FOld); }
  TUseLocale(const TUseLocale&) = delete;
  TUseLocale& operator=(const TUseLocale&) = delete;

private:
  locale_t FOld;
};

// A text in the codeset of the thread's current locale, as UTF-16. Bytes that do
// not decode are taken as Latin-1.
std::u16string Decode(const char* s) {
  std::u16string out;
  if (s == nullptr) return out;
  std::mbstate_t st{};
  const char* end = s + std::char_traits<char>::length(s);
  while (s < end) {
    wchar_t w = 0;
    size_t n = std::mbrtowc(&w, s, static_cast<size_t>(end - s), &st);
    // Invalid, cut-off and NUL results all consume one byte, so the loop always advances. The
    // state is reset because it is unspecified after an error.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      st = std::mbstate_t{};
      w = static_cast<wchar_t>(static_cast<unsigned char>(*s));
      n = 1;
    }
    s += n;
    auto cp = static_cast<uint32_t>(w);
    // Splits a character beyond the BMP into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00. Values above 0x10FFFF are dropped.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The item is read from loc but decoded in the thread's current locale, so the caller must hold a
// TUseLocale for the same loc.
std::u16string Langinfo(nl_item item, locale_t loc) { return Decode(nl_langinfo_l(item, loc)); }

// Leaves out day and month names, so the date separator is taken from between numbers and not from
// after a weekday.
bool IsNumericDatePiece(const TPiece& p) {
  return p.Kind == TPieceKind::Date && (p.Text == u"d" || p.Text == u"dd" || p.Text == u"M" || p.Text == u"MM" ||
                                        p.Text == u"yy" || p.Text == u"yyyy");
}

// A separator of one UTF-16 unit, or 0.
char16_t SingleChar(const char* s) {
  std::u16string t = Decode(s);
  return t.size() == 1 ? t[0] : char16_t(0);
}

void ReadNumeric(const std::string& aName, TFormatSettings& s) {
  TLocale loc(LC_NUMERIC_MASK, aName);
  if (!loc) return;
  TUseLocale use(loc.Get());
  // localeconv describes the thread's current locale, so this must follow TUseLocale. A later call
  // may overwrite the structure, so its strings are decoded here and no pointer is kept.
  const lconv* lc = localeconv();
  // Set before the thousand separator, which is compared with it below.
  if (char16_t d = SingleChar(lc->decimal_point)) s.DecimalSeparator = d;
  char16_t g = SingleChar(lc->thousands_sep);
  if (g == 0 || g == s.DecimalSeparator) g = SingleChar(lc->mon_thousands_sep);
  // Locales without grouping still need a separator that cannot be the decimal one.
  if (g == 0 || g == s.DecimalSeparator) g = s.DecimalSeparator == u',' ? u'\u00A0' : u',';
  // By now g differs from the decimal separator: without a usable grouping character it is a
  // no-break space beside a decimal comma, and a comma otherwise.
  s.ThousandSeparator = g;
}

void ReadMonetary(const std::string& aName, TFormatSettings& s) {
  TLocale loc(LC_MONETARY_MASK, aName);
  if (!loc) return;
  TUseLocale use(loc.Get());
  const lconv* lc = localeconv();
  std::u16string cur = Decode(lc->currency_symbol);
  // The international symbol ends with a separator character, often a space: "EUR " is trimmed to
  // "EUR".
  if (cur.empty()) cur = TrimSpaces(Decode(lc->int_curr_symbol));
  if (!cur.empty()) s.CurrencyString = cur;
  // CHAR_MAX is how localeconv says that the locale leaves a value unspecified; here and below
  // such a value keeps the default.
  if (lc->frac_digits != CHAR_MAX && lc->frac_digits >= 0) s.CurrencyDecimals = static_cast<uint8_t>(lc->frac_digits);
  if (lc->p_cs_precedes != CHAR_MAX) {
    const bool before = lc->p_cs_precedes != 0;
    const bool space = lc->p_sep_by_space != CHAR_MAX && lc->p_sep_by_space != 0;
    // The codes are 0 for $1, 1 for 1$, 2 for $ 1 and 3 for 1 $.
    s.CurrencyFormat = before ? (space ? 2 : 0) : (space ? 3 : 1);
  }
  if (lc->n_cs_precedes != CHAR_MAX && lc->n_sign_posn != CHAR_MAX) {
    const bool before = lc->n_cs_precedes != 0;
    const bool space = lc->n_sep_by_space != CHAR_MAX && lc->n_sep_by_space != 0;
    // The platform's layouts indexed by [sign position][symbol before][space].
    static constexpr uint8_t Layouts[5][2][2] = {
        {{4, 15}, {0, 14}},   // parentheses: (1$) (1 $) / ($1) ($ 1)
        {{5, 8}, {1, 9}},     // sign first: -1$ -1 $ / -$1 -$ 1
        {{7, 10}, {3, 11}},   // sign last: 1$- 1 $- / $1- $ 1-
        {{6, 13}, {1, 9}},    // sign before the symbol: 1-$ 1- $ / -$1 -$ 1
        {{7, 10}, {2, 12}},   // sign after the symbol: 1$- 1 $- / $-1 $ -1
    };
    // A sign position outside 0 to 4 would index past the table and is read as 1, sign first. With
    // position 1, symbol after and a space, the entry is 8: -1 $.
    const int pos = lc->n_sign_posn >= 0 && lc->n_sign_posn <= 4 ? lc->n_sign_posn : 1;
    s.NegCurrFormat = Layouts[pos][before ? 1 : 0][space ? 1 : 0];
  }
}

void ReadTime(const std::string& aName, TFormatSettings& s) {
  TLocale loc(LC_TIME_MASK, aName);
  if (!loc) return;
  TUseLocale use(loc.Get());
  static constexpr nl_item Mon[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                      MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static constexpr nl_item AbMon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                        ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  // DAY_1 is Sunday, so index 0 of the day names is Sunday; the Windows reader has to rotate its
  // days to match.
  static constexpr nl_item Day[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
  static constexpr nl_item AbDay[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  for (int i = 0; i < 12; ++i) {
    std::u16string l = Langinfo(Mon[i], loc.Get()), a = Langinfo(AbMon[i], loc.Get());
    if (!l.empty()) s.LongMonthNames[i] = l;
    if (!a.empty()) s.ShortMonthNames[i] = a;
  }
  for (int i = 0; i < 7; ++i) {
    std::u16string l = Langinfo(Day[i], loc.Get()), a = Langinfo(AbDay[i], loc.Get());
    if (!l.empty()) s.LongDayNames[i] = l;
    if (!a.empty()) s.ShortDayNames[i] = a;
  }
  // Assigned even when empty, unlike the names above: a locale without AM/PM markers clears the
  // defaults.
  s.TimeAMString = Langinfo(AM_STR, loc.Get());
  s.TimePMString = Langinfo(PM_STR, loc.Get());

  const std::u16string ampmFmt = Langinfo(T_FMT_AMPM, loc.Get());
  std::vector<TPiece> pieces;
  std::u16string pattern;
  if (ConvertStrftime(Langinfo(D_FMT, loc.Get()), ampmFmt, TPatternMode::All, pieces, pattern)) {
    s.ShortDateFormat = pattern;
    // pieces still holds the short date just converted; the next ConvertStrftime call clears it,
    // so the separator must be read here.
    s.DateSeparator = SeparatorAfter(pieces, IsNumericDatePiece, u'/');
  }
  // The long date is the locale's date-and-time format with the time removed; if that cannot be
  // converted, the short date set above serves instead.
  if (ConvertStrftime(Langinfo(D_T_FMT, loc.Get()), ampmFmt, TPatternMode::DateOnly, pieces, pattern))
    s.LongDateFormat = pattern;
  else
    s.LongDateFormat = s.ShortDateFormat;
  const std::u16string timeFmt = Langinfo(T_FMT, loc.Get());
  if (ConvertStrftime(timeFmt, ampmFmt, TPatternMode::All, pieces, pattern)) {
    s.LongTimeFormat = pattern;
    s.TimeSeparator = SeparatorAfter(pieces, [](const TPiece& p) { return p.Kind == TPieceKind::Hour; }, u':');
  }
  // The same time format converted again without seconds; on failure the earlier ShortTimeFormat
  // stays.
  if (ConvertStrftime(timeFmt, ampmFmt, TPatternMode::NoSeconds, pieces, pattern)) s.ShortTimeFormat = pattern;
}

#endif

#if defined(_WIN32)

#ifndef LOCALE_SSHORTTIME
#define LOCALE_SSHORTTIME 0x00000079
#endif

std::u16string LocaleText(LCTYPE aType) {
  wchar_t buf[128];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, aType, buf, 128);
  // The count includes the terminating NUL, so 1 is an empty value and 0 a failure, which includes
  // a text too long for the buffer. Both give an empty string.
  if (n <= 1) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n - 1));
}

// LOCALE_RETURN_NUMBER makes the call write a DWORD into the buffer, whose size is still given in
// wchar_t units: 4 / 2 = 2. A failure or a value above 255 leaves aValue as it was.
bool LocaleNumber(LCTYPE aType, uint8_t& aValue) {
  DWORD v = 0;
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, aType | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&v),
                      sizeof(v) / sizeof(wchar_t)) == 0 || v > 255)
    return false;
  aValue = static_cast<uint8_t>(v);
  return true;
}

// A separator that is empty or longer than one unit leaves aValue unchanged.
void LocaleChar(LCTYPE aType, char16_t& aValue) {
  const std::u16string t = LocaleText(aType);
  if (t.size() == 1) aValue = t[0];
}

// The emptiness test comes after the conversion, so a picture that converts to nothing also keeps
// the old value.
void LocaleString(LCTYPE aType, std::u16string& aValue, bool aPattern = false) {
  std::u16string t = LocaleText(aType);
  if (aPattern) t = WindowsToPattern(t);
  if (!t.empty()) aValue = std::move(t);
}

TFormatSettings ReadWindowsUserLocale() {
  TFormatSettings s;
  LocaleChar(LOCALE_SDECIMAL, s.DecimalSeparator);
  LocaleChar(LOCALE_STHOUSAND, s.ThousandSeparator);
  // Equal separators would make numbers ambiguous; a decimal comma then gets a no-break space,
  // anything else a comma.
  if (s.ThousandSeparator == s.DecimalSeparator) s.ThousandSeparator = s.DecimalSeparator == u',' ? u'\u00A0' : u',';
  LocaleChar(LOCALE_SDATE, s.DateSeparator);
  LocaleChar(LOCALE_STIME, s.TimeSeparator);
  LocaleString(LOCALE_SSHORTDATE, s.ShortDateFormat, true);
  LocaleString(LOCALE_SLONGDATE, s.LongDateFormat, true);
  LocaleString(LOCALE_STIMEFORMAT, s.LongTimeFormat, true);
  // Must come before the next line, which replaces it only when Windows supplies a short time
  // format.
  s.ShortTimeFormat = s.LongTimeFormat;
  LocaleString(LOCALE_SSHORTTIME, s.ShortTimeFormat, true);
  s.TimeAMString = LocaleText(LOCALE_S1159);
  s.TimePMString = LocaleText(LOCALE_S2359);
  LocaleString(LOCALE_SCURRENCY, s.CurrencyString);
  LocaleNumber(LOCALE_ICURRENCY, s.CurrencyFormat);
  LocaleNumber(LOCALE_INEGCURR, s.NegCurrFormat);
  LocaleNumber(LOCALE_ICURRDIGITS, s.CurrencyDecimals);
  for (int i = 0; i < 12; ++i) {
    LocaleString(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i), s.LongMonthNames[i]);
    LocaleString(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i), s.ShortMonthNames[i]);
  }
  for (int i = 0; i < 7; ++i) {  // Windows counts from Monday
    // Moves Sunday to the front: i = 0, Monday, goes to index 1, and i = 6, Sunday, to index 0.
    const int d = (i + 1) % 7;
    LocaleString(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + i), s.LongDayNames[d]);
    LocaleString(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + i), s.ShortDayNames[d]);
  }
  return s;
}

#endif

}  // namespace

TLocaleNames ProcessLocaleNames() {
  return {EnvLocaleName("LC_NUMERIC"), EnvLocaleName("LC_TIME"), EnvLocaleName("LC_MONETARY")};
}

// The categories are read independently, so numbers, dates and currency may come from different
// locales, and one that cannot be opened does not affect the others. On Windows the names are
// ignored and the defaults returned.
TFormatSettings ReadLocaleFormatSettings(const TLocaleNames& aNames) {
  TFormatSettings s;
#if !defined(_WIN32)
  if (!IsCLocale(aNames.Numeric)) ReadNumeric(aNames.Numeric, s);
  if (!IsCLocale(aNames.Time)) ReadTime(aNames.Time, s);
  if (!IsCLocale(aNames.Monetary)) ReadMonetary(aNames.Monetary, s);
#else
  (void)aNames;
#endif
  return s;
}

TFormatSettings ReadLocaleFormatSettings(const std::string& aName) {
  return ReadLocaleFormatSettings(TLocaleNames{aName, aName, aName});
}

// On Windows this reads the user's regional settings and ignores the environment variables;
// elsewhere the variables choose the locales.
TFormatSettings ReadProcessLocaleFormatSettings() {
#if defined(_WIN32)
  return ReadWindowsUserLocale();
#else
  return ReadLocaleFormatSettings(ProcessLocaleNames());
#endif
}

}  // namespace rowvault
