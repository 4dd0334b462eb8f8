/*
 * Computes worksheet aggregates over evaluated arguments and decides whether a cell meets a
 * textual or plain criterion. The unconditional functions fold the values that TEvalArgs hands to
 * their lambdas. The conditional ones parse the criterion once into a TEvalCriteria, then
 * ForEachMatch walks the range and reports matches as offsets from its first cell, which SumIf
 * maps onto its target block. Subtotal filters its references first and then calls another
 * built-in through the registry. Failures leave through EvalFail or come back as error values, and
 * the table at the end binds the functions to their numbers.
 */
#include "functions/UXlsFnAggregate.h"

#include <cmath>
#include <limits>

#include "functions/UXlsFnRegistry.h"

namespace rowvault {

// --- Criteria --------------------------------------------------------------------

bool EvalWildMatch(std::u16string_view p, std::u16string_view t) {
  // Greedy with one backtrack point: linear in practice, quadratic at worst.
  size_t pi = 0, ti = 0, star = std::u16string_view::npos, mark = 0;
  // With pattern "A*C" and text "ABCC", the star first takes nothing, then grows by one character
  // at each mismatch: C fails on B, matches the first C, runs out of pattern, and matches again on
  // the last C, which ends both.
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ti;
      continue;
    }
    if (pi < p.size()) {
      char16_t c = p[pi];
      // A tilde escapes only when *, ? or ~ follows; before anything else, or at the end, it is an
      // ordinary character to be matched.
      bool esc = c == u'~' && pi + 1 < p.size() && (p[pi + 1] == u'*' || p[pi + 1] == u'?' || p[pi + 1] == u'~');
      if (esc) c = p[pi + 1];
      if ((!esc && c == u'?') || c == t[ti]) {
        pi += esc ? 2 : 1;
        ++ti;
        continue;
      }
    }
    // Without an earlier star nothing can absorb the mismatch, so the answer is final.
    if (star == std::u16string_view::npos) return false;
    pi = star + 1;
    // The star swallows one more character and the rest of the pattern restarts behind it. Since
    // mark only moves forward, the loop ends.
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

TEvalCriteria::TEvalCriteria(const TEvalValue& Criterion, bool Dates1904) : FDates1904(Dates1904) {
  if (!Criterion.IsText()) {
    // An empty criterion is stored as an empty text with opEQ, so it accepts empty cells and empty
    // texts, just as "" does.
    FValue = Criterion.IsEmpty() ? TEvalValue::Text(u"") : Criterion;
    return;
  }
  std::u16string_view s = Criterion.Str();
  // The two-character operators must be tried first: "<=5" tested against "<" would leave "=5" as
  // the operand.
  if (s.starts_with(u"<=")) FOp = opLE, s.remove_prefix(2);
  else if (s.starts_with(u">=")) FOp = opGE, s.remove_prefix(2);
  else if (s.starts_with(u"<>")) FOp = opNE, s.remove_prefix(2);
  else if (s.starts_with(u"<")) FOp = opLT, s.remove_prefix(1);
  else if (s.starts_with(u">")) FOp = opGT, s.remove_prefix(1);
  else if (s.starts_with(u"=")) FOp = opEQ, s.remove_prefix(1);
  // The lengths differ exactly when an operator was cut off, which is what tells "=" from "" once
  // both have an empty rest.
  const bool hadOp = s.size() != Criterion.Str().size();
  if (s.empty()) {
    // "=" empty cells only, "<>" non-empty ones, "" empty cells and empty texts.
    FValue = hadOp ? TEvalValue() : TEvalValue::Text(u"");
    return;
  }
  double d;
  // Numbers are tried before booleans, errors and plain text, so ">=10" becomes opGE with the
  // number 10 and not a text comparison.
  if (EvalTextToNumber(s, Dates1904, d)) {
    FValue = TEvalValue::Number(d);
    FNumText = true;
    FNumber = d;
    return;
  }
  std::u16string u = EvalUpper(s);
  if (u == u"TRUE" || u == u"FALSE") {
    FValue = TEvalValue::Bool(u == u"TRUE");
    return;
  }
  for (TEvalErr e : {TEvalErr::Null, TEvalErr::Div0, TEvalErr::Value, TEvalErr::Ref, TEvalErr::Name, TEvalErr::Num,
                     TEvalErr::NA})
    if (u == EvalErrText(e)) {
      FValue = TEvalValue::Error(e);
      return;
    }
  // A tilde sets the flag too, because the matcher has to resolve the escape: "A~*" must match the
  // text "A*".
  FWild = u.find_first_of(u"*?~") != std::u16string::npos;
  FValue = TEvalValue::Text(std::move(u));
}

bool TEvalCriteria::Matches(const TEvalValue& v) const {
  // Empty criteria forms.
  if (FValue.IsEmpty()) return FOp == opEQ ? v.IsEmpty() : !v.IsEmpty();
  if (FValue.IsText() && FValue.Str().empty() && FOp == opEQ) return v.IsEmpty() || (v.IsText() && v.Str().empty());

  // Only values of the criterion's kind compare; "<>" matches all the others.
  bool sameKind = false;
  int32_t cmp = 0;
  if (FValue.IsNumber()) {
    double x = 0;
    // A text cell that reads as a number is converted for "=" alone. Under "<>5" a cell with the
    // text "5" stays a different kind and therefore matches; under ">" it does not.
    if (v.IsNumber()) sameKind = true, x = v.Num();
    else if (v.IsText() && FOp == opEQ && EvalTextToNumber(v.Str(), FDates1904, x)) sameKind = true;
    if (sameKind) cmp = EvalCompare(TEvalValue::Number(x), FValue);
  } else if (FValue.IsText()) {
    if (v.IsText()) {
      sameKind = true;
      // Wildcards work for equality and inequality only; the ordering operators compare the
      // pattern characters literally. The 0 or 1 just says equal or not.
      if ((FOp == opEQ || FOp == opNE) && FWild) cmp = EvalWildMatch(FValue.Str(), EvalUpper(v.Str())) ? 0 : 1;
      else cmp = EvalCompare(v, FValue);
    }
  } else if (FValue.IsBool()) {
    if (v.IsBool()) sameKind = true, cmp = EvalCompare(v, FValue);
  } else if (FValue.IsError()) {
    if (v.IsError()) sameKind = true, cmp = v.Err() == FValue.Err() ? 0 : 1;
  }
  if (!sameKind) return FOp == opNE;
  switch (FOp) {
    case opEQ: return cmp == 0;
    case opNE: return cmp != 0;
    case opLT: return cmp < 0;
    case opLE: return cmp <= 0;
    case opGT: return cmp > 0;
    case opGE: return cmp >= 0;
  }
  return false;
}

namespace {

using K = TEvalValue::TKind;

TEvalValue Sum(TEvalArgs& a) {
  double s = 0;
  for (size_t i = 0; i < a.Count(); ++i) a.ForEachNumber(i, [&](double d) { s += d; });
  return TEvalValue::Number(s);
}

// The flag separates "no numbers", which gives 0, from a real product; without it the starting 1
// would be returned.
TEvalValue Product(TEvalArgs& a) {
  double p = 1;
  bool any = false;
  for (size_t i = 0; i < a.Count(); ++i) a.ForEachNumber(i, [&](double d) { p *= d, any = true; });
  return TEvalValue::Number(any ? p : 0);
}

TEvalValue Average(TEvalArgs& a) {
  double s = 0;
  int64_t n = 0;
  for (size_t i = 0; i < a.Count(); ++i) a.ForEachNumber(i, [&](double d) { s += d, ++n; });
  if (n == 0) return TEvalValue::Error(TEvalErr::Div0);
  return TEvalValue::Number(s / double(n));
}

// Starting from the opposite infinity lets the first number replace it in either direction, and
// the flag keeps that infinity from being returned when there are no numbers.
TEvalValue MinMax(TEvalArgs& a, bool Max) {
  double m = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  bool any = false;
  for (size_t i = 0; i < a.Count(); ++i)
    a.ForEachNumber(i, [&](double d) {
      m = Max ? std::max(m, d) : std::min(m, d);
      any = true;
    });
  return TEvalValue::Number(any ? m : 0);
}
TEvalValue Min(TEvalArgs& a) { return MinMax(a, false); }
TEvalValue Max(TEvalArgs& a) { return MinMax(a, true); }

TEvalValue Count(TEvalArgs& a) {
  double n = 0;
  for (size_t i = 0; i < a.Count(); ++i)
    a.ForEachValue(i, [&](const TEvalValue& v, bool FromRef) {
      // Cells and array elements count when they are numbers. A value given directly also counts
      // when it is a boolean, an empty argument or a text that reads as a number, so
      // COUNT(TRUE,"12") is 2.
      if (v.IsNumber()) ++n;
      else if (!FromRef && !a.Raw(i).IsArray()) {
        double d;
        if (v.IsBool() || (v.IsText() && EvalTextToNumber(v.Str(), a.Ctx().Dates1904(), d)) || v.IsEmpty()) ++n;
      }
    });
  return TEvalValue::Number(n);
}

TEvalValue CountA(TEvalArgs& a) {
  double n = 0;
  for (size_t i = 0; i < a.Count(); ++i)
    a.ForEachValue(i, [&](const TEvalValue& v, bool FromRef) {
      // Emptiness excludes a value only when it comes from a reference. A cell holding an empty
      // text is not Empty and is counted here, though CountBlank treats it as blank.
      if (!v.IsEmpty() || !FromRef) ++n;
    });
  return TEvalValue::Number(n);
}

TEvalValue CountBlank(TEvalArgs& a) {
  const TEvalValue& r = a.Raw(0);
  if (!r.IsRef() || r.Areas().size() != 1) EvalFail(TEvalErr::Value);
  const TEvalArea& ar = r.Areas()[0];
  double filled = 0;
  a.Ctx().ForEachCell(ar, [&](int32_t, int32_t, int32_t, const TEvalValue& v) {
    if (!v.IsEmpty() && !(v.IsText() && v.Str().empty())) ++filled;
    return true;
  });
  // Blanks are found by subtraction, so empty cells need no visit: ten cells with three filled
  // give 10 - 3 = 7.
  return TEvalValue::Number(double(ar.Cells()) - filled);
}

// The cells of Range that meet the criterion, with the cell at the same place
// of the block of Range's size starting at Target's first cell.
template <class F>
void ForEachMatch(TEvalArgs& a, const TEvalArea& Range, const TEvalCriteria& Crit, F&& f) {
  TEvalContext& ctx = a.Ctx();
  // Probing with an Empty value picks the walk. "<>5" accepts it, since Empty is another kind than
  // a number, so the cells must be read one by one.
  if (Crit.Matches(TEvalValue())) {
    // Empty cells match too: every cell of the used part is visited.
    const TEvalArea u = ctx.ClipToUsed(Range);
    // A range outside the used part can clip to an inverted rectangle, which must not be charged
    // or walked.
    if (u.Row2 < u.Row1 || u.Col2 < u.Col1) return;
    ctx.Charge(u.Cells());
    // Offsets are measured from Range, not from the clipped rectangle; if clipping moves the first
    // row down by two, the first visited row still reports 2 and stays aligned with the target.
    for (int32_t s = u.Sheet1; s <= u.Sheet2; ++s)
      for (int32_t r = u.Row1; r <= u.Row2; ++r)
        for (int32_t c = u.Col1; c <= u.Col2; ++c)
          if (Crit.Matches(ctx.CellValue(u.Book, s, r, c))) f(r - Range.Row1, c - Range.Col1);
    return;
  }
  ctx.ForEachCell(Range, [&](int32_t, int32_t r, int32_t c, const TEvalValue& v) {
    if (Crit.Matches(v)) f(r - Range.Row1, c - Range.Col1);
    return true;
  });
}

const TEvalArea& OneArea(TEvalArgs& a, size_t i) {
  const TEvalValue& r = a.Raw(i);
  if (!r.IsRef() || r.Areas().size() != 1 || r.Areas()[0].Sheet1 != r.Areas()[0].Sheet2) EvalFail(TEvalErr::Value);
  return r.Areas()[0];
}

// Only the first cell of the target matters, its size is ignored: with range A1:A3 and target C5,
// a match in A3 has row offset 2 and adds C7.
TEvalValue SumIf(TEvalArgs& a) {
  const TEvalArea& range = OneArea(a, 0);
  const TEvalCriteria crit(a.Value(1), a.Ctx().Dates1904());
  const TEvalArea& target = a.Missing(2) ? range : OneArea(a, 2);
  double s = 0;
  ForEachMatch(a, range, crit, [&](int32_t dr, int32_t dc) {
    int32_t r = target.Row1 + dr, c = target.Col1 + dc;
    if (r > EvalMaxRow || c > EvalMaxCol) return;
    TEvalValue v = a.Ctx().CellValue(target.Book, target.Sheet1, r, c);
    // Texts and booleans in the target are passed over, while an error in a matching cell fails
    // the whole sum.
    if (v.IsNumber()) s += v.Num();
    else if (v.IsError()) EvalFail(v.Err());
  });
  return TEvalValue::Number(s);
}

TEvalValue CountIf(TEvalArgs& a) {
  const TEvalArea& range = OneArea(a, 0);
  const TEvalCriteria crit(a.Value(1), a.Ctx().Dates1904());
  double n = 0;
  ForEachMatch(a, range, crit, [&](int32_t, int32_t) { ++n; });
  return TEvalValue::Number(n);
}

// SUBTOTAL's function numbers and the built-ins they name.
TEvalValue Subtotal(TEvalArgs& a) {
  int32_t f = a.Int(0);
  if (f > 100) f -= 100;
  // Indexed by the function number less one, after 101-111 are folded onto 1-11: 109 becomes 9,
  // and Target[8] is 4, the number of Sum.
  static constexpr int32_t Target[] = {5, 0, 169, 7, 6, 183, 12, 193, 4, 46, 194};
  if (f < 1 || f > 11) EvalFail(TEvalErr::Value);
  const TFnEntry* e = FindBuiltinFn(Target[f - 1]);
  if (!e) EvalFail(TEvalErr::Name);
  // References become the values SUBTOTAL counts: without the cells of other
  // SUBTOTALs and, for 101-111, of hidden rows.
  const bool skipHidden = a.Int(0) > 100;
  TEvalContext& ctx = a.Ctx();
  std::vector<TEvalValue> rest;
  for (size_t i = 1; i < a.Count(); ++i) {
    const TEvalValue& v = a.Raw(i);
    if (!v.IsRef()) {
      rest.push_back(v);
      continue;
    }
    std::vector<TEvalValue> kept;
    for (const TEvalArea& ar : v.Areas())
      ctx.ForEachCell(ar, [&](int32_t s, int32_t r, int32_t c, const TEvalValue& x) {
        // Leaving out other SUBTOTAL cells keeps a grand total from counting its partial totals
        // twice.
        if (ctx.HoldsSubtotal(s, r, c) || (skipHidden && ctx.RowHidden(s, r))) return true;
        kept.push_back(x);
        return true;
      });
    if (kept.empty()) continue;
    // Positions no longer matter, so one row holds the kept values. Passing them as an array also
    // makes Count treat their texts and booleans as cell contents instead of converting them like
    // direct arguments.
    TEvalArray arr(1, int32_t(kept.size()));
    for (size_t k = 0; k < kept.size(); ++k) arr.At(0, int32_t(k)) = std::move(kept[k]);
    rest.push_back(TEvalValue::Array(std::move(arr)));
  }
  return InvokeFn(*e, ctx, rest);
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {0, u"", -1, -1, Count},      {4, u"", -1, -1, Sum},      {5, u"", -1, -1, Average},
    {6, u"", -1, -1, Min},        {7, u"", -1, -1, Max},      {169, u"", -1, -1, CountA},
    {183, u"", -1, -1, Product},  {347, u"", -1, -1, CountBlank}, {345, u"", -1, -1, SumIf},
    {346, u"", -1, -1, CountIf},  {344, u"", -1, -1, Subtotal},
};

}  // namespace

std::span<const TFnEntry> XlsFnAggregate() { return Table; }

}  // namespace rowvault
