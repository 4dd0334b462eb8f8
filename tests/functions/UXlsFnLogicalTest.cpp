/*
 * Tests the logical functions: which values count as conditions, which are skipped, and which end
 * in an error. One table covers the scalar rules; further checks show that CHOOSE passes a
 * reference through and that IF works element by element over an array.
 */
#include "functions/UXlsFnLogical.h"

#include <gtest/gtest.h>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

TEST(LogicalTest, ConditionsAndTheirErrors) {
  TFnTestContext ctx;
  ctx.Set("A1", N(1));
  ctx.Set("A2", S(u"text"));
  ctx.Set("A3", B(false));
  // Over A1:A3, AND sees 1, skips the text and meets FALSE, so it is FALSE, while OR is TRUE from
  // the 1. With nothing usable left, the result is #VALUE!. CHOOSE cuts its index, so 2.9 picks
  // the second choice.
  struct {
    const char16_t* Fn;
    std::vector<TEvalValue> Args;
    TEvalValue Want;
  } cases[] = {
      {u"IF", {N(2), S(u"y"), S(u"n")}, S(u"y")},
      {u"IF", {S(u"false"), N(1), N(2)}, N(2)},
      {u"IF", {S(u"maybe"), N(1), N(2)}, E(TEvalErr::Value)},
      {u"IF", {E(TEvalErr::NA), N(1), N(2)}, E(TEvalErr::NA)},
      {u"IF", {N(0), N(1)}, B(false)},
      {u"AND", {R(0, 0, 2, 0)}, B(false)},      // the text in A2 is skipped
      {u"OR", {R(0, 0, 2, 0)}, B(true)},
      {u"AND", {R(1, 0, 1, 0)}, E(TEvalErr::Value)},  // nothing but a text
      {u"AND", {S(u"TRUE"), N(1)}, B(true)},
      {u"AND", {S(u"1"), N(1)}, B(true)},      // a numeric text is left out
      {u"AND", {S(u"1")}, E(TEvalErr::Value)},
      {u"OR", {S(u"x")}, E(TEvalErr::Value)},
      {u"AND", {A(1, 2, {B(true), N(0)})}, B(false)},
      {u"NOT", {N(0)}, B(true)},
      {u"CHOOSE", {N(2.9), S(u"a"), S(u"b"), S(u"c")}, S(u"b")},
      {u"CHOOSE", {N(0), S(u"a")}, E(TEvalErr::Value)},
      {u"CHOOSE", {N(3), S(u"a"), S(u"b")}, E(TEvalErr::Value)},
      {u"IFERROR", {E(TEvalErr::Div0), S(u"alt")}, S(u"alt")},
      {u"IFERROR", {N(5), S(u"alt")}, N(5)},
      {u"IFNA", {E(TEvalErr::NA), N(0)}, N(0)},
      {u"IFNA", {E(TEvalErr::Ref), N(0)}, E(TEvalErr::Ref)},
  };
  for (auto& c : cases) {
    TEvalValue got = Call(ctx, c.Fn, c.Args);
    // Same compares plain values, so a result that comes back as a reference is first replaced by
    // the value of its top left cell.
    if (got.IsRef()) got = ctx.CellValue(-1, 0, got.Areas()[0].Row1, got.Areas()[0].Col1);
    EXPECT_TRUE(Same(c.Want, got)) << std::string(c.Fn, c.Fn + 2);
  }
  // CHOOSE gives the reference itself.
  EXPECT_TRUE(Call(ctx, u"CHOOSE", {N(1), R(0, 0, 2, 0)}).IsRef());
}

TEST(LogicalTest, ArraysAreLiftedOverTheCondition) {
  TFnTestContext ctx;
  const TEvalValue r = Call(ctx, u"IF", {A(1, 3, {B(true), B(false), N(1)}), S(u"y"), S(u"n")});
  // Must hold before Arr() is used below. The single texts serve all three conditions, and the
  // number 1 counts as true, so the elements are y, n, y.
  ASSERT_TRUE(r.IsArray());
  EXPECT_TRUE(Same(S(u"n"), r.Arr().At(0, 1)));
  EXPECT_TRUE(Same(S(u"y"), r.Arr().At(0, 2)));
}

}  // namespace
}  // namespace rowvault
