/*
 * Tests the math functions: rounding, domains, add-in functions, matrices, recalculation flags and
 * the work spent on whole-sheet ranges. Most expectations are table rows run by Check with a small
 * tolerance. Where the last bit matters the tests compare doubles exactly, and where cost matters
 * they loop over the rows themselves, because Check looks only at results. Cells set on a context
 * are read through zero-based references, so the cell contents and the wanted numbers must be
 * changed together.
 */
#include "functions/UXlsFnMath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FnTestKit.h"
#include "formula/XlsFormulaMessages.h"

namespace rowvault {
namespace {

using namespace fntest;

// A table row: the worksheet function, its arguments in order and the wanted value, which may also
// be an error or an array.
struct TCase {
  const char16_t* Fn;
  std::vector<TEvalValue> Args;
  TEvalValue Want;
};

std::string Name(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

// The tolerance is fixed at 1e-14, which leaves room for last-bit differences in functions such as
// ATAN2. Differences that small need an exact comparison instead.
void Check(TFnTestContext& Ctx, const std::vector<TCase>& Cases) {
  for (size_t i = 0; i < Cases.size(); ++i)
    EXPECT_TRUE(Same(Cases[i].Want, Call(Ctx, Cases[i].Fn, Cases[i].Args), 1e-14)) << Name(Cases[i].Fn) << " row " << i;
}

const TEvalValue Num = E(TEvalErr::Num), Div0 = E(TEvalErr::Div0), Val = E(TEvalErr::Value), NA = E(TEvalErr::NA);

// Results as Excel gives them (and Gnumeric's ssconvert --recalc agrees).
TEST(MathFnTest, ScalarFunctionsAndTheirDomains) {
  // The double nearest 2.675 lies slightly below it, so rounding the stored bits would give 2.67,
  // while the wanted result follows the decimal value. In the same way 0.3/0.1 comes out just
  // under 3 in doubles, and a bare floor would yield 0.2. Halves round away from zero, so -1.5
  // becomes -2.
  TFnTestContext Ctx;
  // FLOOR and CEILING round the quotient, so the signs matter: -2.5/2 = -1.25 goes down to -2 and
  // gives -4, or up to -1 and gives -2. With both negative, 1.25 goes down to 1 and gives -2, or
  // up to 2 and gives -4. MOD takes the sign of the divisor: -3 - 2*floor(-1.5) = 1. ATAN2 takes x
  // before y, so (-1, 0) is pi. FACT of 171 and EXP of 710 exceed the largest double and are
  // #NUM!.
  Check(Ctx, {
                 {u"ROUND", {N(2.675), N(2)}, N(2.68)},
                 {u"ROUND", {N(-1.5), N(0)}, N(-2)},
                 {u"ROUND", {N(1234.5), N(-2)}, N(1200)},
                 {u"ROUNDUP", {N(3.2), N(0)}, N(4)},
                 {u"ROUNDUP", {N(-3.14159), N(1)}, N(-3.2)},
                 {u"ROUNDDOWN", {N(-3.9), N(0)}, N(-3)},
                 {u"TRUNC", {N(-8.9)}, N(-8)},
                 {u"TRUNC", {N(3.14159), N(2)}, N(3.14)},
                 {u"INT", {N(-8.1)}, N(-9)},
                 {u"MOD", {N(-3), N(2)}, N(1)},
                 {u"MOD", {N(3), N(-2)}, N(-1)},
                 {u"MOD", {N(5), N(0)}, Div0},
                 {u"FLOOR", {N(2.5), N(1)}, N(2)},
                 {u"FLOOR", {N(0.3), N(0.1)}, N(0.3)},
                 {u"CEILING", {N(0.25), N(0.1)}, N(0.3)},
                 {u"FLOOR", {N(-2.5), N(-2)}, N(-2)},
                 {u"FLOOR", {N(2.5), N(-2)}, Num},
                 {u"FLOOR", {N(-2.5), N(2)}, N(-4)},  // Excel since 2010; Excel 2003 gave #NUM!
                 {u"FLOOR", {N(2.5), N(0)}, Div0},
                 {u"CEILING", {N(2.5), N(1)}, N(3)},
                 {u"CEILING", {N(0.7), N(0.1)}, N(0.7)},
                 {u"CEILING", {N(-2.5), N(-2)}, N(-4)},
                 {u"CEILING", {N(2.5), N(-2)}, Num},
                 {u"CEILING", {N(-2.5), N(2)}, N(-2)},
                 {u"EVEN", {N(1.5)}, N(2)},
                 {u"EVEN", {N(3)}, N(4)},
                 {u"EVEN", {N(-1)}, N(-2)},
                 {u"EVEN", {N(0)}, N(0)},
                 {u"ODD", {N(1.5)}, N(3)},
                 {u"ODD", {N(2)}, N(3)},
                 {u"ODD", {N(-1)}, N(-1)},
                 {u"ODD", {N(0)}, N(1)},
                 {u"FACT", {N(5.9)}, N(120)},
                 {u"FACT", {N(-1)}, Num},
                 {u"FACT", {N(171)}, Num},
                 {u"COMBIN", {N(8), N(2)}, N(28)},
                 {u"COMBIN", {N(2), N(3)}, Num},
                 {u"PERMUT", {N(100), N(3)}, N(970200)},
                 {u"PERMUT", {N(0), N(0)}, Num},
                 {u"POWER", {N(2), N(0.5)}, N(1.4142135623730951)},
                 {u"POWER", {N(-8), N(1.0 / 3)}, Num},
                 {u"POWER", {N(0), N(0)}, Num},
                 {u"POWER", {N(0), N(-1)}, Div0},
                 {u"SQRT", {N(-1)}, Num},
                 {u"LN", {N(0)}, Num},
                 {u"LOG", {N(8), N(2)}, N(3)},
                 {u"LOG", {N(100)}, N(2)},
                 {u"LOG", {N(8), N(1)}, Div0},
                 {u"LOG10", {N(-1)}, Num},
                 {u"EXP", {N(710)}, Num},
                 {u"ASIN", {N(2)}, Num},
                 {u"ACOSH", {N(0.5)}, Num},
                 {u"ATANH", {N(1)}, Num},
                 {u"ATAN2", {N(1), N(1)}, N(0.78539816339744828)},
                 {u"ATAN2", {N(-1), N(0)}, N(3.1415926535897931)},
                 {u"ATAN2", {N(0), N(0)}, Div0},
                 {u"SIGN", {N(-0.001)}, N(-1)},
                 {u"DEGREES", {N(3.1415926535897931)}, N(180)},
                 {u"SIN", {S(u"x")}, Val},
                 {u"SIN", {S(u"0")}, N(0)},
                 {u"ABS", {B(true)}, N(1)},
                 {u"ROMAN", {N(499)}, S(u"CDXCIX")},
                 {u"ROMAN", {N(499), N(1)}, S(u"LDVLIV")},
                 {u"ROMAN", {N(499), N(2)}, S(u"XDIX")},
                 {u"ROMAN", {N(499), N(3)}, S(u"VDIV")},
                 {u"ROMAN", {N(499), B(false)}, S(u"ID")},
                 {u"ROMAN", {N(1999), N(4)}, S(u"MIM")},
                 {u"ROMAN", {N(3999)}, S(u"MMMCMXCIX")},
                 {u"ROMAN", {N(0)}, S(u"")},
                 {u"ROMAN", {N(4000)}, Val},
                 {u"ROMAN", {N(10), N(5)}, Val},
             });
}

// The multiple is taken from the quotient at 15 digits, then multiplied out
// without rounding, as the results Excel stored show (3 * 1.1 = 3.3000000000000003).
TEST(MathFnTest, MultiplesKeepTheProductsBits) {
  // These checks use EXPECT_EQ because the tolerance in Check would accept both 3.3 and
  // 3.3000000000000003. The right-hand sides are products on purpose: writing the decimal result
  // would ask for other bits. In the MROUND case 1.3/0.2 is 6.5, and the half goes up to 7.
  TFnTestContext Ctx;
  EXPECT_EQ(Call(Ctx, u"FLOOR", {N(0.3), N(0.1)}).Num(), 3 * 0.1);
  EXPECT_EQ(Call(Ctx, u"CEILING", {N(3.1), N(1.1)}).Num(), 3 * 1.1);
  EXPECT_EQ(Call(Ctx, u"MROUND", {N(1.3), N(0.2)}).Num(), 7 * 0.2);
  EXPECT_EQ(Call(Ctx, u"ROUND", {N(2.675), N(2)}).Num(), 2.68);
}

TEST(MathFnTest, AnalysisToolPakMath) {
  TFnTestContext Ctx;
  // Fixes the random draw just below 1, so RANDBETWEEN must land on its largest allowed value.
  // Between 1.5 and 3.5 that is 3, which shows that the upper bound is not rounded up to 4.
  Ctx.NextRandom = 0.999;
  // GCD cuts 8.9 to 8, and 24, 36 and 8 share 4. SERIESSUM adds 1*2^0 + 2*2^1 + 3*2^2 = 17.
  // MULTINOMIAL is 9!/(2!*3!*4!) = 362880/288 = 1260. FACTDOUBLE accepts -1 as 1 but refuses -2.
  Check(Ctx, {
                 {u"GCD", {N(24), N(36), N(8.9)}, N(4)},
                 {u"GCD", {N(-1), N(2)}, Num},
                 {u"LCM", {N(4), N(6), N(10)}, N(60)},
                 {u"LCM", {N(0), N(6)}, N(0)},
                 {u"MROUND", {N(10), N(3)}, N(9)},
                 {u"MROUND", {N(1.3), N(0.2)}, N(1.4)},
                 {u"MROUND", {N(-10), N(3)}, Num},
                 {u"QUOTIENT", {N(-10), N(3)}, N(-3)},
                 {u"QUOTIENT", {N(1), N(0)}, Div0},
                 {u"SQRTPI", {N(2)}, N(2.5066282746310002)},
                 {u"FACTDOUBLE", {N(7)}, N(105)},
                 {u"FACTDOUBLE", {N(0)}, N(1)},
                 {u"FACTDOUBLE", {N(-1)}, N(1)},
                 {u"FACTDOUBLE", {N(-2)}, Num},
                 {u"MULTINOMIAL", {N(2), N(3), N(4)}, N(1260)},
                 {u"SERIESSUM", {N(2), N(0), N(1), A(1, 3, {N(1), N(2), N(3)})}, N(17)},
                 {u"RANDBETWEEN", {N(1.5), N(3.5)}, N(3)},
                 {u"RANDBETWEEN", {N(5), N(1)}, Num},
             });
}

TEST(MathFnTest, ArraysAndMatrices) {
  TFnTestContext Ctx;
  // A1:B2 = 1 2 / 3 "x"; C1:C2 = 10, 20
  Ctx.Set("A1", N(1));
  Ctx.Set("B1", N(2));
  Ctx.Set("A2", N(3));
  Ctx.Set("B2", S(u"x"));
  Ctx.Set("C1", N(10));
  Ctx.Set("C2", N(20));
  // Rows 4 7 and 2 6, with the determinant 4*6 - 7*2 = 10. The MMULT rows and the inverse below
  // rely on the same matrix.
  const TEvalValue M22 = A(2, 2, {N(4), N(7), N(2), N(6)});
  // A text counts as 0 in SUMPRODUCT, so A1:B2 against ones gives 1+2+3 = 6, but it makes MDETERM
  // fail. The paired sums drop a pair when either side is no number: SUMX2MY2 adds (4-1) + (9-1) =
  // 11 and skips the "a". Unequal shapes are #VALUE! in SUMPRODUCT but #N/A in SUMXMY2. The matrix
  // 1 2 / 2 4 has determinant 0 and so no inverse.
  Check(Ctx, {
                 {u"SUMPRODUCT", {R(0, 0, 1, 1), A(2, 2, {N(1), N(1), N(1), N(1)})}, N(6)},
                 {u"SUMPRODUCT", {R(0, 0, 1, 0), R(0, 2, 1, 2)}, N(70)},
                 {u"SUMPRODUCT", {R(0, 0, 1, 0), R(0, 0, 1, 1)}, Val},
                 {u"SUMPRODUCT", {A(1, 2, {N(1), E(TEvalErr::NA)})}, NA},
                 {u"SUMSQ", {N(3), N(4), R(0, 0, 1, 1)}, N(39)},
                 {u"SUMX2MY2", {A(1, 3, {N(2), N(3), S(u"a")}), A(1, 3, {N(1), N(1), N(5)})}, N(11)},
                 {u"SUMX2PY2", {A(1, 2, {N(2), N(3)}), A(1, 2, {N(1), N(1)})}, N(15)},
                 {u"SUMXMY2", {A(1, 2, {N(2), N(3)}), A(1, 2, {N(1), N(1)})}, N(5)},
                 {u"SUMXMY2", {A(1, 2, {N(2), N(3)}), A(1, 1, {N(1)})}, NA},
                 {u"SUMXMY2", {A(1, 2, {S(u"2"), N(3)}), A(1, 2, {N(1), S(u"x")})}, Div0},  // no pair of numbers
                 {u"MDETERM", {M22}, N(10)},
                 {u"MDETERM", {R(0, 0, 1, 1)}, Val},
                 {u"MDETERM", {A(1, 2, {N(1), N(2)})}, Val},
                 {u"MINVERSE", {A(2, 2, {N(1), N(2), N(2), N(4)})}, Num},
                 {u"MMULT", {M22, A(2, 1, {N(1), N(2)})}, A(2, 1, {N(18), N(14)})},
                 {u"MMULT", {M22, A(1, 2, {N(1), N(2)})}, Val},
             });
  const TEvalValue Inv = Call(Ctx, u"MINVERSE", {M22});
  // Needed before Arr() is read; a failed inversion would be an error value.
  ASSERT_TRUE(Inv.IsArray());
  // The inverse row by row: 6, -7, -2 and 4, each divided by the determinant 10.
  const double Want[] = {0.6, -0.7, -0.2, 0.4};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(Same(N(Want[i]), Inv.Arr().Items()[i], 1e-14)) << i;
}

// RAND takes its flag from the built-in table; RANDBETWEEN, an add-in, carries its own.
TEST(MathFnTest, RandomFunctionsAreVolatile) {
  const TFnEntry* RandBetween = FindFnByName(u"RANDBETWEEN");
  // Ends the test if the name is not found, as the next line reads through the pointer.
  ASSERT_NE(RandBetween, nullptr);
  EXPECT_TRUE(RandBetween->Flags & fnVolatile);
  ASSERT_NE(FindBuiltinFn(63), nullptr);
  // The flag is read from the table of function names by the same index, 63, that finds the
  // built-in entry.
  EXPECT_TRUE(FuncNameArray()[63].Volatile);
}

TEST(MathFnTest, ValueArgumentsGivenArraysGiveArrays) {
  TFnTestContext Ctx;
  // An element outside the domain gives an error in its own place and leaves its neighbours alone:
  // the roots of 1, 4 and -1 are 1, 2 and #NUM!.
  EXPECT_TRUE(Same(A(1, 3, {N(1), N(2), Num}), Call(Ctx, u"SQRT", {A(1, 3, {N(1), N(4), N(-1)})})));
}

// Whole-sheet matrices are refused by their shape, or cut to the used cells,
// before a rectangle of them is made: the work charged stays that of the data.
TEST(MathFnTest, HugeMatricesAreRefusedOrCutBeforeBeingBuilt) {
  // Only A1:B2 is filled, with rows 1 3 and 2 4, so each large range below holds at most four
  // values.
  TFnTestContext Ctx;
  Ctx.Set("A1", N(1));
  Ctx.Set("A2", N(2));
  Ctx.Set("B1", N(3));
  Ctx.Set("B2", N(4));
  // The ranges reach the last row or column of a sheet; ColsAP is columns A to P in full height.
  const TEvalValue Sheet = R(0, 0, EvalMaxRow, EvalMaxCol), ColsAP = R(0, 0, EvalMaxRow, 15);
  const TEvalValue ColA = R(0, 0, EvalMaxRow, 0), ColB = R(0, 1, EvalMaxRow, 1), Row1 = R(0, 0, 0, EvalMaxCol);
  const TEvalValue Val = E(TEvalErr::Value);
  // By hand: the determinant is 1*4 - 3*2 = -2; A times B is 1*3 + 2*4 = 11; eight equal ranges
  // sum the eighth powers of 1 to 4; the squared differences of A and B are 4 + 4 = 8; and the
  // squares 1+4+9+16 = 30 count twice when the sheet is paired with itself.
  struct TCase {
    const char16_t* Fn;
    std::vector<TEvalValue> Args;
    TEvalValue Want;
  } Cases[] = {
      {u"MDETERM", {Sheet}, Val},                        // not square
      {u"MDETERM", {R(0, 0, 255, 255)}, Val},            // square, but empty cells
      {u"MINVERSE", {R(0, 0, 1023, 1023)}, Val},
      {u"MMULT", {ColA, Row1}, Val},                     // a 65536 x 256 result
      {u"MMULT", {ColsAP, ColsAP}, Val},                 // 16 columns by 65536 rows
      {u"MDETERM", {R(0, 0, 1, 1)}, N(-2)},
      {u"SUMPRODUCT", {ColsAP, ColsAP, ColsAP, ColsAP, ColsAP, ColsAP, ColsAP, ColsAP}, N(1 + 256 + 6561 + 65536)},
      {u"SUMPRODUCT", {ColA, ColB}, N(11)},
      {u"SUMPRODUCT", {ColA, Row1}, Val},
      {u"SUMXMY2", {ColA, ColB}, N(8)},
      {u"SUMX2PY2", {Sheet, Sheet}, N(2 * 30)},
  };
  for (const TCase& c : Cases) {
    // Work adds up over calls on one context, so it is cleared to measure each row alone.
    Ctx.Work = 0;
    EXPECT_TRUE(Same(c.Want, Call(Ctx, c.Fn, c.Args))) << std::string(c.Fn, c.Fn + std::char_traits<char16_t>::length(c.Fn));
    // The limit lies far below the 65536 cells of a single full column, so a function charged for
    // visiting even one column cell by cell would exceed it.
    EXPECT_LT(Ctx.Work, 10'000) << std::string(c.Fn, c.Fn + std::char_traits<char16_t>::length(c.Fn));
  }
}

}  // namespace
}  // namespace rowvault
