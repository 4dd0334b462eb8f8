/*
 * Computes the statistical worksheet functions: averages and spread, order statistics,
 * correlation, least-squares fits, distributions with their inverses, and significance tests. A
 * function reads its arguments from TEvalArgs, checks them and returns a number or an array, and
 * Table ties it to its function number. Spread is built on Mean and SumSqDev, paired data goes
 * through Pairs and then Moments, and regressions go through RegData and then Fit. Special
 * functions, inverses and the least-squares solver come from the numerics kernels. A failed check
 * leaves through EvalFail, and no state is kept between calls.
 */
#include "functions/UXlsFnStatistical.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "functions/UXlsFnNumerics.h"

namespace rowvault {

namespace {

namespace nm = numerics;

// Degrees of freedom past this are refused, as Excel does.
constexpr double MaxDf = 1e10;

TEvalValue Num(double d) { return TEvalValue::Number(d); }

// Callers use the checked values straight after this, so they rely on EvalFail not returning. The
// error is #NUM! unless the caller names another. Conditions are written in the positive form (sd
// > 0), which is false for NaN as well.
void Require(bool Ok, TEvalErr e = TEvalErr::Num) {
  if (!Ok) EvalFail(e);
}

// The numbers of all arguments (texts and booleans in references skipped), or
// with Rule agAll counted as 0 and 0/1.
std::vector<double> Values(TEvalArgs& a, TEvalArgs::TAggRule Rule = TEvalArgs::agNumbers) { return a.Numbers(0, Rule); }

std::vector<double> ValuesOf(TEvalArgs& a, size_t i) {
  std::vector<double> v;
  a.ForEachNumber(i, [&](double d) { v.push_back(d); });
  return v;
}

// The list must not be empty, or this is 0/0; callers check the count first.
double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double d : v) s += d;
  return s / static_cast<double>(v.size());
}

// Two passes, the mean first and then the squared distances from it: 2, 4, 6 has mean 4 and gives
// 4 + 0 + 4 = 8. The sum is not divided, so each caller picks its own divisor.
double SumSqDev(const std::vector<double>& v) {
  const double m = Mean(v);
  double s = 0;
  for (double d : v) s += (d - m) * (d - m);
  return s;
}

// --- Aggregates --------------------------------------------------------------------

template <bool Sample, bool Root, TEvalArgs::TAggRule Rule>
TEvalValue Variance(TEvalArgs& a) {
  const std::vector<double> v = Values(a, Rule);
  const size_t n = v.size();
  // A sample variance divides by n - 1 and so needs two values, a population variance only one.
  // For 2, 4, 6 the squared deviations sum to 8, giving 8/2 = 4 for a sample and 8/3 for a
  // population.
  Require(n >= (Sample ? 2u : 1u), TEvalErr::Div0);
  const double var = SumSqDev(v) / static_cast<double>(Sample ? n - 1 : n);
  return Num(Root ? std::sqrt(var) : var);
}

TEvalValue AverageA(TEvalArgs& a) {
  const std::vector<double> v = Values(a, TEvalArgs::agAll);
  Require(!v.empty(), TEvalErr::Div0);
  return Num(Mean(v));
}

template <bool Max>
TEvalValue MaxMinA(TEvalArgs& a) {
  const std::vector<double> v = Values(a, TEvalArgs::agAll);
  // No values gives 0 and not an error; the return also keeps max_element and min_element from
  // being dereferenced on an empty list.
  if (v.empty()) return Num(0);
  return Num(Max ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end()));
}

// The k-th smallest (0-based) in linear time.
double KthSmallest(std::vector<double>& v, size_t k) {
  // This reorders v: afterwards nothing before position k is greater than v[k] and nothing after
  // it is smaller. Percentile depends on that order. k must be below the size.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Excel's percentile: linear between the order statistics around (n-1)k.
double Percentile(std::vector<double>& v, double k) {
  // For 1, 2, 3, 4 and k = 0.5, h is 1.5 and lo is 1, so x = 2, y = 3 and the result is 2 + 0.5 *
  // 1 = 2.5. The list must not be empty and k must lie in 0 to 1, or the index falls outside it.
  const double h = (static_cast<double>(v.size()) - 1) * k;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const double x = KthSmallest(v, lo);
  // A whole h needs no neighbour, and at the last position there is none: min_element below would
  // run on an empty range.
  if (lo + 1 >= v.size() || h == static_cast<double>(lo)) return x;
  // KthSmallest has left only values not below x after position lo, so their minimum is the next
  // order statistic and no second selection is needed.
  const double y = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
  return x + (h - static_cast<double>(lo)) * (y - x);
}

TEvalValue Median(TEvalArgs& a) {
  std::vector<double> v = Values(a);
  Require(!v.empty());
  return Num(Percentile(v, 0.5));
}

// MODE's arguments are arrays: only numbers count, a text typed in the call
// too is skipped, and a reference to one empty cell is #VALUE!.
std::vector<double> ModeValues(TEvalArgs& a) {
  std::vector<double> v;
  for (size_t i = 0; i < a.Count(); ++i) {
    const TEvalValue& r = a.Raw(i);
    if (r.IsRef() && r.Areas().size() == 1 && r.Areas()[0].IsCell() && a.Value(i).IsEmpty()) EvalFail(TEvalErr::Value);
    a.ForEachValue(i, [&](const TEvalValue& x, bool) {
      if (x.IsError()) EvalFail(x.Err());
      if (x.IsNumber()) v.push_back(x.Num());
    });
  }
  return v;
}

TEvalValue ModeFn(TEvalArgs& a) {
  const std::vector<double> v = ModeValues(a);
  std::unordered_map<double, size_t> Count;
  for (double d : v) ++Count[d];
  // The first value met among those seen most often (more than once).
  size_t Best = 1;
  double Mode = 0;
  // Walks the data and not the map, whose order is unspecified. The strict comparison keeps the
  // earlier value on a tie: 3, 5, 5, 3 gives 3, since 5 is seen twice too but does not beat it.
  for (double d : v) {
    const size_t c = Count[d];
    if (c > Best) Best = c, Mode = d;
  }
  Require(Best > 1, TEvalErr::NA);
  return Num(Mode);
}

template <bool Largest>
TEvalValue LargeSmall(TEvalArgs& a) {
  std::vector<double> v = ValuesOf(a, 0);
  // A fractional k is rounded up, so 1.2 asks for the second value. The range check follows the
  // rounding, because k - 1 becomes an index.
  const double k = std::ceil(a.Number(1));
  Require(k >= 1 && k <= static_cast<double>(v.size()));
  const size_t i = static_cast<size_t>(k) - 1;
  // The k-th largest is counted back from the top: with five values and k = 2, i is 1 and the
  // position from the small end is 3.
  return Num(KthSmallest(v, Largest ? v.size() - 1 - i : i));
}

TEvalValue Quartile(TEvalArgs& a) {
  std::vector<double> v = ValuesOf(a, 0);
  // The quarter is cut to a whole number, so 2.9 counts as 2 and gives the median; 0 gives the
  // minimum and 4 the maximum.
  const double q = std::trunc(a.Number(1));
  Require(!v.empty() && q >= 0 && q <= 4);
  return Num(Percentile(v, q / 4));
}

TEvalValue PercentileFn(TEvalArgs& a) {
  std::vector<double> v = ValuesOf(a, 0);
  const double k = a.Number(1);
  // These bounds are also what Percentile needs to keep its index inside the list.
  Require(!v.empty() && k >= 0 && k <= 1);
  return Num(Percentile(v, k));
}

// The rank of a value of the data: below / (below + above); 1 when alone.
double RankOf(const std::vector<double>& v, double x) {
  // For 1, 2, 3, 4, 5 and x = 2 there is one value below and three above, giving 1/4. When neither
  // side has a value the quotient would be 0/0, hence the separate result of 1.
  double Below = 0, Above = 0;
  for (double d : v) {
    if (d < x) Below += 1;
    if (d > x) Above += 1;
  }
  return Below + Above == 0 ? 1 : Below / (Below + Above);
}

TEvalValue PercentRank(TEvalArgs& a) {
  const std::vector<double> v = ValuesOf(a, 0);
  const double x = a.Number(1);
  const double Sig = std::trunc(a.Number(2, 3));
  Require(!v.empty() && Sig >= 1);
  const double Lo = *std::min_element(v.begin(), v.end()), Hi = *std::max_element(v.begin(), v.end());
  // There is no extrapolation: a value outside the data is #N/A. The check also ensures a
  // neighbour on both sides for the interpolation.
  Require(x >= Lo && x <= Hi, TEvalErr::NA);
  double r;
  if (std::find(v.begin(), v.end(), x) != v.end()) {
    r = RankOf(v, x);
  } else {
    // Between the nearest values below and above, linearly.
    double Below = Lo, Above = Hi;
    // Both bounds start at the extremes and close in on x. As x is inside the range but not in the
    // data, Below < x < Above and the division cannot be by zero. For 10, 20, 30 and x = 25 the
    // ranks are 0.5 and 1, so r = 0.75.
    for (double d : v) {
      if (d < x && d > Below) Below = d;
      if (d > x && d < Above) Above = d;
    }
    const double rb = RankOf(v, Below), ra = RankOf(v, Above);
    r = rb + (x - Below) / (Above - Below) * (ra - rb);
  }
  // Mode -1 cuts digits off toward zero: 2/3 at three digits is 0.666, not 0.667.
  return Num(nm::RoundDecimal(r, Sig, -1));
}

TEvalValue Rank(TEvalArgs& a) {
  const double x = a.Number(0);
  const std::vector<double> v = ValuesOf(a, 1);
  // With the order left out or 0 the largest value ranks first; any other number makes the
  // smallest first.
  const bool Ascending = !a.Missing(2) && a.Number(2) != 0;
  double Ahead = 0;
  bool Found = false;
  for (double d : v) {
    if (d == x) Found = true;
    // Only values strictly ahead are counted, so equal values share a rank and the next one is
    // skipped: in 9, 7, 7, 5 both sevens rank 2 and the 5 ranks 4.
    if (Ascending ? d < x : d > x) Ahead += 1;
  }
  Require(Found, TEvalErr::NA);
  return Num(Ahead + 1);
}

TEvalValue TrimMean(TEvalArgs& a) {
  std::vector<double> v = ValuesOf(a, 0);
  const double p = a.Number(1);
  Require(!v.empty() && p >= 0 && p < 1);
  // The count cut is rounded down to an even number, half from each end.
  const size_t Cut = static_cast<size_t>(std::floor(static_cast<double>(v.size()) * p / 2));
  std::sort(v.begin(), v.end());
  double s = 0;
  for (size_t i = Cut; i < v.size() - Cut; ++i) s += v[i];
  // With p below 1, twice Cut stays below the count, so at least one value is left to divide by.
  // Ten values with p = 0.25 give Cut = 1, and the middle eight are averaged.
  return Num(s / static_cast<double>(v.size() - 2 * Cut));
}

TEvalValue Kurt(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  const double n = static_cast<double>(v.size());
  // The factors n - 1, n - 2 and n - 3 are divisors in the result, so fewer than four values
  // cannot be used.
  Require(n >= 4, TEvalErr::Div0);
  const double m = Mean(v), sd = std::sqrt(SumSqDev(v) / (n - 1));
  // Equal values have no spread, and the deviations below are divided by sd.
  Require(sd > 0, TEvalErr::Div0);
  double s = 0;
  for (double d : v) s += std::pow((d - m) / sd, 4);
  // The last term subtracts the sample-corrected 3 of a normal distribution, so normally
  // distributed data comes out near 0.
  return Num(n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * s - 3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3)));
}

TEvalValue Skew(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  const double n = static_cast<double>(v.size());
  // The divisor holds n - 2, so three values are the least that work.
  Require(n >= 3, TEvalErr::Div0);
  const double m = Mean(v), sd = std::sqrt(SumSqDev(v) / (n - 1));
  Require(sd > 0, TEvalErr::Div0);
  double s = 0;
  for (double d : v) s += std::pow((d - m) / sd, 3);
  return Num(n / ((n - 1) * (n - 2)) * s);
}

// Sums logarithms in place of multiplying, so a long list cannot overflow the product: 2 and 8
// give exp((ln 2 + ln 8) / 2) = 4. A zero or negative value is #NUM!.
TEvalValue GeoMean(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  Require(!v.empty());
  double s = 0;
  for (double d : v) {
    Require(d > 0);
    s += std::log(d);
  }
  return Num(std::exp(s / static_cast<double>(v.size())));
}

// The count over the sum of reciprocals: 2 and 6 give 2 / (1/2 + 1/6) = 3. Values must be above
// zero, which also keeps the reciprocals finite or positive.
TEvalValue HarMean(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  Require(!v.empty());
  double s = 0;
  for (double d : v) {
    Require(d > 0);
    s += 1 / d;
  }
  return Num(static_cast<double>(v.size()) / s);
}

TEvalValue DevSq(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  Require(!v.empty());
  return Num(SumSqDev(v));
}

TEvalValue AveDev(TEvalArgs& a) {
  const std::vector<double> v = Values(a);
  Require(!v.empty());
  const double m = Mean(v);
  double s = 0;
  for (double d : v) s += std::fabs(d - m);
  return Num(s / static_cast<double>(v.size()));
}

// --- Paired data ---------------------------------------------------------------------

// The pairs of two same-sized arguments where both are numbers; an error in
// either propagates, a different count of values is #N/A.
struct TPairs {
  std::vector<double> X, Y;
};

TPairs Pairs(TEvalArgs& a, size_t ix, size_t iy) {
  const TEvalArray x = a.Matrix(ix), y = a.Matrix(iy);
  // Only the number of items is compared, not the shape, so a row and a column of equal length
  // pair up in item order.
  Require(x.Items().size() == y.Items().size(), TEvalErr::NA);
  TPairs p;
  for (size_t k = 0; k < x.Items().size(); ++k) {
    const TEvalValue &u = x.Items()[k], &v = y.Items()[k];
    if (u.IsError()) EvalFail(u.Err());
    if (v.IsError()) EvalFail(v.Err());
    // A pair with a non-number on either side is dropped whole, which keeps X and Y the same
    // length and aligned.
    if (u.IsNumber() && v.IsNumber()) {
      p.X.push_back(u.Num());
      p.Y.push_back(v.Num());
    }
  }
  return p;
}

struct TMoments {
  double N = 0, MeanX = 0, MeanY = 0, Sxx = 0, Syy = 0, Sxy = 0;
};

// Sxx, Syy and Sxy are plain sums of products of deviations, not divided by N; callers divide as
// their formula needs. No complete pair at all is #DIV/0!.
TMoments Moments(const TPairs& p) {
  TMoments m;
  m.N = static_cast<double>(p.X.size());
  Require(m.N > 0, TEvalErr::Div0);
  m.MeanX = Mean(p.X);
  m.MeanY = Mean(p.Y);
  for (size_t i = 0; i < p.X.size(); ++i) {
    const double dx = p.X[i] - m.MeanX, dy = p.Y[i] - m.MeanY;
    m.Sxx += dx * dx;
    m.Syy += dy * dy;
    m.Sxy += dx * dy;
  }
  return m;
}

TEvalValue Correl(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 0, 1));
  // If either side is constant its sum is 0 and the quotient undefined. For x = 1, 2, 3 and y = 2,
  // 4, 6 the sums are 2, 8 and 4, giving 4 / sqrt(16) = 1.
  Require(m.Sxx > 0 && m.Syy > 0, TEvalErr::Div0);
  return Num(m.Sxy / std::sqrt(m.Sxx * m.Syy));
}

TEvalValue Rsq(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 0, 1));
  Require(m.Sxx > 0 && m.Syy > 0, TEvalErr::Div0);
  const double r = m.Sxy / std::sqrt(m.Sxx * m.Syy);
  return Num(r * r);
}

TEvalValue Covar(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 0, 1));
  // Divides by N and not N - 1, so this is the population covariance.
  return Num(m.Sxy / m.N);
}

// SLOPE, INTERCEPT and STEYX take the y values first.
TEvalValue Slope(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 1, 0));
  Require(m.Sxx > 0, TEvalErr::Div0);
  return Num(m.Sxy / m.Sxx);
}

TEvalValue Intercept(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 1, 0));
  Require(m.Sxx > 0, TEvalErr::Div0);
  // The fitted line passes through the point of the two means, so stepping back from MeanX to 0
  // along the slope gives the intercept.
  return Num(m.MeanY - m.Sxy / m.Sxx * m.MeanX);
}

TEvalValue Steyx(TEvalArgs& a) {
  const TMoments m = Moments(Pairs(a, 1, 0));
  Require(m.N >= 3 && m.Sxx > 0, TEvalErr::Div0);
  // Syy - Sxy²/Sxx is the sum of squared residuals. On a near-perfect fit rounding can push it
  // just below zero, so it is held at 0 before the root. Two fitted parameters leave N - 2 degrees
  // of freedom, hence at least three pairs.
  return Num(std::sqrt(std::max(0.0, m.Syy - m.Sxy * m.Sxy / m.Sxx) / (m.N - 2)));
}

TEvalValue Forecast(TEvalArgs& a) {
  const double x = a.Number(0);
  // The known y values are argument 1 and the known x values argument 2, so the indexes are
  // swapped to put x first.
  const TMoments m = Moments(Pairs(a, 2, 1));
  Require(m.Sxx > 0, TEvalErr::Div0);
  const double b = m.Sxy / m.Sxx;
  return Num(m.MeanY + b * (x - m.MeanX));
}

TEvalValue Frequency(TEvalArgs& a) {
  const std::vector<double> Data = ValuesOf(a, 0), Bins = ValuesOf(a, 1);
  std::vector<size_t> Order(Bins.size());
  for (size_t i = 0; i < Order.size(); ++i) Order[i] = i;
  // Order[j] is the original place of the j-th smallest bin, so bins may come unsorted. The stable
  // sort keeps equal bins in their given order, so the first of them receives the count and the
  // others stay 0.
  std::stable_sort(Order.begin(), Order.end(), [&](size_t x, size_t y) { return Bins[x] < Bins[y]; });
  std::vector<double> Sorted(Bins.size());
  for (size_t i = 0; i < Order.size(); ++i) Sorted[i] = Bins[Order[i]];
  std::vector<double> Counts(Bins.size() + 1, 0.0);
  for (double d : Data) {
    // lower_bound finds the first bin not below d, so a value equal to a bin counts in that bin;
    // values above all bins go to the extra last count. Bins 20, 10 with data 5, 10, 15, 25 give
    // 1, 2, 1.
    const size_t j = static_cast<size_t>(std::lower_bound(Sorted.begin(), Sorted.end(), d) - Sorted.begin());
    Counts[j == Sorted.size() ? Bins.size() : Order[j]] += 1;
  }
  TEvalArray r(static_cast<int32_t>(Counts.size()), 1);
  for (size_t i = 0; i < Counts.size(); ++i) r.At(static_cast<int32_t>(i), 0) = Num(Counts[i]);
  return TEvalValue::Array(std::move(r));
}

// --- Regression -----------------------------------------------------------------------

// Observations of a regression: y, and the x variables of each (row-major),
// with the orientation of y (a column of observations or a row).
struct TRegData {
  // X holds N rows of K values: variable j of observation i is at X[i * K + j].
  std::vector<double> Y, X;
  size_t N = 0, K = 0;
  bool ByRow = false;  // y is one row: each row of x is a variable
};

// Unlike Pairs, nothing is skipped: a text or empty cell is an error, because callers find values
// by position and a gap would shift the rest.
std::vector<double> AllNumbers(const TEvalArray& m) {
  std::vector<double> v;
  v.reserve(m.Items().size());
  for (const TEvalValue& e : m.Items()) {
    if (e.IsError()) EvalFail(e.Err());
    if (!e.IsNumber()) EvalFail(TEvalErr::Value);
    v.push_back(e.Num());
  }
  return v;
}

// The x values for observations laid out as y is (Rows x Cols of y), from m.
// False when m does not fit.
bool LayX(const TEvalArray& m, int32_t YRows, int32_t YCols, TRegData& d) {
  const std::vector<double> v = AllNumbers(m);
  // Same shape as y means one variable matched cell by cell, even for a block of several rows and
  // columns. This is tested first, so the cases below have several variables.
  if (m.Rows() == YRows && m.Cols() == YCols) {
    d.K = 1;
    d.X = v;
    return true;
  }
  // With y in a column each column of m is a variable, and the values already lie one observation
  // after another.
  if (YCols == 1 && m.Rows() == YRows) {
    d.K = static_cast<size_t>(m.Cols());
    d.X = v;
    return true;
  }
  if (YRows == 1 && m.Cols() == YCols) {
    d.K = static_cast<size_t>(m.Rows());
    d.ByRow = true;
    d.X.assign(d.N * d.K, 0.0);
    // Here each row of m is a variable, so the block is transposed. Rows 1, 2, 3 and 4, 5, 6
    // become 1, 4, 2, 5, 3, 6. d.N must be set before the call.
    for (size_t r = 0; r < d.K; ++r)
      for (size_t c = 0; c < d.N; ++c) d.X[c * d.K + r] = v[r * d.N + c];
    return true;
  }
  return false;
}

TRegData RegData(TEvalArgs& a, bool LogY) {
  const TEvalArray ym = a.Matrix(0);
  TRegData d;
  d.Y = AllNumbers(ym);
  d.N = d.Y.size();
  Require(d.N > 0, TEvalErr::Value);
  // The exponential model is fitted as a straight line through ln y, so each y must be positive.
  if (LogY)
    for (double& y : d.Y) {
      Require(y > 0);
      y = std::log(y);
    }
  // Without x values the observations are numbered 1, 2, 3 and so on, in item order.
  if (a.Missing(1)) {
    d.K = 1;
    d.X.resize(d.N);
    for (size_t i = 0; i < d.N; ++i) d.X[i] = static_cast<double>(i + 1);
    // A single cell counts as a column, so ByRow stays false for it.
    d.ByRow = ym.Rows() == 1 && ym.Cols() > 1;
    return d;
  }
  Require(LayX(a.Matrix(1), ym.Rows(), ym.Cols(), d), TEvalErr::Ref);
  return d;
}

nm::TLeastSquares Fit(const TRegData& d, bool Const) {
  nm::TLeastSquares l;
  // A system without a unique solution becomes #NUM!.
  Require(nm::LeastSquares(d.X, d.Y, d.N, d.K, Const, l));
  return l;
}

// An infinity or NaN turns into #NUM! in its own cell, so the rest of the result array still gets
// through.
TEvalValue NumOrNA(double d) { return std::isfinite(d) ? Num(d) : TEvalValue::Error(TEvalErr::Num); }

TEvalValue LinestLike(TEvalArgs& a, bool Log) {
  const TRegData d = RegData(a, Log);
  // The two flags differ when left out: the intercept is fitted by default, the statistics are not
  // given by default.
  const bool Const = a.Missing(2) || a.Bool(2);
  const bool Stats = !a.Missing(3) && a.Bool(3);
  const nm::TLeastSquares l = Fit(d, Const);
  const int32_t Cols = static_cast<int32_t>(d.K) + 1;
  TEvalArray r(Stats ? 5 : 1, Cols);
  // A fit on ln y gives logarithms of the growth factors, so they are turned back: a slope of ln 2
  // is reported as 2.
  auto Coef = [&](double c) { return Log ? std::exp(c) : c; };
  // Slopes come last variable first, then the intercept.
  for (int32_t c = 0; c < Cols - 1; ++c) r.At(0, c) = NumOrNA(Coef(l.Coef[d.K - 1 - size_t(c)]));
  // Without an intercept the cell shows the fixed value: 0 for the straight line, exp(0) = 1 for
  // the exponential curve.
  r.At(0, Cols - 1) = NumOrNA(Const ? Coef(l.Coef[d.K]) : Coef(0));
  if (Stats) {
    // Standard errors skip Coef, so for the exponential fit they stay on the logarithmic scale.
    // They run in the same reversed order as the slopes above them.
    for (int32_t c = 0; c < Cols - 1; ++c) r.At(1, c) = NumOrNA(l.StdErr[d.K - 1 - size_t(c)]);
    r.At(1, Cols - 1) = Const ? NumOrNA(l.StdErr[d.K]) : TEvalValue::Error(TEvalErr::NA);
    // The last three rows carry two figures each, so columns from the third on are filled with
    // #N/A.
    for (int32_t row = 2; row < 5; ++row)
      for (int32_t c = 2; c < Cols; ++c) r.At(row, c) = TEvalValue::Error(TEvalErr::NA);
    r.At(2, 0) = NumOrNA(l.R2);
    r.At(2, 1) = NumOrNA(l.SeY);
    r.At(3, 0) = NumOrNA(l.F);
    r.At(3, 1) = NumOrNA(l.Df);
    r.At(4, 0) = NumOrNA(l.SsReg);
    r.At(4, 1) = NumOrNA(l.SsResid);
    if (Cols == 1)
      for (int32_t row = 2; row < 5; ++row) r.At(row, 0) = TEvalValue::Error(TEvalErr::NA);
  }
  return TEvalValue::Array(std::move(r));
}
TEvalValue Linest(TEvalArgs& a) { return LinestLike(a, false); }
TEvalValue Logest(TEvalArgs& a) { return LinestLike(a, true); }

TEvalValue TrendLike(TEvalArgs& a, bool Log) {
  const TRegData d = RegData(a, Log);
  const bool Const = a.Missing(3) || a.Bool(3);
  const nm::TLeastSquares l = Fit(d, Const);
  // New x values: given, or the known ones; one prediction per observation.
  TEvalArray nx;
  // The new x values fall back to the known ones, and these to the numbering 1 to N that RegData
  // used.
  if (!a.Missing(2))
    nx = a.Matrix(2);
  else if (!a.Missing(1))
    nx = a.Matrix(1);
  else {
    nx = TEvalArray(d.ByRow ? 1 : int32_t(d.N), d.ByRow ? int32_t(d.N) : 1);
    // One side of nx is 1, so r + c + 1 counts 1, 2, 3 along the other.
    for (int32_t r = 0; r < nx.Rows(); ++r)
      for (int32_t c = 0; c < nx.Cols(); ++c) nx.At(r, c) = Num(double(r + c + 1));
  }
  const std::vector<double> v = AllNumbers(nx);
  // Get(j) supplies variable j of one observation; the three layouts below differ only in how they
  // find it. With slope ln 2, intercept 0 and x = 3, the logarithmic case gives exp(3 ln 2) = 8.
  auto Predict = [&](auto Get) {
    double y = Const ? l.Coef[d.K] : 0;
    for (size_t j = 0; j < d.K; ++j) y += l.Coef[j] * Get(j);
    return Log ? std::exp(y) : y;
  };
  TEvalArray r;
  // With one variable each cell is an observation of its own, so any shape is accepted and the
  // result takes that shape.
  if (d.K == 1) {
    r = TEvalArray(nx.Rows(), nx.Cols());
    for (int32_t i = 0; i < nx.Rows(); ++i)
      for (int32_t c = 0; c < nx.Cols(); ++c)
        r.At(i, c) = NumOrNA(Predict([&](size_t) { return v[size_t(i) * size_t(nx.Cols()) + size_t(c)]; }));
  } else if (!d.ByRow) {
    // The new values must lie as the known ones did: here one observation per row with K columns,
    // giving a column of predictions.
    Require(size_t(nx.Cols()) == d.K, TEvalErr::Ref);
    r = TEvalArray(nx.Rows(), 1);
    for (int32_t i = 0; i < nx.Rows(); ++i)
      r.At(i, 0) = NumOrNA(Predict([&](size_t j) { return v[size_t(i) * d.K + j]; }));
  } else {
    // In this layout the rows are the variables, so variable j of observation c sits K rows deep
    // at j * columns + c, and the result is a row.
    Require(size_t(nx.Rows()) == d.K, TEvalErr::Ref);
    r = TEvalArray(1, nx.Cols());
    for (int32_t c = 0; c < nx.Cols(); ++c)
      r.At(0, c) = NumOrNA(Predict([&](size_t j) { return v[j * size_t(nx.Cols()) + size_t(c)]; }));
  }
  return TEvalValue::Array(std::move(r));
}
TEvalValue Trend(TEvalArgs& a) { return TrendLike(a, false); }
TEvalValue Growth(TEvalArgs& a) { return TrendLike(a, true); }

// --- Small functions --------------------------------------------------------------------

TEvalValue Standardize(TEvalArgs& a) {
  const double x = a.Number(0), m = a.Number(1), sd = a.Number(2);
  Require(sd > 0);
  return Num((x - m) / sd);
}

TEvalValue Fisher(TEvalArgs& a) {
  const double x = a.Number(0);
  // Both ends are left out because the logarithm is infinite there. FisherInv is the inverse,
  // since this expression is the inverse hyperbolic tangent.
  Require(x > -1 && x < 1);
  return Num(0.5 * std::log((1 + x) / (1 - x)));
}

TEvalValue FisherInv(TEvalArgs& a) { return Num(std::tanh(a.Number(0))); }

TEvalValue Confidence(TEvalArgs& a) {
  const double alpha = a.Number(0), sd = a.Number(1), n = std::trunc(a.Number(2));
  Require(alpha > 0 && alpha < 1 && sd > 0 && n >= 1);
  // Half of alpha goes to each tail: alpha 0.05 uses the 0.975 quantile, about 1.96, so sd 2.5 and
  // n 50 give about 0.693.
  return Num(nm::NormSInv(1 - alpha / 2) * sd / std::sqrt(n));
}

TEvalValue GammaLn(TEvalArgs& a) {
  const double x = a.Number(0);
  Require(x > 0);
  return Num(nm::LogGamma(x));
}

// --- Distributions -------------------------------------------------------------------

constexpr double Huge = 1e300;

// Fractions are cut off before the check, so 10.9 counts as 10 and 0.9 is refused.
double DegreesOfFreedom(TEvalArgs& a, size_t i) {
  const double df = std::trunc(a.Number(i));
  Require(df >= 1 && df < MaxDf);
  return df;
}

TEvalValue NormDist(TEvalArgs& a) {
  const double x = a.Number(0), m = a.Number(1), sd = a.Number(2);
  const bool Cum = a.Bool(3);
  Require(sd > 0);
  const double z = (x - m) / sd;
  // The cumulative form needs only z; the density is also divided by sd, because it is per unit of
  // x.
  return Num(Cum ? nm::NormSDist(z) : std::exp(-z * z / 2) / (sd * std::sqrt(2 * std::numbers::pi)));
}

TEvalValue NormSDist(TEvalArgs& a) { return Num(nm::NormSDist(a.Number(0))); }

TEvalValue NormInv(TEvalArgs& a) {
  const double p = a.Number(0), m = a.Number(1), sd = a.Number(2);
  Require(p > 0 && p < 1 && sd > 0);
  return Num(m + sd * nm::NormSInv(p));
}

TEvalValue NormSInv(TEvalArgs& a) {
  const double p = a.Number(0);
  Require(p > 0 && p < 1);
  return Num(nm::NormSInv(p));
}

TEvalValue LogNormDist(TEvalArgs& a) {
  const double x = a.Number(0), m = a.Number(1), sd = a.Number(2);
  Require(x > 0 && sd > 0);
  // m and sd describe ln x, not x itself; LogInv undoes this by taking exp of the normal quantile.
  return Num(nm::NormSDist((std::log(x) - m) / sd));
}

TEvalValue LogInv(TEvalArgs& a) {
  const double p = a.Number(0), m = a.Number(1), sd = a.Number(2);
  Require(p > 0 && p < 1 && sd > 0);
  return Num(std::exp(m + sd * nm::NormSInv(p)));
}

TEvalValue TDist(TEvalArgs& a) {
  const double x = a.Number(0), df = DegreesOfFreedom(a, 1), tails = std::trunc(a.Number(2));
  Require(x >= 0 && (tails == 1 || tails == 2));
  // The distribution is symmetric, so the two-tailed probability is twice the upper tail and tails
  // can serve as the factor.
  return Num(tails * nm::TTail(x, df));
}

TEvalValue TInv(TEvalArgs& a) {
  const double p = a.Number(0), df = DegreesOfFreedom(a, 1);
  Require(p > 0 && p <= 1);
  // p is the two-tailed probability, hence the factor 2. It falls from 1 at x = 0 toward 0, so p =
  // 1 is accepted and p = 0, reached only at infinity, is not. For p = 0.05 and 10 degrees of
  // freedom the result is about 2.228.
  return Num(nm::InvertMonotone([df](double x) { return 2 * nm::TTail(x, df); }, p, true, Huge));
}

TEvalValue ChiDist(TEvalArgs& a) {
  const double x = a.Number(0), df = DegreesOfFreedom(a, 1);
  Require(x >= 0);
  return Num(nm::ChiTail(x, df));
}

TEvalValue ChiInv(TEvalArgs& a) {
  const double p = a.Number(0), df = DegreesOfFreedom(a, 1);
  Require(p > 0 && p <= 1);
  // The upper tail falls as x grows, so the search runs in its decreasing mode; FInv works the
  // same way.
  return Num(nm::InvertMonotone([df](double x) { return nm::ChiTail(x, df); }, p, true, Huge));
}

TEvalValue FDist(TEvalArgs& a) {
  const double x = a.Number(0), d1 = DegreesOfFreedom(a, 1), d2 = DegreesOfFreedom(a, 2);
  Require(x >= 0);
  return Num(nm::FTail(x, d1, d2));
}

TEvalValue FInv(TEvalArgs& a) {
  const double p = a.Number(0), d1 = DegreesOfFreedom(a, 1), d2 = DegreesOfFreedom(a, 2);
  Require(p > 0 && p <= 1);
  return Num(nm::InvertMonotone([=](double x) { return nm::FTail(x, d1, d2); }, p, true, Huge));
}

TEvalValue BetaDist(TEvalArgs& a) {
  const double x = a.Number(0), al = a.Number(1), be = a.Number(2), lo = a.Number(3, 0), hi = a.Number(4, 1);
  Require(al > 0 && be > 0 && lo < hi && x >= lo && x <= hi);
  // x is rescaled to 0 to 1 first: 2 between 1 and 3 becomes 0.5. The check lo < hi keeps the
  // divisor positive.
  return Num(nm::BetaI((x - lo) / (hi - lo), al, be));
}

TEvalValue BetaInv(TEvalArgs& a) {
  const double p = a.Number(0), al = a.Number(1), be = a.Number(2), lo = a.Number(3, 0), hi = a.Number(4, 1);
  Require(al > 0 && be > 0 && lo < hi && p > 0 && p <= 1);
  // The search works on the 0 to 1 scale, and min keeps BetaI within its range whatever point is
  // tried. The result is then stretched to lo to hi, so 0.5 between 1 and 3 becomes 2.
  const double x = nm::InvertMonotone([=](double t) { return nm::BetaI(std::min(t, 1.0), al, be); }, p, false, 1);
  return Num(lo + x * (hi - lo));
}

TEvalValue GammaDist(TEvalArgs& a) {
  const double x = a.Number(0), al = a.Number(1), be = a.Number(2);
  const bool Cum = a.Bool(3);
  Require(x >= 0 && al > 0 && be > 0);
  if (Cum) return Num(nm::GammaP(al, x / be));
  // The formula below takes ln x, so x = 0 is settled by its limit: 1/be when al is 1, 0 when al
  // is larger, and #NUM! when al is smaller, as the density is infinite there.
  if (x == 0) return al == 1 ? Num(1 / be) : al > 1 ? Num(0) : TEvalValue::Error(TEvalErr::Num);
  // The factors are combined as logarithms, so large powers and gamma values cancel before exp and
  // do not overflow one by one.
  return Num(std::exp((al - 1) * std::log(x) - x / be - al * std::log(be) - nm::LogGamma(al)));
}

TEvalValue GammaInv(TEvalArgs& a) {
  const double p = a.Number(0), al = a.Number(1), be = a.Number(2);
  Require(p >= 0 && p < 1 && al > 0 && be > 0);
  if (p == 0) return Num(0);
  // The upper tail keeps the digits of probabilities near 1.
  const double x = p <= 0.5 ? nm::InvertMonotone([al](double t) { return nm::GammaP(al, t); }, p, false, Huge)
                            : nm::InvertMonotone([al](double t) { return nm::GammaQ(al, t); }, 1 - p, true, Huge);
  // The search is done for scale 1, and multiplying by be gives the quantile for the real scale.
  return Num(x * be);
}

TEvalValue ExponDist(TEvalArgs& a) {
  const double x = a.Number(0), l = a.Number(1);
  const bool Cum = a.Bool(2);
  Require(x >= 0 && l > 0);
  // expm1 keeps the digits of tiny probabilities: for l * x = 1e-17 the plain 1 - exp(-l * x)
  // would round to 0.
  return Num(Cum ? -std::expm1(-l * x) : l * std::exp(-l * x));
}

TEvalValue Weibull(TEvalArgs& a) {
  const double x = a.Number(0), al = a.Number(1), be = a.Number(2);
  const bool Cum = a.Bool(3);
  Require(x >= 0 && al > 0 && be > 0);
  const double t = std::pow(x / be, al);
  return Num(Cum ? -std::expm1(-t) : al / std::pow(be, al) * std::pow(x, al - 1) * std::exp(-t));
}

TEvalValue BinomDist(TEvalArgs& a) {
  const double k = std::trunc(a.Number(0)), n = std::trunc(a.Number(1)), p = a.Number(2);
  const bool Cum = a.Bool(3);
  Require(k >= 0 && n >= 0 && k <= n && p >= 0 && p <= 1);
  return Num(Cum ? nm::BinomCdf(k, n, p) : nm::BinomPmf(k, n, p));
}

TEvalValue CritBinom(TEvalArgs& a) {
  const double n = std::trunc(a.Number(0)), p = a.Number(1), alpha = a.Number(2);
  Require(n >= 0 && n < 9007199254740992.0 && p >= 0 && p <= 1 && alpha >= 0 && alpha <= 1);
  // The smallest k whose cumulative probability reaches alpha (monotone in k).
  double lo = 0, hi = n;
  // hi moves only to a k that reaches alpha, lo only past one that does not. For n = 6, p = 0.5
  // and alpha = 0.75, mid = 3 gives 0.656 and lo becomes 4; mid = 5 and then 4 reach alpha, so the
  // result is 4.
  while (lo < hi) {
    const double mid = std::floor((lo + hi) / 2);
    const double Cdf = nm::BinomCdf(mid, n, p);
    // NaN would compare as not reaching alpha and steer the search upward to a wrong answer, so it
    // ends the call.
    Require(!std::isnan(Cdf));
    if (Cdf >= alpha)
      hi = mid;
    else
      lo = mid + 1;
  }
  return Num(lo);
}

TEvalValue NegBinomDist(TEvalArgs& a) {
  const double f = std::trunc(a.Number(0)), s = std::trunc(a.Number(1)), p = a.Number(2);
  Require(f >= 0 && s >= 1 && p >= 0 && p <= 1);
  // The last trial must be the s-th success, hence the factor p; the f + s - 1 trials before it
  // hold the other s - 1 successes. One failure before the first success at p = 0.5 gives 0.5 *
  // 0.5 = 0.25.
  return Num(p * nm::BinomPmf(s - 1, f + s - 1, p));
}

TEvalValue HypGeomDist(TEvalArgs& a) {
  const double s = std::trunc(a.Number(0)), n = std::trunc(a.Number(1)), m = std::trunc(a.Number(2)),
               pop = std::trunc(a.Number(3));
  // The last condition is the fewest successes a draw can hold: drawing 5 from 10 of which 8 are
  // successes takes at least 5 - 10 + 8 = 3.
  Require(s >= 0 && n > 0 && m > 0 && pop > 0 && n <= pop && m <= pop && s <= std::min(n, m) &&
          s >= std::max(0.0, n - pop + m));
  return Num(nm::HypGeomPmf(s, n, m, pop));
}

TEvalValue Poisson(TEvalArgs& a) {
  const double x = std::trunc(a.Number(0)), m = a.Number(1);
  const bool Cum = a.Bool(2);
  Require(x >= 0 && m >= 0);
  return Num(Cum ? nm::PoissonCdf(x, m) : nm::PoissonPmf(x, m));
}

// --- Tests -----------------------------------------------------------------------------

TEvalValue ChiTest(TEvalArgs& a) {
  const TEvalArray obs = a.Matrix(0), exp = a.Matrix(1);
  // The shapes must agree, not just the counts, because the degrees of freedom come from rows and
  // columns.
  Require(obs.Rows() == exp.Rows() && obs.Cols() == exp.Cols(), TEvalErr::NA);
  double Stat = 0;
  for (size_t k = 0; k < obs.Items().size(); ++k) {
    const TEvalValue &o = obs.Items()[k], &e = exp.Items()[k];
    if (o.IsError()) EvalFail(o.Err());
    if (e.IsError()) EvalFail(e.Err());
    if (!o.IsNumber() || !e.IsNumber()) continue;
    Require(e.Num() != 0, TEvalErr::Div0);
    Stat += (o.Num() - e.Num()) * (o.Num() - e.Num()) / e.Num();
  }
  const double r = obs.Rows(), c = obs.Cols();
  // A table of 3 by 2 has 2 * 1 = 2 degrees of freedom, a single row of 4 has 3. A single cell has
  // 0 and is #N/A.
  const double df = r > 1 && c > 1 ? (r - 1) * (c - 1) : r * c - 1;
  Require(df >= 1, TEvalErr::NA);
  return Num(nm::ChiTail(Stat, df));
}

TEvalValue FTest(TEvalArgs& a) {
  const std::vector<double> x = ValuesOf(a, 0), y = ValuesOf(a, 1);
  Require(x.size() >= 2 && y.size() >= 2, TEvalErr::Div0);
  const double vx = SumSqDev(x) / double(x.size() - 1), vy = SumSqDev(y) / double(y.size() - 1);
  Require(vx > 0 && vy > 0, TEvalErr::Div0);
  const double p = nm::FTail(vx / vy, double(x.size() - 1), double(y.size() - 1));
  // Doubling the smaller tail gives the two-tailed probability, so it does not matter which sample
  // has the larger variance.
  return Num(2 * std::min(p, 1 - p));
}

TEvalValue TTest(TEvalArgs& a) {
  const double Tails = std::trunc(a.Number(2)), Type = std::trunc(a.Number(3));
  Require((Tails == 1 || Tails == 2) && Type >= 1 && Type <= 3);
  double t, df;
  if (Type == 1) {
    // The paired test reduces each pair to its difference and tests whether their mean is 0. Only
    // this type needs arguments of equal size.
    const TPairs p = Pairs(a, 0, 1);
    std::vector<double> d(p.X.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = p.X[i] - p.Y[i];
    Require(d.size() >= 2, TEvalErr::Div0);
    const double n = double(d.size()), sd = std::sqrt(SumSqDev(d) / (n - 1));
    Require(sd > 0, TEvalErr::Div0);
    t = Mean(d) / (sd / std::sqrt(n));
    df = n - 1;
  } else {
    const std::vector<double> x = ValuesOf(a, 0), y = ValuesOf(a, 1);
    Require(x.size() >= 2 && y.size() >= 2, TEvalErr::Div0);
    const double nx = double(x.size()), ny = double(y.size());
    const double vx = SumSqDev(x) / (nx - 1), vy = SumSqDev(y) / (ny - 1);
    if (Type == 2) {
      // Assuming equal variances, the two are averaged with their degrees of freedom as weights.
      const double pooled = ((nx - 1) * vx + (ny - 1) * vy) / (nx + ny - 2);
      Require(pooled > 0, TEvalErr::Div0);
      t = (Mean(x) - Mean(y)) / std::sqrt(pooled * (1 / nx + 1 / ny));
      df = nx + ny - 2;
    } else {
      const double sx = vx / nx, sy = vy / ny;
      Require(sx + sy > 0, TEvalErr::Div0);
      t = (Mean(x) - Mean(y)) / std::sqrt(sx + sy);
      // Without equal variances the degrees of freedom are estimated (Welch-Satterthwaite) and
      // need not be whole. With both variances 4 and five values each, sx and sy are 0.8 and df =
      // 2.56 / 0.32 = 8, the same as the pooled test.
      df = (sx + sy) * (sx + sy) / (sx * sx / (nx - 1) + sy * sy / (ny - 1));
    }
  }
  // TTail takes only T >= 0, so the sign is dropped and the order of the samples has no effect on
  // the result.
  return Num(Tails * nm::TTail(std::fabs(t), df));
}

TEvalValue ZTest(TEvalArgs& a) {
  const std::vector<double> v = ValuesOf(a, 0);
  const double x = a.Number(1);
  Require(!v.empty(), TEvalErr::NA);
  const double n = double(v.size());
  double sigma;
  // Without a given sigma the sample standard deviation stands in, which needs two values; with
  // one given, a single value is enough.
  if (a.Missing(2)) {
    Require(n >= 2, TEvalErr::Div0);
    sigma = std::sqrt(SumSqDev(v) / (n - 1));
  } else {
    sigma = a.Number(2);
  }
  Require(sigma > 0, TEvalErr::Div0);
  // This is the upper tail only: a mean above x gives less than 0.5, a mean below it more.
  return Num(1 - nm::NormSDist((Mean(v) - x) / (sigma / std::sqrt(n))));
}

TEvalValue Prob(TEvalArgs& a) {
  const TEvalArray xs = a.Matrix(0), ps = a.Matrix(1);
  Require(xs.Items().size() == ps.Items().size(), TEvalErr::NA);
  const double lo = a.Number(2);
  // Without an upper limit the range shrinks to the single value lo.
  const double hi = a.Missing(3) ? lo : a.Number(3);
  double Total = 0, In = 0;
  for (size_t k = 0; k < xs.Items().size(); ++k) {
    const TEvalValue &x = xs.Items()[k], &p = ps.Items()[k];
    if (x.IsError()) EvalFail(x.Err());
    if (p.IsError()) EvalFail(p.Err());
    if (!p.IsNumber()) continue;
    Require(p.Num() >= 0 && p.Num() <= 1);
    // Total takes in each numeric probability, also where x is outside the range or not a number,
    // since the whole set must add up to 1.
    Total += p.Num();
    if (x.IsNumber() && x.Num() >= lo && x.Num() <= hi) In += p.Num();
  }
  // Decimal fractions rarely add up exactly (ten times 0.1 falls just short of 1), so the sum is
  // compared at 15 digits.
  Require(nm::Round15(Total) == 1);
  return Num(In);
}

using R = TEvalArgs;

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {12, u"", -1, -1, Variance<true, true, R::agNumbers>},
    {46, u"", -1, -1, Variance<true, false, R::agNumbers>},
    {193, u"", -1, -1, Variance<false, true, R::agNumbers>},
    {194, u"", -1, -1, Variance<false, false, R::agNumbers>},
    {366, u"", -1, -1, Variance<true, true, R::agAll>},
    {367, u"", -1, -1, Variance<true, false, R::agAll>},
    {364, u"", -1, -1, Variance<false, true, R::agAll>},
    {365, u"", -1, -1, Variance<false, false, R::agAll>},
    {361, u"", -1, -1, AverageA},
    {362, u"", -1, -1, MaxMinA<true>},
    {363, u"", -1, -1, MaxMinA<false>},
    {227, u"", -1, -1, Median},
    {330, u"", -1, -1, ModeFn},
    {325, u"", -1, -1, LargeSmall<true>},
    {326, u"", -1, -1, LargeSmall<false>},
    {327, u"", -1, -1, Quartile},
    {328, u"", -1, -1, PercentileFn},
    {329, u"", -1, -1, PercentRank},
    {216, u"", -1, -1, Rank},
    {331, u"", -1, -1, TrimMean},
    {322, u"", -1, -1, Kurt},
    {323, u"", -1, -1, Skew},
    {319, u"", -1, -1, GeoMean},
    {320, u"", -1, -1, HarMean},
    {318, u"", -1, -1, DevSq},
    {269, u"", -1, -1, AveDev},
    {307, u"", -1, -1, Correl},
    {312, u"", -1, -1, Correl},
    {313, u"", -1, -1, Rsq},
    {308, u"", -1, -1, Covar},
    {315, u"", -1, -1, Slope},
    {311, u"", -1, -1, Intercept},
    {314, u"", -1, -1, Steyx},
    {309, u"", -1, -1, Forecast},
    {252, u"", -1, -1, Frequency},
    {49, u"", -1, -1, Linest},
    {51, u"", -1, -1, Logest},
    {50, u"", -1, -1, Trend},
    {52, u"", -1, -1, Growth},
    {297, u"", -1, -1, Standardize},
    {283, u"", -1, -1, Fisher},
    {284, u"", -1, -1, FisherInv},
    {277, u"", -1, -1, Confidence},
    {271, u"", -1, -1, GammaLn},
    {293, u"", -1, -1, NormDist},
    {294, u"", -1, -1, NormSDist},
    {295, u"", -1, -1, NormInv},
    {296, u"", -1, -1, NormSInv},
    {290, u"", -1, -1, LogNormDist},
    {291, u"", -1, -1, LogInv},
    {301, u"", -1, -1, TDist},
    {332, u"", -1, -1, TInv},
    {274, u"", -1, -1, ChiDist},
    {275, u"", -1, -1, ChiInv},
    {281, u"", -1, -1, FDist},
    {282, u"", -1, -1, FInv},
    {270, u"", -1, -1, BetaDist},
    {272, u"", -1, -1, BetaInv},
    {286, u"", -1, -1, GammaDist},
    {287, u"", -1, -1, GammaInv},
    {280, u"", -1, -1, ExponDist},
    {302, u"", -1, -1, Weibull},
    {273, u"", -1, -1, BinomDist},
    {278, u"", -1, -1, CritBinom},
    {292, u"", -1, -1, NegBinomDist},
    {289, u"", -1, -1, HypGeomDist},
    {300, u"", -1, -1, Poisson},
    {306, u"", -1, -1, ChiTest},
    {310, u"", -1, -1, FTest},
    {316, u"", -1, -1, TTest},
    {324, u"", -1, -1, ZTest},
    {317, u"", -1, -1, Prob},
};

}  // namespace

// Table has static storage, so the span and pointers to its entries, such as those the registry
// index keeps, stay valid for the whole run.
std::span<const TFnEntry> XlsFnStatistical() { return Table; }

}  // namespace rowvault
