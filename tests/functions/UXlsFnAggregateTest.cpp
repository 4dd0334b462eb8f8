/*
 * Calls aggregate and criteria functions by name over a small sheet and compares the results with
 * values worked out by hand. A fixture fills columns A and B before each test, and single tests
 * add cells of their own to that fresh context. The wildcard matcher is also tested directly,
 * without a sheet.
 */
#include "functions/UXlsFnAggregate.h"

#include <gtest/gtest.h>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

class AggregateTest : public ::testing::Test {
protected:
  TFnTestContext Ctx;
  void SetUp() override {
    // A1:A5 = 1, "2", TRUE, (empty), 5; B1:B5 = 10 20 30 40 50
    Ctx.Set("A1", N(1));
    // This "2" is a text, not a number, and A4 is left unset, so column A holds two numbers among
    // four filled cells.
    Ctx.Set("A2", S(u"2"));
    Ctx.Set("A3", B(true));
    Ctx.Set("A5", N(5));
    for (int i = 1; i <= 5; ++i) Ctx.Set(("B" + std::to_string(i)).c_str(), N(10.0 * i));
  }
};

// The same value counts or not depending on how it arrives. Column A alone sums to 1 + 5 = 6; the
// direct arguments "2" and TRUE add 2 and 1 to make 9. Inside an array they are skipped, as in a
// reference.
TEST_F(AggregateTest, ReferencesSkipTextsAndBooleansDirectArgumentsCount) {
  const TEvalValue colA = R(0, 0, 4, 0);
  struct {
    const char16_t* Fn;
    std::vector<TEvalValue> Args;
    TEvalValue Want;
  } cases[] = {
      {u"SUM", {colA}, N(6)},
      {u"SUM", {colA, S(u"2"), B(true)}, N(9)},
      {u"SUM", {S(u"x")}, E(TEvalErr::Value)},
      {u"SUM", {A(1, 3, {N(1), S(u"2"), B(true)})}, N(1)},
      {u"COUNT", {colA, S(u"3"), S(u"x")}, N(3)},
      {u"COUNTA", {colA}, N(4)},
      {u"COUNTBLANK", {colA}, N(1)},
      {u"AVERAGE", {colA}, N(3)},
      {u"AVERAGE", {R(3, 0, 3, 0)}, E(TEvalErr::Div0)},
      {u"MIN", {colA}, N(1)},
      {u"MAX", {R(3, 0, 3, 0)}, N(0)},
      {u"PRODUCT", {colA, N(2)}, N(10)},
      {u"SUM", {R(0, 0, 65535, 1)}, N(156)},
  };
  for (auto& c : cases) EXPECT_TRUE(Same(c.Want, Call(Ctx, c.Fn, c.Args))) << std::string(c.Fn, c.Fn + 3);
}

TEST_F(AggregateTest, ErrorsInReferencesPropagate) {
  Ctx.Set("A4", E(TEvalErr::NA));
  EXPECT_TRUE(Same(E(TEvalErr::NA), Call(Ctx, u"SUM", {R(0, 0, 4, 0)})));
  // COUNT passes over the error: two numbers in the column and the direct 1 make 3, where SUM
  // returns #N/A.
  EXPECT_TRUE(Same(N(3), Call(Ctx, u"COUNT", {R(0, 0, 4, 0), N(1)})));
}

TEST_F(AggregateTest, CriteriaWithOperatorsAndWildcards) {
  Ctx.Set("C1", S(u"apple"));
  Ctx.Set("C2", S(u"Apricot"));
  Ctx.Set("C3", S(u"banana"));
  Ctx.Set("C4", S(u"a*b"));
  // Both ranges run to row 5, where column C is empty. That cell is the single match for "" and
  // "=".
  const TEvalValue colB = R(0, 1, 4, 1), colC = R(0, 2, 4, 2);
  struct {
    std::vector<TEvalValue> Args;
    double Want;
  } counts[] = {
      {{colB, N(30)}, 1},         {{colB, S(u">=30")}, 3},   {{colB, S(u"<>30")}, 4},
      {{colC, S(u"a*")}, 3},      {{colC, S(u"?pple")}, 1},  {{colC, S(u"a~*b")}, 1},
      {{colC, S(u"<b")}, 3},      {{colC, S(u"")}, 1},       {{colC, S(u"<>")}, 4},
      {{colC, S(u"=")}, 1},       {{colC, S(u"APPLE")}, 1},
  };
  for (auto& c : counts) EXPECT_TRUE(Same(N(c.Want), Call(Ctx, u"COUNTIF", c.Args)));
  // The pattern matches rows 1, 2 and 4, so column B gives 10 + 20 + 40.
  EXPECT_TRUE(Same(N(70), Call(Ctx, u"SUMIF", {colC, S(u"a*"), colB})));
  EXPECT_TRUE(Same(N(90), Call(Ctx, u"SUMIF", {colB, S(u">30")})));
}

// Without a final star the pattern must end with the text, and the ZZ after the last B makes it
// fail. A tilde takes the next wildcard literally.
TEST(EvalWildMatchTest, StarsBacktrack) {
  EXPECT_TRUE(EvalWildMatch(u"*A*B*", u"XXAYYBZZ"));
  EXPECT_FALSE(EvalWildMatch(u"*A*B", u"XXAYYBZZ"));
  EXPECT_TRUE(EvalWildMatch(u"~?", u"?"));
  EXPECT_FALSE(EvalWildMatch(u"~?", u"X"));
}

// 9 sums and 104 takes the maximum, as 4 would; 12 lies outside the known numbers.
TEST_F(AggregateTest, SubtotalDispatchesByNumber) {
  EXPECT_TRUE(Same(N(150), Call(Ctx, u"SUBTOTAL", {N(9), R(0, 1, 4, 1)})));
  EXPECT_TRUE(Same(N(50), Call(Ctx, u"SUBTOTAL", {N(104), R(0, 1, 4, 1)})));
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(Ctx, u"SUBTOTAL", {N(12), R(0, 1, 4, 1)})));
}

}  // namespace
}  // namespace rowvault
