/*
 * Computes worksheet financial functions: loans and annuities, depreciation, returns on cash
 * flows, and prices and yields of discount, coupon and odd-period securities. Each worksheet
 * function reads its arguments from TEvalArgs, reports bad input through EvalFail and returns a
 * number; the table at the end ties it to its built-in number or add-in name. The annuity
 * functions share one balance equation, and the rates without a closed form are found by Newton.
 * Securities first lay out a coupon schedule stepped from an anchor date, then discount payments
 * over it. Longer loops charge their work to the evaluation context.
 */
#include "functions/UXlsFnFinancial.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "functions/UXlsFnDateTime.h"
#include "functions/UXlsFnRegistry.h"

namespace rowvault {

// Solves Pv * g + Pmt * (1 + Rate * t) * (g - 1) / Rate + Fv = 0 for Fv, with t = 1 for payments
// at the start of a period. Money received and money paid carry opposite signs: at rate 0.1, two
// payments of -100 and no Pv give 100 * 0.21 / 0.1 = 210. A rate of 0 needs its own branch because
// the formula divides by it.
double XlsFinFv(double Rate, double Nper, double Pmt, double Pv, bool Type) {
  if (Rate == 0) return -(Pv + Pmt * Nper);
  const double g = std::pow(1 + Rate, Nper);
  return -(Pv * g + Pmt * (1 + Rate * (Type ? 1 : 0)) * (g - 1) / Rate);
}

// The balance equation of XlsFinFv solved for Pv, so the two undo each other and must keep the
// same signs and the same meaning of Type.
double XlsFinPv(double Rate, double Nper, double Pmt, double Fv, bool Type) {
  if (Rate == 0) return -(Fv + Pmt * Nper);
  const double g = std::pow(1 + Rate, Nper);
  return -(Fv + Pmt * (1 + Rate * (Type ? 1 : 0)) * (g - 1) / Rate) / g;
}

double XlsFinPmt(double Rate, double Nper, double Pv, double Fv, bool Type) {
  if (Rate == 0) return -(Pv + Fv) / Nper;
  const double g = std::pow(1 + Rate, Nper);
  return -Rate * (Fv + Pv * g) / ((1 + Rate * (Type ? 1 : 0)) * (g - 1));
}

double XlsFinIpmt(double Rate, double Per, double Nper, double Pv, double Fv, bool Type) {
  const double pmt = XlsFinPmt(Rate, Nper, Pv, Fv, Type);
  // With payments at the start, the first one falls before any interest has run, so period 1 has
  // none. For later periods the balance after Per - 2 periods is taken and the payment opening the
  // next one is added in by "- pmt". With payments at the end, 1000 over 2 periods at 0.1 gives
  // -100 for period 1 and -523.81 * 0.1 = -52.38 for period 2.
  double i;
  // The interest of a period is the rate on the balance after the periods before it.
  if (Per == 1) i = Type ? 0 : -Pv;
  else if (Type) i = XlsFinFv(Rate, Per - 2, pmt, Pv, true) - pmt;
  else i = XlsFinFv(Rate, Per - 1, pmt, Pv, false);
  return i * Rate;
}

namespace {

TEvalValue Num(double d) { return TEvalValue::Number(d); }

// Charges a count of steps that may be any number (a life of 1E+300 periods).
void ChargeSteps(TEvalArgs& a, double Steps) {
  // The cap comes before the cast because converting a double beyond the range of int64_t is
  // undefined. The added 1 makes even zero steps cost something.
  a.Ctx().Charge(Steps < 1e15 ? int64_t(Steps) + 1 : int64_t(1e15));
}

// Any number but 0 means payments at the start of the period; a missing argument means the end.
bool TypeArg(TEvalArgs& a, size_t i) { return a.Number(i, 0) != 0; }

TEvalValue Pv(TEvalArgs& a) {
  return Num(XlsFinPv(a.Number(0), a.Number(1), a.Number(2), a.Number(3, 0), TypeArg(a, 4)));
}
TEvalValue Fv(TEvalArgs& a) {
  return Num(XlsFinFv(a.Number(0), a.Number(1), a.Number(2), a.Number(3, 0), TypeArg(a, 4)));
}
TEvalValue Pmt(TEvalArgs& a) {
  const double n = a.Number(1);
  if (n == 0) EvalFail(TEvalErr::Num);
  return Num(XlsFinPmt(a.Number(0), n, a.Number(2), a.Number(3, 0), TypeArg(a, 4)));
}
TEvalValue Nper(TEvalArgs& a) {
  const double r = a.Number(0), pmt = a.Number(1), pv = a.Number(2), fv = a.Number(3, 0);
  const bool type = TypeArg(a, 4);
  // At rate 0 the balance is linear in the number of periods, and without a payment it never
  // changes, so no count can be given.
  if (r == 0) {
    if (pmt == 0) EvalFail(TEvalErr::Num);
    return Num(-(pv + fv) / pmt);
  }
  const double k = pmt * (1 + r * (type ? 1 : 0));
  // The balance equation solved for g = (1 + r)^n, whose logarithm then gives n. For r = 0.1, pmt
  // = -576.19 and pv = 1000, q = -576.19 / -476.19 = 1.21 and log(1.21) / log(1.1) = 2. Writing
  // the test as !(q > 0) also rejects a NaN from 0 / 0.
  const double q = (k - fv * r) / (k + pv * r);
  if (!(q > 0) || r <= -1) EvalFail(TEvalErr::Num);
  return Num(std::log(q) / std::log1p(r));
}

TEvalValue Ipmt(TEvalArgs& a) {
  const double r = a.Number(0), per = a.Number(1), n = a.Number(2), pv = a.Number(3), fv = a.Number(4, 0);
  const bool type = TypeArg(a, 5);
  if (per < 1 || per > n) EvalFail(TEvalErr::Num);
  return Num(XlsFinIpmt(r, per, n, pv, fv, type));
}
// The principal part is the whole payment less the interest of the same period, so IPMT and PPMT
// for one period add up to PMT.
TEvalValue Ppmt(TEvalArgs& a) {
  const double r = a.Number(0), per = a.Number(1), n = a.Number(2), pv = a.Number(3), fv = a.Number(4, 0);
  const bool type = TypeArg(a, 5);
  if (per < 1 || per > n) EvalFail(TEvalErr::Num);
  return Num(XlsFinPmt(r, n, pv, fv, type) - XlsFinIpmt(r, per, n, pv, fv, type));
}

// Newton's iteration as Excel runs it: at most MaxSteps steps from the guess,
// done when a step moves the rate by less than Tolerance.
template <class F>
double Newton(F&& ValueAndSlope, double Guess, int32_t MaxSteps, double Tolerance) {
  double x = Guess;
  for (int32_t i = 0; i < MaxSteps; ++i) {
    double f, df;
    ValueAndSlope(x, f, df);
    // A value or slope that is not finite, or a flat slope, gives no usable next point. Leaving
    // the loop ends in the same Num error as running out of steps.
    if (!std::isfinite(f) || !std::isfinite(df) || df == 0) break;
    const double next = x - f / df;
    if (!std::isfinite(next)) break;
    if (std::fabs(next - x) < Tolerance) {
      // One more step makes the last digits good at little cost.
      ValueAndSlope(next, f, df);
      const double polished = df != 0 && std::isfinite(f / df) ? next - f / df : next;
      return std::isfinite(polished) ? polished : next;
    }
    x = next;
  }
  // No return follows, so this relies on EvalFail not returning.
  EvalFail(TEvalErr::Num);
}

TEvalValue Rate(TEvalArgs& a) {
  const double n = a.Number(0), pmt = a.Number(1), pv = a.Number(2), fv = a.Number(3, 0);
  const double t = TypeArg(a, 4) ? 1 : 0;
  const double guess = a.Number(5, 0.1);
  auto f = [&](double r, double& y, double& dy) {
    // Near 0 the quotient (g - 1) / r loses its meaning, so value and slope take their limits: (g
    // - 1) / r tends to n, and its derivative to n * (n - 1) / 2.
    if (std::fabs(r) < 1e-12) {
      y = pv + pmt * n + fv;
      dy = pv * n + pmt * n * (n - 1) / 2 + pmt * t * n;
      return;
    }
    // expm1 keeps (g - 1) / r exact near a rate of 0, where the root often lies.
    const double gm1 = std::expm1(n * std::log1p(r)), g = gm1 + 1, dg = n * g / (1 + r);
    // k is the annuity factor and dk its derivative by the quotient rule, with dg the derivative
    // of g. A trial rate below -1 makes log1p return NaN, which Newton turns into a Num error.
    const double k = gm1 / r, dk = (dg * r - gm1) / (r * r);
    y = pv * g + pmt * (1 + r * t) * k + fv;
    dy = pv * dg + pmt * t * k + pmt * (1 + r * t) * dk;
  };
  return Num(Newton(f, guess, 100, 1e-7));
}

// The cash flows of a range or array: numbers only.
std::vector<double> Flows(TEvalArgs& a, size_t i) {
  std::vector<double> v;
  a.ForEachValue(i, [&](const TEvalValue& x, bool) {
    if (x.IsError()) EvalFail(x.Err());
    if (x.IsNumber()) v.push_back(x.Num());
  });
  return v;
}

TEvalValue Npv(TEvalArgs& a) {
  const double r = a.Number(0);
  if (r == -1) EvalFail(TEvalErr::Div0);
  // Only numbers count, given directly or not: texts and booleans are passed over.
  double s = 0, d = 1;
  for (size_t i = 1; i < a.Count(); ++i)
    a.ForEachValue(i, [&](const TEvalValue& v, bool) {
      if (v.IsError()) EvalFail(v.Err());
      if (!v.IsNumber()) return;
      // The divisor grows before it is used, so the first flow is already discounted by one
      // period: 110 and 121 at 0.1 give 100 + 100 = 200. It grows only for numbers, so a skipped
      // cell takes up no period.
      d *= 1 + r;
      s += v.Num() / d;
    });
  return Num(s);
}

TEvalValue Irr(TEvalArgs& a) {
  const std::vector<double> v = Flows(a, 0);
  const double guess = a.Number(1, 0.1);
  bool pos = false, neg = false;
  for (double x : v) pos |= x > 0, neg |= x < 0;
  // Flows of a single sign have no rate that brings their sum to 0, so the search is not started.
  if (!pos || !neg) EvalFail(TEvalErr::Num);
  // The factor 20 matches the step limit given to Newton below; change both together.
  a.Ctx().Charge(int64_t(v.size()) * 20);
  auto f = [&](double r, double& y, double& dy) {
    y = 0, dy = 0;
    // Here the first flow is not discounted, unlike in Npv: d is (1 + r)^i when flow i is added.
    // The slope term is the derivative of v[i] / (1 + r)^i, which has one more factor 1 + r in its
    // divisor.
    double d = 1;
    for (size_t i = 0; i < v.size(); ++i) {
      y += v[i] / d;
      dy -= double(i) * v[i] / (d * (1 + r));
      d *= 1 + r;
    }
  };
  return Num(Newton(f, guess, 20, 1e-7));
}

TEvalValue Mirr(TEvalArgs& a) {
  const std::vector<double> v = Flows(a, 0);
  const double fr = a.Number(1), rr = a.Number(2);
  const double n = double(v.size());
  // Both sums are present values, the positive flows at the reinvestment rate rr and the negative
  // ones at the finance rate fr. For -100, 0, 121 with both rates 0.1, pos is 100 and neg is -100,
  // so the result is sqrt(100 * 1.21 / 100) - 1 = 0.1.
  double pos = 0, neg = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] > 0) pos += v[i] / std::pow(1 + rr, double(i));
    else neg += v[i] / std::pow(1 + fr, double(i));
  }
  // Without positive flows the rate is -1, as Excel shows it.
  if (neg == 0 || n < 2) EvalFail(TEvalErr::Div0);
  // The positive flows grown to the last period against the negative ones discounted to the first.
  return Num(std::pow(-pos * std::pow(1 + rr, n - 1) / neg, 1 / (n - 1)) - 1);
}

TEvalValue Sln(TEvalArgs& a) {
  const double life = a.Number(2);
  if (life == 0) EvalFail(TEvalErr::Div0);
  return Num((a.Number(0) - a.Number(1)) / life);
}

TEvalValue Syd(TEvalArgs& a) {
  const double c = a.Number(0), s = a.Number(1), life = a.Number(2), per = a.Number(3);
  if (life <= 0 || per <= 0 || per > life) EvalFail(TEvalErr::Num);
  // The weights fall from life to 1 and add up to life * (life + 1) / 2. A base of 900 over 3
  // periods is written off as 450, 300 and 150.
  return Num((c - s) * (life - per + 1) * 2 / (life * (life + 1)));
}

// Double-declining balance of one period: the rate on what the periods before
// left, never below the salvage.
double DdbPeriod(double c, double s, double life, double per, double factor) {
  // The rate is capped at 1 so that a factor above the life cannot write off more than the whole
  // book value, which would make 1 - rate negative.
  const double rate = std::min(factor / life, 1.0);
  // For a period up to 1 the opening value is the cost itself; a fraction below 1 would otherwise
  // give a negative power and a value above the cost.
  const double before = per <= 1 ? c : c * std::pow(1 - rate, per - 1);
  const double after = c * std::pow(1 - rate, per);
  double dep = before - after;
  // Once the closing value would fall under the salvage, only the rest down to it is taken. Cost
  // 1000, salvage 300, life 4 and factor 2 give 500, then 200 instead of 250, then 0.
  if (after < s) dep = std::max(0.0, before - s);
  return dep;
}

TEvalValue Ddb(TEvalArgs& a) {
  const double c = a.Number(0), s = a.Number(1), life = a.Number(2), per = a.Number(3), factor = a.Number(4, 2);
  if (c < 0 || s < 0 || life <= 0 || per <= 0 || factor <= 0 || per > life) EvalFail(TEvalErr::Num);
  return Num(DdbPeriod(c, s, life, per, factor));
}

TEvalValue Vdb(TEvalArgs& a) {
  const double c = a.Number(0), s = a.Number(1), life = a.Number(2), start = a.Number(3), end = a.Number(4);
  const double factor = a.Number(5, 2);
  const bool noSwitch = a.Bool(6, false);
  if (c < 0 || s < 0 || life <= 0 || start < 0 || end < start || end > life || factor <= 0) EvalFail(TEvalErr::Num);
  ChargeSteps(a, std::ceil(end));
  // Period by period on the book value, switching to straight line on the rest
  // of the life once that gives more; fractions of periods take their share.
  double book = c, total = 0;
  // Once set it stays set, so the plan never returns to the declining balance. Cost 1000, salvage
  // 0, life 4 and factor 2 give 500, 250 and 125; in period 4 straight line offers 125 against
  // 62.5 and takes over.
  bool straight = false;
  const int64_t last = int64_t(std::ceil(end));
  for (int64_t p = 1; p <= last; ++p) {
    double dep = book * std::min(factor / life, 1.0);
    if (!noSwitch) {
      const double remaining = life - double(p) + 1;
      const double sl = remaining > 0 ? (book - s) / remaining : 0;
      if (straight || sl > dep) straight = true, dep = sl;
    }
    // Keeps the book value from passing the salvage, and from rising when the salvage is above the
    // cost.
    dep = std::max(0.0, std::min(dep, book - s));
    // The overlap of period p with the window from start to end sets the share counted, while the
    // book value falls by the full amount even outside the window. In the example above, start 0.5
    // and end 1.5 give 250 + 125 = 375.
    const double lo = std::max(start, double(p - 1)), hi = std::min(end, double(p));
    if (hi > lo) total += dep * (hi - lo);
    book -= dep;
  }
  return Num(total);
}

TEvalValue Db(TEvalArgs& a) {
  const double c = a.Number(0), s = a.Number(1), life = a.Number(2), per = std::trunc(a.Number(3));
  const double month = std::trunc(a.Number(4, 12));
  // A first year of fewer than 12 months pushes the remaining months into one extra period, hence
  // the limit of life + 1.
  if (c < 0 || s < 0 || life <= 0 || per <= 0 || month < 1 || month > 12 || per > life + (month < 12 ? 1 : 0))
    EvalFail(TEvalErr::Num);
  // Returns before the rate is worked out, which divides by the cost.
  if (c == 0) return Num(0);
  // The rate is rounded to three decimals, and every later amount builds on the rounded value.
  // Cost 1000, salvage 100 and life 2 give 1 - sqrt(0.1) = 0.684. With 6 months in the first year
  // the periods are 342, 450.07 and 71.11.
  const double rate = std::round((1 - std::pow(s / c, 1 / life)) * 1000) / 1000;
  double total = c * rate * month / 12, dep = total;
  ChargeSteps(a, per);
  for (int64_t p = 2; p <= int64_t(per); ++p) {
    dep = (c - total) * rate;
    // The extra period covers only the months the first year left out.
    if (double(p) == life + 1) dep = dep * (12 - month) / 12;
    total += dep;
  }
  return Num(dep);
}

TEvalValue Ispmt(TEvalArgs& a) {
  const double r = a.Number(0), per = a.Number(1), n = a.Number(2), pv = a.Number(3);
  if (n == 0) EvalFail(TEvalErr::Div0);
  // Interest on a loan whose principal is repaid in equal parts, with periods counted from 0: 1200
  // at 0.1 over 4 periods gives -120 for period 0, -90 for period 1 and 0 for period 4.
  return Num(pv * r * (per / n - 1));
}

// --- The add-in pack -----------------------------------------------------------

bool Is1904(TEvalArgs& a) { return a.Ctx().Dates1904(); }

// Add-ins take no booleans for numbers.
double ANum(TEvalArgs& a, size_t i) {
  if (a.Value(i).IsBool()) EvalFail(TEvalErr::Value);
  return a.Number(i);
}
// Missing is tested first, so the default applies only to an omitted argument and a boolean given
// there still fails.
double ANum(TEvalArgs& a, size_t i, double IfMissing) { return a.Missing(i) ? IfMissing : ANum(a, i); }

// A date argument: its day, in range.
double DateArg(TEvalArgs& a, size_t i, TXlsYmd& d) {
  // The floor drops a time of day, so later comparisons and differences are in whole days. The
  // conversion to a calendar date also serves as the range check.
  const double s = std::floor(ANum(a, i));
  if (!XlsYmdFromSerial(s, Is1904(a), d)) EvalFail(TEvalErr::Num);
  return s;
}
double DateArg(TEvalArgs& a, size_t i) {
  TXlsYmd d;
  return DateArg(a, i, d);
}

int32_t BasisArg(TEvalArgs& a, size_t i) {
  const double b = std::trunc(ANum(a, i, 0));
  if (b < 0 || b > 4) EvalFail(TEvalErr::Num);
  return int32_t(b);
}

int32_t FreqArg(TEvalArgs& a, size_t i) {
  const double f = std::trunc(ANum(a, i));
  // The accepted values divide 12 evenly, so 12 / frequency is a whole number of months wherever a
  // schedule is stepped.
  if (f != 1 && f != 2 && f != 4) EvalFail(TEvalErr::Num);
  return int32_t(f);
}

double YearFrac(TEvalArgs& a, double s, double e, int32_t basis) {
  double f;
  if (!XlsYearFrac(s, e, basis, Is1904(a), f)) EvalFail(TEvalErr::Num);
  return f;
}

TEvalValue Xnpv(TEvalArgs& a) {
  const double r = ANum(a, 0);
  const std::vector<double> v = Flows(a, 1), d = Flows(a, 2);
  if (v.size() != d.size() || v.empty()) EvalFail(TEvalErr::Num);
  if (r <= -1) EvalFail(TEvalErr::Num);
  double s = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::floor(d[i]) < std::floor(d[0])) EvalFail(TEvalErr::Num);
    // Time is counted in days from the first date over a fixed 365, whatever the order of the
    // later dates; none may precede the first. A flow of 110 dated 365 days later is worth 100 at
    // 0.1.
    s += v[i] / std::pow(1 + r, (std::floor(d[i]) - std::floor(d[0])) / 365);
  }
  return Num(s);
}

TEvalValue Xirr(TEvalArgs& a) {
  const std::vector<double> v = Flows(a, 0), d = Flows(a, 1);
  const double guess = ANum(a, 2, 0.1);
  if (v.size() != d.size() || v.size() < 2) EvalFail(TEvalErr::Num);
  bool pos = false, neg = false;
  for (size_t i = 0; i < v.size(); ++i) {
    pos |= v[i] > 0, neg |= v[i] < 0;
    if (std::floor(d[i]) < std::floor(d[0])) EvalFail(TEvalErr::Num);
  }
  if (!pos || !neg) EvalFail(TEvalErr::Num);
  // One unit per flow for each of the 100 steps Newton may take below.
  a.Ctx().Charge(int64_t(v.size()) * 100);
  auto f = [&](double r, double& y, double& dy) {
    y = 0, dy = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      const double t = (std::floor(d[i]) - std::floor(d[0])) / 365;
      const double g = std::pow(1 + r, t);
      y += v[i] / g;
      dy -= t * v[i] / (g * (1 + r));
    }
  };
  return Num(Newton(f, guess, 100, 1e-10));
}

// Compounds the nominal rate over n whole periods: 0.1 with n = 2 gives 1.05^2 - 1 = 0.1025.
// Nominal is the inverse and turns 0.1025 back into 0.1.
TEvalValue Effect(TEvalArgs& a) {
  const double r = ANum(a, 0), n = std::trunc(ANum(a, 1));
  if (r <= 0 || n < 1) EvalFail(TEvalErr::Num);
  return Num(std::pow(1 + r / n, n) - 1);
}
TEvalValue Nominal(TEvalArgs& a) {
  const double r = ANum(a, 0), n = std::trunc(ANum(a, 1));
  if (r <= 0 || n < 1) EvalFail(TEvalErr::Num);
  return Num(n * (std::pow(1 + r, 1 / n) - 1));
}

TEvalValue Cumulative(TEvalArgs& a, bool Principal) {
  const double r = ANum(a, 0), n = ANum(a, 1), pv = ANum(a, 2);
  const double s = std::trunc(ANum(a, 3)), e = std::trunc(ANum(a, 4)), type = ANum(a, 5);
  if (r <= 0 || n <= 0 || pv <= 0 || s < 1 || e < s || e > n || (type != 0 && type != 1)) EvalFail(TEvalErr::Num);
  ChargeSteps(a, e - s + 1);
  // The payment is the same in every period, so it is worked out once and each period's principal
  // is what its interest leaves. For 1000 at 0.1 over 2 periods the interest adds up to -152.38
  // and the principal to -1000.
  const double pmt = XlsFinPmt(r, n, pv, 0, type != 0);
  double total = 0;
  for (double p = s; p <= e; ++p) {
    const double i = XlsFinIpmt(r, p, n, pv, 0, type != 0);
    total += Principal ? pmt - i : i;
  }
  return Num(total);
}
TEvalValue CumIpmt(TEvalArgs& a) { return Cumulative(a, false); }
TEvalValue CumPrinc(TEvalArgs& a) { return Cumulative(a, true); }

TEvalValue FvSchedule(TEvalArgs& a) {
  double p = ANum(a, 0);
  a.ForEachValue(1, [&](const TEvalValue& v, bool) {
    if (v.IsError()) EvalFail(v.Err());
    // Each number is the rate of one period, so 100 with 0.1 and 0.2 becomes 132. An empty cell
    // counts as a rate of 0, but text fails here, unlike in Flows.
    if (v.IsNumber()) p *= 1 + v.Num();
    else if (!v.IsEmpty()) EvalFail(TEvalErr::Value);
  });
  return Num(p);
}

TEvalValue DollarConvert(TEvalArgs& a, bool ToDecimal) {
  const double x = ANum(a, 0), f = std::trunc(ANum(a, 1));
  if (f < 0) EvalFail(TEvalErr::Num);
  if (f == 0) EvalFail(TEvalErr::Div0);
  // The power of ten that gives the numerator its written digits: 100 for a denominator of 16, 10
  // for 8 or 10. So 1.02 in sixteenths becomes 1 + 0.02 * 100 / 16 = 1.125, and 1.125 goes back to
  // 1 + 0.125 * 16 / 100 = 1.02.
  const double scale = std::pow(10.0, std::ceil(std::log10(f)));
  // Truncation toward zero gives both parts the sign of x, so negative prices convert like
  // positive ones.
  const double whole = std::trunc(x), part = x - whole;
  return Num(ToDecimal ? whole + part * scale / f : whole + part * f / scale);
}
TEvalValue DollarDe(TEvalArgs& a) { return DollarConvert(a, true); }
TEvalValue DollarFr(TEvalArgs& a) { return DollarConvert(a, false); }

// Settlement before maturity, with the year fraction between them.
double Span(TEvalArgs& a, double& s, double& m, int32_t basis) {
  s = DateArg(a, 0), m = DateArg(a, 1);
  if (s >= m) EvalFail(TEvalErr::Num);
  return YearFrac(a, s, m, basis);
}

// The gain is measured against the redemption value here and against the amount paid in IntRate
// and YieldDisc. Paying 95 for 100 over half a year gives 0.05 / 0.5 = 0.1 here and 5 / 95 / 0.5 =
// 0.1053 there.
TEvalValue Disc(TEvalArgs& a) {
  const double pr = ANum(a, 2), red = ANum(a, 3);
  const int32_t basis = BasisArg(a, 4);
  if (pr <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  double s, m;
  return Num((red - pr) / red / Span(a, s, m, basis));
}
TEvalValue IntRate(TEvalArgs& a) {
  const double inv = ANum(a, 2), red = ANum(a, 3);
  const int32_t basis = BasisArg(a, 4);
  if (inv <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  double s, m;
  return Num((red - inv) / inv / Span(a, s, m, basis));
}
TEvalValue Received(TEvalArgs& a) {
  const double inv = ANum(a, 2), disc = ANum(a, 3);
  const int32_t basis = BasisArg(a, 4);
  if (inv <= 0 || disc <= 0) EvalFail(TEvalErr::Num);
  double s, m;
  // The share of the redemption value left after the discount; at 0 or below no amount could grow
  // to a redemption. With 950 invested, a discount of 0.1 and half a year, q = 0.95 and the result
  // is 1000.
  const double q = 1 - disc * Span(a, s, m, basis);
  if (q <= 0) EvalFail(TEvalErr::Num);
  return Num(inv / q);
}
TEvalValue PriceDisc(TEvalArgs& a) {
  const double disc = ANum(a, 2), red = ANum(a, 3);
  const int32_t basis = BasisArg(a, 4);
  if (disc <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  double s, m;
  return Num(red * (1 - disc * Span(a, s, m, basis)));
}
TEvalValue YieldDisc(TEvalArgs& a) {
  const double pr = ANum(a, 2), red = ANum(a, 3);
  const int32_t basis = BasisArg(a, 4);
  if (pr <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  double s, m;
  return Num((red - pr) / pr / Span(a, s, m, basis));
}

// Days from settlement to maturity of a Treasury bill: at most a year.
double BillDays(TEvalArgs& a) {
  TXlsYmd sd, md, limit;
  const double s = DateArg(a, 0, sd), m = DateArg(a, 1, md);
  if (s >= m) EvalFail(TEvalErr::Num);
  XlsAddMonths(sd, 12, limit);
  double lim;
  // A maturity exactly 12 months after settlement is still accepted. If the limit has no serial
  // number, no upper limit is applied.
  if (XlsSerialFromYmd(limit.Y, limit.M, limit.D, Is1904(a), lim) && m > lim) EvalFail(TEvalErr::Num);
  return m - s;
}
TEvalValue TBillEq(TEvalArgs& a) {
  const double dsm = BillDays(a), disc = ANum(a, 2);
  if (disc <= 0) EvalFail(TEvalErr::Num);
  // This is 360 times the price per unit of face value, so the quotient is simple interest on the
  // price over a 365-day year. For 90 days at 0.09, TBillPrice gives 97.75, this function 32.85 /
  // 351.9 = 0.0933, and TBillYield, on a 360-day year, 0.0921.
  const double q = 360 - disc * dsm;
  if (q <= 0) EvalFail(TEvalErr::Num);
  return Num(365 * disc / q);
}
TEvalValue TBillPrice(TEvalArgs& a) {
  const double dsm = BillDays(a), disc = ANum(a, 2);
  if (disc <= 0) EvalFail(TEvalErr::Num);
  const double p = 100 * (1 - disc * dsm / 360);
  if (p <= 0) EvalFail(TEvalErr::Num);
  return Num(p);
}
TEvalValue TBillYield(TEvalArgs& a) {
  const double dsm = BillDays(a), pr = ANum(a, 2);
  if (pr <= 0) EvalFail(TEvalErr::Num);
  return Num((100 - pr) / pr * 360 / dsm);
}

// The coupon schedule of a security: dates step back from maturity by 12 /
// frequency months, at the month's end when maturity is at one.
class TCoupons {
public:
  // First is the index of the settlement argument, with maturity right after it. Date reads
  // FMature, Freq, FEom and F1904, so all four are set before the search for the current period
  // begins.
  TCoupons(TEvalArgs& a, size_t First, size_t FreqAt, size_t BasisAt) : F1904(Is1904(a)) {
    Settle = DateArg(a, First, FSettle);
    Mature = DateArg(a, First + 1, FMature);
    Freq = FreqArg(a, FreqAt);
    Basis = BasisArg(a, BasisAt);
    if (Settle >= Mature) EvalFail(TEvalErr::Num);
    FEom = FMature.D == XlsDaysInMonth(FMature.Y, FMature.M);
    const int32_t step = 12 / Freq;
    const int64_t months = int64_t(FMature.Y - FSettle.Y) * 12 + (FMature.M - FSettle.M);
    // A rough first guess, corrected in both directions until Date(k) <= Settle < Date(k - 1).
    // Maturity lies after settlement, so k ends at 1 or more and equals the coupons still to come.
    // Settling on 15 Jan 2020 with maturity 15 Nov 2021 at frequency 2 starts at 22 / 6 - 1 = 2
    // and ends at 4, between 15 Nov 2019 and 15 May 2020.
    int64_t k = std::max<int64_t>(0, months / step - 1);
    while (Date(k) > Settle) ++k;
    while (k > 0 && Date(k - 1) <= Settle) --k;
    Count = double(k);
    Pcd = Date(k), Ncd = Date(k - 1);
  }
  double Settle, Mature, Pcd = 0, Ncd = 0, Count = 0;
  int32_t Freq, Basis;

  // The k-th coupon date before maturity (0: maturity).
  double Date(int64_t k) const {
    TXlsYmd d;
    if (!XlsAddMonths(FMature, -k * (12 / Freq), d)) EvalFail(TEvalErr::Num);
    // Maturity on 28 Feb 2021 at frequency 2 gives 28 Aug 2020 one step back, which is moved to
    // the 31st.
    if (FEom) d.D = XlsDaysInMonth(d.Y, d.M);
    double s;
    // Before the first day of the system the dates only serve as counts.
    if (!XlsSerialFromYmd(d.Y, d.M, d.D, F1904, s)) s = -1e9;
    return s;
  }
  TXlsYmd Ymd(double s) const {
    TXlsYmd d;
    if (!XlsYmdFromSerial(s, F1904, d)) EvalFail(TEvalErr::Num);
    return d;
  }
  double Days(double From, double To) const { return XlsDayCount(Ymd(From), From, Ymd(To), To, Basis); }
  double DayBs() const { return Days(Pcd, Settle); }
  double PeriodDays() const {
    // Only basis 1 uses the real length of the period. The others use a nominal length, so the
    // days before and after settlement need not add up to it.
    if (Basis == 1) return Ncd - Pcd;
    return (Basis == 3 ? 365.0 : 360.0) / Freq;
  }
  double DaysNc() const { return Days(Settle, Ncd); }

private:
  TXlsYmd FSettle, FMature;
  bool FEom = false;
  bool F1904;
};

TEvalValue CoupDayBs(TEvalArgs& a) { return Num(TCoupons(a, 0, 2, 3).DayBs()); }
TEvalValue CoupDays(TEvalArgs& a) { return Num(TCoupons(a, 0, 2, 3).PeriodDays()); }
TEvalValue CoupDaysNc(TEvalArgs& a) { return Num(TCoupons(a, 0, 2, 3).DaysNc()); }
TEvalValue CoupNcd(TEvalArgs& a) { return Num(TCoupons(a, 0, 2, 3).Ncd); }
TEvalValue CoupPcd(TEvalArgs& a) {
  const TCoupons c(a, 0, 2, 3);
  // Date returns a large negative number for a coupon before the first day of the system, and that
  // must not reach the cell.
  if (c.Pcd < 0) EvalFail(TEvalErr::Num);
  return Num(c.Pcd);
}
TEvalValue CoupNum(TEvalArgs& a) { return Num(TCoupons(a, 0, 2, 3).Count); }

// PRICE of a coupon bond for a yield.
double BondPrice(const TCoupons& c, double Rate, double Yld, double Red) {
  const double n = c.Count, e = c.PeriodDays(), dsc = c.DaysNc(), A = c.DayBs(), f = c.Freq;
  // The coupon per 100 of face value for one period. The result leaves out interest accrued since
  // the last coupon, hence the subtraction of coupon * A / e at the end.
  const double coupon = 100 * Rate / f;
  // In the last coupon period the discount is simple interest, not a power.
  if (n == 1) return (Red + coupon) / (1 + dsc / e * Yld / f) - coupon * A / e;
  const double base = 1 + Yld / f;
  // The first payment is dsc / e of a period away and each later one a whole period more; the
  // redemption comes with coupon n. With Rate and Yld 0.1, one coupon a year, two left and a full
  // period ahead, 82.64 + 9.09 + 8.26 gives 100.
  double p = Red / std::pow(base, n - 1 + dsc / e);
  for (double k = 1; k <= n; ++k) p += coupon / std::pow(base, k - 1 + dsc / e);
  return p - coupon * A / e;
}

TEvalValue Price(TEvalArgs& a) {
  const double rate = ANum(a, 2), yld = ANum(a, 3), red = ANum(a, 4);
  const TCoupons c(a, 0, 5, 6);
  if (rate < 0 || yld < 0 || red <= 0) EvalFail(TEvalErr::Num);
  a.Ctx().Charge(int64_t(c.Count));
  return Num(BondPrice(c, rate, yld, red));
}

TEvalValue Yield(TEvalArgs& a) {
  const double rate = ANum(a, 2), pr = ANum(a, 3), red = ANum(a, 4);
  const TCoupons c(a, 0, 5, 6);
  if (rate < 0 || pr <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  const double e = c.PeriodDays(), A = c.DayBs(), dsr = e - A, f = c.Freq;
  // With one payment left, simple interest can be solved directly: what is received at the end
  // over what is paid now with accrued interest, scaled from the rest of the period, dsr days, to
  // a year.
  if (c.Count <= 1) {
    const double num = (red / 100 + rate / f) - (pr / 100 + A / e * rate / f);
    return Num(num / (pr / 100 + A / e * rate / f) * f * e / dsr);
  }
  // One unit per coupon for each of the 100 steps allowed below.
  a.Ctx().Charge(int64_t(c.Count) * 100);
  auto g = [&](double y, double& v, double& dv) {
    const double h = 1e-7;
    v = BondPrice(c, rate, y, red) - pr;
    // The slope is a central difference of two more prices, which spares a separate derivative of
    // BondPrice.
    dv = (BondPrice(c, rate, y + h, red) - BondPrice(c, rate, y - h, red)) / (2 * h);
  };
  // The coupon rate is a near start, since a bond priced at its redemption value of 100 yields
  // about that; a zero coupon starts from 0.05 instead.
  return Num(Newton(g, rate > 0 ? rate : 0.05, 100, 1e-12));
}

TEvalValue Duration(TEvalArgs& a, bool Modified) {
  const double cpn = ANum(a, 2), yld = ANum(a, 3);
  const TCoupons c(a, 0, 4, 5);
  if (cpn < 0 || yld < 0) EvalFail(TEvalErr::Num);
  a.Ctx().Charge(int64_t(c.Count));
  const double f = c.Freq, x = c.DaysNc() / c.PeriodDays(), base = 1 + yld / f;
  double num = 0, den = 0;
  for (double k = 1; k <= c.Count; ++k) {
    const double t = k - 1 + x;
    // The redemption of 100 is paid together with the last coupon.
    const double cf = 100 * cpn / f + (k == c.Count ? 100 : 0);
    const double pv = cf / std::pow(base, t);
    num += t * pv, den += pv;
  }
  // The average time is in coupon periods, so dividing by the frequency turns it into years. A 10
  // percent yearly coupon at a yield of 0.1 with two full periods left gives (9.09 + 2 * 90.91) /
  // 100 = 1.909, or 1.736 after the modified form divides by base.
  const double d = num / den / f;
  return Num(Modified ? d / base : d);
}
TEvalValue DurationFn(TEvalArgs& a) { return Duration(a, false); }
TEvalValue MDuration(TEvalArgs& a) { return Duration(a, true); }

// The year fractions of PRICEMAT and YIELDMAT: issue to maturity, issue to
// settlement, settlement to maturity.
void MatFractions(TEvalArgs& a, int32_t basis, double& dim, double& ai, double& dsm) {
  const double s = DateArg(a, 0), m = DateArg(a, 1), is = DateArg(a, 2);
  // Settlement on the issue date itself is allowed.
  if (s >= m || is > s) EvalFail(TEvalErr::Num);
  dim = YearFrac(a, is, m, basis), ai = YearFrac(a, is, s, basis), dsm = YearFrac(a, s, m, basis);
}
TEvalValue PriceMat(TEvalArgs& a) {
  const double rate = ANum(a, 3), yld = ANum(a, 4);
  const int32_t basis = BasisArg(a, 5);
  if (rate < 0 || yld < 0) EvalFail(TEvalErr::Num);
  double dim, ai, dsm;
  MatFractions(a, basis, dim, ai, dsm);
  // All interest is paid at maturity, so face value and interest from issue are discounted by
  // simple interest, and the interest accrued to settlement is taken off. With fractions 1, 0.5
  // and 0.5, a rate of 0.06 and a yield of 0.04, this is 106 / 1.02 - 3 = 100.92.
  return Num((100 + dim * rate * 100) / (1 + dsm * yld) - ai * rate * 100);
}
TEvalValue YieldMat(TEvalArgs& a) {
  const double rate = ANum(a, 3), pr = ANum(a, 4);
  const int32_t basis = BasisArg(a, 5);
  if (rate < 0 || pr <= 0) EvalFail(TEvalErr::Num);
  double dim, ai, dsm;
  MatFractions(a, basis, dim, ai, dsm);
  // The amount paid per unit of face value, accrued interest included. YieldMat reverses PriceMat,
  // so the two must treat accrued interest alike.
  const double q = pr / 100 + ai * rate;
  return Num(((1 + dim * rate) - q) / q / dsm);
}

TEvalValue AccrIntM(TEvalArgs& a) {
  const double is = DateArg(a, 0), s = DateArg(a, 1), rate = ANum(a, 2), par = ANum(a, 3, 1000);
  const int32_t basis = BasisArg(a, 4);
  if (rate <= 0 || par <= 0 || is >= s) EvalFail(TEvalErr::Num);
  return Num(par * rate * YearFrac(a, is, s, basis));
}

TEvalValue AccrInt(TEvalArgs& a) {
  TXlsYmd firstDay;
  const double is = DateArg(a, 0), first = DateArg(a, 1, firstDay), s = DateArg(a, 2);
  const double rate = ANum(a, 3), par = ANum(a, 4, 1000);
  const int32_t freq = FreqArg(a, 5), basis = BasisArg(a, 6);
  // When this is false and settlement is after the first interest date, accrual starts at that
  // date; otherwise it starts at issue.
  const bool fromIssue = a.Missing(7) ? true : a.Bool(7);
  if (rate <= 0 || par <= 0 || is >= s) EvalFail(TEvalErr::Num);
  const bool f1904 = Is1904(a);
  const bool eom = firstDay.D == XlsDaysInMonth(firstDay.Y, firstDay.M);
  auto coupon = [&](int64_t k) {  // k periods after the first interest date
    TXlsYmd d;
    if (!XlsAddMonths(firstDay, k * (12 / freq), d)) EvalFail(TEvalErr::Num);
    if (eom) d.D = XlsDaysInMonth(d.Y, d.M);
    double x;
    // A period start before the date system lies below any accrual start, so the downward search
    // can stop at it.
    if (!XlsSerialFromYmd(d.Y, d.M, d.D, f1904, x)) x = -1e9;
    return x;
  };
  auto ymd = [&](double x) {
    TXlsYmd d;
    if (!XlsYmdFromSerial(x, f1904, d)) EvalFail(TEvalErr::Num);
    return d;
  };
  // The quasi-coupon period holding the start of accrual, then each period's share.
  const double from = !fromIssue && s > first ? first : is;
  // The search ends with coupon(k) <= from < coupon(k + 1). k is negative when accrual begins
  // before the first interest date.
  int64_t k = 0;
  while (coupon(k) > from) --k;
  while (coupon(k + 1) <= from) ++k;
  // No month is shorter than 28 days, so this is not less than the number of periods the loop
  // visits.
  a.Ctx().Charge(int64_t((s - from) / 28) + 1);
  double total = 0;
  for (double lo = from; lo < s; ++k) {
    const double p0 = coupon(k), p1 = coupon(k + 1);
    const double hi = std::min(p1, s);
    const double len = basis == 1 ? p1 - p0 : (basis == 3 ? 365.0 : 360.0) / freq;
    const double part = p0 < 0 ? hi - lo : XlsDayCount(ymd(lo), lo, ymd(hi), hi, basis);
    total += part / len;
    // The next part starts where this one ended, so the parts cover the time to settlement without
    // gap or overlap.
    lo = hi;
  }
  // The total is in coupon periods: 1.5 periods of 1000 at 0.1 with frequency 2 accrue 50 * 1.5 =
  // 75.
  return Num(par * rate / freq * total);
}

// The odd last period of ODDLPRICE and ODDLYIELD, in quasi-coupon periods laid
// from the last interest date: the parts of the odd period (DC), those accrued
// before settlement (A) and those after it (DSC), each over its period's length.
struct TOddLast {
  double Dc = 0, A = 0, Dsc = 0;
};
TOddLast OddLastPeriods(TEvalArgs& a, int32_t Freq, int32_t Basis) {
  TXlsYmd sd, md, ld;
  const double s = DateArg(a, 0, sd), m = DateArg(a, 1, md), l = DateArg(a, 2, ld);
  if (!(l < s && s < m)) EvalFail(TEvalErr::Num);
  const bool f1904 = Is1904(a), eom = ld.D == XlsDaysInMonth(ld.Y, ld.M);
  auto ymd = [&](double x) {
    TXlsYmd d;
    if (!XlsYmdFromSerial(x, f1904, d)) EvalFail(TEvalErr::Num);
    return d;
  };
  auto days = [&](double x, double y) { return XlsDayCount(ymd(x), x, ymd(y), y, Basis); };
  a.Ctx().Charge(int64_t((m - l) / 28) + 1);
  TOddLast r;
  double q0 = l;
  for (int64_t k = 1; q0 < m; ++k) {
    TXlsYmd d;
    // Each period end is counted from the last interest date itself, not from the end before it,
    // so a day changed by a short month does not carry over.
    if (!XlsAddMonths(ld, k * (12 / Freq), d)) EvalFail(TEvalErr::Num);
    if (eom) d.D = XlsDaysInMonth(d.Y, d.M);
    double q1;
    if (!XlsSerialFromYmd(d.Y, d.M, d.D, f1904, q1)) q1 = XlsMaxSerial(f1904);
    const double nl = Basis == 1 ? q1 - q0 : (Basis == 3 ? 365.0 : 360.0) / Freq;
    const double hi = std::min(q1, m);
    r.Dc += days(q0, hi) / nl;
    // Accrual stops at settlement while the part after it starts there, so the period holding
    // settlement adds to both A and Dsc.
    if (s > q0) r.A += days(q0, std::min(q1, s)) / nl;
    const double lo = std::max(s, q0);
    if (hi > lo) r.Dsc += days(lo, hi) / nl;
    q0 = q1;
  }
  return r;
}

TEvalValue OddLPrice(TEvalArgs& a) {
  const double rate = ANum(a, 3), yld = ANum(a, 4), red = ANum(a, 5);
  const int32_t freq = FreqArg(a, 6), basis = BasisArg(a, 7);
  if (rate < 0 || yld < 0 || red <= 0) EvalFail(TEvalErr::Num);
  const TOddLast p = OddLastPeriods(a, freq, basis);
  const double c = 100 * rate / freq;
  // Everything is paid at maturity and discounted by simple interest over Dsc periods. With c = 3,
  // Dc = 1.5, A = 0.5, Dsc = 1, a redemption of 100 and a yield of 0.04 at frequency 2, this is
  // 104.5 / 1.02 - 1.5 = 100.95.
  return Num((red + p.Dc * c) / (1 + p.Dsc * yld / freq) - p.A * c);
}

TEvalValue OddLYield(TEvalArgs& a) {
  const double rate = ANum(a, 3), pr = ANum(a, 4), red = ANum(a, 5);
  const int32_t freq = FreqArg(a, 6), basis = BasisArg(a, 7);
  if (rate < 0 || pr <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  const TOddLast p = OddLastPeriods(a, freq, basis);
  const double c = 100 * rate / freq, paid = pr + p.A * c;
  // Solves the OddLPrice formula for the yield, so no iteration is needed; freq / Dsc turns the
  // gain into a yearly rate.
  return Num(((red + p.Dc * c) - paid) / paid * freq / p.Dsc);
}

// A security with an odd first period, short or long: quasi-coupon periods laid
// back from the first coupon cover the time from issue to it.
class TOddFirst {
public:
  TOddFirst(TEvalArgs& a, size_t FreqAt, size_t BasisAt) : F1904(Is1904(a)) {
    TXlsYmd sd, md, id;
    const double s = DateArg(a, 0, sd), m = DateArg(a, 1, md), is = DateArg(a, 2, id), fc = DateArg(a, 3, FFirst);
    Freq = FreqArg(a, FreqAt);
    Basis = BasisArg(a, BasisAt);
    if (!(is < s && s < fc && fc < m)) EvalFail(TEvalErr::Num);
    FEom = FFirst.D == XlsDaysInMonth(FFirst.Y, FFirst.M);
    a.Ctx().Charge(int64_t((m - is) / 28) + 1);
    // The search starts at the first coupon and steps back to the period holding the issue date.
    // Issue 1 Jan 2020, settlement 1 Feb and first coupon 1 Oct at frequency 2 begin at k = -2.
    // Counting 30-day months, that period gives Dc = 0.5, A = 1/6 and Dsc = 1/3, and the next adds
    // 1 to Dc and makes Nq 1.
    int64_t k = 0;
    while (Quasi(k) > is) --k;
    for (; k < 0; ++k) {
      const double q0 = Quasi(k), q1 = Quasi(k + 1), len = Length(q0, q1), lo = std::max(q0, is);
      Dc += Days(lo, q1) / len;
      if (s > lo) A += Days(lo, std::min(q1, s)) / len;
      // Assigned, not added, because exactly one period holds the settlement date. Settling on a
      // period's first day lands here and not in the Nq count below, so that period is not counted
      // twice.
      if (q0 <= s && s < q1) Dsc = Days(s, q1) / len;
      if (q0 > s) ++Nq;
    }
    while (Quasi(N + 1) <= m) ++N;
  }
  double Price(double Rate, double Yld, double Red) const {
    const double c = 100 * Rate / Freq, base = 1 + Yld / Freq;
    // The redemption is paid with the last of the N regular coupons and the odd coupon, c * Dc, on
    // the first coupon date, Nq + Dsc periods after settlement. The regular coupons follow one
    // period apart, and the accrued part c * A is taken off last.
    double p = Red / std::pow(base, double(N + Nq) + Dsc) + c * Dc / std::pow(base, double(Nq) + Dsc);
    for (int64_t k = 1; k <= N; ++k) p += c / std::pow(base, double(k + Nq) + Dsc);
    return p - c * A;
  }
  int32_t Freq, Basis;

private:
  // The k-th quasi-coupon date from the first coupon (negative: before it).
  double Quasi(int64_t k) const {
    TXlsYmd d;
    if (!XlsAddMonths(FFirst, k * (12 / Freq), d)) EvalFail(TEvalErr::Num);
    if (FEom) d.D = XlsDaysInMonth(d.Y, d.M);
    double x;
    if (!XlsSerialFromYmd(d.Y, d.M, d.D, F1904, x)) EvalFail(TEvalErr::Num);
    return x;
  }
  double Length(double q0, double q1) const { return Basis == 1 ? q1 - q0 : (Basis == 3 ? 365.0 : 360.0) / Freq; }
  double Days(double x, double y) const {
    TXlsYmd dx, dy;
    if (!XlsYmdFromSerial(x, F1904, dx) || !XlsYmdFromSerial(y, F1904, dy)) EvalFail(TEvalErr::Num);
    return XlsDayCount(dx, x, dy, y, Basis);
  }
  TXlsYmd FFirst;
  bool FEom = false, F1904;
  double Dc = 0, A = 0, Dsc = 0;  // over their periods' lengths
  int64_t Nq = 0, N = 0;          // whole quasi periods from settlement to the first coupon; coupons after it
};

TEvalValue OddFPrice(TEvalArgs& a) {
  const double rate = ANum(a, 4), yld = ANum(a, 5), red = ANum(a, 6);
  const TOddFirst b(a, 7, 8);
  if (rate < 0 || yld < 0 || red <= 0) EvalFail(TEvalErr::Num);
  return Num(b.Price(rate, yld, red));
}

TEvalValue OddFYield(TEvalArgs& a) {
  const double rate = ANum(a, 4), pr = ANum(a, 5), red = ANum(a, 6);
  const TOddFirst b(a, 7, 8);
  if (rate < 0 || pr <= 0 || red <= 0) EvalFail(TEvalErr::Num);
  // The price minus its target, with a central difference for the slope, as in Yield.
  auto g = [&](double y, double& v, double& dv) {
    const double h = 1e-7;
    v = b.Price(rate, y, red) - pr;
    dv = (b.Price(rate, y + h, red) - b.Price(rate, y - h, red)) / (2 * h);
  };
  return Num(Newton(g, rate > 0 ? rate : 0.05, 100, 1e-12));
}

TEvalValue AmorLinc(TEvalArgs& a) {
  const double cost = ANum(a, 0), bought = DateArg(a, 1), first = DateArg(a, 2), salvage = ANum(a, 3);
  const double per = std::trunc(ANum(a, 4)), rate = ANum(a, 5);
  const int32_t basis = BasisArg(a, 6);
  if (cost < 0 || salvage < 0 || salvage > cost || per < 0 || rate <= 0 || first < bought) EvalFail(TEvalErr::Num);
  // A full period's charge is a fixed share of the cost, not of the book value, and period 0 gets
  // only the part of a year from purchase to the end of the first period.
  const double full = cost * rate, firstDep = YearFrac(a, bought, first, basis) * full;
  double left = cost - salvage;
  if (per == 0) return Num(std::min(firstDep, left));
  left -= firstDep;
  if (left <= 0) return Num(0);
  // Counts the full charges that fit after period 0; the next period takes the remainder and later
  // ones nothing. Cost 1000, salvage 100, rate 0.3 and half a year at first give 150, then 300
  // twice, then 150, which adds up to 900.
  const double periods = std::floor(left / full);
  if (per <= periods) return Num(full);
  if (per == periods + 1) return Num(left - periods * full);
  return Num(0);
}

TEvalValue AmorDegrc(TEvalArgs& a) {
  const double cost = ANum(a, 0), bought = DateArg(a, 1), first = DateArg(a, 2), salvage = ANum(a, 3);
  const double per = std::trunc(ANum(a, 4)), rate = ANum(a, 5);
  const int32_t basis = BasisArg(a, 6);
  if (cost < 0 || salvage < 0 || per < 0 || rate <= 0 || first < bought) EvalFail(TEvalErr::Num);
  const double life = 1 / rate;
  // The life, 1 / rate, selects the factor that speeds up the declining balance: a rate of 0.2
  // means a life of 5, a factor of 2 and a working rate of 0.4.
  const double coef = life < 3 ? 1 : life < 5 ? 1.5 : life <= 6 ? 2 : 2.5;
  const double r = rate * coef;
  // Each charge is rounded to a whole number before it lowers the value, so the rounding feeds
  // into later periods. Cost 1000, salvage 0, a rate of 0.2 and half a year at first give 200, 320
  // and 192. For period 0 the loop is skipped and this amount is the result.
  double dep = std::round(YearFrac(a, bought, first, basis) * r * cost);
  double value = cost - dep, rest = value - salvage;
  ChargeSteps(a, per);
  for (double n = 0; n < per; ++n) {
    dep = std::round(r * value);
    rest -= dep;
    if (rest < 0) {
      // The last two periods share what is left, half each.
      if (per - n <= 1) return Num(std::round(value * 0.5));
      return Num(0);
    }
    value -= dep;
  }
  return Num(dep);
}

// {number or -1, add-in name, min args, max args (-1: the built-in table's), function, flags}
constexpr TFnEntry Table[] = {
    {11, u"", -1, -1, Npv},
    {56, u"", -1, -1, Pv},
    {57, u"", -1, -1, Fv},
    {58, u"", -1, -1, Nper},
    {59, u"", -1, -1, Pmt},
    {60, u"", -1, -1, Rate},
    {61, u"", -1, -1, Mirr},
    {62, u"", -1, -1, Irr},
    {142, u"", -1, -1, Sln},
    {143, u"", -1, -1, Syd},
    {144, u"", -1, -1, Ddb},
    {167, u"", -1, -1, Ipmt},
    {168, u"", -1, -1, Ppmt},
    {222, u"", -1, -1, Vdb},
    {247, u"", -1, -1, Db},
    {350, u"", -1, -1, Ispmt},
    {-1, u"XNPV", 3, 3, Xnpv, fnNone, u"VRR"},
    {-1, u"XIRR", 2, 3, Xirr, fnNone, u"RRV"},
    {-1, u"EFFECT", 2, 2, Effect},
    {-1, u"NOMINAL", 2, 2, Nominal},
    {-1, u"CUMIPMT", 6, 6, CumIpmt},
    {-1, u"CUMPRINC", 6, 6, CumPrinc},
    {-1, u"FVSCHEDULE", 2, 2, FvSchedule, fnNone, u"VR"},
    {-1, u"DOLLARDE", 2, 2, DollarDe},
    {-1, u"DOLLARFR", 2, 2, DollarFr},
    {-1, u"DISC", 4, 5, Disc},
    {-1, u"INTRATE", 4, 5, IntRate},
    {-1, u"RECEIVED", 4, 5, Received},
    {-1, u"PRICEDISC", 4, 5, PriceDisc},
    {-1, u"YIELDDISC", 4, 5, YieldDisc},
    {-1, u"TBILLEQ", 3, 3, TBillEq},
    {-1, u"TBILLPRICE", 3, 3, TBillPrice},
    {-1, u"TBILLYIELD", 3, 3, TBillYield},
    {-1, u"ACCRINT", 6, 8, AccrInt},
    {-1, u"ACCRINTM", 3, 5, AccrIntM},
    {-1, u"COUPDAYBS", 3, 4, CoupDayBs},
    {-1, u"COUPDAYS", 3, 4, CoupDays},
    {-1, u"COUPDAYSNC", 3, 4, CoupDaysNc},
    {-1, u"COUPNCD", 3, 4, CoupNcd},
    {-1, u"COUPNUM", 3, 4, CoupNum},
    {-1, u"COUPPCD", 3, 4, CoupPcd},
    {-1, u"PRICE", 6, 7, Price},
    {-1, u"YIELD", 6, 7, Yield},
    {-1, u"PRICEMAT", 5, 6, PriceMat},
    {-1, u"YIELDMAT", 5, 6, YieldMat},
    {-1, u"DURATION", 5, 6, DurationFn},
    {-1, u"MDURATION", 5, 6, MDuration},
    {-1, u"AMORLINC", 6, 7, AmorLinc},
    {-1, u"AMORDEGRC", 6, 7, AmorDegrc},
    {-1, u"ODDFPRICE", 8, 9, OddFPrice},
    {-1, u"ODDFYIELD", 8, 9, OddFYield},
    {-1, u"ODDLPRICE", 7, 8, OddLPrice},
    {-1, u"ODDLYIELD", 7, 8, OddLYield},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const TFnEntry> XlsFnFinancial() { return Table; }

}  // namespace rowvault
