/*
 * Implements the worksheet text functions together with the character helpers they share: case
 * mapping, windows-1252 conversion, byte widths and wildcard search. A worker reads its arguments
 * from TEvalArgs, computes on UTF-16 code units, and returns a TEvalValue, with text results
 * passing through one length-checking helper. Failed checks go to EvalFail, and the code after
 * them relies on it not returning. The byte variants build a table of byte offsets first and then
 * work on byte ranges. The table at the end binds the workers to function numbers or add-in names.
 */
#include "functions/UXlsFnText.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "functions/UXlsFnRegistry.h"

namespace rowvault {

namespace {

// windows-1252 at 0x80..0x9F; the five codes it leaves free map to themselves.
constexpr char16_t High1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Latin Extended-A pairs its cases as (upper, lower) at even/odd codes, except
// in 0x139..0x148 and 0x179..0x17E where the upper case is odd.
bool OddUpperRange(char16_t c) { return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E); }

}  // namespace

// Maps one code unit to one code unit, so a folded text keeps its length and its positions.
// Characters without a single-unit partner come back unchanged.
char16_t XlsUpperChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  // U+00F7 is the division sign, and U+03C2, the final sigma, would land on an unassigned code, so
  // both stay out of the shift by 32.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
    return char16_t(c - 32);
  // The capital of U+00FF lies outside Latin-1, so the shift by 32 can't reach it.
  if (c == 0xFF) return 0x178;
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if (c >= 0x100 && c <= 0x17F) {
    // These codes break the pairing: U+0131, for instance, is odd and would otherwise become
    // U+0130, and U+0149 would become U+0148.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x130 || c == 0x178) return c;
    // U+0101 is odd in a normal range, so it is lower case and gives U+0100; U+013A is even in an
    // odd-upper range and gives U+0139.
    const bool lower = OddUpperRange(c) ? (c % 2 == 0) : (c % 2 == 1);
    return lower ? char16_t(c - 1) : c;
  }
  if (c >= 0x460 && c <= 0x4FF && (c & 1) && c != 0x482 && !(c >= 0x483 && c <= 0x489)) return char16_t(c - 1);
  if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 32);
  return c;
}

char16_t XlsLowerChar(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
    return char16_t(c + 32);
  // Has to come before the Latin Extended-A block, where U+0178 is even and would be paired with
  // U+0179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
  if (c >= 0x100 && c <= 0x17F) {
    // U+0138 and U+0130 are even, so without this line they would be taken for capitals and moved
    // to the next code.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x130) return c;
    const bool upper = OddUpperRange(c) ? (c % 2 == 1) : (c % 2 == 0);
    return upper ? char16_t(c + 1) : c;
  }
  if (c >= 0x460 && c <= 0x4FF && !(c & 1) && c != 0x482 && !(c >= 0x483 && c <= 0x489)) return char16_t(c + 1);
  if (c >= 0xFF21 && c <= 0xFF3A) return char16_t(c + 32);
  return c;
}

char16_t XlsCharFrom1252(uint8_t Code) { return Code >= 0x80 && Code <= 0x9F ? High1252[Code - 0x80] : char16_t(Code); }

// Codes equal to their Latin-1 value pass straight through; the rest are looked up in High1252, so
// U+20AC at index 0 gives 0x80. A character with no slot becomes a question mark.
uint8_t XlsCharTo1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
  for (uint8_t i = 0; i < 32; ++i)
    if (High1252[i] == c) return uint8_t(0x80 + i);
  return u'?';
}

// Half-width katakana (U+FF61..U+FF9F) take one byte as Latin-1 does. A surrogate pair counts as
// two units of two bytes each.
size_t XlsCharBytes(char16_t c) { return c < 0x100 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2; }

namespace {

// One element of a wildcard pattern: a character, or ? for any.
struct TWildChar {
  char16_t C;
  // Set only for an unescaped question mark; C is then not compared. An escaped one is stored with
  // Any false and matches itself.
  bool Any;
};

// The pattern split at its stars.
std::vector<std::vector<TWildChar>> WildSegments(std::u16string_view p, bool& LeadingStar) {
  // The list starts with one open segment and ends with no empty ones. For example, *ab**c? sets
  // LeadingStar and gives the segments ab and c?.
  std::vector<std::vector<TWildChar>> segs(1);
  LeadingStar = !p.empty() && p[0] == u'*';
  for (size_t i = 0; i < p.size(); ++i) {
    const char16_t c = p[i];
    // A tilde escapes only a star, a question mark or another tilde; before anything else, or at
    // the end, it is an ordinary character.
    if (c == u'~' && i + 1 < p.size() && (p[i + 1] == u'*' || p[i + 1] == u'?' || p[i + 1] == u'~'))
      segs.back().push_back({p[++i], false});
    else if (c == u'*') {
      // A leading star or a run of stars opens no further segment while the current one is still
      // empty.
      if (!segs.back().empty()) segs.emplace_back();
    } else segs.back().push_back({c, c == u'?'});
  }
  // A trailing star or an empty pattern leaves the last segment open and empty. Dropping it means
  // a pattern of stars alone yields an empty list.
  if (segs.back().empty()) segs.pop_back();
  return segs;
}

// Returns the leftmost index at or after from where the whole segment fits, or npos.
size_t FindSegment(const std::vector<TWildChar>& seg, std::u16string_view t, size_t from) {
  if (seg.size() > t.size()) return std::u16string_view::npos;
  for (size_t i = from; i + seg.size() <= t.size(); ++i) {
    size_t k = 0;
    while (k < seg.size() && (seg[k].Any || seg[k].C == t[i + k])) ++k;
    if (k == seg.size()) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

// Finds the leftmost match at or after Start as a 0-based index. The comparison is exact, so
// callers that ignore case must fold both texts first. The match isn't tied to the end of the
// text, so a trailing star changes nothing.
size_t XlsWildFind(std::u16string_view Pattern, std::u16string_view Text, size_t Start) {
  constexpr size_t npos = std::u16string_view::npos;
  if (Start > Text.size()) return npos;
  bool leading;
  const auto segs = WildSegments(Pattern, leading);
  // An empty pattern or one of stars alone matches at once, even when Start is the end of the
  // text.
  if (segs.empty()) return Start;
  // The first segment's leftmost place gives the answer when the others fit
  // after it; a later start only leaves them less room.
  size_t cur = Start, first = npos;
  for (size_t k = 0; k < segs.size(); ++k) {
    const size_t at = FindSegment(segs[k], Text, cur);
    if (at == npos) return npos;
    if (k == 0) first = at;
    // The next segment may not overlap this one. With b*d in abcbd, b is found at 1, the search
    // goes on from 2, d is found at 4, and the result is 1.
    cur = at + segs[k].size();
  }
  // A leading star takes in everything from Start on, so *c in abc matches at 0, not at 2.
  return leading ? Start : first;
}

namespace {

TEvalValue Text(std::u16string s) {
  // A text of exactly MaxEvalText units still passes.
  if (s.size() > MaxEvalText) EvalFail(TEvalErr::Value);
  return TEvalValue::Text(std::move(s));
}

// A count argument: truncated, never negative.
size_t CountArg(TEvalArgs& a, size_t i, double IfMissing) {
  const double n = std::trunc(a.Number(i, IfMissing));
  if (n < 0) EvalFail(TEvalErr::Value);
  // The cap keeps the conversion from a huge double defined. It still lies beyond the byte total
  // of MaxEvalText two-byte characters, so it cuts off nothing a caller could use.
  return n > double(MaxEvalText) * 2 + 2 ? MaxEvalText * 2 + 2 : size_t(n);
}

// A 1-based position argument: at least 1.
size_t StartArg(TEvalArgs& a, size_t i, double IfMissing = 1) {
  const double n = std::trunc(a.Number(i, IfMissing));
  // Callers subtract 1 from the result without a check of their own, and this test keeps that from
  // wrapping.
  if (n < 1) EvalFail(TEvalErr::Value);
  return n > double(MaxEvalText) * 2 + 2 ? MaxEvalText * 2 + 2 : size_t(n);
}

// Byte offsets of a text in a double-byte character set.
struct TBytes {
  std::vector<size_t> At;  // At[i]: the first byte of character i; At[size] the total
  explicit TBytes(std::u16string_view s) : At(s.size() + 1) {
    // For the characters a, U+3042, b the offsets are 0, 1, 3, 4.
    for (size_t i = 0; i < s.size(); ++i) At[i + 1] = At[i] + XlsCharBytes(s[i]);
  }
  size_t Total() const { return At.back(); }
  // The characters within bytes [b0, b1); half of a two-byte character shows as a space.
  std::u16string Slice(std::u16string_view s, size_t b0, size_t b1) const {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
      const size_t p = At[i], q = At[i + 1];
      if (q <= b0 || p >= b1) continue;
      // With offsets 0, 1, 3, 4 the slice [0, 2) holds the first character whole and half of the
      // second, giving the first character and a space.
      out += p >= b0 && q <= b1 ? s[i] : u' ';
    }
    return out;
  }
  // The character that holds byte b (the next one when b splits a character).
  size_t CharAt(size_t b) const {
    // Takes the first offset not below b: with offsets 0, 1, 3, 4, byte 1 gives character 1 and
    // byte 2 gives character 2. A b equal to the total gives the size of the text; callers must
    // not go beyond it.
    size_t i = size_t(std::lower_bound(At.begin(), At.end(), b) - At.begin());
    return i;
  }
};

TEvalValue Concatenate(TEvalArgs& a) {
  std::u16string s;
  for (size_t i = 0; i < a.Count(); ++i) {
    s += a.Text(i);
    // Checked after each argument, so the text can't keep growing far past the limit before the
    // final check.
    if (s.size() > MaxEvalText) EvalFail(TEvalErr::Value);
  }
  return Text(std::move(s));
}

TEvalValue Left(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  return Text(s.substr(0, std::min(s.size(), CountArg(a, 1, 1))));
}
TEvalValue Right(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const size_t n = std::min(s.size(), CountArg(a, 1, 1));
  // The count is already cut to the size, so the subtraction can't wrap; a count of 0 gives an
  // empty text.
  return Text(s.substr(s.size() - n));
}
TEvalValue Mid(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const size_t start = StartArg(a, 1), n = CountArg(a, 2, 0);
  // A start beyond the end gives an empty text, not an error, and keeps substr from throwing on a
  // position out of range.
  if (start > s.size()) return Text(u"");
  return Text(s.substr(start - 1, n));
}
TEvalValue Len(TEvalArgs& a) { return TEvalValue::Number(double(a.Text(0).size())); }

TEvalValue LeftB(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const TBytes b(s);
  return Text(b.Slice(s, 0, CountArg(a, 1, 1)));
}
TEvalValue RightB(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const TBytes b(s);
  const size_t n = std::min(b.Total(), CountArg(a, 1, 1));
  // For a, U+3042, b the total is 4; asking for 2 bytes slices [2, 4) and gives a space and b.
  return Text(b.Slice(s, b.Total() - n, b.Total()));
}
TEvalValue MidB(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const TBytes b(s);
  const size_t start = StartArg(a, 1), n = CountArg(a, 2, 0);
  return Text(b.Slice(s, start - 1, start - 1 + n));
}
TEvalValue LenB(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  return TEvalValue::Number(double(TBytes(s).Total()));
}

// FIND and SEARCH in characters (Bytes false) or bytes.
TEvalValue FindIn(TEvalArgs& a, bool Wild, bool Bytes) {
  std::u16string what = a.Text(0), within = a.Text(1);
  const size_t start = StartArg(a, 2);
  const TBytes b(within);
  size_t from = start - 1;
  if (Bytes) {
    // CharAt has a meaningful answer only up to the total, so a byte position past it has to fail
    // first.
    if (start - 1 > b.Total()) EvalFail(TEvalErr::Value);
    from = b.CharAt(start - 1);
  }
  // Only an empty search text may start right at the end of the text.
  if (from > within.size() || (from == within.size() && !what.empty()) || (within.empty() && !Bytes && start > 1))
    EvalFail(TEvalErr::Value);
  // Charges the evaluation in proportion to the worst-case comparisons, before the search runs.
  a.Ctx().Charge(int64_t(within.size()) * int64_t(std::max<size_t>(what.size(), 1)) / 64);
  size_t at;
  if (Wild) {
    // Only the wildcard variants ignore case. Folding is one unit to one unit, so the index found
    // is valid for the byte offsets of the original text too.
    for (char16_t& c : what) c = XlsUpperChar(c);
    for (char16_t& c : within) c = XlsUpperChar(c);
    at = XlsWildFind(what, within, from);
  } else at = within.find(what, from);
  if (at == std::u16string::npos) EvalFail(TEvalErr::Value);
  // Both results are 1-based. In a, U+3042, b the letter b is character 3 but byte 4.
  return TEvalValue::Number(double(Bytes ? b.At[at] + 1 : at + 1));
}
TEvalValue Find(TEvalArgs& a) { return FindIn(a, false, false); }
TEvalValue FindB(TEvalArgs& a) { return FindIn(a, false, true); }
TEvalValue Search(TEvalArgs& a) { return FindIn(a, true, false); }
TEvalValue SearchB(TEvalArgs& a) { return FindIn(a, true, true); }

TEvalValue Replace(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const size_t start = StartArg(a, 1), n = CountArg(a, 2, 0);
  const std::u16string with = a.Text(3);
  // Both ends are clamped, so a start past the end appends. For abcdef with start 3 and count 2, p
  // is 2 and q is 4, and cd is replaced.
  const size_t p = std::min(start - 1, s.size()), q = std::min(s.size(), p + n);
  if (p + with.size() + (s.size() - q) > MaxEvalText) EvalFail(TEvalErr::Value);
  return Text(s.substr(0, p) + with + s.substr(q));
}
TEvalValue ReplaceB(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const size_t start = StartArg(a, 1), n = CountArg(a, 2, 0);
  const std::u16string with = a.Text(3);
  const TBytes b(s);
  const size_t p = std::min(start - 1, b.Total()), q = std::min(b.Total(), p + n);
  // A cut inside a two-byte character leaves a space on each side. With a, U+3042, b, start 3 and
  // count 0, head is a and a space, tail is a space and b.
  std::u16string head = b.Slice(s, 0, p), tail = b.Slice(s, q, b.Total());
  if (head.size() + with.size() + tail.size() > MaxEvalText) EvalFail(TEvalErr::Value);
  return Text(head + with + tail);
}

TEvalValue Substitute(TEvalArgs& a) {
  const std::u16string s = a.Text(0), from = a.Text(1), to = a.Text(2);
  // Zero stands for replacing every occurrence, which is what a missing fourth argument asks for.
  size_t instance = 0;
  if (!a.Missing(3)) {
    const double n = std::trunc(a.Number(3));
    if (n < 1) EvalFail(TEvalErr::Value);
    instance = n > 1e9 ? size_t(1e9) : size_t(n);
  }
  // Has to precede the loops below: an empty search text is found everywhere and would never move
  // them forward.
  if (from.empty()) return Text(s);
  // Count first, so that the size is known before anything is built.
  size_t count = 0;
  // Matches don't overlap, so aa occurs once in aaa. The replacing loop steps the same way, which
  // makes the computed size exact.
  for (size_t p = s.find(from); p != std::u16string::npos; p = s.find(from, p + from.size())) ++count;
  if (instance) {
    // Asking for an occurrence that doesn't exist leaves the text as it is. It also ensures that p
    // is a real position in the loop below.
    if (instance > count) return Text(s);
    size_t p = s.find(from);
    for (size_t k = 1; k < instance; ++k) p = s.find(from, p + from.size());
    if (s.size() - from.size() + to.size() > MaxEvalText) EvalFail(TEvalErr::Value);
    return Text(s.substr(0, p) + to + s.substr(p + from.size()));
  }
  // The matches are disjoint, so the subtraction can't go below zero. Turning each - in a-b-c into
  // -- gives 5 - 2 + 4 = 7.
  const size_t size = s.size() - count * from.size() + count * to.size();
  if (size > MaxEvalText) EvalFail(TEvalErr::Value);
  std::u16string out;
  out.reserve(size);
  size_t last = 0;
  // Searches the source, not the output, so an occurrence brought in by the replacement text is
  // not replaced again.
  for (size_t p = s.find(from); p != std::u16string::npos; p = s.find(from, last)) {
    out.append(s, last, p - last);
    out += to;
    last = p + from.size();
  }
  out.append(s, last);
  return Text(std::move(out));
}

TEvalValue Rept(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  const double n = std::trunc(a.Number(1));
  if (n < 0) EvalFail(TEvalErr::Value);
  // An empty text returns before the size check, so it may be repeated any number of times.
  if (s.empty() || n == 0) return Text(u"");
  // The product is formed in double, where it can't wrap as a size_t product could.
  if (n > double(MaxEvalText) || double(s.size()) * n > double(MaxEvalText)) EvalFail(TEvalErr::Value);
  std::u16string out;
  out.reserve(s.size() * size_t(n));
  for (size_t k = 0; k < size_t(n); ++k) out += s;
  return Text(std::move(out));
}

TEvalValue Trim(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  std::u16string out;
  for (char16_t c : s) {
    // Skips leading spaces and all but the first of a run, so at most one trailing space is left
    // to remove. Only U+0020 counts as a space.
    if (c == u' ' && (out.empty() || out.back() == u' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == u' ') out.pop_back();
  return Text(std::move(out));
}

TEvalValue Clean(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  std::erase_if(s, [](char16_t c) { return c < 32; });
  return Text(std::move(s));
}

TEvalValue Upper(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  for (char16_t& c : s) c = XlsUpperChar(c);
  return Text(std::move(s));
}
TEvalValue Lower(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  for (char16_t& c : s) c = XlsLowerChar(c);
  return Text(std::move(s));
}
TEvalValue Proper(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  bool afterLetter = false;
  for (char16_t& c : s) {
    // A letter is a character that changes under one of the case maps. U+00DF has no partner in
    // them and is named here so that it doesn't end a word. Digits and apostrophes do end one: 2nd
    // becomes 2Nd and it's becomes It'S.
    const bool letter = XlsUpperChar(c) != c || XlsLowerChar(c) != c || c == 0xDF;
    if (letter) c = afterLetter ? XlsLowerChar(c) : XlsUpperChar(c);
    afterLetter = letter;
  }
  return Text(std::move(s));
}

TEvalValue Char(TEvalArgs& a) {
  const double n = std::trunc(a.Number(0));
  // Tested before the narrowing to uint8_t, which would turn 256 into 0.
  if (n < 1 || n > 255) EvalFail(TEvalErr::Value);
  return Text(std::u16string(1, XlsCharFrom1252(uint8_t(n))));
}
TEvalValue Code(TEvalArgs& a) {
  const std::u16string s = a.Text(0);
  if (s.empty()) EvalFail(TEvalErr::Value);
  return TEvalValue::Number(XlsCharTo1252(s[0]));
}

TEvalValue Exact(TEvalArgs& a) { return TEvalValue::Bool(a.Text(0) == a.Text(1)); }

TEvalValue Value(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  switch (v.Kind()) {
    case TEvalValue::TKind::Error: return v;
    case TEvalValue::TKind::Number: return v;
    case TEvalValue::TKind::Empty: return TEvalValue::Number(0);
    case TEvalValue::TKind::Text: {
      double d;
      if (EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), d)) return TEvalValue::Number(d);
      EvalFail(TEvalErr::Value);
    }
    // Remaining kinds fail, Booleans among them: they are not taken as 1 or 0.
    default: EvalFail(TEvalErr::Value);
  }
}

// The value rounded at Digits decimals (negative: to tens, hundreds ...) as
// ROUND does, half away from zero on the digits it shows.
double RoundAt(double x, int32_t Digits) {
  // A positive power is used for both directions. With Digits -2, 1250 becomes 12.5, rounds to 13
  // and returns as 1300. Extreme values of Digits can give a result that isn't finite, so callers
  // test for that.
  const double f = std::pow(10.0, std::abs(Digits));
  // In binary 1.005 * 100 comes out just below 100.5, and std::round alone would give 100, so the
  // scaled value is cleaned up first.
  const double y = EvalRound15(Digits >= 0 ? x * f : x / f);
  const double r = std::round(y);
  return Digits >= 0 ? r / f : r * f;
}

// The text section of a format (the fourth, or one holding @); no such section
// shows the text itself.
std::u16string FormatText(std::u16string_view Fmt, const std::u16string& s) {
  std::vector<std::u16string_view> sections;
  size_t from = 0;
  bool quoted = false;
  for (size_t i = 0; i < Fmt.size(); ++i) {
    // Semicolons inside quotes or after a backslash are literal and don't separate sections.
    if (Fmt[i] == u'"') quoted = !quoted;
    else if (!quoted && Fmt[i] == u'\\') ++i;
    else if (!quoted && Fmt[i] == u';') sections.push_back(Fmt.substr(from, i - from)), from = i + 1;
  }
  sections.push_back(Fmt.substr(from));
  std::u16string_view sec = sections.size() >= 4 ? sections[3] : sections[0];
  // With fewer than four sections only the first is looked at for the @.
  if (sections.size() < 4 && sec.find(u'@') == std::u16string_view::npos) return s;
  std::u16string out;
  // Copies the section with quotes and backslashes resolved and @ replaced by the text. Bracketed
  // parts are left out, and an underscore with the character after it becomes one space. The
  // section "Item "@ applied to x gives Item x.
  for (size_t i = 0; i < sec.size(); ++i) {
    const char16_t c = sec[i];
    if (c == u'"') {
      for (++i; i < sec.size() && sec[i] != u'"'; ++i) out += sec[i];
    } else if (c == u'\\' && i + 1 < sec.size()) out += sec[++i];
    else if (c == u'_' && i + 1 < sec.size()) out += u' ', ++i;
    else if (c == u'@') out += s;
    else if (c == u'[') {
      const size_t e = sec.find(u']', i);
      if (e == std::u16string_view::npos) return s;
      i = e;
    } else out += c;
  }
  return out;
}

// A format of one section with a condition the value fails: Excel shows the
// value in the General format then.
bool FailsOnlyCondition(std::u16string_view f, double v) {
  bool quoted = false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == u'"') quoted = !quoted;
    else if (!quoted && f[i] == u'\\') ++i;
    else if (!quoted && f[i] == u';') return false;
  }
  size_t p = 0;
  // Walks the leading bracket groups; one that isn't a comparison, such as a colour, is passed
  // over. For [Red][>100]0 and the value 50, the second group gives op 3 and x 100, the test
  // fails, and the result is true.
  while (p < f.size() && f[p] == u'[') {
    const size_t e = f.find(u']', p);
    if (e == std::u16string_view::npos) return false;
    std::u16string_view b = f.substr(p + 1, e - p - 1);
    int op = 0;  // 1 <, 2 <=, 3 >, 4 >=, 5 =, 6 <>
    // The two-character operators are tried first; otherwise <=5 would be read as < followed by
    // =5.
    if (b.starts_with(u"<=")) op = 2, b.remove_prefix(2);
    else if (b.starts_with(u">=")) op = 4, b.remove_prefix(2);
    else if (b.starts_with(u"<>")) op = 6, b.remove_prefix(2);
    else if (b.starts_with(u"<")) op = 1, b.remove_prefix(1);
    else if (b.starts_with(u">")) op = 3, b.remove_prefix(1);
    else if (b.starts_with(u"=")) op = 5, b.remove_prefix(1);
    double x;
    if (op && EvalTextToNumber(b, false, x)) {
      const bool holds = op == 1 ? v < x : op == 2 ? v <= x : op == 3 ? v > x : op == 4 ? v >= x : op == 5 ? v == x : v != x;
      return !holds;
    }
    p = e + 1;
  }
  return false;
}

TEvalValue TextFn(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  const std::u16string fmt = a.Text(1);
  if (v.IsError()) return v;
  // Stays 0 for an empty cell, which is then formatted as the number 0. Text that reads as a
  // number is formatted as that number.
  double d = 0;
  if (v.IsNumber()) d = v.Num();
  else if (v.IsBool()) return Text(FormatText(fmt, v.BoolVal() ? u"TRUE" : u"FALSE"));
  else if (v.IsText() && !EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), d)) return Text(FormatText(fmt, v.Str()));
  // Applies to numbers only: other text and Booleans have already returned, unchanged under an
  // empty format.
  if (fmt.empty()) return Text(u"");
  a.Ctx().Charge(int64_t(fmt.size()));
  if (FailsOnlyCondition(fmt, d)) return Text(a.Ctx().FormatNumber(d, u"General"));
  return Text(a.Ctx().FormatNumber(d, fmt));
}

int32_t DecimalsArg(TEvalArgs& a, size_t i, double IfMissing) {
  const double d = std::trunc(a.Number(i, IfMissing));
  // Too many decimals are an error, while a very negative count is clamped, which keeps the
  // conversion to int32_t in range.
  if (d > 127) EvalFail(TEvalErr::Value);
  return d < -400 ? -400 : int32_t(d);
}

std::u16string DigitsFormat(bool Commas, int32_t Decimals) {
  std::u16string f = Commas ? u"#,##0" : u"0";
  // Zero or negative decimals give a whole-number format, as RoundAt has already cleared the lower
  // digits.
  if (Decimals > 0) f += u'.' + std::u16string(size_t(Decimals), u'0');
  return f;
}

TEvalValue Fixed(TEvalArgs& a) {
  const double x = a.Number(0);
  const int32_t dec = DecimalsArg(a, 1, 2);
  const bool noCommas = a.Bool(2, false);
  // The number is rounded before it is formatted: 1234.567 at 1 decimal becomes 1234.6 and shows
  // as 1,234.6.
  const double r = RoundAt(x, dec);
  if (!std::isfinite(r)) EvalFail(TEvalErr::Num);
  return Text(a.Ctx().FormatNumber(r, DigitsFormat(!noCommas, dec)));
}

TEvalValue Dollar(TEvalArgs& a) {
  const double x = a.Number(0);
  const int32_t dec = DecimalsArg(a, 1, 2);
  const double r = RoundAt(x, dec);
  if (!std::isfinite(r)) EvalFail(TEvalErr::Num);
  const std::u16string f = u"$" + DigitsFormat(true, dec);
  // The second section shows negative amounts in parentheses without a minus sign: -1234.567 at 2
  // decimals gives ($1,234.57).
  return Text(a.Ctx().FormatNumber(r, f + u";(" + f + u")"));
}

// Full-width forms (U+FF01..U+FF5E and the ideographic space) and their ASCII twins.
TEvalValue Asc(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  for (char16_t& c : s) {
    // The two blocks run in parallel, so one offset serves: U+FF01 - 0xFEE0 is 0x21. Other
    // characters, katakana included, are left alone.
    if (c >= 0xFF01 && c <= 0xFF5E) c = char16_t(c - 0xFEE0);
    else if (c == 0x3000) c = u' ';
  }
  return Text(std::move(s));
}
TEvalValue Dbcs(TEvalArgs& a) {
  std::u16string s = a.Text(0);
  for (char16_t& c : s) {
    // The space is handled apart because adding the offset to 0x20 gives U+FF00, not the
    // ideographic space.
    if (c >= 0x21 && c <= 0x7E) c = char16_t(c + 0xFEE0);
    else if (c == u' ') c = 0x3000;
  }
  return Text(std::move(s));
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {13, u"", -1, -1, Dollar},      {14, u"", -1, -1, Fixed},      {30, u"", -1, -1, Rept},
    {31, u"", -1, -1, Mid},         {32, u"", -1, -1, Len},        {33, u"", -1, -1, Value},
    {48, u"", -1, -1, TextFn},      {82, u"", -1, -1, Search},     {111, u"", -1, -1, Char},
    {112, u"", -1, -1, Lower},      {113, u"", -1, -1, Upper},     {114, u"", -1, -1, Proper},
    {115, u"", -1, -1, Left},       {116, u"", -1, -1, Right},     {117, u"", -1, -1, Exact},
    {118, u"", -1, -1, Trim},       {119, u"", -1, -1, Replace},   {120, u"", -1, -1, Substitute},
    {121, u"", -1, -1, Code},       {124, u"", -1, -1, Find},      {162, u"", -1, -1, Clean},
    {204, u"", -1, -1, Dollar},     {205, u"", -1, -1, FindB},     {206, u"", -1, -1, SearchB},
    {207, u"", -1, -1, ReplaceB},   {208, u"", -1, -1, LeftB},     {209, u"", -1, -1, RightB},
    {210, u"", -1, -1, MidB},       {211, u"", -1, -1, LenB},      {214, u"", -1, -1, Asc},
    {215, u"", -1, -1, Dbcs},       {336, u"", -1, -1, Concatenate},
    // Some writers store these two as add-ins.
    {-1, u"USDOLLAR", 1, 2, Dollar},  {-1, u"DBCS", 1, 1, Dbcs},
};

}  // namespace

// The span refers to a constant table with static storage, so it stays valid for the whole run.
std::span<const TFnEntry> XlsFnText() { return Table; }

}  // namespace rowvault
