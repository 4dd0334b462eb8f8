/*
 * Checks the numeric kernels behind the worksheet functions directly, without cells or formula
 * parsing. Table rows pair a kernel call with a reference value, and a loop compares the two
 * within a tolerance suited to the row or test. The inversion test hands the tail and cumulative
 * functions to InvertMonotone as callbacks, so a fault in one of those kernels shows up there as
 * well. Rounding and combinatorics are compared exactly, while the matrix and least-squares
 * results are checked against values worked out by hand.
 */
#include "functions/UXlsFnNumerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace rowvault::numerics {
namespace {

struct TKernelCase {
  std::string What;  // the formula Gnumeric (ssconvert --recalc) evaluated
  // Holds the call as a lambda so the kernel runs inside the checking loop. The lambda also maps
  // the formula's arguments onto the kernel's: GAMMADIST(2.5,3,1.5) becomes GammaP(3, 2.5 / 1.5),
  // and a two-tailed TDIST is twice TTail.
  std::function<double()> Got;
  double Expected;
  // Relative to Expected, so tiny results are held as tightly as large ones. An Expected of 0
  // would demand an exact match.
  double RelTol;
};

// Expected values: Gnumeric 1.12 with long double, from the formula in What.
TEST(NumericsTest, AgreesWithGnumeric) {
  // NORMSINV(0.999999) needs its looser 1e-10: the argument is stored to within about 5.5e-17, and
  // the quantile climbs there with a slope near 2e5, so the stored input alone can move the result
  // by about 1e-11.
  const std::vector<TKernelCase> Cases = {
      {"NORMSINV(0.3)", [] { return NormSInv(0.3); }, -0.5244005127080407968, 1e-15},
      {"NORMSINV(1e-10)", [] { return NormSInv(1e-10); }, -6.361340902404056013, 1e-15},
      {"NORMSINV(0.975)", [] { return NormSInv(0.975); }, 1.9599639845400541183, 1e-15},
      {"NORMSINV(0.999999)", [] { return NormSInv(0.999999); }, 4.7534243088228939687, 1e-10},
      {"NORMSDIST(-3.5)", [] { return NormSDist(-3.5); }, 0.00023262907903552503643, 1e-14},
      {"NORMSDIST(1.2)", [] { return NormSDist(1.2); }, 0.88493032977829173195, 1e-15},
      {"GAMMALN(0.5)", [] { return LogGamma(0.5); }, 0.5723649429247000871, 1e-15},
      {"GAMMALN(100.25)", [] { return LogGamma(100.25); }, 360.28455963776423499, 1e-15},
      {"CHIDIST(3.5,4)", [] { return ChiTail(3.5, 4); }, 0.47787834448872409831, 1e-14},
      {"CHIDIST(120,100)", [] { return ChiTail(120, 100); }, 0.084406681093691829656, 1e-13},
      {"TDIST(2.1,7,1)", [] { return TTail(2.1, 7); }, 0.03693559810646137788, 1e-14},
      {"TDIST(0.3,30,2)", [] { return 2 * TTail(0.3, 30); }, 0.7662461052843528093, 1e-14},
      {"FDIST(2.5,3,17)", [] { return FTail(2.5, 3, 17); }, 0.09428280507894792228, 1e-14},
      {"BETADIST(0.3,2,5)", [] { return BetaI(0.3, 2, 5); }, 0.579825, 1e-14},
      {"BETADIST(0.9,0.5,0.5)", [] { return BetaI(0.9, 0.5, 0.5); }, 0.79516723530086654784, 1e-14},
      {"GAMMADIST(2.5,3,1.5,TRUE)", [] { return GammaP(3, 2.5 / 1.5); }, 0.23400449960322143295, 1e-14},
      {"BINOMDIST(6,20,0.3,TRUE)", [] { return BinomCdf(6, 20, 0.3); }, 0.6080098122009239635, 1e-14},
      {"BINOMDIST(6,20,0.3,FALSE)", [] { return BinomPmf(6, 20, 0.3); }, 0.19163898275344258138, 1e-14},
      {"BINOMDIST(4000,10000,0.4,TRUE)", [] { return BinomCdf(4000, 10000, 0.4); }, 0.5043429963115070203, 1e-13},
      {"POISSON(7,4.5,TRUE)", [] { return PoissonCdf(7, 4.5); }, 0.9134135283526439771, 1e-14},
      {"POISSON(7,4.5,FALSE)", [] { return PoissonPmf(7, 4.5); }, 0.08236294962723255589, 1e-14},
      {"HYPGEOMDIST(3,10,20,50)", [] { return HypGeomPmf(3, 10, 20, 50); }, 0.22592962939592979132, 1e-14},
      {"BESSELJ(2.5,0)", [] { return BesselJ(2.5, 0); }, -0.048383776468197996333, 1e-13},
      {"BESSELJ(2.5,3)", [] { return BesselJ(2.5, 3); }, 0.21660039103911352473, 1e-14},
      {"BESSELJ(30,1)", [] { return BesselJ(30, 1); }, -0.118751062616622966564, 1e-13},
      {"BESSELJ(0.1,10)", [] { return BesselJ(0.1, 10); }, 2.6905328954342155796e-20, 1e-14},
      {"BESSELY(2.5,0)", [] { return BesselY(2.5, 0); }, 0.49807035961523188778, 1e-14},
      {"BESSELY(2.5,1)", [] { return BesselY(2.5, 1); }, 0.14591813796678579887, 1e-14},
      {"BESSELY(2.5,3)", [] { return BesselY(2.5, 3); }, -0.75605549675367099676, 1e-14},
      {"BESSELY(40,2)", [] { return BesselY(40, 2); }, -0.1262260923493384109, 1e-12},
      {"BESSELY(0.5,4)", [] { return BesselY(0.5, 4); }, -499.27256081951232652, 1e-14},
      {"BESSELI(2.5,0)", [] { return BesselI(2.5, 0); }, 3.2898391440501230357, 1e-14},
      {"BESSELI(2.5,3)", [] { return BesselI(2.5, 3); }, 0.47437040877803558956, 1e-14},
      {"BESSELI(50,2)", [] { return BesselI(50, 2); }, 281643064024519405456.0, 1e-13},
      {"BESSELK(2.5,0)", [] { return BesselK(2.5, 0); }, 0.062347553200366185785, 1e-14},
      {"BESSELK(2.5,3)", [] { return BesselK(2.5, 3); }, 0.2682271463934492027, 1e-14},
      {"BESSELK(0.01,5)", [] { return BesselK(0.01, 5); }, 3839976000099.999583, 1e-14},
      {"BESSELK(30,1)", [] { return BesselK(30, 1); }, 2.1677320018915494317e-14, 1e-13},
      {"MDETERM({1,3,8,5;1,3,6,1;1,1,1,0;7,3,10,2})",
       [] { return Determinant({1, 3, 8, 5, 1, 3, 6, 1, 1, 1, 1, 0, 7, 3, 10, 2}, 4); }, 88, 1e-14},
  };
  for (const auto& C : Cases) {
    const double Got = C.Got();
    // EXPECT_NEAR takes an absolute bound, hence the product; for the determinant it is 88 * 1e-14
    // = 8.8e-13. Without fabs the negative rows would get a negative bound and fail. A NaN result
    // fails too.
    EXPECT_NEAR(Got, C.Expected, std::fabs(C.Expected) * C.RelTol) << C.What;
  }
}

// Inverses: the value found must give the probability back, and match Gnumeric.
TEST(NumericsTest, InversesRoundTrip) {
  struct TInv {
    std::string What;
    std::function<double(double)> Cdf;
    double P, Expected;
  };
  // TINV is two-tailed, so its callback doubles TTail. With 1 degree of freedom the upper tail
  // beyond 1 is 0.25, and 2 * 0.25 gives the 0.5 asked for.
  const std::vector<TInv> Cases = {
      {"CHIINV(0.05,10)", [](double X) { return ChiTail(X, 10); }, 0.05, 18.307038053275146872},
      {"CHIINV(1e-8,3)", [](double X) { return ChiTail(X, 3); }, 1e-8, 40.129999017688222359},
      {"TINV(0.05,12)", [](double X) { return 2 * TTail(X, 12); }, 0.05, 2.1788128296672293546},
      {"TINV(0.5,1)", [](double X) { return 2 * TTail(X, 1); }, 0.5, 1},
      {"FINV(0.01,5,8)", [](double X) { return FTail(X, 5, 8); }, 0.01, 6.631825164509593334},
  };
  for (const auto& C : Cases) {
    // The true goes with functions that fall as X grows, as these upper tails do; the rising
    // cumulative functions below pass false. The limit 1e10 lies far above the largest expected x,
    // about 40.13.
    const double X = InvertMonotone(C.Cdf, C.P, true, 1e10);
    EXPECT_NEAR(X, C.Expected, C.Expected * 1e-13) << C.What;
  }
  // The clamp keeps BetaI's argument from passing 1, the end of its domain, whatever X the search
  // tries.
  const double B = InvertMonotone([](double X) { return BetaI(std::min(X, 1.0), 3, 4); }, 0.7, false, 1);
  EXPECT_NEAR(B, 0.52394180120125003424, 1e-14) << "BETAINV(0.7,3,4)";
  const double G = InvertMonotone([](double X) { return GammaP(9, X / 2); }, 0.2, false, 1e10);
  EXPECT_NEAR(G, 12.856953096411938722, 1e-12) << "GAMMAINV(0.2,9,2)";
  // The identity reaches no more than 1 on this range, so a target of 5 has no solution and must
  // give NaN, not the end point.
  EXPECT_TRUE(std::isnan(InvertMonotone([](double X) { return X; }, 5, false, 1)));
}

TEST(NumericsTest, RoundsAsExcelDoes) {
  struct TRound {
    double X, Digits;
    // 0 rounds to nearest with halves away from zero (-2.5 gives -3), 1 rounds away from zero
    // (0.001 at -2 digits gives 100), and -1 cuts toward zero (3.14159 at 3 digits gives 3.141).
    int Mode;
    double Expected;
  };
  // 2.675 and 1.005 are stored just below the half; Excel still rounds them up.
  const std::vector<TRound> Cases = {
      {2.675, 2, 0, 2.68},      {1.005, 2, 0, 1.01},     {-2.5, 0, 0, -3},        {2.4999, 0, 0, 2},
      {1234.5678, -2, 0, 1200}, {1250, -2, 0, 1300},     {0.001, -2, 1, 100},     {0.001, -2, 0, 0},
      {3.14159, 3, -1, 3.141},  {-3.14159, 3, 1, -3.142}, {9.999, 2, 0, 10},       {0.1 + 0.2, 1, 1, 0.3},
      {123.456, 20, 0, 123.456}, {-0.0000123, 6, 0, -0.000012}, {99999, -5, 0, 100000}, {4.35, 1, -1, 4.3},
  };
  // Exact equality requires the same double that the literal parses to. 0.1 + 0.2 is stored
  // slightly above 0.3, yet rounding it away from zero at one digit must give 0.3 and not 0.4.
  for (const auto& C : Cases)
    EXPECT_EQ(RoundDecimal(C.X, C.Digits, C.Mode), C.Expected) << C.X << " at " << C.Digits << " mode " << C.Mode;
}

TEST(NumericsTest, CombinatoricsAreExactAndOverflowToInfinity) {
  EXPECT_EQ(Combin(49, 6), 13983816);
  // Above 2^53, but a multiple of 16, the spacing of doubles at this size, so an exact comparison
  // is still valid.
  EXPECT_EQ(Combin(60, 30), 118264581564861424.0);
  EXPECT_EQ(Permut(10, 3), 720);
  EXPECT_EQ(Factorial(20), 2432902008176640000.0);
  // 170! is about 7.3e306 and still fits a double; 171! is about 1.2e309 and does not.
  EXPECT_TRUE(std::isinf(Factorial(171)));
  EXPECT_TRUE(std::isinf(Combin(1e12, 5e11)));  // stops at the overflow, not after 5e11 steps
  EXPECT_TRUE(std::isnan(Combin(3, 4)));
}

TEST(NumericsTest, MatrixInverseAndLeastSquares) {
  // Inverse overwrites its argument. The determinant is 4 * 6 - 7 * 2 = 10, which gives {6, -7,
  // -2, 4} / 10.
  std::vector<double> A = {4, 7, 2, 6};
  ASSERT_TRUE(Inverse(A, 2));
  const std::vector<double> Expected = {0.6, -0.7, -0.2, 0.4};
  for (size_t I = 0; I < 4; ++I) EXPECT_NEAR(A[I], Expected[I], 1e-15);
  std::vector<double> Singular = {1, 2, 2, 4};
  EXPECT_FALSE(Inverse(Singular, 2));

  // y = 2x + 1 with noise; slope, intercept and their errors by hand.
  const std::vector<double> X = {1, 2, 3, 4, 5}, Y = {3.1, 4.9, 7.2, 8.8, 11.1};
  TLeastSquares L;
  ASSERT_TRUE(LeastSquares(X, Y, 5, 1, true, L));
  // Sxx is 10 and Sxy 19.9, so the slope is 1.99; the intercept follows from the means as 7.02 -
  // 1.99 * 3 = 1.05.
  EXPECT_NEAR(L.Coef[0], 1.99, 1e-14);
  EXPECT_NEAR(L.Coef[1], 1.05, 1e-14);
  EXPECT_NEAR(L.SsResid, 0.107, 1e-14);
  EXPECT_NEAR(L.StdErr[0], std::sqrt(0.107 / 3 / 10), 1e-14);
  EXPECT_NEAR(L.StdErr[1], std::sqrt(0.107 / 3 * (1.0 / 5 + 9.0 / 10)), 1e-14);
  EXPECT_EQ(L.Df, 3);
  // A constant column is dropped: slope 0, the intercept is the mean.
  ASSERT_TRUE(LeastSquares({1, 1, 1}, {1, 2, 3}, 3, 1, true, L));
  EXPECT_EQ(L.Coef[0], 0);
  EXPECT_EQ(L.Coef[1], 2);
  // The dropped column uses up no degree of freedom: 3 points less the intercept leave 2.
  EXPECT_EQ(L.Df, 2);
}

}  // namespace
}  // namespace rowvault::numerics
