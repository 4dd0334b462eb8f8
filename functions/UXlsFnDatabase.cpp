#include "functions/UXlsFnDatabase.h"

#include <cmath>
#include <optional>
#include <vector>

#include "functions/UXlsFnAggregate.h"
#include "functions/UXlsFnRegistry.h"

namespace rowvault {

namespace {

// A rectangle of cells read from a reference (cut to the used part of the
// sheet, so that whole columns stay cheap) or an array.
TEvalArray Table(TEvalArgs& a, size_t i) {
  const TEvalValue& r = a.Raw(i);
  if (r.IsArray()) return r.Arr();
  if (!r.IsRef() || r.Areas().size() != 1 || r.Areas()[0].Sheet1 != r.Areas()[0].Sheet2) EvalFail(TEvalErr::Value);
  const TEvalArea full = r.Areas()[0];
  TEvalArea u = a.Ctx().ClipToUsed(full);
  // The header row stays even when nothing lies below it.
  if (u.Row2 < full.Row1) u.Row2 = full.Row1;
  if (u.Col2 < u.Col1) u.Col2 = u.Col1;
  a.Ctx().Charge(u.Rows() * u.Cols());
  TEvalArray t(int32_t(u.Rows()), int32_t(u.Cols()));
  for (int32_t row = 0; row < t.Rows(); ++row)
    for (int32_t col = 0; col < t.Cols(); ++col)
      t.At(row, col) = a.Ctx().CellValue(u.Book, u.Sheet1, u.Row1 + row, u.Col1 + col);
  return t;
}

std::u16string HeaderText(const TEvalValue& v) {
  if (v.IsText()) return EvalUpper(v.Str());
  if (v.IsNumber()) return EvalNumberToText(v.Num());
  if (v.IsBool()) return v.BoolVal() ? u"TRUE" : u"FALSE";
  return u"";
}

// The column of the field: a header's text (case ignored) or a number from 1.
std::optional<int32_t> FieldColumn(TEvalArgs& a, const TEvalArray& db) {
  if (a.Missing(1)) return std::nullopt;
  const TEvalValue f = a.Value(1);
  if (f.IsError()) EvalFail(f.Err());
  if (f.IsText()) {
    const std::u16string want = EvalUpper(f.Str());
    for (int32_t c = 0; c < db.Cols(); ++c)
      if (HeaderText(db.At(0, c)) == want) return c;
    // A text names a header; it is never read as a column number.
    EvalFail(TEvalErr::Value);
  }
  const double n = std::trunc(a.Number(1));
  if (n < 1 || n > db.Cols()) EvalFail(TEvalErr::Value);
  return int32_t(n) - 1;
}

// One cell of a criteria range, as a filter reads it: a number matches equal
// numbers; a text without an operator matches the texts that begin with it;
// after =, <>, <, <=, >, >= a number compares with numbers and a text with
// texts (= and <> with the wildcards ? and *, ~ escaping only those two).
// A boolean matches equal booleans.
class TDbCriterion {
public:
  TDbCriterion(const TEvalValue& v, bool Dates1904) : FDates1904(Dates1904) {
    if (v.IsNumber() || v.IsError() || v.IsBool()) {
      FValue = v;
      return;
    }
    std::u16string s = v.Str();
    if (s.starts_with(u"<=")) FOp = opLE, s.erase(0, 2);
    else if (s.starts_with(u">=")) FOp = opGE, s.erase(0, 2);
    else if (s.starts_with(u"<>")) FOp = opNE, s.erase(0, 2);
    else if (s.starts_with(u"<")) FOp = opLT, s.erase(0, 1);
    else if (s.starts_with(u">")) FOp = opGT, s.erase(0, 1);
    else if (s.starts_with(u"=")) FOp = opEQ, s.erase(0, 1);
    else FPrefix = true;
    double d;
    if (s.empty() && !FPrefix) return;  // "=" empty cells, "<>" the others
    if (EvalTextToNumber(s, Dates1904, d)) {
      FValue = TEvalValue::Number(d);
      FPrefix = false;
      return;
    }
    // A lone ~ is itself; the shared matcher takes ~~ for one ~.
    std::u16string p;
    for (size_t i = 0; i < s.size(); ++i) {
      p += s[i];
      if (s[i] == u'~' && !(i + 1 < s.size() && (s[i + 1] == u'*' || s[i + 1] == u'?'))) p += u'~';
    }
    if (FPrefix) p += u'*', FOp = opEQ;
    FValue = TEvalValue::Text(EvalUpper(p));
  }

  bool Matches(const TEvalValue& v) const {
    if (FValue.IsEmpty()) return FOp == opEQ ? v.IsEmpty() || (v.IsText() && v.Str().empty()) : !v.IsEmpty();
    if (FValue.IsError()) return v.IsError() && v.Err() == FValue.Err();
    if (FValue.IsBool()) return v.IsBool() && v.BoolVal() == FValue.BoolVal();
    int32_t cmp;
    if (FValue.IsNumber()) {
      // Texts that read as numbers are those numbers here.
      double d;
      if (v.IsNumber()) d = v.Num();
      else if (!v.IsText() || !EvalTextToNumber(v.Str(), FDates1904, d)) return FOp == opNE;
      cmp = EvalCompare(TEvalValue::Number(d), FValue);
    } else {
      if (!v.IsText()) return FOp == opNE;
      if (FOp == opEQ || FOp == opNE) cmp = EvalWildMatch(FValue.Str(), EvalUpper(v.Str())) ? 0 : 1;
      else cmp = EvalCompare(v, FValue);
    }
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

private:
  enum TOp : uint8_t { opEQ, opNE, opLT, opLE, opGT, opGE };
  TOp FOp = opEQ;
  bool FPrefix = false;
  bool FDates1904;
  TEvalValue FValue;
};

// The rows of the database (from 1, below its header) that meet the criteria.
std::vector<int32_t> Matching(TEvalArgs& a, const TEvalArray& db) {
  const TEvalArray cr = Table(a, 2);
  const bool d1904 = a.Ctx().Dates1904();
  struct TCond {
    int32_t Col;  // -1: a header the database lacks, which nothing meets
    TDbCriterion Crit;
  };
  std::vector<std::vector<TCond>> alternatives;
  std::vector<int32_t> cols(size_t(cr.Cols()), -1);
  for (int32_t c = 0; c < cr.Cols(); ++c) {
    const std::u16string h = HeaderText(cr.At(0, c));
    for (int32_t k = 0; k < db.Cols() && !h.empty(); ++k)
      if (HeaderText(db.At(0, k)) == h) {
        cols[size_t(c)] = k;
        break;
      }
  }
  for (int32_t r = 1; r < cr.Rows(); ++r) {
    std::vector<TCond> row;
    for (int32_t c = 0; c < cr.Cols(); ++c) {
      const TEvalValue& v = cr.At(r, c);
      if (v.IsEmpty()) continue;
      row.push_back({cols[size_t(c)], TDbCriterion(v, d1904)});
    }
    alternatives.push_back(std::move(row));
  }
  std::vector<int32_t> out;
  if (alternatives.empty()) return out;
  a.Ctx().Charge(int64_t(db.Rows()) * int64_t(cr.Cols()) * int64_t(alternatives.size()));
  for (int32_t r = 1; r < db.Rows(); ++r)
    for (const auto& alt : alternatives) {
      bool all = true;
      for (const TCond& c : alt)
        if (c.Col < 0 || !c.Crit.Matches(db.At(r, c.Col))) {
          all = false;
          break;
        }
      if (all) {
        out.push_back(r);
        break;
      }
    }
  return out;
}

// The numbers of the field in the matching rows.
std::vector<double> FieldNumbers(TEvalArgs& a) {
  const TEvalArray db = Table(a, 0);
  const std::optional<int32_t> col = FieldColumn(a, db);
  if (!col) EvalFail(TEvalErr::Value);
  std::vector<double> v;
  for (int32_t r : Matching(a, db))
    if (db.At(r, *col).IsNumber()) v.push_back(db.At(r, *col).Num());
  return v;
}

TEvalValue Num(double d) { return TEvalValue::Number(d); }

TEvalValue DSum(TEvalArgs& a) {
  double s = 0;
  for (double x : FieldNumbers(a)) s += x;
  return Num(s);
}
TEvalValue DProduct(TEvalArgs& a) {
  const std::vector<double> v = FieldNumbers(a);
  if (v.empty()) return Num(0);
  double p = 1;
  for (double x : v) p *= x;
  return Num(p);
}
TEvalValue DAverage(TEvalArgs& a) {
  const std::vector<double> v = FieldNumbers(a);
  if (v.empty()) EvalFail(TEvalErr::Div0);
  double s = 0;
  for (double x : v) s += x;
  return Num(s / double(v.size()));
}
TEvalValue DMinMax(TEvalArgs& a, bool Max) {
  const std::vector<double> v = FieldNumbers(a);
  if (v.empty()) return Num(0);
  double m = v[0];
  for (double x : v) m = Max ? std::max(m, x) : std::min(m, x);
  return Num(m);
}
TEvalValue DMin(TEvalArgs& a) { return DMinMax(a, false); }
TEvalValue DMax(TEvalArgs& a) { return DMinMax(a, true); }

// Variance in two passes (the mean first), of a sample or the population.
TEvalValue DVariance(TEvalArgs& a, bool Sample, bool Root) {
  const std::vector<double> v = FieldNumbers(a);
  const size_t n = v.size();
  if (n == 0 || (Sample && n < 2)) EvalFail(TEvalErr::Div0);
  double mean = 0;
  for (double x : v) mean += x;
  mean /= double(n);
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double var = ss / double(Sample ? n - 1 : n);
  return Num(Root ? std::sqrt(var) : var);
}
TEvalValue DStdev(TEvalArgs& a) { return DVariance(a, true, true); }
TEvalValue DStdevP(TEvalArgs& a) { return DVariance(a, false, true); }
TEvalValue DVar(TEvalArgs& a) { return DVariance(a, true, false); }
TEvalValue DVarP(TEvalArgs& a) { return DVariance(a, false, false); }

TEvalValue DCountAny(TEvalArgs& a, bool Numbers) {
  const TEvalArray db = Table(a, 0);
  const std::optional<int32_t> col = FieldColumn(a, db);
  double n = 0;
  for (int32_t r : Matching(a, db)) {
    if (!col) ++n;
    else if (Numbers ? db.At(r, *col).IsNumber() : !db.At(r, *col).IsEmpty()) ++n;
  }
  return Num(n);
}
TEvalValue DCount(TEvalArgs& a) { return DCountAny(a, true); }
TEvalValue DCountA(TEvalArgs& a) { return DCountAny(a, false); }

TEvalValue DGet(TEvalArgs& a) {
  const TEvalArray db = Table(a, 0);
  const std::optional<int32_t> col = FieldColumn(a, db);
  if (!col) EvalFail(TEvalErr::Value);
  // Records whose field is empty do not count.
  const TEvalValue* found = nullptr;
  for (int32_t r : Matching(a, db)) {
    const TEvalValue& v = db.At(r, *col);
    if (v.IsEmpty() || (v.IsText() && v.Str().empty())) continue;
    if (found) EvalFail(TEvalErr::Num);
    found = &v;
  }
  if (!found) EvalFail(TEvalErr::Value);
  return *found;
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry FnTable[] = {
    {40, u"", -1, -1, DCount},   {41, u"", -1, -1, DSum},     {42, u"", -1, -1, DAverage},
    {43, u"", -1, -1, DMin},     {44, u"", -1, -1, DMax},     {45, u"", -1, -1, DStdev},
    {47, u"", -1, -1, DVar},     {189, u"", -1, -1, DProduct}, {195, u"", -1, -1, DStdevP},
    {196, u"", -1, -1, DVarP},   {199, u"", -1, -1, DCountA}, {235, u"", -1, -1, DGet},
};

}  // namespace

std::span<const TFnEntry> XlsFnDatabase() { return FnTable; }

}  // namespace rowvault
