/*
 * Tests the lookup and reference functions over a small sheet that the fixture fills before each
 * test. Functions such as VLOOKUP, INDEX and OFFSET may return a reference in place of a value, so
 * the tests either inspect its area or read the cell it points to. Areas count rows and columns
 * from 0, while worksheet arguments and results count from 1, and many expected numbers differ by
 * one for that reason.
 */
#include "functions/UXlsFnLookup.h"

#include <gtest/gtest.h>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

// A1:A6 ascending numbers, B1:B6 texts, C1:C6 numbers with a text and a gap.
class LookupTest : public ::testing::Test {
protected:
  TFnTestContext Ctx;
  // gtest builds a new fixture object for each test, so cells or a formula position changed by one
  // test do not reach the next.
  void SetUp() override {
    const double nums[] = {10, 20, 30, 40, 50, 60};
    const char16_t* texts[] = {u"ant", u"bee", u"cat", u"dog", u"eel", u"fox"};
    for (int i = 0; i < 6; ++i) {
      Ctx.Cells[{0, i, 0}] = N(nums[i]);
      Ctx.Cells[{0, i, 1}] = S(texts[i]);
    }
    // C3 and C6 are left unset on purpose, which makes column C read 1, "x", empty, 3, 5, empty.
    Ctx.Set("C1", N(1));
    Ctx.Set("C2", S(u"x"));
    Ctx.Set("C4", N(3));
    Ctx.Set("C5", N(5));
  }
  const TEvalValue Nums = R(0, 0, 5, 0), Texts = R(0, 1, 5, 1), Table = R(0, 0, 5, 1);
};

TEST_F(LookupTest, MatchExactApproximateAndDescending) {
  // Type 1 takes the last value not above the key: 35 finds 30, at position 3. Type -1 takes the
  // last value not below it in a descending list: 8 finds 9, at position 1. Cells stepped over
  // still count in the position, so 4 finds the 3 in C4 and gives 4. The pattern ?e? fits both
  // "bee" and "eel", and the first match wins.
  struct {
    TEvalValue Key, Range, Type, Want;
  } cases[] = {
      {N(30), Nums, N(0), N(3)},       {N(35), Nums, N(1), N(3)},         {N(5), Nums, N(1), E(TEvalErr::NA)},
      {N(99), Nums, N(1), N(6)},       {S(u"CAT"), Texts, N(0), N(3)},    {S(u"d*"), Texts, N(0), N(4)},
      {S(u"?e?"), Texts, N(0), N(2)},  {S(u"zzz"), Texts, N(0), E(TEvalErr::NA)},
      {N(4), R(0, 2, 5, 2), N(1), N(4)},  // the text and the empty cell are stepped over
      {N(3), A(1, 4, {N(9), N(7), N(3), N(1)}), N(-1), N(3)},
      {N(8), A(1, 4, {N(9), N(7), N(3), N(1)}), N(-1), N(1)},
  };
  for (auto& c : cases) EXPECT_TRUE(Same(c.Want, Call(Ctx, u"MATCH", {c.Key, c.Range, c.Type})));
  EXPECT_TRUE(Same(E(TEvalErr::NA), Call(Ctx, u"MATCH", {N(1), Table, N(0)})));  // two columns
}

TEST_F(LookupTest, VlookupArgumentsAsExcelTakesThem) {
  Ctx.Row = 20;
  // Without a fourth argument the match is approximate, so 45 falls back to the row of 40. A
  // column number past the table is #REF!, but 0 is #VALUE!. An error in the column number becomes
  // #REF!, whereas an error in the key is passed on unchanged.
  struct {
    std::vector<TEvalValue> Args;
    TEvalValue Want;
  } cases[] = {
      {{N(40), Table, N(2), B(false)}, S(u"dog")},
      {{N(45), Table, N(2)}, S(u"dog")},
      {{N(45), Table, N(2), B(false)}, E(TEvalErr::NA)},
      {{N(40), Table, N(3), B(false)}, E(TEvalErr::Ref)},
      {{N(40), Table, N(0), B(false)}, E(TEvalErr::Value)},
      {{N(40), Table, S(u"x"), B(false)}, E(TEvalErr::Ref)},
      {{N(40), Table, E(TEvalErr::Div0), B(false)}, E(TEvalErr::Ref)},
      {{N(40), Table, N(2), S(u"FALSE")}, E(TEvalErr::Value)},
      {{N(40), Table, N(2), Missing()}, S(u"dog")},  // given empty: exact
      {{E(TEvalErr::Num), Table, N(2)}, E(TEvalErr::Num)},
  };
  for (auto& c : cases) {
    TEvalValue got = Call(Ctx, u"VLOOKUP", c.Args);
    if (got.IsRef()) got = Ctx.CellValue(-1, 0, got.Areas()[0].Row1, got.Areas()[0].Col1);
    EXPECT_TRUE(Same(c.Want, got));
  }
  // The result is the cell, as a reference.
  const TEvalValue r = Call(Ctx, u"VLOOKUP", {N(20), Table, N(2), B(false)});
  // Guards the Areas() calls below. The key 20 is in the second row, so the cell is B2, row 1 and
  // column 1 from 0.
  ASSERT_TRUE(r.IsRef());
  EXPECT_EQ(r.Areas()[0].Row1, 1);
  EXPECT_EQ(r.Areas()[0].Col1, 1);
  // A lookup in an array has no cell to refer to, so the result is the value itself.
  EXPECT_TRUE(Same(N(6), Call(Ctx, u"HLOOKUP", {S(u"c"), A(2, 3, {S(u"a"), S(u"b"), S(u"c"), N(4), N(5), N(6)}), N(2)})));
}

TEST_F(LookupTest, IndexOffsetAndTheShapeOfAreas) {
  // Yields the area only for a reference to a single cell, and a default area otherwise, so the
  // checks below never index the areas of a plain value.
  auto cell = [](const TEvalValue& v) { return v.IsRef() && v.Areas()[0].IsCell() ? v.Areas()[0] : TEvalArea{}; };
  EXPECT_EQ(cell(Call(Ctx, u"INDEX", {Table, N(3), N(2)})).Row1, 2);
  // With a single column, one index is taken as the row. The same call on the two-column table is
  // #REF!.
  EXPECT_EQ(cell(Call(Ctx, u"INDEX", {Nums, N(4)})).Row1, 3);
  EXPECT_TRUE(Same(E(TEvalErr::Ref), Call(Ctx, u"INDEX", {Table, N(7), N(1)})));
  EXPECT_TRUE(Same(E(TEvalErr::Ref), Call(Ctx, u"INDEX", {Table, N(2)})));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(Ctx, u"INDEX", {Table, N(-1), N(1)})));
  // Row 0 means every row, so the result is the whole second column of the table.
  const TEvalValue col = Call(Ctx, u"INDEX", {Table, N(0), N(2)});
  ASSERT_TRUE(col.IsRef());
  EXPECT_EQ(col.Areas()[0].Rows(), 6);
  EXPECT_TRUE(Same(N(4), Call(Ctx, u"INDEX", {A(2, 2, {N(1), N(2), N(3), N(4)}), N(2), N(2)})));
  const TEvalValue off = Call(Ctx, u"OFFSET", {R(0, 0, 0, 0), N(2), N(1), N(2), N(3)});
  ASSERT_TRUE(off.IsRef());
  // From A1, two rows down and one column right is B3; a height of 2 and a width of 3 end the area
  // at D4, which is rows 2 to 3 and columns 1 to 3 from 0.
  EXPECT_EQ(off.Areas()[0], (TEvalArea{-1, 0, 0, 2, 1, 3, 3}));
  EXPECT_TRUE(Same(E(TEvalErr::Ref), Call(Ctx, u"OFFSET", {R(0, 0, 0, 0), N(-1), N(0)})));
  EXPECT_TRUE(Same(E(TEvalErr::Ref), Call(Ctx, u"OFFSET", {R(0, 0, 0, 0), N(0), N(0), N(0)})));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(Ctx, u"OFFSET", {N(1), N(0), N(0)})));
  EXPECT_TRUE(Same(N(6), Call(Ctx, u"ROWS", {Table})));
  EXPECT_TRUE(Same(N(2), Call(Ctx, u"COLUMNS", {Table})));
  EXPECT_TRUE(Same(N(3), Call(Ctx, u"ROW", {R(2, 5, 4, 5)})));
  // Without an argument, ROW and COLUMN report the position of the formula, here D10.
  Ctx.Row = 9, Ctx.Col = 3;
  EXPECT_TRUE(Same(N(10), Call(Ctx, u"ROW", {})));
  EXPECT_TRUE(Same(N(4), Call(Ctx, u"COLUMN", {})));
}

TEST_F(LookupTest, AddressAndTranspose) {
  // The third argument picks which parts are absolute: 1 both, 2 the row, 3 the column, 4 neither.
  // Column letters have no zero digit: 28 is 1*26 + 2, or AB, and 256 is 9*26 + 22, or IV. A sheet
  // name with a space is put in quotes.
  struct {
    std::vector<TEvalValue> Args;
    const char16_t* Want;
  } cases[] = {
      {{N(3), N(28)}, u"$AB$3"},
      {{N(3), N(28), N(2)}, u"AB$3"},
      {{N(3), N(28), N(3)}, u"$AB3"},
      {{N(3), N(28), N(4), B(false)}, u"R[3]C[28]"},
      {{N(3), N(28), N(1), B(false)}, u"R3C28"},
      {{N(1), N(1), N(1), B(true), S(u"My Sheet")}, u"'My Sheet'!$A$1"},
      {{N(1), N(256), N(1), B(true), S(u"Data")}, u"Data!$IV$1"},
  };
  for (auto& c : cases) EXPECT_TRUE(Same(S(c.Want), Call(Ctx, u"ADDRESS", c.Args)));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(Ctx, u"ADDRESS", {N(0), N(1)})));
  const TEvalValue t = Call(Ctx, u"TRANSPOSE", {A(1, 3, {N(1), N(2), N(3)})});
  ASSERT_TRUE(t.IsArray());
  EXPECT_EQ(t.Arr().Rows(), 3);
  EXPECT_TRUE(Same(N(3), t.Arr().At(2, 0)));
}

}  // namespace
}  // namespace rowvault
