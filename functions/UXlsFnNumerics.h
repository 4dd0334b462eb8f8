// Numerical kernels under the math, statistical and engineering functions:
// special functions, distributions and their inverses, small dense linear
// algebra. Plain doubles; a result outside the function's domain, or one that
// cannot be computed within the iteration bounds, is NaN (the callers turn it
// into #NUM!).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace rowvault::numerics {

// Excel's own rounding: the value is first taken to 15 significant digits, then
// rounded at Digits decimals (negative: left of the point). Mode 0 half away
// from zero, 1 away from zero (ROUNDUP), -1 toward zero (ROUNDDOWN).
double RoundDecimal(double X, double Digits, int Mode);
// X to 15 significant digits, as Excel shows and compares numbers.
double Round15(double X);

double LogGamma(double X);
// Regularised lower and upper incomplete gamma functions.
double GammaP(double A, double X);
double GammaQ(double A, double X);
// Regularised incomplete beta function I_x(a, b).
double BetaI(double X, double A, double B);

// n!/(k!(n-k)!) and n!/(n-k)! for whole numbers; infinity when too large.
double Combin(double N, double K);
double Permut(double N, double K);
double Factorial(double N);

double NormSDist(double Z);
double NormSInv(double P);
// Upper tail of Student's t (for T >= 0).
double TTail(double T, double Df);
// Upper tail of the F distribution.
double FTail(double X, double D1, double D2);
// Upper tail of chi-square.
double ChiTail(double X, double Df);

double BinomPmf(double K, double N, double P);
double BinomCdf(double K, double N, double P);
double PoissonPmf(double K, double Mean);
double PoissonCdf(double K, double Mean);
double HypGeomPmf(double S, double N, double M, double Pop);

// The X >= 0 with F(X) = P for a function F non-decreasing on [0, infinity)
// (or non-increasing when Decreasing), found by bisecting the bit patterns of
// doubles: at most 64 steps, to the last bit F can resolve. NaN when P is not
// reached below Limit.
double InvertMonotone(const std::function<double(double)>& F, double P, bool Decreasing, double Limit);

// Bessel functions of whole order N >= 0.
double BesselJ(double X, int N);
double BesselY(double X, int N);
double BesselI(double X, int N);
double BesselK(double X, int N);

// Square matrices in row-major order.
double Determinant(std::vector<double> A, size_t N);
// False when A is singular.
bool Inverse(std::vector<double>& A, size_t N);

// Least squares of Y on the columns of X (row-major, Rows x Cols), with an
// intercept when Const. Coef gets Cols slopes then the intercept (0 without).
// Stats, when asked, gets for each of those the standard error, then r²,
// standard error of y, F, degrees of freedom, regression and residual sums of
// squares. False when the system has no unique solution.
struct TLeastSquares {
  std::vector<double> Coef;
  std::vector<double> StdErr;
  double R2 = 0, SeY = 0, F = 0, Df = 0, SsReg = 0, SsResid = 0;
};
bool LeastSquares(const std::vector<double>& X, const std::vector<double>& Y, size_t Rows, size_t Cols, bool Const,
                  TLeastSquares& Out);

}  // namespace rowvault::numerics
