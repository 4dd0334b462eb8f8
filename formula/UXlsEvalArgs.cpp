/*
 * Turns a worksheet function's evaluated arguments into the plain numbers, texts, booleans or
 * rectangles its code works on, and makes the call itself. Control enters at InvokeFn, which
 * settles the argument limits, decides whether the call is lifted to an array and reaches the
 * function through CallOnce. The scalar getters go through Value, which reduces a reference or
 * array to one cell and returns errors as values; the getters then raise them with EvalFail.
 * CallOnce catches the raise and gives an error value again, so a coercion may give up at any
 * depth.
 */
#include "formula/UXlsEvalArgs.h"

#include <algorithm>
#include <cmath>

#include "formula/XlsFormulaMessages.h"

namespace rowvault {

namespace {

// One shared instance with static lifetime, so that Raw can return a reference for an index past
// the arguments.
const TEvalValue& EmptyValue() {
  static const TEvalValue e;
  return e;
}

// The raising cases rely on EvalFail never returning; without that they would fall into the next
// case. A reference or array lands in the default and gives #VALUE!, so callers reduce those
// first.
double ToNumber(const TEvalValue& v, bool Dates1904) {
  switch (v.Kind()) {
    case TEvalValue::TKind::Empty: return 0;
    case TEvalValue::TKind::Number: return v.Num();
    case TEvalValue::TKind::Bool: return v.Num();
    case TEvalValue::TKind::Error: EvalFail(v.Err());
    case TEvalValue::TKind::Text: {
      double d;
      if (EvalTextToNumber(v.Str(), Dates1904, d)) return d;
      EvalFail(TEvalErr::Value);
    }
    default: EvalFail(TEvalErr::Value);
  }
}

// The one cell an area gives in the caller's row or column.
TEvalValue Intersect(TEvalContext& Ctx, const TEvalArea& a) {
  if (a.Sheet1 != a.Sheet2) return TEvalValue::Error(TEvalErr::Value);
  int32_t r = a.Row1, c = a.Col1;
  // A dimension of size one keeps its own index wherever the caller stands; a longer one needs the
  // caller inside it. For rows 1 to 9 of one column, a caller in row 4 reads row 4 and a caller in
  // row 12 gets #VALUE!.
  if (a.Row1 != a.Row2) {
    r = Ctx.CallerRow();
    if (r < a.Row1 || r > a.Row2) return TEvalValue::Error(TEvalErr::Value);
  }
  if (a.Col1 != a.Col2) {
    c = Ctx.CallerCol();
    if (c < a.Col1 || c > a.Col2) return TEvalValue::Error(TEvalErr::Value);
  }
  return Ctx.CellValue(a.Book, a.Sheet1, r, c);
}

}  // namespace

const TEvalValue& TEvalArgs::Raw(size_t i) const { return i < FArgs.size() ? FArgs[i] : EmptyValue(); }

// A reference to an empty cell is still a reference, so it does not count as missing.
bool TEvalArgs::Missing(size_t i) const { return i >= FArgs.size() || FArgs[i].IsEmpty(); }

TEvalValue TEvalArgs::Value(size_t i) const {
  const TEvalValue& v = Raw(i);
  if (v.IsRef()) {
    auto areas = v.Areas();
    if (areas.size() != 1) return TEvalValue::Error(TEvalErr::Value);
    return Intersect(FCtx, areas[0]);
  }
  if (v.IsArray()) {
    const TEvalArray& a = v.Arr();
    // An array without elements has no first one to give.
    if (a.Rows() == 0 || a.Cols() == 0) return TEvalValue::Error(TEvalErr::Value);
    return a.At(0, 0);
  }
  return v;
}

double TEvalArgs::Number(size_t i) const { return ToNumber(Value(i), FCtx.Dates1904()); }

int32_t TEvalArgs::Int(size_t i) const {
  double d = std::trunc(Number(i));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The test
  // must precede the cast, which is undefined for a value int32 cannot hold.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) EvalFail(TEvalErr::Num);
  return static_cast<int32_t>(d);
}

std::u16string TEvalArgs::Text(size_t i) const {
  TEvalValue v = Value(i);
  switch (v.Kind()) {
    case TEvalValue::TKind::Number: return EvalNumberToText(v.Num());
    case TEvalValue::TKind::Bool: return v.BoolVal() ? u"TRUE" : u"FALSE";
    case TEvalValue::TKind::Text: return v.Str();
    case TEvalValue::TKind::Error: EvalFail(v.Err());
    default: return std::u16string();
  }
}

bool TEvalArgs::Bool(size_t i) const {
  TEvalValue v = Value(i);
  switch (v.Kind()) {
    case TEvalValue::TKind::Number:
    case TEvalValue::TKind::Bool: return v.Num() != 0;
    case TEvalValue::TKind::Text: {
      // Only the two words are read here: the text "1" raises #VALUE!, although Number accepts it.
      std::u16string u = EvalUpper(v.Str());
      if (u == u"TRUE") return true;
      if (u == u"FALSE") return false;
      EvalFail(TEvalErr::Value);
    }
    case TEvalValue::TKind::Error: EvalFail(v.Err());
    default: return false;
  }
}

void TEvalArgs::ForEachNumber(size_t i, TFnRef<void(double)> f, TAggRule Rule) const {
  // Applies to values found inside a reference or array, where text is not parsed: "5" in a cell
  // is skipped under agNumbers and counts as 0 under agAll, while "5" given directly counts as 5.
  auto inside = [&](const TEvalValue& v) {
    switch (v.Kind()) {
      case TEvalValue::TKind::Number: f(v.Num()); break;
      case TEvalValue::TKind::Error: EvalFail(v.Err());
      case TEvalValue::TKind::Bool:
        if (Rule == agAll) f(v.Num());
        break;
      case TEvalValue::TKind::Text:
        if (Rule == agAll) f(0);
        break;
      default: break;
    }
  };
  const TEvalValue& v = Raw(i);
  if (v.IsRef()) {
    for (const TEvalArea& a : v.Areas())
      FCtx.ForEachCell(a, [&](int32_t, int32_t, int32_t, const TEvalValue& c) {
        inside(c);
        return true;
      });
  } else if (v.IsArray()) {
    for (const TEvalValue& e : v.Arr().Items()) inside(e);
  } else {
    // An omitted argument is Empty and therefore passes 0 to f, unlike an empty cell inside a
    // reference, which is skipped.
    f(ToNumber(v, FCtx.Dates1904()));
  }
}

std::vector<double> TEvalArgs::Numbers(size_t First, TAggRule Rule) const {
  std::vector<double> r;
  for (size_t i = First; i < Count(); ++i) ForEachNumber(i, [&](double d) { r.push_back(d); }, Rule);
  return r;
}

void TEvalArgs::ForEachValue(size_t i, TFnRef<void(const TEvalValue& v, bool FromRef)> f, bool WithEmpty) const {
  const TEvalValue& v = Raw(i);
  if (v.IsRef()) {
    for (const TEvalArea& a : v.Areas()) {
      if (!WithEmpty) {
        FCtx.ForEachCell(a, [&](int32_t, int32_t, int32_t, const TEvalValue& c) {
          f(c, true);
          return true;
        });
        continue;
      }
      // Charged before the loops, because the cost here follows the size of the area and not the
      // cells that exist.
      FCtx.Charge(a.Cells());
      for (int32_t s = a.Sheet1; s <= a.Sheet2; ++s)
        for (int32_t r = a.Row1; r <= a.Row2; ++r)
          for (int32_t c = a.Col1; c <= a.Col2; ++c) f(FCtx.CellValue(a.Book, s, r, c), true);
    }
  } else if (v.IsArray()) {
    for (const TEvalValue& e : v.Arr().Items()) f(e, false);
  } else {
    f(v, false);
  }
}

namespace {

// The result points into storage that v holds, so v must outlive it.
const TEvalArea& MatrixArea(const TEvalValue& v) {
  auto areas = v.Areas();
  if (areas.size() != 1 || areas[0].Sheet1 != areas[0].Sheet2) EvalFail(TEvalErr::Value);
  return areas[0];
}

}  // namespace

TEvalArray TEvalArgs::Matrix(size_t i) const { return MatrixPart(i, EvalMaxRow + 1, EvalMaxCol + 1); }

void TEvalArgs::MatrixShape(size_t i, int64_t& Rows, int64_t& Cols) const {
  const TEvalValue& v = Raw(i);
  if (v.IsArray()) {
    Rows = v.Arr().Rows(), Cols = v.Arr().Cols();
  } else if (!v.IsRef()) {
    Rows = Cols = 1;
  } else {
    const TEvalArea& ar = MatrixArea(v);
    Rows = ar.Rows(), Cols = ar.Cols();
  }
}

TEvalArray TEvalArgs::MatrixPart(size_t i, int64_t Rows, int64_t Cols) const {
  const TEvalValue& v = Raw(i);
  if (v.IsArray()) return v.Arr();
  if (!v.IsRef()) {
    TEvalArray a(1, 1);
    a.At(0, 0) = v;
    return a;
  }
  TEvalArea ar = MatrixArea(v);
  // With Row1 4 and Rows 10 the area ends at row 13 at the latest. A limit of 0 or less ends it at
  // row 3, before its start, which makes it empty. The sum is done in 64 bits and narrowed after
  // the minimum.
  ar.Row2 = int32_t(std::min<int64_t>(ar.Row2, ar.Row1 + std::max<int64_t>(Rows, 0) - 1));
  ar.Col2 = int32_t(std::min<int64_t>(ar.Col2, ar.Col1 + std::max<int64_t>(Cols, 0) - 1));
  const int64_t rows = std::max<int64_t>(ar.Rows(), 0), cols = std::max<int64_t>(ar.Cols(), 0);
  // Refused before the rectangle is made.
  if (rows * cols > MaxEvalArrayCells) EvalFail(TEvalErr::Value);
  FCtx.Charge(rows * cols);
  TEvalArray m{int32_t(rows), int32_t(cols)};
  // An empty area returns here, so the walk below is never given one.
  if (rows == 0 || cols == 0) return m;
  // The walk skips empty cells, whose places keep the value the array was made with. Cell
  // positions are sheet coordinates and are shifted to start at (0, 0).
  FCtx.ForEachCell(ar, [&](int32_t, int32_t r, int32_t c, const TEvalValue& x) {
    m.At(r - ar.Row1, c - ar.Col1) = x;
    return true;
  });
  return m;
}

bool TEvalArgs::PastUsed(size_t i) const {
  const TEvalValue& v = Raw(i);
  if (!v.IsRef()) return false;
  const TEvalArea& ar = MatrixArea(v);
  // Any difference after clipping means the area extends beyond the used part.
  return !(FCtx.ClipToUsed(ar) == ar);
}

// --- Calling ---------------------------------------------------------------------

namespace {

// For "VR" argument 0 is V and arguments 1, 2 and later are R. The first test also keeps back()
// from being called on an empty view.
char16_t ParamLetter(std::u16string_view Params, size_t i) {
  if (Params.empty() || Params == u"-") return u'V';
  return i < Params.size() ? Params[i] : Params.back();
}

TEvalValue CheckResult(TEvalValue r) {
  if (r.IsNumber() && !std::isfinite(r.Num())) return TEvalValue::Error(TEvalErr::Num);
  if (r.IsText() && r.Str().size() > MaxEvalText) return TEvalValue::Error(TEvalErr::Value);
  return r;
}

// Only EEvalError becomes a cell error; other exceptions pass through to the caller.
TEvalValue CallOnce(const TFnEntry& Fn, TEvalContext& Ctx, std::span<const TEvalValue> Args) {
  try {
    TEvalArgs a(Ctx, Args);
    return CheckResult(Fn.Fn(a));
  } catch (const EEvalError& e) {
    return TEvalValue::Error(e.Err);
  }
}

// The value of a lifted call's result at its place (r, c): an array or an
// area in the result (IF choosing between areas) gives its own element there.
TEvalValue Plain(TEvalContext& Ctx, const TEvalValue& v, int32_t r, int32_t c) {
  if (v.IsArray()) {
    const TEvalArray& a = v.Arr();
    // A single row or column repeats along its short dimension: a 1x3 result asked for place (5,
    // 2) gives its element (0, 2), and place (5, 3) gives #N/A.
    const int32_t rr = a.Rows() == 1 ? 0 : r, cc = a.Cols() == 1 ? 0 : c;
    if (rr >= a.Rows() || cc >= a.Cols()) return TEvalValue::Error(TEvalErr::NA);
    return a.At(rr, cc);
  }
  if (v.IsRef()) {
    auto areas = v.Areas();
    if (areas.size() != 1 || areas[0].Sheet1 != areas[0].Sheet2) return TEvalValue::Error(TEvalErr::Value);
    const TEvalArea& a = areas[0];
    const int32_t rr = a.Rows() == 1 ? 0 : r, cc = a.Cols() == 1 ? 0 : c;
    if (rr >= a.Rows() || cc >= a.Cols()) return TEvalValue::Error(TEvalErr::NA);
    return Ctx.CellValue(a.Book, a.Sheet1, a.Row1 + rr, a.Col1 + cc);
  }
  return v;
}

}  // namespace

TEvalValue InvokeFn(const TFnEntry& Fn, TEvalContext& Ctx, std::span<const TEvalValue> Args) {
  int32_t minArgs = Fn.MinArgs, maxArgs = Fn.MaxArgs;
  std::u16string_view params = Fn.Params;
  // Values in the entry win over the table, which only fills the gaps. An add-in, with index -1,
  // skips it.
  if (Fn.Index >= 0 && Fn.Index < FuncNameCount) {
    const TCellFunctionData& d = FuncNameArray()[size_t(Fn.Index)];
    if (minArgs < 0) minArgs = d.MinArgCount;
    if (maxArgs < 0) maxArgs = d.MaxArgCount;
    if (params.empty()) params = d.ParamType;
  }
  const int32_t n = static_cast<int32_t>(Args.size());
  // A limit still negative at this point is not checked.
  if ((minArgs >= 0 && n < minArgs) || (maxArgs >= 0 && n > maxArgs)) return TEvalValue::Error(TEvalErr::Value);

  // Value arguments given as arrays, or as areas in an array formula, make the
  // call once per element.
  int32_t rows = 0, cols = 0;
  bool lift = false;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (ParamLetter(params, i) != u'V') continue;
    const TEvalValue& v = Args[i];
    if (v.IsArray()) {
      // The result takes the largest row and column counts seen: a 3x1 and a 1x4 argument make 12
      // calls and a 3x4 result.
      lift = true, rows = std::max(rows, v.Arr().Rows()), cols = std::max(cols, v.Arr().Cols());
    } else if (v.IsRef() && Ctx.InArrayFormula() && v.Areas().size() == 1 && !v.Areas()[0].IsCell() &&
               v.Areas()[0].Sheet1 == v.Areas()[0].Sheet2) {
      lift = true;
      rows = std::max(rows, int32_t(v.Areas()[0].Rows()));
      cols = std::max(cols, int32_t(v.Areas()[0].Cols()));
    }
  }
  if (!lift) return CallOnce(Fn, Ctx, Args);

  Ctx.Charge(int64_t(rows) * cols);
  TEvalArray out(rows, cols);
  // Starts as a copy of all arguments; only lifted ones are replaced per element, so R and A
  // arguments stay whole in each call.
  std::vector<TEvalValue> one(Args.begin(), Args.end());
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      bool outside = false;
      for (size_t i = 0; i < Args.size(); ++i) {
        if (ParamLetter(params, i) != u'V') continue;
        const TEvalValue& v = Args[i];
        if (v.IsArray()) {
          const TEvalArray& a = v.Arr();
          int32_t rr = a.Rows() == 1 ? 0 : r, cc = a.Cols() == 1 ? 0 : c;
          if (rr >= a.Rows() || cc >= a.Cols()) outside = true;
          else one[i] = a.At(rr, cc);
        } else if (v.IsRef() && v.Areas().size() == 1 && !v.Areas()[0].IsCell() && Ctx.InArrayFormula()) {
          const TEvalArea& a = v.Areas()[0];
          int32_t rr = a.Rows() == 1 ? 0 : r, cc = a.Cols() == 1 ? 0 : c;
          if (rr >= a.Rows() || cc >= a.Cols()) outside = true;
          else {
            // A one-cell reference, so that an empty cell is not taken for an omitted argument.
            TEvalArea cell = a;
            cell.Row1 = cell.Row2 = a.Row1 + rr;
            cell.Col1 = cell.Col2 = a.Col1 + cc;
            one[i] = TEvalValue::Ref(cell);
          }
        }
      }
      // Where an argument has no element for this place the function is not called, so a stale
      // entry in one is not used.
      out.At(r, c) = outside ? TEvalValue::Error(TEvalErr::NA) : Plain(Ctx, CallOnce(Fn, Ctx, one), r, c);
    }
  return TEvalValue::Array(std::move(out));
}

}  // namespace rowvault
