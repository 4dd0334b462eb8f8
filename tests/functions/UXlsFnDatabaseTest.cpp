#include "functions/UXlsFnDatabase.h"

#include <gtest/gtest.h>

#include "FnTestKit.h"

namespace rowvault {
namespace {

using namespace fntest;

// A list in A1:D7 with its header row, and criteria ranges beside it.
class DatabaseTest : public ::testing::Test {
protected:
  TFnTestContext Ctx;
  void SetUp() override {
    const char* cols = "ABCD";
    const std::vector<std::vector<TEvalValue>> rows = {
        {S(u"Tree"), S(u"Height"), S(u"Age"), S(u"Yield")},
        {S(u"Apple"), N(18), N(20), N(14)},
        {S(u"Pear"), N(12), N(12), N(10)},
        {S(u"Cherry"), N(13), N(14), N(9)},
        {S(u"Apple"), N(14), N(15), N(10)},
        {S(u"Pear"), N(9), N(8), N(8)},
        {S(u"Apple"), N(8), N(9), N(6)},
    };
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < 4; ++c) Ctx.Set((std::string(1, cols[c]) + std::to_string(r + 1)).c_str(), rows[r][c]);
  }
  TEvalValue Db() const { return R(0, 0, 6, 3); }
  // Criteria from F1 on: a header row, then rows of conditions.
  TEvalValue Criteria(std::vector<std::vector<TEvalValue>> rows) {
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c)
        if (!rows[r][c].IsEmpty()) Ctx.Cells[{0, int32_t(r), int32_t(5 + c)}] = rows[r][c];
    return R(0, 5, int32_t(rows.size()) - 1, 5 + int32_t(rows[0].size()) - 1);
  }
};

TEST_F(DatabaseTest, RowsOfCriteriaAreAlternativesAndCellsOfARowMustAllHold) {
  // Apple trees between 10 and 16 high, or any Pear: rows 3 (Pear 12), 5 (Apple 14), 6 (Pear 9).
  const TEvalValue crit = Criteria({{S(u"Tree"), S(u"Height"), S(u"Height")},
                                    {S(u"Apple"), S(u">10"), S(u"<16")},
                                    {S(u"Pear"), Missing(), Missing()}});
  struct {
    const char16_t* Fn;
    TEvalValue Field;
    TEvalValue Want;
  } cases[] = {
      {u"DSUM", S(u"Yield"), N(28)},      {u"DSUM", N(4), N(28)},          {u"DCOUNT", S(u"Age"), N(3)},
      {u"DCOUNT", Missing(), N(3)},        {u"DCOUNTA", S(u"tree"), N(3)},  {u"DAVERAGE", S(u"Yield"), N(28.0 / 3)},
      {u"DMIN", S(u"Height"), N(9)},       {u"DMAX", S(u"Height"), N(14)},  {u"DPRODUCT", S(u"Yield"), N(800)},
      {u"DSTDEV", S(u"Yield"), N(1.1547005383792515)}, {u"DSTDEVP", S(u"Yield"), N(0.9428090415820634)},
      {u"DVAR", S(u"Yield"), N(4.0 / 3)},  {u"DVARP", S(u"Yield"), N(8.0 / 9)},
      {u"DGET", S(u"Yield"), E(TEvalErr::Num)},  // three records
      {u"DSUM", S(u"Weight"), E(TEvalErr::Value)}, {u"DSUM", N(5), E(TEvalErr::Value)},
      {u"DSUM", S(u"4"), E(TEvalErr::Value)},  // a text names a header, never a column
  };
  for (auto& c : cases) EXPECT_TRUE(Same(c.Want, Call(Ctx, c.Fn, {Db(), c.Field, crit}))) << std::string(c.Fn, c.Fn + 4);
}

TEST_F(DatabaseTest, CriteriaCellsReadAsAFilterReadsThem) {
  struct {
    TEvalValue Tree, Height;
    double Count;
  } cases[] = {
      {S(u"A"), Missing(), 3},       // a text matches the texts that begin with it
      {S(u"=A"), Missing(), 0},      // after "=" the whole text must match
      {S(u"=a*e"), Missing(), 3},    // with wildcards, case ignored
      {S(u"=?ear"), Missing(), 2},
      {S(u"<>Apple"), Missing(), 3},
      {S(u">D"), Missing(), 2},
      {Missing(), N(12), 1},         // numbers match equal numbers
      {Missing(), S(u"12"), 1},
      {Missing(), S(u">=12"), 4},
      {Missing(), S(u"<>12"), 5},
      {Missing(), Missing(), 6},     // an empty row matches every record
      {S(u"Apple"), S(u"<10"), 1},
  };
  for (auto& c : cases) {
    Ctx.Cells.erase({0, 1, 5});
    Ctx.Cells.erase({0, 1, 6});
    const TEvalValue crit = Criteria({{S(u"Tree"), S(u"Height")}, {c.Tree, c.Height}});
    EXPECT_TRUE(Same(N(c.Count), Call(Ctx, u"DCOUNTA", {Db(), S(u"Tree"), crit})))
        << (c.Tree.IsText() ? std::string(c.Tree.Str().begin(), c.Tree.Str().end()) : "") << " "
        << (c.Height.IsText() ? std::string(c.Height.Str().begin(), c.Height.Str().end()) : "");
  }
}

TEST_F(DatabaseTest, DGetTakesTheOneRecordWithAValue) {
  EXPECT_TRUE(Same(N(9), Call(Ctx, u"DGET", {Db(), S(u"Yield"), Criteria({{S(u"Tree")}, {S(u"Cherry")}})})));
  Ctx.Cells.clear();
  SetUp();
  EXPECT_TRUE(Same(E(TEvalErr::Value), Call(Ctx, u"DGET", {Db(), S(u"Yield"), Criteria({{S(u"Tree")}, {S(u"Plum")}})})));
  // Of three Apple records only one has a Yield: that one counts.
  Ctx.Cells.erase({0, 1, 3});
  Ctx.Cells.erase({0, 4, 3});
  EXPECT_TRUE(Same(N(6), Call(Ctx, u"DGET", {Db(), S(u"Yield"), Criteria({{S(u"Tree")}, {S(u"Apple")}})})));
}

TEST_F(DatabaseTest, WholeColumnsCostTheUsedRowsOnly) {
  Ctx.WorkBound = 10000;
  const TEvalValue crit = Criteria({{S(u"Tree")}, {S(u"Pear")}});
  EXPECT_TRUE(Same(N(18), Call(Ctx, u"DSUM", {R(0, 0, 65535, 3), S(u"Yield"), crit})));
}

}  // namespace
}  // namespace rowvault
