/*
 * Evaluates worksheet math functions, from one-argument trigonometry to rounding, whole-number
 * arithmetic, matrix products and ROMAN. A function reads its arguments by index from TEvalArgs
 * and returns a TEvalValue, or gives up through EvalFail, which the code after each check relies
 * on not returning. Table ties the functions to a number or an add-in name, and XlsFnMath hands
 * that table out. Heavier arithmetic is passed to the numerics namespace, whose NaN results travel
 * back through Num. The matrix functions settle shapes first, then read cells, then charge for the
 * work and only then compute.
 */
#include "functions/UXlsFnMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "functions/UXlsFnNumerics.h"

namespace rowvault {

namespace {

using numerics::RoundDecimal;
using numerics::Round15;

// Helpers return this for an argument outside their domain, so they can stay plain functions of
// double that know nothing of TEvalErr.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEvalValue Num(double d) { return TEvalValue::Number(d); }

// A one-argument function of a number; NaN and infinities become #NUM!.
template <double (*F)(double)>
TEvalValue Unary(TEvalArgs& a) {
  return Num(F(a.Number(0)));
}

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Atan(double x) { return std::atan(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Sinh(double x) { return std::sinh(x); }
double Cosh(double x) { return std::cosh(x); }
double Tanh(double x) { return std::tanh(x); }
double Asinh(double x) { return std::asinh(x); }
double Acosh(double x) { return std::acosh(x); }
// std::atanh gives an infinity at exactly 1 and -1 and NaN beyond them; the test turns both cases
// into NaN.
double Atanh(double x) { return std::fabs(x) >= 1 ? NaN : std::atanh(x); }
double Sqrt(double x) { return x < 0 ? NaN : std::sqrt(x); }
double Exp(double x) { return std::exp(x); }
// The test includes 0, where std::log would give minus infinity.
double Ln(double x) { return x <= 0 ? NaN : std::log(x); }
double Log10(double x) { return x <= 0 ? NaN : std::log10(x); }
double Abs(double x) { return std::fabs(x); }
// Rounds towards minus infinity, so -2.5 becomes -3, whereas Trunc below drops the fraction and
// gives -2.
double Int(double x) { return std::floor(x); }
double Sign(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
double Radians(double x) { return x * std::numbers::pi / 180; }
double Degrees(double x) { return x * 180 / std::numbers::pi; }
double SqrtPi(double x) { return x < 0 ? NaN : std::sqrt(x * std::numbers::pi); }

double Even(double x) {
  double v = std::ceil(std::fabs(x));
  if (std::fmod(v, 2) != 0) v += 1;
  return x < 0 ? -v : v;
}

// Same scheme as Even, but zero counts as even here and moves up to 1. -2 goes through 2 and 3 to
// -3.
double Odd(double x) {
  double v = std::ceil(std::fabs(x));
  if (std::fmod(v, 2) == 0) v += 1;
  return x < 0 ? -v : v;
}

// The sign is tested before truncation, so -0.5 is refused instead of turning into 0.
double Fact(double x) { return x < 0 ? NaN : numerics::Factorial(std::trunc(x)); }

// Truncates first, unlike Fact, so -0.5 counts as 0. 7 gives 7*5*3 = 105; -1, 0 and 1 never enter
// the loop and give 1. The loop also ends once the product is infinite, which bounds the work for
// a huge argument.
double FactDouble(double x) {
  x = std::trunc(x);
  if (x < -1) return NaN;
  double r = 1;
  for (double i = x; i > 1 && std::isfinite(r); i -= 2) r *= i;
  return r;
}

TEvalValue Pi(TEvalArgs&) { return Num(std::numbers::pi); }
TEvalValue Rand(TEvalArgs& a) { return Num(a.Ctx().Random()); }

// The last argument of RoundDecimal picks the direction: 0 rounds halves away from zero, 1 rounds
// any remainder away from zero, -1 cuts towards zero.
TEvalValue Round(TEvalArgs& a) { return Num(RoundDecimal(a.Number(0), a.Number(1), 0)); }
TEvalValue RoundUp(TEvalArgs& a) { return Num(RoundDecimal(a.Number(0), a.Number(1), 1)); }
TEvalValue RoundDown(TEvalArgs& a) { return Num(RoundDecimal(a.Number(0), a.Number(1), -1)); }
TEvalValue Trunc(TEvalArgs& a) { return Num(RoundDecimal(a.Number(0), a.Number(1, 0), -1)); }

// The result takes the sign of the divisor, while std::fmod takes that of the dividend. MOD(-3,2)
// starts as -1 and becomes 1; MOD(3,-2) starts as 1 and becomes -1.
TEvalValue Mod(TEvalArgs& a) {
  const double n = a.Number(0), d = a.Number(1);
  if (d == 0) EvalFail(TEvalErr::Div0);
  double r = std::fmod(n, d);
  // A zero remainder must be left alone: for MOD(4,-2) the sign test alone would add -2 to an
  // exact 0.
  if (r != 0 && (r < 0) != (d < 0)) r += d;
  return Num(r);
}

// The worksheet order is x and then y, the reverse of std::atan2.
TEvalValue Atan2(TEvalArgs& a) {
  const double x = a.Number(0), y = a.Number(1);
  if (x == 0 && y == 0) EvalFail(TEvalErr::Div0);
  return Num(std::atan2(y, x));
}

TEvalValue Log(TEvalArgs& a) {
  const double x = a.Number(0), base = a.Number(1, 10);
  if (x <= 0 || base <= 0) EvalFail(TEvalErr::Num);
  if (base == 1) EvalFail(TEvalErr::Div0);
  // Base 10 goes through std::log10, which is exact for powers of ten where the quotient of two
  // natural logarithms can land just beside the whole number.
  return Num(base == 10 ? std::log10(x) : std::log(x) / std::log(base));
}

// std::pow would give 1 for 0^0 and an infinity for 0 to a negative power; the two checks replace
// these with #NUM! and #DIV/0!.
TEvalValue Power(TEvalArgs& a) {
  const double x = a.Number(0), y = a.Number(1);
  if (x == 0 && y == 0) EvalFail(TEvalErr::Num);
  if (x == 0 && y < 0) EvalFail(TEvalErr::Div0);
  return Num(std::pow(x, y));
}

// FLOOR and CEILING take the multiple from the quotient at 15 digits, so that
// FLOOR(0.3,0.1) is 0.3. A positive number with a negative significance is #NUM!.
TEvalValue FloorCeiling(TEvalArgs& a, bool Up) {
  const double x = a.Number(0), s = a.Number(1);
  // Tested before the significance, so that 0 with significance 0 is 0 for FLOOR too and not
  // #DIV/0!.
  if (x == 0) return Num(0);
  if (s == 0) {
    if (Up) return Num(0);
    EvalFail(TEvalErr::Div0);
  }
  if (x > 0 && s < 0) EvalFail(TEvalErr::Num);
  // The product itself is not rounded: Excel stores CEILING(3.1,1.1) as 3.3000000000000003.
  const double q = Round15(x / s);
  // The direction applies to the quotient, so the sign of s matters. FLOOR(-2.5,2) has the
  // quotient -1.25 and gives -4; FLOOR(-2.5,-2) has 1.25 and gives -2.
  return Num((Up ? std::ceil(q) : std::floor(q)) * s);
}
TEvalValue Floor(TEvalArgs& a) { return FloorCeiling(a, false); }
TEvalValue Ceiling(TEvalArgs& a) { return FloorCeiling(a, true); }

TEvalValue MRound(TEvalArgs& a) {
  const double x = a.Number(0), m = a.Number(1);
  // Zero is handled before the signs are compared, because the comparison counts 0 as positive and
  // would refuse MROUND(0,-3).
  if (m == 0 || x == 0) return Num(0);
  if ((x < 0) != (m < 0)) EvalFail(TEvalErr::Num);
  // The quotient is rounded to a whole number with halves away from zero: MROUND(10,3) takes 3.33
  // to 3 and returns 9, and MROUND(-10,-3) returns -9.
  return Num(RoundDecimal(x / m, 0, 0) * m);
}

TEvalValue Quotient(TEvalArgs& a) {
  const double n = a.Number(0), d = a.Number(1);
  if (d == 0) EvalFail(TEvalErr::Div0);
  return Num(std::trunc(n / d));
}

// The range is not checked here: numerics::Combin answers NaN for a negative number or k above n.
TEvalValue Combin(TEvalArgs& a) {
  const double n = std::trunc(a.Number(0)), k = std::trunc(a.Number(1));
  return Num(numerics::Combin(n, k));
}

TEvalValue Permut(TEvalArgs& a) {
  const double n = std::trunc(a.Number(0)), k = std::trunc(a.Number(1));
  // Stricter than numerics::Permut, which would return 1 for n = 0 and k = 0.
  if (n <= 0 || k < 0 || n < k) EvalFail(TEvalErr::Num);
  return Num(numerics::Permut(n, k));
}

// The whole numbers of the arguments for GCD, LCM and MULTINOMIAL: truncated,
// none negative, none past the integers a double holds exactly.
std::vector<double> WholeNumbers(TEvalArgs& a) {
  std::vector<double> v = a.Numbers();
  for (double& d : v) {
    d = std::trunc(d);
    // The limit is 2^53. A value such as -0.5 has already become minus zero, which is not below 0
    // and passes.
    if (d < 0 || d >= 9007199254740992.0) EvalFail(TEvalErr::Num);
  }
  return v;
}

// Euclid's algorithm on doubles; fmod is exact, so no digits are lost. Gcd2(0, y) returns y, which
// lets Gcd start its running value at 0.
double Gcd2(double x, double y) {
  while (y != 0) {
    const double r = std::fmod(x, y);
    x = y;
    y = r;
  }
  return x;
}

TEvalValue Gcd(TEvalArgs& a) {
  double g = 0;
  for (double d : WholeNumbers(a)) g = Gcd2(g, d);
  return Num(g);
}

TEvalValue Lcm(TEvalArgs& a) {
  double l = 1;
  for (double d : WholeNumbers(a)) {
    if (d == 0) return Num(0);
    // Dividing before multiplying keeps the intermediate value no larger than the result: for 4
    // and 6, 4 / 2 * 6 = 12. The running value stays below 2^53, so each step works on exact
    // integers.
    l = l / Gcd2(l, d) * d;
    if (l >= 9007199254740992.0) EvalFail(TEvalErr::Num);
  }
  return Num(l);
}

// Builds the coefficient as a product of binomials over the running sum, which avoids large
// factorials. For 2, 3 and 4 it is C(2,2) * C(5,3) * C(9,4) = 1 * 10 * 126 = 1260.
TEvalValue Multinomial(TEvalArgs& a) {
  double Sum = 0, r = 1;
  for (double d : WholeNumbers(a)) {
    Sum += d;
    r *= numerics::Combin(Sum, d);
    if (!std::isfinite(r)) EvalFail(TEvalErr::Num);
  }
  return Num(r);
}

// The coefficient at position i multiplies x^(n + i*m). With x = 2, n = 1, m = 2 and the
// coefficients 3 and 5 the sum is 3*2 + 5*8 = 46.
TEvalValue SeriesSum(TEvalArgs& a) {
  const double x = a.Number(0), n = a.Number(1), m = a.Number(2);
  double Sum = 0, i = 0;
  a.ForEachValue(3, [&](const TEvalValue& v, bool) {
    if (v.IsError()) EvalFail(v.Err());
    if (!v.IsNumber()) EvalFail(TEvalErr::Value);
    Sum += v.Num() * std::pow(x, n + i * m);
    i += 1;
  });
  return Num(Sum);
}

// The bounds move inward to whole numbers, so a range with no integer in it, such as 1.2 to 1.8,
// becomes 2 and 1 and is #NUM!.
TEvalValue RandBetween(TEvalArgs& a) {
  const double lo = std::ceil(a.Number(0)), hi = std::floor(a.Number(1));
  if (lo > hi) EvalFail(TEvalErr::Num);
  // The + 1 makes hi reachable: for 1 to 6, a random 0.99 gives 1 + floor(5.94) = 6. Staying
  // within hi depends on Random() being below 1.
  return Num(lo + std::floor(a.Ctx().Random() * (hi - lo + 1)));
}

TEvalValue SumSq(TEvalArgs& a) {
  double s = 0;
  for (size_t i = 0; i < a.Count(); ++i) a.ForEachNumber(i, [&](double d) { s += d * d; });
  return Num(s);
}

// The shape of a matrix argument whose cells must all be numbers (MDETERM,
// MINVERSE, MMULT), known before a cell is read.
void NumericShape(TEvalArgs& a, size_t i, int32_t& Rows, int32_t& Cols) {
  int64_t r, c;
  a.MatrixShape(i, r, c);
  // With both sides at least 1, a product within MaxEvalArrayCells bounds each side as well, which
  // the narrowing to int32_t below depends on.
  if (r == 0 || c == 0 || r * c > MaxEvalArrayCells) EvalFail(TEvalErr::Value);
  Rows = int32_t(r), Cols = int32_t(c);
}

// Its cells; a reference past the used part of its sheet holds empty cells,
// which are not numbers, so it is refused without being read.
std::vector<double> NumericMatrix(TEvalArgs& a, size_t i) {
  if (a.PastUsed(i)) EvalFail(TEvalErr::Value);
  const TEvalArray m = a.Matrix(i);
  std::vector<double> v;
  v.reserve(m.Items().size());
  for (const TEvalValue& e : m.Items()) {
    // An error in a cell is passed on with its own code; other cells that are not numbers become
    // #VALUE!.
    if (e.IsError()) EvalFail(e.Err());
    if (!e.IsNumber()) EvalFail(TEvalErr::Value);
    v.push_back(e.Num());
  }
  return v;
}

// Expects v row by row with Rows * Cols entries. A result that is not finite marks just its own
// cell as #NUM!, leaving the rest of the array usable.
TEvalValue ToArray(const std::vector<double>& v, int32_t Rows, int32_t Cols) {
  TEvalArray r(Rows, Cols);
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Cols; ++j) {
      const double d = v[size_t(i) * size_t(Cols) + size_t(j)];
      r.At(i, j) = std::isfinite(d) ? Num(d) : TEvalValue::Error(TEvalErr::Num);
    }
  return TEvalValue::Array(std::move(r));
}

TEvalValue MDeterm(TEvalArgs& a) {
  int32_t r, c;
  NumericShape(a, 0, r, c);
  if (r != c) EvalFail(TEvalErr::Value);
  std::vector<double> m = NumericMatrix(a, 0);
  // The cost is cubic in the order of the matrix and is charged before the elimination starts. The
  // cast comes first so that the product is formed in 64 bits.
  a.Ctx().Charge(int64_t(r) * r * r);
  return Num(numerics::Determinant(std::move(m), size_t(r)));
}

TEvalValue MInverse(TEvalArgs& a) {
  int32_t r, c;
  NumericShape(a, 0, r, c);
  if (r != c) EvalFail(TEvalErr::Value);
  std::vector<double> m = NumericMatrix(a, 0);
  a.Ctx().Charge(int64_t(r) * r * r);
  // Inverse replaces m by its inverse. When it returns false, m is left half reduced and must not
  // be used.
  if (!numerics::Inverse(m, size_t(r))) EvalFail(TEvalErr::Num);
  return ToArray(m, r, r);
}

TEvalValue MMult(TEvalArgs& a) {
  int32_t r1, c1, r2, c2;
  NumericShape(a, 0, r1, c1);
  NumericShape(a, 1, r2, c2);
  // Both shapes and the size of the product are settled before either matrix is read. A 2x3 by a
  // 3x4 passes, giving 2x4 and a charge of 24.
  if (c1 != r2 || int64_t(r1) * c2 > MaxEvalArrayCells) EvalFail(TEvalErr::Value);
  const std::vector<double> x = NumericMatrix(a, 0), y = NumericMatrix(a, 1);
  a.Ctx().Charge(int64_t(r1) * c1 * c2);
  std::vector<double> p(size_t(r1) * size_t(c2), 0.0);
  for (int32_t i = 0; i < r1; ++i)
    for (int32_t k = 0; k < c1; ++k) {
      const double f = x[size_t(i) * size_t(c1) + size_t(k)];
      // With k outside j, both y and p are walked along their rows in memory order; p has to start
      // at zero because it accumulates over k.
      for (int32_t j = 0; j < c2; ++j) p[size_t(i) * size_t(c2) + size_t(j)] += f * y[size_t(k) * size_t(c2) + size_t(j)];
    }
  return ToArray(p, r1, c2);
}

// The matrices of arguments First..Last of one shape (ByCount: of one number
// of cells; else the error Mismatch). References of one shape are cut to the
// rows and columns any of them uses: past those every argument is empty, which
// adds nothing to a sum of products or of pairs.
std::vector<TEvalArray> SameShapeMatrices(TEvalArgs& a, size_t First, size_t Last, TEvalErr Mismatch,
                                          bool ByCount = false) {
  int64_t rows = 0, cols = 0;
  // Also cleared when ByCount lets two shapes differ. A 1x6 and a 6x1 are paired by position in
  // their cell lists, and cutting both to one common rectangle would pair the wrong cells.
  bool allRefs = true;
  for (size_t i = First; i <= Last; ++i) {
    int64_t r, c;
    a.MatrixShape(i, r, c);
    if (i == First) rows = r, cols = c;
    else if (ByCount ? r * c != rows * cols : (r != rows || c != cols)) EvalFail(Mismatch);
    else if (r != rows || c != cols) allRefs = false;
    allRefs = allRefs && a.IsRef(i);
  }
  if (allRefs) {
    int64_t usedRows = 0, usedCols = 0;
    for (size_t i = First; i <= Last; ++i) {
      const TEvalArea ar = a.Raw(i).Areas()[0];
      const TEvalArea u = a.Ctx().ClipToUsed(ar);
      // The largest used extent counts, not the smallest: if one column is used down to row 10 and
      // another to row 20, 20 rows of both are needed.
      usedRows = std::max(usedRows, u.Rows()), usedCols = std::max(usedCols, u.Cols());
    }
    rows = std::min(rows, usedRows), cols = std::min(cols, usedCols);
  }
  std::vector<TEvalArray> m;
  for (size_t i = First; i <= Last; ++i) m.push_back(allRefs ? a.MatrixPart(i, rows, cols) : a.Matrix(i));
  return m;
}

TEvalValue SumProduct(TEvalArgs& a) {
  // Needs at least one argument, since Count() - 1 would wrap around at zero.
  std::vector<TEvalArray> m = SameShapeMatrices(a, 0, a.Count() - 1, TEvalErr::Value);
  // An error anywhere is the result; texts, booleans and empty cells count as 0.
  for (const TEvalArray& x : m)
    for (const TEvalValue& e : x.Items())
      if (e.IsError()) EvalFail(e.Err());
  double s = 0;
  const size_t n = m[0].Items().size();
  for (size_t k = 0; k < n; ++k) {
    double p = 1;
    for (const TEvalArray& x : m) {
      const TEvalValue& e = x.Items()[k];
      // One cell that is not a number zeroes the whole product at its position, but the other
      // positions still count.
      p *= e.IsNumber() ? e.Num() : 0;
    }
    s += p;
  }
  return Num(s);
}

// SUMX2MY2, SUMX2PY2, SUMXMY2: over the pairs where both are numbers.
template <double (*F)(double, double)>
TEvalValue SumPairs(TEvalArgs& a) {
  const std::vector<TEvalArray> m = SameShapeMatrices(a, 0, 1, TEvalErr::NA, true);
  const TEvalArray &x = m[0], &y = m[1];
  double s = 0;
  bool Any = false;
  for (size_t k = 0; k < x.Items().size(); ++k) {
    const TEvalValue &u = x.Items()[k], &v = y.Items()[k];
    if (u.IsError()) EvalFail(u.Err());
    if (v.IsError()) EvalFail(v.Err());
    // Unlike in SumProduct, a pair with only one number is left out altogether and does not count
    // as a pair with 0.
    if (u.IsNumber() && v.IsNumber()) s += F(u.Num(), v.Num()), Any = true;
  }
  // No pair of numbers at all is #DIV/0!, as Excel stores it.
  if (!Any) EvalFail(TEvalErr::Div0);
  return Num(s);
}
double X2MY2(double x, double y) { return x * x - y * y; }
double X2PY2(double x, double y) { return x * x + y * y; }
double XMY2(double x, double y) { return (x - y) * (x - y); }

TEvalValue Roman(TEvalArgs& a) {
  const double n = std::trunc(a.Number(0));
  int32_t Form = 0;
  if (!a.Missing(1)) {
    // A boolean is looked at before the argument is read as a number, because TRUE selects form 0
    // and FALSE form 4.
    const TEvalValue f = a.Value(1);
    if (f.IsBool())
      Form = f.BoolVal() ? 0 : 4;
    else {
      const double d = std::trunc(a.Number(1));
      if (d < 0 || d > 4) EvalFail(TEvalErr::Value);
      Form = int32_t(d);
    }
  }
  if (n < 0 || n > 3999) EvalFail(TEvalErr::Value);
  return TEvalValue::Text(XlsRomanNumeral(int32_t(n), Form));
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags, params}
constexpr TFnEntry Table[] = {
    {15, u"", -1, -1, Unary<Sin>},
    {16, u"", -1, -1, Unary<Cos>},
    {17, u"", -1, -1, Unary<Tan>},
    {18, u"", -1, -1, Unary<Atan>},
    {19, u"", -1, -1, Pi},
    {20, u"", -1, -1, Unary<Sqrt>},
    {21, u"", -1, -1, Unary<Exp>},
    {22, u"", -1, -1, Unary<Ln>},
    {23, u"", -1, -1, Unary<Log10>},
    {24, u"", -1, -1, Unary<Abs>},
    {25, u"", -1, -1, Unary<Int>},
    {26, u"", -1, -1, Unary<Sign>},
    {27, u"", -1, -1, Round},
    {39, u"", -1, -1, Mod},
    {63, u"", -1, -1, Rand},
    {97, u"", -1, -1, Atan2},
    {98, u"", -1, -1, Unary<Asin>},
    {99, u"", -1, -1, Unary<Acos>},
    {109, u"", -1, -1, Log},
    {163, u"", -1, -1, MDeterm},
    {164, u"", -1, -1, MInverse},
    {165, u"", -1, -1, MMult},
    {184, u"", -1, -1, Unary<Fact>},
    {197, u"", -1, -1, Trunc},
    {212, u"", -1, -1, RoundUp},
    {213, u"", -1, -1, RoundDown},
    {228, u"", -1, -1, SumProduct},
    {229, u"", -1, -1, Unary<Sinh>},
    {230, u"", -1, -1, Unary<Cosh>},
    {231, u"", -1, -1, Unary<Tanh>},
    {232, u"", -1, -1, Unary<Asinh>},
    {233, u"", -1, -1, Unary<Acosh>},
    {234, u"", -1, -1, Unary<Atanh>},
    {276, u"", -1, -1, Combin},
    {279, u"", -1, -1, Unary<Even>},
    {285, u"", -1, -1, Floor},
    {288, u"", -1, -1, Ceiling},
    {298, u"", -1, -1, Unary<Odd>},
    {299, u"", -1, -1, Permut},
    {303, u"", -1, -1, SumPairs<XMY2>},
    {304, u"", -1, -1, SumPairs<X2MY2>},
    {305, u"", -1, -1, SumPairs<X2PY2>},
    {321, u"", -1, -1, SumSq},
    {337, u"", -1, -1, Power},
    {342, u"", -1, -1, Unary<Radians>},
    {343, u"", -1, -1, Unary<Degrees>},
    {354, u"", -1, -1, Roman},
    // Analysis ToolPak
    {-1, u"GCD", 1, 29, Gcd, fnNone, u"R"},
    {-1, u"LCM", 1, 29, Lcm, fnNone, u"R"},
    {-1, u"MULTINOMIAL", 1, 29, Multinomial, fnNone, u"R"},
    {-1, u"MROUND", 2, 2, MRound},
    {-1, u"QUOTIENT", 2, 2, Quotient},
    {-1, u"SQRTPI", 1, 1, Unary<SqrtPi>},
    {-1, u"FACTDOUBLE", 1, 1, Unary<FactDouble>},
    {-1, u"SERIESSUM", 4, 4, SeriesSum, fnNone, u"VVVR"},
    {-1, u"RANDBETWEEN", 2, 2, RandBetween, fnVolatile},
};

}  // namespace

// Greedy from the largest value down, so Numerals must stay in descending order. 499 in form 0 is
// CD + XC + IX, in form 1 LD + VL + IV, and in form 4 just ID. Zero gives an empty text.
std::u16string XlsRomanNumeral(int32_t Number, int32_t Form) {
  // Each subtractive pair with the first form that allows it: form 0 is the
  // classic IV, IX, XL, XC, CD, CM; each further form lets the smaller numeral
  // reach one step further down (VL, then IL, then VD, then ID ...).
  struct TNumeral {
    int32_t Value;
    const char16_t* Text;
    int32_t MinForm;
  };
  static constexpr TNumeral Numerals[] = {
      {1000, u"M", 0}, {999, u"IM", 4}, {995, u"VM", 3}, {990, u"XM", 2}, {950, u"LM", 1}, {900, u"CM", 0},
      {500, u"D", 0},  {499, u"ID", 4}, {495, u"VD", 3}, {490, u"XD", 2}, {450, u"LD", 1}, {400, u"CD", 0},
      {100, u"C", 0},  {99, u"IC", 2},  {95, u"VC", 1},  {90, u"XC", 0},  {50, u"L", 0},   {49, u"IL", 2},
      {45, u"VL", 1},  {40, u"XL", 0},  {10, u"X", 0},   {9, u"IX", 0},   {5, u"V", 0},    {4, u"IV", 0},
      {1, u"I", 0},
  };
  std::u16string r;
  for (const TNumeral& n : Numerals) {
    if (n.MinForm > Form) continue;
    while (Number >= n.Value) {
      r += n.Text;
      Number -= n.Value;
    }
  }
  return r;
}

// Table has static storage, so the span stays valid for the life of the program.
std::span<const TFnEntry> XlsFnMath() { return Table; }

}  // namespace rowvault
