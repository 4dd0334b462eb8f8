/*
 * Tests the functions that ask what kind of value they are given, and those that report on a cell
 * or the program. The first test fills A1 to A6 with one kind of value each and reads them back
 * through references, so the order of the cells must match the rows of the expected tables. The
 * others cover the coercion rules of ISEVEN and ISODD, and the keywords of CELL and INFO.
 */
#include "functions/UXlsFnInformation.h"

#include <gtest/gtest.h>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

// Crosses six kinds of cell with eight functions, then checks TYPE, ISREF, ERROR.TYPE, N and T on
// the same cells.
TEST(InformationTest, EveryKindOfValue) {
  TFnTestContext ctx;
  ctx.Set("A1", N(1));
  ctx.Set("A2", S(u"t"));
  ctx.Set("A3", B(true));
  ctx.Set("A4", E(TEvalErr::NA));
  ctx.Set("A5", E(TEvalErr::Div0));
  // A6 empty
  const char16_t* fns[] = {u"ISNUMBER", u"ISTEXT", u"ISNONTEXT", u"ISLOGICAL", u"ISBLANK", u"ISERROR", u"ISERR", u"ISNA"};
  // Rows: A1..A6; columns: the functions above.
  const bool want[6][8] = {
      {1, 0, 1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 0},
      {0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 1, 0, 1, 0, 0, 0},
  };
  // R takes zero-based first row, first column, last row and last column, so R(r, 0, r, 0) is the
  // single cell in column A of row r + 1.
  for (int r = 0; r < 6; ++r)
    for (int f = 0; f < 8; ++f)
      EXPECT_TRUE(Same(B(want[r][f]), Call(ctx, fns[f], {R(r, 0, r, 0)}))) << r << " " << f;
  // TYPE codes in the order of A1 to A6: number 1, text 2, logical 4, both errors 16, and the
  // empty cell counts as a number.
  const double types[6] = {1, 2, 4, 16, 16, 1};
  for (int r = 0; r < 6; ++r) EXPECT_TRUE(Same(N(types[r]), Call(ctx, u"TYPE", {R(r, 0, r, 0)}))) << r;
  EXPECT_TRUE(Same(N(64), Call(ctx, u"TYPE", {A(1, 2, {N(1), N(2)})})));
  EXPECT_TRUE(Same(B(true), Call(ctx, u"ISREF", {R(0, 0, 1, 1)})));
  EXPECT_TRUE(Same(B(false), Call(ctx, u"ISREF", {N(1)})));
  // A4 holds #N/A, which is error number 7, and A5 holds #DIV/0!, number 2. An argument that is no
  // error gives #N/A.
  EXPECT_TRUE(Same(N(7), Call(ctx, u"ERROR.TYPE", {R(3, 0, 3, 0)})));
  EXPECT_TRUE(Same(N(2), Call(ctx, u"ERROR.TYPE", {R(4, 0, 4, 0)})));
  EXPECT_TRUE(Same(E(TEvalErr::NA), Call(ctx, u"ERROR.TYPE", {N(1)})));
  EXPECT_TRUE(Same(N(1), Call(ctx, u"N", {R(2, 0, 2, 0)})));
  EXPECT_TRUE(Same(N(0), Call(ctx, u"N", {R(1, 0, 1, 0)})));
  EXPECT_TRUE(Same(N(1), Call(ctx, u"N", {R(0, 0, 5, 0)})));  // the first cell
  EXPECT_TRUE(Same(S(u""), Call(ctx, u"T", {N(5)})));
  EXPECT_TRUE(Same(S(u"t"), Call(ctx, u"T", {R(1, 0, 1, 0)})));
  EXPECT_TRUE(Same(E(TEvalErr::NA), Call(ctx, u"NA", {})));
  // The fraction is cut off before the parity is taken: -2.5 becomes -2, which is even.
  EXPECT_TRUE(Same(B(true), Call(ctx, u"ISEVEN", {N(-2.5)})));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(ctx, u"ISODD", {S(u"x")})));
}

// A text that reads as a number is that number (Excel, POI and Gnumeric agree).
TEST(InformationTest, IsEvenAndIsOddCoerceNumericTexts) {
  // The text " 3.9 " loses its spaces, reads as 3.9 and is cut to 3, hence odd. A logical is
  // refused with #VALUE!, while an argument given empty counts as 0 and is even.
  TFnTestContext ctx;
  ctx.Set("A1", S(u"7"));
  const struct {
    const char16_t* Fn;
    TEvalValue Arg, Want;
  } Cases[] = {
      {u"ISEVEN", S(u"4"), B(true)},         {u"ISODD", S(u"4"), B(false)},
      {u"ISODD", S(u" 3.9 "), B(true)},      {u"ISEVEN", R(0, 0, 0, 0), B(false)},
      {u"ISODD", R(0, 0, 0, 0), B(true)},    {u"ISEVEN", S(u"four"), E(TEvalErr::Value)},
      {u"ISEVEN", B(true), E(TEvalErr::Value)}, {u"ISEVEN", Missing(), B(true)},
  };
  for (const auto& c : Cases) EXPECT_TRUE(Same(c.Want, Call(ctx, c.Fn, {c.Arg})));
}

TEST(InformationTest, CellAndInfo) {
  TFnTestContext ctx;
  // Places the formula in C5, as both indexes count from 0. CELL falls back on this cell when no
  // reference is given.
  ctx.Row = 4, ctx.Col = 2;
  EXPECT_TRUE(Same(S(u"$C$5"), Call(ctx, u"CELL", {S(u"address")})));
  EXPECT_TRUE(Same(S(u"$B$3"), Call(ctx, u"CELL", {S(u"adresse"), R(2, 1, 2, 1)})));
  EXPECT_TRUE(Same(S(u"b"), Call(ctx, u"CELL", {S(u"type"), R(2, 1, 2, 1)})));
  EXPECT_TRUE(Same(S(u"[test.xls]Sheet1"), Call(ctx, u"CELL", {S(u"filename")})));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(ctx, u"CELL", {S(u"nonsense")})));
  EXPECT_TRUE(Same(N(3), Call(ctx, u"INFO", {S(u"numfile")})));
  // The keyword is matched without regard to case.
  EXPECT_TRUE(Same(S(u"Automatic"), Call(ctx, u"INFO", {S(u"RECALC")})));
}

}  // namespace
}  // namespace rowvault
