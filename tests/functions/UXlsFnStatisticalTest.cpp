/*
 * Exercises the statistical worksheet functions by name, the way a formula would reach them, and
 * compares the returned value or error. Most of the work is table-driven: a row carries a function
 * name, its arguments and the wanted result, and Check runs the rows against one shared context.
 * The tables cover reference values, then domain limits and degenerate data, then arguments read
 * from cells, which have to be set in the context before the calls. Regression functions and
 * FREQUENCY return arrays, so the last test calls them directly and inspects the elements.
 */
#include "functions/UXlsFnStatistical.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

// One row of a table: the call to make and the result it must give. Want may be an error value as
// well as a number, so failures and successes share the same path through Check.
struct TCase {
  // Not owned. The rows pass string literals, which live for the whole program, so the pointer
  // stays valid however the vector copies its rows.
  const char16_t* Fn;
  std::vector<TEvalValue> Args;
  TEvalValue Want;
};

// Narrows char16_t by char16_t, which is enough for the ASCII function names used here, and serves
// the failure message in Check. The length is found by scanning for the terminating zero, so the
// pointer must not be null.
std::string Name(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

// Runs the rows in order on one context, so cells set by the caller are visible to the whole
// table. A mismatch is reported and the loop goes on; the function name with the zero-based row
// number tells apart the several rows of one function.
void Check(TFnTestContext& Ctx, const std::vector<TCase>& Cases, double Tol) {
  for (size_t i = 0; i < Cases.size(); ++i)
    EXPECT_TRUE(Same(Cases[i].Want, Call(Ctx, Cases[i].Fn, Cases[i].Args), Tol)) << Name(Cases[i].Fn) << " row " << i;
}

// These are expected errors, not numbers: Num stands for #NUM!, Div0 for #DIV/0!, Val for #VALUE!
// and NA for #N/A. The tables below use them as the wanted result.
const TEvalValue Num = E(TEvalErr::Num), Div0 = E(TEvalErr::Div0), Val = E(TEvalErr::Value), NA = E(TEvalErr::NA);

// Expected values: Gnumeric's ssconvert --recalc of the same formulas (long
// double), which agree with Excel's documented examples.
TEST(StatisticalFnTest, AgreesWithGnumeric) {
  // No cells are set, because the rows of this table hand their data over in the arguments
  // themselves.
  TFnTestContext Ctx;
  // Some rows pin down a convention. QUARTILE interpolates: quartile 1 of 8 values sits at 0.25 *
  // 7 = 1.75 steps, so 2 + 0.75 * (4 - 2) = 3.5. PERCENTRANK cuts its digits instead of rounding:
  // 3.5 / 9 = 0.3888... gives 0.388. TRIMMEAN takes 0.2 * 11 = 2.2 values, lowered to the even
  // number 2, so 1 and 7 go and 34 / 9 remains. MODE settles the tie between 2 and 3 with 2.
  // BETADIST rescales x to its bounds: (2 - 1) / (3 - 1) = 0.5.
  Check(Ctx, {
      {u"STDEV", {A(1, 8, {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)})}, N(2.1380899352993950775)},
      {u"STDEVP", {A(1, 8, {N(2), N(4), N(4), N(4), N(5), N(5), N(7), N(9)})}, N(2)},
      {u"VAR", {A(1, 3, {N(1.5), N(2.5), N(10)})}, N(21.583333333333333334)},
      {u"VARP", {A(1, 3, {N(1.5), N(2.5), N(10)})}, N(14.388888888888888889)},
      {u"MEDIAN", {A(1, 6, {N(3), N(1), N(4), N(1), N(5), N(9)})}, N(3.5)},
      {u"MODE", {A(1, 5, {N(1), N(2), N(2), N(3), N(3)})}, N(2)},
      {u"LARGE", {A(1, 6, {N(3), N(1), N(4), N(1), N(5), N(9)}), N(2)}, N(5)},
      {u"SMALL", {A(1, 6, {N(3), N(1), N(4), N(1), N(5), N(9)}), N(3)}, N(3)},
      {u"QUARTILE", {A(1, 8, {N(1), N(2), N(4), N(7), N(8), N(9), N(10), N(12)}), N(1)}, N(3.5)},
      {u"QUARTILE", {A(1, 8, {N(1), N(2), N(4), N(7), N(8), N(9), N(10), N(12)}), N(3)}, N(9.25)},
      {u"PERCENTILE", {A(1, 4, {N(1), N(2), N(3), N(4)}), N(0.3)}, N(1.9000000000000000001)},
      {u"PERCENTRANK", {A(1, 10, {N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10)}), N(4)}, N(0.333)},
      {u"PERCENTRANK", {A(1, 10, {N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10)}), N(4.5)}, N(0.38799999999999999997)},
      {u"PERCENTRANK", {A(1, 5, {N(1), N(1), N(2), N(3), N(13)}), N(2), N(2)}, N(0.5)},
      {u"PERCENTRANK", {A(1, 4, {N(1), N(2), N(3), N(4)}), N(1.7), N(5)}, N(0.23333)},
      {u"TRIMMEAN", {A(1, 11, {N(4), N(5), N(6), N(7), N(2), N(3), N(4), N(5), N(1), N(2), N(3)}), N(0.2)}, N(3.7777777777777777778)},
      {u"KURT", {A(1, 10, {N(3), N(4), N(5), N(2), N(3), N(4), N(5), N(6), N(4), N(7)})}, N(-0.1517996372084142189)},
      {u"SKEW", {A(1, 10, {N(3), N(4), N(5), N(2), N(3), N(4), N(5), N(6), N(4), N(7)})}, N(0.35954307140679714284)},
      {u"GEOMEAN", {A(1, 7, {N(4), N(5), N(8), N(7), N(11), N(4), N(3)})}, N(5.4769869696569623047)},
      {u"HARMEAN", {A(1, 7, {N(4), N(5), N(8), N(7), N(11), N(4), N(3)})}, N(5.0283759620617274355)},
      {u"DEVSQ", {A(1, 7, {N(4), N(5), N(8), N(7), N(11), N(4), N(3)})}, N(48)},
      {u"AVEDEV", {A(1, 7, {N(4), N(5), N(6), N(7), N(5), N(4), N(3)})}, N(1.0204081632653061224)},
      {u"CORREL", {A(1, 5, {N(3), N(2), N(4), N(5), N(6)}), A(1, 5, {N(9), N(7), N(12), N(15), N(17)})}, N(0.9970544855015815681)},
      {u"COVAR", {A(1, 5, {N(3), N(2), N(4), N(5), N(6)}), A(1, 5, {N(9), N(7), N(12), N(15), N(17)})}, N(5.2)},
      {u"RSQ", {A(1, 7, {N(2), N(3), N(9), N(1), N(8), N(7), N(5)}), A(1, 7, {N(6), N(5), N(11), N(7), N(5), N(4), N(4)})}, N(0.057950191570881226055)},
      {u"SLOPE", {A(1, 7, {N(2), N(3), N(9), N(1), N(8), N(7), N(5)}), A(1, 7, {N(6), N(5), N(11), N(7), N(5), N(4), N(4)})}, N(0.30555555555555555556)},
      {u"INTERCEPT", {A(1, 7, {N(2), N(3), N(9), N(1), N(8), N(7), N(5)}), A(1, 7, {N(6), N(5), N(11), N(7), N(5), N(4), N(4)})}, N(3.1666666666666666667)},
      {u"STEYX", {A(1, 7, {N(2), N(3), N(9), N(1), N(8), N(7), N(5)}), A(1, 7, {N(6), N(5), N(11), N(7), N(5), N(4), N(4)})}, N(3.3057189502100413402)},
      {u"FORECAST", {N(30), A(1, 5, {N(6), N(7), N(9), N(15), N(21)}), A(1, 5, {N(20), N(28), N(31), N(38), N(40)})}, N(10.6072530864197530865)},
      {u"STANDARDIZE", {N(42), N(40), N(1.5)}, N(1.3333333333333333334)},
      {u"FISHER", {N(0.75)}, N(0.9729550745276566526)},
      {u"FISHERINV", {N(0.972955)}, N(0.74999996739414839195)},
      {u"CONFIDENCE", {N(0.05), N(2.5), N(50)}, N(0.69295191217483893104)},
      {u"NORMDIST", {N(42), N(40), N(1.5), B(true)}, N(0.90878878027413213017)},
      {u"NORMDIST", {N(42), N(40), N(1.5), B(false)}, N(0.109340049783995746505)},
      {u"NORMINV", {N(0.908789), N(40), N(1.5)}, N(42.00000200956616121)},
      {u"LOGNORMDIST", {N(4), N(3.5), N(1.2)}, N(0.039083555706800473307)},
      {u"LOGINV", {N(0.039084), N(3.5), N(1.2)}, N(4.000025218680635857)},
      {u"TDIST", {N(1.96), N(60), N(2)}, N(0.054644929736529304648)},
      {u"TINV", {N(0.054645), N(60)}, N(1.9599994129833730076)},
      {u"CHIDIST", {N(18.307), N(10)}, N(0.050000589091398098723)},
      {u"CHIINV", {N(0.050001), N(10)}, N(18.306973456961055513)},
      {u"FDIST", {N(15.20686486), N(6), N(4)}, N(0.010000000001416584762)},
      {u"FINV", {N(0.01), N(6), N(4)}, N(15.2068648611575300104)},
      {u"BETADIST", {N(2), N(8), N(10), N(1), N(3)}, N(0.6854705810546875)},
      {u"BETAINV", {N(0.685470581), N(8), N(10), N(1), N(3)}, N(1.9999999999631427397)},
      {u"GAMMADIST", {N(10), N(9), N(2), B(false)}, N(0.032639019674079372328)},
      {u"GAMMADIST", {N(10), N(9), N(2), B(true)}, N(0.06809363472184855877)},
      {u"GAMMAINV", {N(0.068094), N(9), N(2)}, N(10.00001119143717831)},
      {u"GAMMAINV", {N(0.99), N(3), N(2)}, N(16.811893829770931056)},
      {u"EXPONDIST", {N(0.2), N(10), B(true)}, N(0.8646647167633873081)},
      {u"EXPONDIST", {N(0.2), N(10), B(false)}, N(1.353352832366126919)},
      {u"WEIBULL", {N(105), N(20), N(100), B(true)}, N(0.929581390069276775)},
      {u"WEIBULL", {N(105), N(20), N(100), B(false)}, N(0.03558886402450438225)},
      {u"BINOMDIST", {N(6), N(10), N(0.5), B(false)}, N(0.20507812499999999999)},
      {u"CRITBINOM", {N(6), N(0.5), N(0.75)}, N(4)},
      {u"CRITBINOM", {N(100), N(0.3), N(0.01)}, N(20)},
      {u"NEGBINOMDIST", {N(10), N(5), N(0.25)}, N(0.055048660375177860267)},
      {u"HYPGEOMDIST", {N(1), N(4), N(8), N(20)}, N(0.3632610939112487457)},
      {u"POISSON", {N(2), N(5), B(false)}, N(0.08422433748856833871)},
      {u"POISSON", {N(2), N(5), B(true)}, N(0.12465201948308114129)},
      {u"CHITEST", {A(3, 2, {N(58), N(35), N(11), N(25), N(10), N(23)}), A(3, 2, {N(45.35), N(47.65), N(17.56), N(18.44), N(16.09), N(16.91)})}, N(0.00030819201700830891448)},
      {u"FTEST", {A(1, 5, {N(6), N(7), N(9), N(15), N(21)}), A(1, 5, {N(20), N(28), N(31), N(38), N(40)})}, N(0.64831784678617450363)},
      {u"TTEST", {A(1, 9, {N(3), N(4), N(5), N(8), N(9), N(1), N(2), N(4), N(5)}), A(1, 9, {N(6), N(19), N(3), N(2), N(14), N(4), N(5), N(17), N(1)}), N(2), N(1)}, N(0.1960157849252821067)},
      {u"TTEST", {A(1, 9, {N(3), N(4), N(5), N(8), N(9), N(1), N(2), N(4), N(5)}), A(1, 9, {N(6), N(19), N(3), N(2), N(14), N(4), N(5), N(17), N(1)}), N(2), N(2)}, N(0.19199588676039621747)},
      {u"TTEST", {A(1, 9, {N(3), N(4), N(5), N(8), N(9), N(1), N(2), N(4), N(5)}), A(1, 9, {N(6), N(19), N(3), N(2), N(14), N(4), N(5), N(17), N(1)}), N(1), N(3)}, N(0.10114696168433894598)},
      {u"ZTEST", {A(1, 10, {N(3), N(6), N(7), N(8), N(6), N(5), N(4), N(2), N(1), N(9)}), N(4)}, N(0.09057419685136376039)},
      {u"ZTEST", {A(1, 10, {N(3), N(6), N(7), N(8), N(6), N(5), N(4), N(2), N(1), N(9)}), N(6), N(2)}, N(0.9226355382573107507)},
      {u"PROB", {A(1, 4, {N(0), N(1), N(2), N(3)}), A(1, 4, {N(0.2), N(0.3), N(0.1), N(0.4)}), N(2)}, N(0.1)},
      {u"PROB", {A(1, 4, {N(0), N(1), N(2), N(3)}), A(1, 4, {N(0.2), N(0.3), N(0.1), N(0.4)}), N(1), N(3)}, N(0.8)},
      {u"GAMMALN", {N(4)}, N(1.7917594692280550009)},
  }, 1e-13);
}

// Separates three kinds of failure: arguments outside a function's domain, data that leave a zero
// divisor, and lookups or pairings that find no match. Several rows sit right on a limit, where a
// wrong comparison such as < for <= would change the outcome.
TEST(StatisticalFnTest, DomainsAndDegenerateData) {
  TFnTestContext Ctx;
  // A sample of one value. It makes k = 2 too large for LARGE, and leaves FTEST without a
  // variance, hence #DIV/0! there.
  const TEvalValue One = A(1, 1, {N(5)});
  // The inverses are open at one end. CHIINV works on the upper tail, so probability 1 gives 0
  // while 0 would lie at infinity and is #NUM!; GAMMAINV works on the lower tail and has the ends
  // the other way round. PROB rejects 0.5 + 0.6 because probabilities must sum to 1. An error
  // inside the data, as in SLOPE, comes back unchanged. CRITBINOM with 1e12 trials must answer
  // 5e11, which adding up terms from 0 would reach only after some 5e11 steps.
  Check(Ctx, {
                 {u"STDEV", {N(1)}, Div0},
                 {u"VARP", {A(1, 1, {S(u"x")})}, Div0},
                 {u"MODE", {A(1, 3, {N(1), N(2), N(3)})}, NA},
                 {u"LARGE", {One, N(2)}, Num},
                 {u"SMALL", {One, N(0)}, Num},
                 {u"QUARTILE", {One, N(5)}, Num},
                 {u"PERCENTILE", {One, N(1.5)}, Num},
                 {u"PERCENTRANK", {A(1, 2, {N(1), N(2)}), N(3)}, NA},
                 {u"PERCENTRANK", {A(1, 2, {N(1), N(2)}), N(1), N(0)}, Num},
                 {u"RANK", {N(4), A(1, 2, {N(1), N(2)})}, NA},
                 {u"TRIMMEAN", {One, N(1)}, Num},
                 {u"KURT", {A(1, 3, {N(1), N(2), N(3)})}, Div0},
                 {u"SKEW", {A(1, 3, {N(2), N(2), N(2)})}, Div0},
                 {u"GEOMEAN", {A(1, 2, {N(1), N(0)})}, Num},
                 {u"HARMEAN", {A(1, 2, {N(1), N(-1)})}, Num},
                 {u"CORREL", {A(1, 2, {N(1), N(2)}), A(1, 3, {N(1), N(2), N(3)})}, NA},
                 {u"CORREL", {A(1, 2, {N(1), N(1)}), A(1, 2, {N(1), N(2)})}, Div0},
                 {u"SLOPE", {A(1, 2, {N(1), E(TEvalErr::Ref)}), A(1, 2, {N(1), N(2)})}, E(TEvalErr::Ref)},
                 {u"FISHER", {N(1)}, Num},
                 {u"CONFIDENCE", {N(0), N(1), N(10)}, Num},
                 {u"NORMDIST", {N(1), N(0), N(0), B(true)}, Num},
                 {u"NORMSINV", {N(1)}, Num},
                 {u"NORMINV", {N(0), N(0), N(1)}, Num},
                 {u"TDIST", {N(-1), N(2), N(1)}, Num},
                 {u"TDIST", {N(1), N(2), N(3)}, Num},
                 {u"TDIST", {N(1), N(0.5), N(1)}, Num},
                 {u"CHIDIST", {N(-1), N(2)}, Num},
                 {u"CHIINV", {N(0), N(2)}, Num},
                 {u"CHIINV", {N(1), N(2)}, N(0)},
                 {u"FDIST", {N(1), N(1), N(1e10)}, Num},
                 {u"BETADIST", {N(2), N(1), N(1)}, Num},
                 {u"BETAINV", {N(0), N(1), N(1)}, Num},
                 {u"GAMMAINV", {N(1), N(1), N(1)}, Num},
                 {u"GAMMAINV", {N(0), N(1), N(1)}, N(0)},
                 {u"BINOMDIST", {N(11), N(10), N(0.5), B(true)}, Num},
                 {u"BINOMDIST", {N(10), N(10), N(0.5), B(true)}, N(1)},
                 {u"CRITBINOM", {N(10), N(1.5), N(0.5)}, Num},
                 {u"CRITBINOM", {N(1e300), N(0.5), N(0.5)}, Num},
                 {u"CRITBINOM", {N(1e12), N(0.5), N(0.5)}, N(5e11)},
                 {u"HYPGEOMDIST", {N(5), N(4), N(8), N(20)}, Num},
                 {u"POISSON", {N(-1), N(1), B(true)}, Num},
                 {u"EXPONDIST", {N(1), N(0), B(true)}, Num},
                 {u"WEIBULL", {N(-1), N(1), N(1), B(true)}, Num},
                 {u"PROB", {A(1, 2, {N(1), N(2)}), A(1, 2, {N(0.5), N(0.6)}), N(1)}, Num},
                 {u"PROB", {A(1, 2, {N(1), N(2)}), A(1, 1, {N(1)}), N(1)}, NA},
                 {u"ZTEST", {A(1, 1, {S(u"x")}), N(1)}, NA},
                 {u"CHITEST", {A(1, 2, {N(1), N(2)}), A(1, 2, {N(0), N(2)})}, Div0},
                 {u"FTEST", {One, A(1, 2, {N(1), N(2)})}, Div0},
                 {u"TTEST", {A(1, 2, {N(1), N(2)}), A(1, 2, {N(1), N(3)}), N(3), N(1)}, Num},
             }, 1e-13);
}

// Texts and booleans in references are skipped by the plain forms and counted
// (as 0 and 1) by the *A forms; typed directly, they count in both.
TEST(StatisticalFnTest, ReferencesAgainstTheAForms) {
  TFnTestContext Ctx;
  // The cells have to be in place before Check runs, since the rows below refer to them by
  // position. The column mixes a number, a text, a boolean and another number.
  Ctx.Set("A1", N(2));
  Ctx.Set("A2", S(u"text"));
  Ctx.Set("A3", B(true));
  Ctx.Set("A4", N(6));
  const TEvalValue Col = R(0, 0, 4, 0);  // A5 stays empty
  // The plain forms see {2, 6}, so VAR is (4 + 4) / 1 = 8. The A forms see {2, 0, 1, 6} with mean
  // 9 / 4 = 2.25 and squared deviations adding up to 20.75. The empty A5 counts in neither,
  // otherwise the mean would be 9 / 5. A text typed in the call is converted if it can be, so "3"
  // adds 3 to AVERAGEA, while "x" makes STDEV #VALUE!. A range with nothing to count gives MINA 0.
  Check(Ctx, {
                 {u"VAR", {Col}, N(8)},
                 {u"VARA", {Col}, N(20.75 / 3)},
                 {u"AVERAGEA", {Col}, N(2.25)},
                 {u"MAXA", {R(0, 0, 2, 0)}, N(2)},
                 {u"MINA", {Col}, N(0)},
                 {u"MINA", {R(4, 0, 4, 0)}, N(0)},
                 {u"STDEVPA", {Col}, N(std::sqrt(20.75 / 4))},
                 {u"MEDIAN", {Col, N(10)}, N(6)},
                 {u"AVERAGEA", {Col, B(true), S(u"3")}, N((2.0 + 0 + 1 + 6 + 1 + 3) / 6)},
                 {u"STDEV", {Col, S(u"x")}, Val},
                 {u"RANK", {N(2), Col}, N(2)},
                 {u"RANK", {N(2), Col, N(1)}, N(1)},
                 {u"LARGE", {Col, N(1)}, N(6)},
                 {u"PERCENTRANK", {Col, N(2)}, N(0)},
                 {u"CORREL", {Col, R(0, 0, 4, 0)}, N(1)},
                 // MODE skips texts even typed in the call; a reference to one empty cell is #VALUE!.
                 {u"MODE", {R(0, 0, 0, 0), S(u"2"), N(6), N(2)}, N(2)},
                 {u"MODE", {N(1), S(u"1"), N(2)}, NA},
                 {u"MODE", {N(2), N(2), R(4, 0, 4, 0)}, Val},
                 {u"MODE", {Col, N(6)}, N(6)},
             }, 1e-13);
}

// Walks through the array results of the regression functions, from a hand-computed line to
// several variables, exponential fits and columns that add nothing. The same small sample is used
// repeatedly, so the expected 1.99, 1.05 and mean 7.02 recur.
TEST(StatisticalFnTest, RegressionArrays) {
  TFnTestContext Ctx;
  const TEvalValue Y = A(5, 1, {N(3.1), N(4.9), N(7.2), N(8.8), N(11.1)});
  const TEvalValue X = A(5, 1, {N(1), N(2), N(3), N(4), N(5)});
  // The third argument asks for a fitted intercept, the fourth for the statistics below the
  // coefficients, which is why five rows come back. The two columns are the slope and the
  // intercept.
  const TEvalValue L = Call(Ctx, u"LINEST", {Y, X, B(true), B(true)});
  // Must stop the test on failure, because the lines after it read the array, which an error value
  // does not have.
  ASSERT_TRUE(L.IsArray());
  ASSERT_EQ(L.Arr().Rows(), 5);
  ASSERT_EQ(L.Arr().Cols(), 2);
  // By hand: Sxx = 10, Sxy = 19.9, SSresid = 0.107, df = 3.
  const double SsTot = 39.708, SsRes = 0.107;
  // From top to bottom: coefficients, their standard errors, R squared with the residual standard
  // error, F with the degrees of freedom, and the regression and residual sums of squares. The 1.1
  // is 1/5 + 3 * 3 / 10, from the count, the mean x of 3 and Sxx. F comes to 39.601 / (0.107 / 3),
  // about 1110.3.
  const TEvalValue Want[5][2] = {{N(1.99), N(1.05)},
                                 {N(std::sqrt(SsRes / 3 / 10)), N(std::sqrt(SsRes / 3 * 1.1))},
                                 {N(1 - SsRes / SsTot), N(std::sqrt(SsRes / 3))},
                                 {N((SsTot - SsRes) / (SsRes / 3)), N(3)},
                                 {N(SsTot - SsRes), N(SsRes)}};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_TRUE(Same(Want[r][c], L.Arr().At(r, c), 1e-12)) << r << "," << c;
  // Without the x values they are 1, 2, 3, ...
  EXPECT_TRUE(Same(N(1.99), Call(Ctx, u"LINEST", {Y}).Arr().At(0, 0), 1e-13));
  // The new x values form a row although the known ones form a column. The result follows the new
  // ones, so element (0, 1) belongs to x = 7 and is 1.05 + 13.93 = 14.98.
  const TEvalValue T = Call(Ctx, u"TREND", {Y, X, A(1, 2, {N(6), N(7)})});
  ASSERT_TRUE(T.IsArray());
  EXPECT_TRUE(Same(N(1.05 + 1.99 * 7), T.Arr().At(0, 1), 1e-13));
  // Two variables: y = 1 + 2 x1 + 3 x2 exactly; slopes come last variable first.
  const TEvalValue X2 = A(4, 2, {N(1), N(0), N(0), N(1), N(2), N(1), N(1), N(3)});
  // The (x1, x2) pairs are (1,0), (0,1), (2,1) and (1,3); the last gives 1 + 2 + 9 = 12. Four
  // points for three coefficients leave the fit exact, with one degree of freedom over.
  const TEvalValue Y2 = A(4, 1, {N(3), N(4), N(8), N(12)});
  // With the optional arguments left out, an intercept is still fitted: it is the 1 expected in
  // the last column.
  const TEvalValue L2 = Call(Ctx, u"LINEST", {Y2, X2});
  ASSERT_TRUE(L2.IsArray());
  EXPECT_TRUE(Same(N(3), L2.Arr().At(0, 0), 1e-13));
  EXPECT_TRUE(Same(N(2), L2.Arr().At(0, 1), 1e-13));
  EXPECT_TRUE(Same(N(1), L2.Arr().At(0, 2), 1e-13));
  // LOGEST and GROWTH fit ln y: y = 2 * 3^x.
  const TEvalValue Ye = A(1, 3, {N(6), N(18), N(54)});
  // ln y is a straight line with slope ln 3 and intercept ln 2. Both are raised back through exp,
  // so the result holds the base 3 and the factor 2 themselves.
  const TEvalValue G = Call(Ctx, u"LOGEST", {Ye, A(1, 3, {N(1), N(2), N(3)})});
  ASSERT_TRUE(G.IsArray());
  EXPECT_TRUE(Same(N(3), G.Arr().At(0, 0), 1e-13));
  EXPECT_TRUE(Same(N(2), G.Arr().At(0, 1), 1e-13));
  // GROWTH gives values of y, not of ln y: 2 * 3^4 = 162.
  EXPECT_TRUE(Same(N(162), Call(Ctx, u"GROWTH", {Ye, A(1, 3, {N(1), N(2), N(3)}), N(4)}).Arr().At(0, 0), 1e-13));
  // The logarithm of -1 does not exist, so one negative y turns the whole result into #NUM!.
  EXPECT_TRUE(Same(Num, Call(Ctx, u"LOGEST", {A(1, 2, {N(1), N(-1)})})));
  // A column that carries nothing (here constant) gets 0 and the fit is the mean;
  // of two equal columns, one is kept.
  const TEvalValue Flat = Call(Ctx, u"LINEST", {Y, A(5, 1, {N(1), N(1), N(1), N(1), N(1)})});
  ASSERT_TRUE(Flat.IsArray());
  EXPECT_TRUE(Same(N(0), Flat.Arr().At(0, 0)));
  // With the slope at 0 the intercept takes over the mean of y, 35.1 / 5 = 7.02.
  EXPECT_TRUE(Same(N(7.02), Flat.Arr().At(0, 1), 1e-13));
  // Both columns hold 1 to 5, so they cannot be told apart and the system is singular unless one
  // is dropped. The statistics are requested too, to see how the dropped column appears in them.
  const TEvalValue Twice = Call(Ctx, u"LINEST", {Y, A(5, 2, {N(1), N(1), N(2), N(2), N(3), N(3), N(4), N(4), N(5), N(5)}), B(true), B(true)});
  ASSERT_TRUE(Twice.IsArray());
  // Last variable first: the second copy is the one dropped.
  EXPECT_TRUE(Same(N(0), Twice.Arr().At(0, 0)));
  EXPECT_TRUE(Same(N(1.99), Twice.Arr().At(0, 1), 1e-13));
  // A dropped column reports a standard error of 0 along with its coefficient of 0.
  EXPECT_TRUE(Same(N(0), Twice.Arr().At(1, 0)));
  EXPECT_TRUE(Same(N(3), Twice.Arr().At(3, 1)));  // degrees of freedom of the kept column
  // The two x values are equal, so the fit falls back to the mean, (3 + 11.04) / 2 = 7.02. Without
  // new x values the predictions are made at the known ones.
  EXPECT_TRUE(Same(N(7.02), Call(Ctx, u"TREND", {A(2, 1, {N(3), N(11.04)}), A(2, 1, {N(3), N(3)})}).Arr().At(0, 0), 1e-13));
  // The bins are deliberately out of order. Bin 2 takes 1 and 2, and bin 5 takes the two fives,
  // the values above 2 and up to 5. Filling the bins in the given order would put four values into
  // bin 5 and leave bin 2 empty.
  const TEvalValue F = Call(Ctx, u"FREQUENCY", {A(1, 5, {N(1), N(5), N(2), N(9), N(5)}), A(1, 2, {N(5), N(2)})});
  // One row more than there are bins: the last counts what lies above the highest bin, here the 9.
  EXPECT_TRUE(Same(A(3, 1, {N(2), N(2), N(1)}), F));
}

}  // namespace
}  // namespace rowvault
