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
    double d;
    if (!EvalTextToNumber(f.Str(), a.Ctx().Dates1904(), d)) EvalFail(TEvalErr::Value);
  }
  const double n = std::trunc(a.Number(1));
  if (n < 1 || n > db.Cols()) EvalFail(TEvalErr::Value);
  return int32_t(n) - 1;
}

// One cell of a criteria range: a text without an operator matches the texts
// that begin with it, as in a filter.
TEvalCriteria CellCriterion(const TEvalValue& v, bool Dates1904) {
  if (v.IsText()) {
    const std::u16string& s = v.Str();
    const bool op = !s.empty() && (s[0] == u'=' || s[0] == u'<' || s[0] == u'>');
    double d;
    const std::u16string u = EvalUpper(s);
    if (!op && !EvalTextToNumber(s, Dates1904, d) && u != u"TRUE" && u != u"FALSE" && (s.empty() || s[0] != u'#'))
      return TEvalCriteria(TEvalValue::Text(s + u"*"), Dates1904);
  }
  return TEvalCriteria(v, Dates1904);
}

// The rows of the database (from 1, below its header) that meet the criteria.
std::vector<int32_t> Matching(TEvalArgs& a, const TEvalArray& db) {
  const TEvalArray cr = Table(a, 2);
  const bool d1904 = a.Ctx().Dates1904();
  struct TCond {
    int32_t Col;  // -1: a header the database lacks, which nothing meets
    TEvalCriteria Crit;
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
      row.push_back({cols[size_t(c)], CellCriterion(v, d1904)});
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
  const std::vector<int32_t> rows = Matching(a, db);
  if (rows.empty()) EvalFail(TEvalErr::Value);
  if (rows.size() > 1) EvalFail(TEvalErr::Num);
  const TEvalValue& v = db.At(rows[0], *col);
  return v.IsEmpty() ? Num(0) : v;
}

// ISEVEN and ISODD take numbers (and numeric texts), truncated; booleans are
// no numbers for the add-ins.
bool Even(TEvalArgs& a) {
  const TEvalValue v = a.Value(0);
  if (v.IsBool()) EvalFail(TEvalErr::Value);
  const double n = std::trunc(a.Number(0));
  return std::fmod(std::fabs(n), 2.0) == 0;
}
TEvalValue IsEven(TEvalArgs& a) { return TEvalValue::Bool(Even(a)); }
TEvalValue IsOdd(TEvalArgs& a) { return TEvalValue::Bool(!Even(a)); }

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry FnTable[] = {
    {40, u"", -1, -1, DCount},   {41, u"", -1, -1, DSum},     {42, u"", -1, -1, DAverage},
    {43, u"", -1, -1, DMin},     {44, u"", -1, -1, DMax},     {45, u"", -1, -1, DStdev},
    {47, u"", -1, -1, DVar},     {189, u"", -1, -1, DProduct}, {195, u"", -1, -1, DStdevP},
    {196, u"", -1, -1, DVarP},   {199, u"", -1, -1, DCountA}, {235, u"", -1, -1, DGet},
    {-1, u"ISEVEN", 1, 1, IsEven}, {-1, u"ISODD", 1, 1, IsOdd},
};

}  // namespace

std::span<const TFnEntry> XlsFnDatabase() { return FnTable; }

}  // namespace rowvault
