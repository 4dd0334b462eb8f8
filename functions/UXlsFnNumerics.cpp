/*
 * Supplies the numerical routines behind the worksheet functions: decimal rounding, distributions
 * and their inverses, Bessel functions, and dense matrices stored row by row. The tails of the
 * distributions reduce to the incomplete gamma and beta functions, which pick the series or
 * continued fraction that converges quickly for the given point. LeastSquares first drops
 * dependent columns, then lets FitColumns solve the reduced problem and spreads the result back
 * over the original columns. Scalar routines report a bad domain or a failure to converge as NaN,
 * matrix routines such as Inverse and LeastSquares as false.
 */
#include "functions/UXlsFnNumerics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace rowvault::numerics {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Pi = 3.14159265358979323846;
constexpr double EulerGamma = 0.57721566490153286061;
// Smaller than the gap between 1 and the next double below it, so a test such as |Del - 1| < Eps
// is met only when Del is exactly 1.
constexpr double Eps = 1e-16;
// Stands in for a denominator that has vanished in a continued fraction, so that the next division
// stays finite.
constexpr double Tiny = 1e-300;
// Series and continued fractions converge in O(sqrt(a)) terms; this bounds
// parameters up to the 1e10 degrees of freedom the functions accept.
constexpr int MaxTerms = 2000000;

// The 15 significant digits of |X| as text and the decimal exponent of the first.
void Digits15(double X, std::string& Digits, int& Exponent) {
  // X must be finite, as the offsets assume the layout d.dddddddddddddde+XX: the first digit at 0,
  // fourteen more from 2, the exponent from 17. 1234.5 gives the digits 123450000000000 and the
  // exponent 3.
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%.14e", std::fabs(X));
  Digits.assign(1, Buf[0]);
  Digits.append(Buf + 2, 14);
  Exponent = std::atoi(Buf + 17);
}

}  // namespace

// Goes through decimal text, which removes binary noise beyond the 15th digit: 2.9999999999999996
// becomes 3.
double Round15(double X) {
  if (!std::isfinite(X) || X == 0) return X;
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%.14e", X);
  return std::strtod(Buf, nullptr);
}

// Rounds the decimal digits and not the binary value, so 1.005 at 2 digits is 1.01 although the
// stored double lies slightly below 1.005. There Keep is 3, Kept is 100, Rest starts with 5, and
// 101e-2 is read back.
double RoundDecimal(double X, double Digits, int Mode) {
  if (!std::isfinite(X) || !std::isfinite(Digits)) return NaN;
  if (X == 0) return 0;
  // The clamp reaches past the decimal exponents a double can have, so it changes no result but
  // keeps the conversion to int valid.
  const int D = static_cast<int>(std::clamp(std::trunc(Digits), -400.0, 400.0));
  std::string Ds;
  int E = 0;
  Digits15(X, Ds, E);
  const int Keep = E + 1 + D;  // digits left of the rounding position
  const bool Negative = X < 0;
  // The rounding position lies at or beyond the 15th digit, so nothing is left to cut, whatever
  // the mode.
  if (Keep >= 15) return Round15(X);
  std::string Kept = Keep > 0 ? Ds.substr(0, static_cast<size_t>(Keep)) : std::string();
  const std::string Rest = Keep > 0 ? Ds.substr(static_cast<size_t>(Keep)) : Ds;
  bool Up = false;
  // At Keep = 0 the first digit itself decides: 7 at -1 digits rounds up to 10. With Keep below 0
  // the value is less than a tenth of the unit, so 70 at -3 digits is 0. A negative Mode leaves Up
  // false and just truncates.
  if (Mode == 0)
    Up = Keep >= 0 && Rest[0] >= '5';
  else if (Mode > 0)
    Up = Rest.find_first_not_of('0') != std::string::npos;
  if (Up) {
    // Carries through trailing nines. 9.99 at 1 digit keeps 99, which turns into 00 and gets a 1
    // in front: 100e-1 = 10. An empty Kept also becomes 1, so rounding 7 up at -3 digits gives
    // 1000.
    int I = static_cast<int>(Kept.size()) - 1;
    while (I >= 0 && Kept[static_cast<size_t>(I)] == '9') Kept[static_cast<size_t>(I--)] = '0';
    if (I >= 0)
      ++Kept[static_cast<size_t>(I)];
    else
      Kept.insert(Kept.begin(), '1');
  }
  // Returns a plain 0, so a negative number rounded away does not become minus zero.
  if (Kept.empty() || Kept.find_first_not_of('0') == std::string::npos) return 0;
  const std::string Text = (Negative ? "-" : "") + Kept + "e" + std::to_string(-D);
  return std::strtod(Text.c_str(), nullptr);
}

double LogGamma(double X) { return std::lgamma(X); }

namespace {

// Power series for P(a, x). GammaP and GammaQ use it for x < a + 1, where the factor X / (A + N)
// is below 1 from the first term on. The front factor is formed in logarithms because its parts
// could overflow on their own.
double GammaSeries(double A, double X) {
  double Term = 1 / A, Sum = Term;
  for (int N = 1; N < MaxTerms; ++N) {
    Term *= X / (A + N);
    Sum += Term;
    if (std::fabs(Term) < std::fabs(Sum) * Eps) return Sum * std::exp(-X + A * std::log(X) - std::lgamma(A));
  }
  return NaN;
}

// Lentz's evaluation of the continued fraction for Q(a, x).
double GammaFraction(double A, double X) {
  // Callers come here with X >= A + 1, so B is at least 2 and the first division is sound. C
  // starts huge because the fraction has no previous numerator yet.
  double B = X + 1 - A, C = 1 / Tiny, D = 1 / B, H = D;
  for (int I = 1; I < MaxTerms; ++I) {
    const double An = -I * (I - A);
    B += 2;
    D = An * D + B;
    if (std::fabs(D) < Tiny) D = Tiny;
    C = B + An / C;
    if (std::fabs(C) < Tiny) C = Tiny;
    D = 1 / D;
    const double Del = D * C;
    H *= Del;
    if (std::fabs(Del - 1) < Eps) return std::exp(-X + A * std::log(X) - std::lgamma(A)) * H;
  }
  return NaN;
}

}  // namespace

double GammaP(double A, double X) {
  // The negated comparisons also catch NaN, which fails every ordered comparison.
  if (!(A > 0) || !(X >= 0) || std::isinf(A)) return NaN;
  if (X == 0) return 0;
  if (std::isinf(X)) return 1;
  // Each expansion is used where it converges fast, and the other function is obtained as the
  // complement.
  return X < A + 1 ? GammaSeries(A, X) : 1 - GammaFraction(A, X);
}

double GammaQ(double A, double X) {
  if (!(A > 0) || !(X >= 0) || std::isinf(A)) return NaN;
  if (X == 0) return 1;
  if (std::isinf(X)) return 0;
  // For large X the fraction yields the small upper tail directly; taking 1 - P there would lose
  // its digits.
  return X < A + 1 ? 1 - GammaSeries(A, X) : GammaFraction(A, X);
}

namespace {

// Continued fraction for the incomplete beta function by Lentz's method. BetaI adds the front
// factor and chooses the side on which it converges quickly.
double BetaFraction(double X, double A, double B) {
  const double Qab = A + B, Qap = A + 1, Qam = A - 1;
  double C = 1, D = 1 - Qab * X / Qap;
  if (std::fabs(D) < Tiny) D = Tiny;
  D = 1 / D;
  double H = D;
  for (int M = 1; M < MaxTerms; ++M) {
    const double M2 = 2.0 * M;
    // Each pass applies two coefficients, first the even-numbered one and then the odd-numbered
    // one below. Convergence is judged after the second.
    double Aa = M * (B - M) * X / ((Qam + M2) * (A + M2));
    D = 1 + Aa * D;
    if (std::fabs(D) < Tiny) D = Tiny;
    C = 1 + Aa / C;
    if (std::fabs(C) < Tiny) C = Tiny;
    D = 1 / D;
    H *= D * C;
    Aa = -(A + M) * (Qab + M) * X / ((A + M2) * (Qap + M2));
    D = 1 + Aa * D;
    if (std::fabs(D) < Tiny) D = Tiny;
    C = 1 + Aa / C;
    if (std::fabs(C) < Tiny) C = Tiny;
    D = 1 / D;
    const double Del = D * C;
    H *= Del;
    if (std::fabs(Del - 1) < Eps) return H;
  }
  return NaN;
}

}  // namespace

namespace {

// lgamma(z) less Stirling's approximation (z - 1/2) ln z - z + ln sqrt(2 pi).
double StirlingError(double Z) {
  // From 15 up the series yields the small correction itself, about 1/(12 Z), or 0.00083 at Z =
  // 100. The direct difference would subtract large, nearly equal numbers there.
  if (Z < 15) return std::lgamma(Z) - ((Z - 0.5) * std::log(Z) - Z + 0.5 * std::log(2 * Pi));
  const double R = 1 / (Z * Z);
  return (1.0 / 12 - R * (1.0 / 360 - R * (1.0 / 1260 - R * (1.0 / 1680 - R / 1188)))) / Z;
}

// x ln(x/m) + m - x without the cancellation of its terms when x is near m.
double DevianceTerm(double X, double M) {
  if (std::fabs(X - M) < 0.1 * (X + M)) {
    const double V = (X - M) / (X + M);
    // Expands in V = (X - M) / (X + M), adding 2 X V^(2J+1) / (2J+1) until the sum stops changing.
    // With X equal to M each term is 0 and the first pass returns 0.
    double S = (X - M) * V, Ej = 2 * X * V;
    for (int J = 1; J < 1000; ++J) {
      Ej *= V * V;
      const double S1 = S + Ej / (2 * J + 1);
      if (S1 == S) return S;
      S = S1;
    }
    return S;
  }
  return X * std::log(X / M) + M - X;
}

// ln of x^a (1-x)^b / B(a, b). For large a and b, through Stirling's series and
// the deviance terms, which keep the digits lgamma of large numbers loses.
double LogBetaFront(double X, double A, double B) {
  if (std::min(A, B) < 10)
    return std::lgamma(A + B) - std::lgamma(A) - std::lgamma(B) + A * std::log(X) + B * std::log1p(-X);
  const double N = A + B;
  return -DevianceTerm(A, N * X) - DevianceTerm(B, N * (1 - X)) + 0.5 * std::log(A * B / (2 * Pi * N)) -
         StirlingError(A) - StirlingError(B) + StirlingError(N);
}

}  // namespace

double BetaI(double X, double A, double B) {
  if (!(A > 0) || !(B > 0) || !(X >= 0) || !(X <= 1)) return NaN;
  // The two ends are answered here because LogBetaFront would take the logarithm of 0.
  if (X == 0) return 0;
  if (X == 1) return 1;
  const double LogFront = LogBetaFront(X, A, B);
  const double Front = std::exp(LogFront);
  // Past this point the fraction converges slowly, so the symmetry I_x(a,b) = 1 - I_(1-x)(b,a) is
  // used. The front factor is the same for both sides; only the divisor changes from A to B.
  if (X < (A + 1) / (A + B + 2)) return Front * BetaFraction(X, A, B) / A;
  return 1 - Front * BetaFraction(1 - X, B, A) / B;
}

double Combin(double N, double K) {
  if (!(N >= 0) || !(K >= 0) || K > N) return NaN;
  // C(N,K) equals C(N,N-K). With the smaller K each factor below is at least 2, so the product
  // either ends or overflows after roughly a thousand steps, however large N is.
  K = std::min(K, N - K);
  double R = 1;
  // Multiplying before dividing keeps R a binomial coefficient after each step: for N = 5 and K =
  // 2 it is 4 and then 4*5/2 = 10.
  for (double I = 1; I <= K && std::isfinite(R); ++I) R = R * (N - K + I) / I;
  // Below 2^53 a leftover fraction can only be rounding error and is removed; doubles above that
  // are whole numbers anyway.
  return R < 9007199254740992.0 ? std::nearbyint(R) : R;
}

double Permut(double N, double K) {
  if (!(N >= 0) || !(K >= 0) || K > N) return NaN;
  double R = 1;
  for (double I = 0; I < K && std::isfinite(R); ++I) R *= N - I;
  return R;
}

// Expects a whole N. 170! is the last factorial that fits a double, so larger N give infinity
// without looping.
double Factorial(double N) {
  if (!(N >= 0)) return NaN;
  if (N > 170) return std::numeric_limits<double>::infinity();
  double R = 1;
  for (double I = 2; I <= N; ++I) R *= I;
  return R;
}

// erfc keeps the digits of a small lower tail, which 0.5 * (1 + erf) would lose by cancellation.
double NormSDist(double Z) { return 0.5 * std::erfc(-Z / std::sqrt(2.0)); }

// Finds the X in [0, Limit] where the monotone F crosses P. It bisects the bit patterns: those of
// non-negative doubles sort like their values, so at most 64 halvings reach two neighbouring
// doubles at any magnitude.
double InvertMonotone(const std::function<double(double)>& F, double P, bool Decreasing, double Limit) {
  auto Reached = [&](double X) {
    const double V = F(X);
    return Decreasing ? V <= P : V >= P;
  };
  if (!(Limit > 0) || !Reached(Limit)) return NaN;
  // Settling 0 first sets up the loop's invariant: Lo has not reached P, Hi has.
  if (Reached(0)) return 0;
  uint64_t Lo = 0, Hi = std::bit_cast<uint64_t>(Limit);
  while (Hi - Lo > 1) {
    const uint64_t Mid = Lo + (Hi - Lo) / 2;
    if (Reached(std::bit_cast<double>(Mid)))
      Hi = Mid;
    else
      Lo = Mid;
  }
  const double XLo = std::bit_cast<double>(Lo), XHi = std::bit_cast<double>(Hi);
  // Of the two neighbours, the one whose function value is closer to P wins; a tie goes to the
  // upper one.
  return std::fabs(F(XLo) - P) < std::fabs(F(XHi) - P) ? XLo : XHi;
}

double NormSInv(double P) {
  if (!(P > 0) || !(P < 1)) return NaN;
  if (P == 0.5) return 0;
  // Solve on the smaller tail, where P keeps all its digits.
  const double Tail = P < 0.5 ? P : 1 - P;
  // At 40 the tail has underflowed to 0, so any positive Tail is reached within the limit. The
  // root is positive, and the sign is put back below.
  const double X = InvertMonotone([](double Z) { return 0.5 * std::erfc(Z / std::sqrt(2.0)); }, Tail, true, 40);
  return P < 0.5 ? -X : X;
}

// Upper tail of Student's t. A negative T uses the symmetry of the distribution; T = 0 gives 0.5 *
// BetaI(1, ...) = 0.5.
double TTail(double T, double Df) {
  if (!(Df > 0) || std::isnan(T)) return NaN;
  if (T < 0) return 1 - TTail(-T, Df);
  return 0.5 * BetaI(Df / (Df + T * T), Df / 2, 0.5);
}

// Upper tail of the F distribution, written directly as a beta function so that a small tail is
// not formed as 1 minus something near 1. X = 0 gives 1.
double FTail(double X, double D1, double D2) {
  if (!(D1 > 0) || !(D2 > 0) || !(X >= 0)) return NaN;
  return BetaI(D2 / (D2 + D1 * X), D2 / 2, D1 / 2);
}

double ChiTail(double X, double Df) { return GammaQ(Df / 2, X / 2); }

double BinomPmf(double K, double N, double P) {
  if (!(K >= 0) || K > N || !(P >= 0) || !(P <= 1)) return NaN;
  // P of 0 and 1 are answered separately, since the logarithms in the last formula would be
  // infinite there.
  if (P == 0) return K == 0 ? 1 : 0;
  if (P == 1) return K == N ? 1 : 0;
  const double C = Combin(N, K);
  if (std::isfinite(C)) {
    const double R = C * std::pow(P, K) * std::pow(1 - P, N - K);
    // A product this close to the bottom of the double range may already have lost digits, so it
    // is computed again through logarithms, as is a case where Combin overflows.
    if (std::isfinite(R) && R > 1e-290) return R;
  }
  return std::exp(std::lgamma(N + 1) - std::lgamma(K + 1) - std::lgamma(N - K + 1) + K * std::log(P) +
                  (N - K) * std::log1p(-P));
}

double BinomCdf(double K, double N, double P) {
  if (!(K >= 0) || K > N || !(P >= 0) || !(P <= 1)) return NaN;
  if (K >= N || P == 0) return 1;
  if (P == 1) return 0;
  // Short sums are added term by term and capped at 1 against rounding. Longer ones use the
  // identity with the incomplete beta function; K < N is known by then, so N - K is positive as
  // BetaI requires.
  if (N <= 1000) {
    double Sum = 0;
    for (double J = 0; J <= K; ++J) Sum += BinomPmf(J, N, P);
    return std::min(Sum, 1.0);
  }
  return BetaI(1 - P, N - K, K + 1);
}

double PoissonPmf(double K, double Mean) {
  if (!(K >= 0) || !(Mean >= 0)) return NaN;
  if (Mean == 0) return K == 0 ? 1 : 0;
  // 170 is the largest argument for which Factorial is finite.
  if (K <= 170) {
    const double R = std::pow(Mean, K) * std::exp(-Mean) / Factorial(K);
    if (std::isfinite(R) && R > 1e-290) return R;
  }
  return std::exp(K * std::log(Mean) - Mean - std::lgamma(K + 1));
}

double PoissonCdf(double K, double Mean) {
  if (!(K >= 0) || !(Mean >= 0)) return NaN;
  if (Mean == 0) return 1;
  if (K <= 1000) {
    double Sum = 0;
    for (double J = 0; J <= K; ++J) Sum += PoissonPmf(J, Mean);
    return std::min(Sum, 1.0);
  }
  // The chance of at most K events equals the upper incomplete gamma function at K + 1, which
  // avoids a sum of more than a thousand terms.
  return GammaQ(K + 1, Mean);
}

// Chance of S marked items in a sample of N from Pop items, M of them marked. For S = 1, N = 2, M
// = 3 and Pop = 5 it is 3 * 2 / 10 = 0.6. The first test also refuses samples needing more
// unmarked items than exist.
double HypGeomPmf(double S, double N, double M, double Pop) {
  if (!(S >= 0) || S > N || S > M || N - S > Pop - M || N > Pop || M > Pop) return NaN;
  const double A = Combin(M, S), B = Combin(Pop - M, N - S), C = Combin(Pop, N);
  if (std::isfinite(A) && std::isfinite(B) && std::isfinite(C) && std::isfinite(A * B)) return A * B / C;
  auto LogC = [](double n, double k) { return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1); };
  return std::exp(LogC(M, S) + LogC(Pop - M, N - S) - LogC(Pop, N));
}

namespace {

// Miller's backward recurrence: J_0..J_Top (or I_0..I_Top when Modified),
// normalised by J_0 + 2 sum J_2k = 1 (I_0 + 2 sum I_k = e^x). X > 0.
bool BesselMiller(double X, int Top, bool Modified, std::vector<double>& Out) {
  const double Big = std::max(static_cast<double>(Top), X);
  // The recurrence starts well above both the wanted order and X, so that the error of its
  // arbitrary starting values has died out by the time it reaches Top.
  const double Start = Big + 20 + std::sqrt(40 * Big);
  // A bound on the memory and work of one call; past it the function is #NUM!.
  if (Start > 2e5) return false;
  int M = static_cast<int>(Start);
  M += M & 1;
  Out.assign(static_cast<size_t>(std::max(M, Top) + 2), 0.0);
  // 1e-300 is an arbitrary scale. The recurrence is linear, so dividing by the normalising sum at
  // the end removes it.
  double Next = 0, Cur = 1e-300, Sum = 0;
  for (int K = M; K >= 1; --K) {
    Out[static_cast<size_t>(K)] = Cur;
    if (Modified)
      Sum += 2 * Cur;
    else if (K % 2 == 0)
      Sum += 2 * Cur;
    const double Prev = (2.0 * K / X) * Cur + (Modified ? Next : -Next);
    Next = Cur;
    Cur = Prev;
    if (std::fabs(Cur) > 1e250) {
      // Rescale what was built so far to keep the recurrence in range.
      for (int J = K; J <= M; ++J) Out[static_cast<size_t>(J)] *= 1e-250;
      // Next, Cur and Sum must shrink by the same factor as the stored values, or the orders would
      // no longer share one scale.
      Next *= 1e-250;
      Cur *= 1e-250;
      Sum *= 1e-250;
    }
  }
  Out[0] = Cur;
  // Order 0 enters the normalising sum once, while the orders above were added twice.
  Sum += Cur;
  if (Modified) {
    // The normaliser is e^x; divide in logs so large X does not overflow early.
    const double LogScale = X - std::log(Sum);
    for (int J = 0; J <= Top; ++J) {
      const double V = Out[static_cast<size_t>(J)];
      // A value that the rescaling pushed down to 0 stays 0, as its logarithm does not exist.
      Out[static_cast<size_t>(J)] = X < 700 ? V / Sum * std::exp(X) : V == 0 ? 0 : std::exp(std::log(V) + LogScale);
    }
  } else {
    // Normalises up to M and not just Top, because BesselY asks for order 1 but sums over the
    // higher orders too.
    for (int J = 0; J <= M; ++J) Out[static_cast<size_t>(J)] /= Sum;
  }
  return true;
}

// Hankel's asymptotic expansion for large X: J (or Y when WantY).
double BesselAsymptotic(double X, int N, bool WantY) {
  const double Mu = 4.0 * N * N;
  double P = 0, Q = 0, Term = 1;
  for (int K = 0; K < 60; ++K) {
    if (K > 0) Term *= (Mu - (2.0 * K - 1) * (2.0 * K - 1)) / (K * 8.0 * X);
    if (std::fabs(Term) < 1e-17) break;
    // The signs run plus, plus, minus, minus over K, while even terms go to P and odd ones to Q,
    // so each of the two sums alternates.
    const double Signed = ((K / 2) % 2 == 0) ? Term : -Term;
    if (K % 2 == 0)
      P += Signed;
    else
      Q += Signed;
  }
  const double Chi = X - (N / 2.0 + 0.25) * Pi;
  const double Amp = std::sqrt(2 / (Pi * X));
  return WantY ? Amp * (P * std::sin(Chi) + Q * std::cos(Chi)) : Amp * (P * std::cos(Chi) - Q * std::sin(Chi));
}

// Keeps the expansion to orders small against X: X = 20000 allows N up to 44, as 44² = 1936 is
// below 2000. N is widened before squaring to avoid int overflow.
bool UseAsymptotic(double X, int N) { return X > 1e4 && static_cast<double>(N) * N < X / 10; }

}  // namespace

double BesselJ(double X, int N) {
  if (N < 0 || !std::isfinite(X)) return NaN;
  // Zero is answered here because BesselMiller divides by X.
  if (X == 0) return N == 0 ? 1 : 0;
  // Odd orders are odd functions of X, so the work is done on |X| and the sign is put back at the
  // end.
  const double Sign = (X < 0 && N % 2 == 1) ? -1 : 1;
  X = std::fabs(X);
  if (UseAsymptotic(X, N)) return Sign * BesselAsymptotic(X, N, false);
  std::vector<double> J;
  if (!BesselMiller(X, N, false, J)) return NaN;
  return Sign * J[static_cast<size_t>(N)];
}

double BesselI(double X, int N) {
  if (N < 0 || !std::isfinite(X)) return NaN;
  if (X == 0) return N == 0 ? 1 : 0;
  const double Sign = (X < 0 && N % 2 == 1) ? -1 : 1;
  X = std::fabs(X);
  if (X > 713) return NaN;
  std::vector<double> I;
  if (!BesselMiller(X, N, true, I)) return NaN;
  return Sign * I[static_cast<size_t>(N)];
}

double BesselY(double X, int N) {
  if (N < 0 || !(X > 0) || std::isinf(X)) return NaN;
  if (UseAsymptotic(X, N)) return BesselAsymptotic(X, N, true);
  std::vector<double> J;
  if (!BesselMiller(X, 1, false, J)) return NaN;
  // Neumann's series for Y0 and its derivative for Y1, over the J_k above.
  const double L = std::log(X / 2) + EulerGamma;
  double S0 = 0, S1 = 0;
  for (size_t K = 1; 2 * K + 1 < J.size(); ++K) {
    const double Sign = K % 2 ? -1.0 : 1.0;
    S0 += Sign * J[2 * K] / static_cast<double>(K);
    S1 += Sign * (J[2 * K - 1] - J[2 * K + 1]) / static_cast<double>(K);
  }
  double Y0 = (2 / Pi) * L * J[0] - (4 / Pi) * S0;
  double Y1 = -(2 / Pi) * (J[0] / X - L * J[1]) + (2 / Pi) * S1;
  if (N == 0) return Y0;
  // Climbs from orders 0 and 1 to N. Upward recurrence is stable for Y, which grows with the
  // order, whereas J needs the downward one in BesselMiller.
  for (int K = 1; K < N; ++K) {
    const double Y2 = (2.0 * K / X) * Y1 - Y0;
    Y0 = Y1;
    Y1 = Y2;
    if (!std::isfinite(Y1)) return NaN;
  }
  return Y1;
}

double BesselK(double X, int N) {
  if (N < 0 || !(X > 0) || std::isinf(X)) return NaN;
  // K_n(x) = integral over [0, inf) of exp(-x cosh t) cosh(n t): the integrand is
  // even and analytic, so the trapezoid rule converges geometrically.
  const double H = std::min(1.0 / 32, 0.25 / std::sqrt(X));
  double Sum = 0;
  for (int I = 0; I < 4000000; ++I) {
    const double T = I * H;
    // ln cosh(N T) is written as N T + ln(1 + exp(-2 N T)) - ln 2, so a large N T cannot overflow
    // before the first term pulls the sum down.
    const double LogTerm = -X * std::cosh(T) + N * T + std::log1p(std::exp(-2.0 * N * T)) - std::log(2.0);
    const double Term = std::exp(LogTerm);
    Sum += I == 0 ? Term / 2 : Term;
    if (T > 1 && LogTerm < -750) return Sum * H;
    // A small term alone is no reason to stop, as for large N the integrand rises first. The last
    // condition checks that its exponent is already falling.
    if (T > 1 && Term < Sum * 1e-18 && -X * std::sinh(T) + N < 0) return Sum * H;
  }
  return NaN;
}

// Gaussian elimination on its own copy of the matrix, multiplying up the pivots. The largest entry
// of the column is taken as pivot to limit rounding error.
double Determinant(std::vector<double> A, size_t N) {
  double Det = 1;
  for (size_t C = 0; C < N; ++C) {
    size_t Pivot = C;
    for (size_t R = C + 1; R < N; ++R)
      if (std::fabs(A[R * N + C]) > std::fabs(A[Pivot * N + C])) Pivot = R;
    if (A[Pivot * N + C] == 0) return 0;
    if (Pivot != C) {
      for (size_t K = 0; K < N; ++K) std::swap(A[C * N + K], A[Pivot * N + K]);
      // Each row exchange flips the sign. For the rows (0, 2) and (3, 4), one swap and the pivots
      // 3 and 2 give -6.
      Det = -Det;
    }
    const double P = A[C * N + C];
    Det *= P;
    for (size_t R = C + 1; R < N; ++R) {
      const double F = A[R * N + C] / P;
      if (F == 0) continue;
      // Starts right of the pivot, because the entries below it are not read again.
      for (size_t K = C + 1; K < N; ++K) A[R * N + K] -= F * A[C * N + K];
    }
  }
  return Det;
}

// Gauss-Jordan elimination: each step applied to A is also applied to Inv, which starts as the
// identity and ends as the inverse. A receives it only on success.
bool Inverse(std::vector<double>& A, size_t N) {
  std::vector<double> Inv(N * N, 0.0);
  for (size_t I = 0; I < N; ++I) Inv[I * N + I] = 1;
  for (size_t C = 0; C < N; ++C) {
    size_t Pivot = C;
    for (size_t R = C + 1; R < N; ++R)
      if (std::fabs(A[R * N + C]) > std::fabs(A[Pivot * N + C])) Pivot = R;
    if (A[Pivot * N + C] == 0) return false;
    for (size_t K = 0; K < N; ++K) {
      std::swap(A[C * N + K], A[Pivot * N + K]);
      std::swap(Inv[C * N + K], Inv[Pivot * N + K]);
    }
    const double P = A[C * N + C];
    for (size_t K = 0; K < N; ++K) {
      A[C * N + K] /= P;
      Inv[C * N + K] /= P;
    }
    for (size_t R = 0; R < N; ++R) {
      if (R == C) continue;
      // Saved before the inner loop, which overwrites this very entry when K reaches C.
      const double F = A[R * N + C];
      if (F == 0) continue;
      for (size_t K = 0; K < N; ++K) {
        A[R * N + K] -= F * A[C * N + K];
        Inv[R * N + K] -= F * Inv[C * N + K];
      }
    }
  }
  // Tiny pivots can overflow without ever being exactly 0, so the result is checked as a whole.
  for (double V : Inv)
    if (!std::isfinite(V)) return false;
  A = std::move(Inv);
  return true;
}

namespace {

// The columns that carry information, found by Householder QR with column
// pivoting (the largest remaining column first); a column whose remaining norm
// is a negligible part of its own is a combination of those before it.
std::vector<size_t> IndependentColumns(const std::vector<double>& X, size_t Rows, size_t Cols, bool Const) {
  std::vector<double> A(X);
  // With an intercept, a constant column depends on it. Centring turns such a column into zeros,
  // or nearly so, and lets the norm test below drop it.
  for (size_t C = 0; C < Cols && Const; ++C) {
    double M = 0;
    for (size_t R = 0; R < Rows; ++R) M += A[R * Cols + C];
    M /= static_cast<double>(Rows);
    for (size_t R = 0; R < Rows; ++R) A[R * Cols + C] -= M;
  }
  std::vector<double> Orig(Cols, 0.0);
  for (size_t C = 0; C < Cols; ++C) {
    for (size_t R = 0; R < Rows; ++R) Orig[C] += A[R * Cols + C] * A[R * Cols + C];
    Orig[C] = std::sqrt(Orig[C]);
  }
  std::vector<bool> Used(Cols, false);
  std::vector<size_t> Kept;
  for (size_t J = 0; J < Rows && Kept.size() < Cols; ++J) {
    size_t Best = Cols;
    double BestNorm = 0;
    for (size_t C = 0; C < Cols; ++C) {
      if (Used[C]) continue;
      double N = 0;
      for (size_t R = J; R < Rows; ++R) N += A[R * Cols + C] * A[R * Cols + C];
      N = std::sqrt(N);
      // Compared with the column's own norm, so the units of a column do not matter. A column of
      // zeros fails the strict comparison and is not picked. If one column is twice another, the
      // larger is kept and the smaller has next to nothing left.
      if (N > Orig[C] * 1e-12 && N > BestNorm) Best = C, BestNorm = N;
    }
    if (Best == Cols) break;
    Used[Best] = true;
    Kept.push_back(Best);
    // The sign opposite to the leading entry makes V[0] an addition of magnitudes, without
    // cancellation.
    const double Alpha = A[J * Cols + Best] > 0 ? -BestNorm : BestNorm;
    std::vector<double> V(Rows - J);
    for (size_t R = J; R < Rows; ++R) V[R - J] = A[R * Cols + Best];
    V[0] -= Alpha;
    double VNorm2 = 0;
    for (double Vi : V) VNorm2 += Vi * Vi;
    if (VNorm2 == 0) continue;
    for (size_t K = 0; K < Cols; ++K) {
      // Columns picked earlier are skipped, as only the remaining norms of the others matter from
      // here on.
      if (Used[K] && K != Best) continue;
      double Dot = 0;
      for (size_t R = J; R < Rows; ++R) Dot += V[R - J] * A[R * Cols + K];
      const double F = 2 * Dot / VNorm2;
      for (size_t R = J; R < Rows; ++R) A[R * Cols + K] -= F * V[R - J];
    }
  }
  // Pivoting picks columns by size; sorting restores their original order, in which LeastSquares
  // copies them.
  std::sort(Kept.begin(), Kept.end());
  return Kept;
}

bool FitColumns(const std::vector<double>& X, const std::vector<double>& Y, size_t Rows, size_t Cols, bool Const,
                TLeastSquares& Out);

}  // namespace

bool LeastSquares(const std::vector<double>& X, const std::vector<double>& Y, size_t Rows, size_t Cols, bool Const,
                  TLeastSquares& Out) {
  if (Rows == 0) return false;
  // Dependent columns get a coefficient and standard error of 0, and the
  // degrees of freedom count only the others, as Excel's LINEST does.
  const std::vector<size_t> Kept = IndependentColumns(X, Rows, Cols, Const);
  std::vector<double> XK(Rows * Kept.size());
  for (size_t R = 0; R < Rows; ++R)
    for (size_t J = 0; J < Kept.size(); ++J) XK[R * Kept.size() + J] = X[R * Cols + Kept[J]];
  TLeastSquares K;
  if (!FitColumns(XK, Y, Rows, Kept.size(), Const, K)) return false;
  // Takes over the scalar statistics; the two vectors are then laid out anew. With three columns
  // of which 0 and 2 were kept, Coef becomes k0, 0, k1 and the intercept last. Out is not touched
  // when the fit fails.
  Out = K;
  Out.Coef.assign(Cols + 1, 0.0);
  Out.StdErr.assign(Cols + 1, 0.0);
  for (size_t J = 0; J < Kept.size(); ++J) {
    Out.Coef[Kept[J]] = K.Coef[J];
    Out.StdErr[Kept[J]] = K.StdErr[J];
  }
  Out.Coef[Cols] = K.Coef[Kept.size()];
  Out.StdErr[Cols] = K.StdErr[Kept.size()];
  return true;
}

namespace {

bool FitColumns(const std::vector<double>& X, const std::vector<double>& Y, size_t Rows, size_t Cols, bool Const,
                TLeastSquares& Out) {
  const size_t P = Cols + (Const ? 1 : 0);
  // As many rows as parameters is allowed: the fit is then exact, Df is 0, and the statistics that
  // divide by it become NaN.
  if (Rows == 0 || Rows < P) return false;
  // Centre the data when there is an intercept: the same fit, better conditioned.
  std::vector<double> MeanX(Cols, 0.0);
  double MeanY = 0;
  if (Const) {
    for (size_t R = 0; R < Rows; ++R) {
      MeanY += Y[R];
      for (size_t C = 0; C < Cols; ++C) MeanX[C] += X[R * Cols + C];
    }
    MeanY /= static_cast<double>(Rows);
    for (double& M : MeanX) M /= static_cast<double>(Rows);
  }
  // Householder QR of the centred design, applied to y as it goes.
  std::vector<double> A(Rows * Cols), B(Rows);
  for (size_t R = 0; R < Rows; ++R) {
    B[R] = Y[R] - MeanY;
    for (size_t C = 0; C < Cols; ++C) A[R * Cols + C] = X[R * Cols + C] - MeanX[C];
  }
  for (size_t C = 0; C < Cols; ++C) {
    double Norm = 0;
    for (size_t R = C; R < Rows; ++R) Norm += A[R * Cols + C] * A[R * Cols + C];
    Norm = std::sqrt(Norm);
    if (Norm == 0) return false;
    const double Alpha = A[C * Cols + C] > 0 ? -Norm : Norm;
    std::vector<double> V(Rows - C);
    for (size_t R = C; R < Rows; ++R) V[R - C] = A[R * Cols + C];
    V[0] -= Alpha;
    double VNorm2 = 0;
    for (double Vi : V) VNorm2 += Vi * Vi;
    if (VNorm2 == 0) continue;
    // Get returns a reference to the entry in a given row, so one reflection serves both the
    // columns of A and the vector B. Dot has to be complete before the first entry changes.
    auto Reflect = [&](auto Get) {
      double Dot = 0;
      for (size_t R = C; R < Rows; ++R) Dot += V[R - C] * Get(R);
      const double F = 2 * Dot / VNorm2;
      for (size_t R = C; R < Rows; ++R) Get(R) -= F * V[R - C];
    };
    for (size_t K = C; K < Cols; ++K) Reflect([&](size_t R) -> double& { return A[R * Cols + K]; });
    Reflect([&](size_t R) -> double& { return B[R]; });
  }
  // After the loop, the upper triangle of A holds R and the first Cols entries of B the rotated y.
  // Back substitution divides by the diagonal, so a zero there ends the fit.
  for (size_t C = 0; C < Cols; ++C)
    if (A[C * Cols + C] == 0) return false;
  std::vector<double> Beta(Cols);
  for (size_t C = Cols; C-- > 0;) {
    double S = B[C];
    for (size_t K = C + 1; K < Cols; ++K) S -= A[C * Cols + K] * Beta[K];
    Beta[C] = S / A[C * Cols + C];
  }
  // One step of refinement (seminormal equations, R^T R d = X^T r) takes the
  // last digits the reflections lost.
  {
    std::vector<double> G(Cols, 0.0);
    for (size_t R = 0; R < Rows; ++R) {
      // The residual comes from the original data and not the reflected copy, since it has to show
      // the error that the reflections introduced.
      double E = Y[R] - MeanY;
      for (size_t C = 0; C < Cols; ++C) E -= Beta[C] * (X[R * Cols + C] - MeanX[C]);
      for (size_t C = 0; C < Cols; ++C) G[C] += (X[R * Cols + C] - MeanX[C]) * E;
    }
    // Solves with R transposed, hence top down and with the indices of A exchanged; the loop after
    // it solves with R itself, bottom up.
    for (size_t C = 0; C < Cols; ++C) {
      double S = G[C];
      for (size_t K = 0; K < C; ++K) S -= A[K * Cols + C] * G[K];
      G[C] = S / A[C * Cols + C];
    }
    for (size_t C = Cols; C-- > 0;) {
      double S = G[C];
      for (size_t K = C + 1; K < Cols; ++K) S -= A[C * Cols + K] * G[K];
      G[C] = S / A[C * Cols + C];
    }
    for (size_t C = 0; C < Cols; ++C) Beta[C] += G[C];
  }
  // R^-1 by back substitution, for the coefficients' variances.
  std::vector<double> RInv(Cols * Cols, 0.0);
  for (size_t J = 0; J < Cols; ++J) {
    RInv[J * Cols + J] = 1 / A[J * Cols + J];
    for (size_t I = J; I-- > 0;) {
      double S = 0;
      for (size_t K = I + 1; K <= J; ++K) S += A[I * Cols + K] * RInv[K * Cols + J];
      RInv[I * Cols + J] = -S / A[I * Cols + I];
    }
  }
  double SsResid = 0, SsReg = 0;
  for (size_t R = 0; R < Rows; ++R) {
    double Fit = Const ? MeanY : 0;
    for (size_t C = 0; C < Cols; ++C) Fit += Beta[C] * (X[R * Cols + C] - MeanX[C]);
    const double E = Y[R] - Fit;
    SsResid += E * E;
    // With an intercept the explained variation is measured from the mean, without one from zero.
    const double D = Const ? Fit - MeanY : Fit;
    SsReg += D * D;
  }
  Out.Coef = Beta;
  double Intercept = 0;
  if (Const) {
    Intercept = MeanY;
    // Undoes the centring: the fitted plane passes through the means, so the intercept is MeanY
    // less each coefficient times its column's mean.
    for (size_t C = 0; C < Cols; ++C) Intercept -= Beta[C] * MeanX[C];
  }
  Out.Coef.push_back(Intercept);
  Out.Df = static_cast<double>(Rows - P);
  Out.SsResid = SsResid;
  Out.SsReg = SsReg;
  Out.R2 = SsReg + SsResid == 0 ? NaN : SsReg / (SsReg + SsResid);
  const double Sigma2 = Out.Df > 0 ? SsResid / Out.Df : NaN;
  Out.SeY = std::sqrt(Sigma2);
  // An exact fit has no residual variance to compare with and gives NaN.
  Out.F = Out.Df > 0 && SsResid > 0 ? (SsReg / static_cast<double>(Cols)) / Sigma2 : NaN;
  Out.StdErr.assign(Cols + 1, 0.0);
  // Var(beta) = sigma² (R^T R)^-1 = sigma² R^-1 R^-T.
  std::vector<double> Cov(Cols * Cols, 0.0);
  for (size_t I = 0; I < Cols; ++I)
    for (size_t J = 0; J < Cols; ++J) {
      double S = 0;
      for (size_t K = std::max(I, J); K < Cols; ++K) S += RInv[I * Cols + K] * RInv[J * Cols + K];
      Cov[I * Cols + J] = S;
    }
  for (size_t C = 0; C < Cols; ++C) Out.StdErr[C] = std::sqrt(Sigma2 * Cov[C * Cols + C]);
  if (Const) {
    // The intercept's variance has two parts: that of the mean of y, 1 / Rows, and that of the
    // coefficients weighted by the column means.
    double V = 1 / static_cast<double>(Rows);
    for (size_t I = 0; I < Cols; ++I)
      for (size_t J = 0; J < Cols; ++J) V += MeanX[I] * MeanX[J] * Cov[I * Cols + J];
    Out.StdErr[Cols] = std::sqrt(Sigma2 * V);
  } else {
    Out.StdErr[Cols] = NaN;
  }
  return true;
}

}  // namespace

}  // namespace rowvault::numerics
