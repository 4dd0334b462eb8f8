/*
 * Checks the table of worksheet functions, first for rules that hold across its entries and then
 * for chosen entries in full.
 */
#include "formula/XlsFormulaMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace rowvault {
namespace {

// Formula code can use a function number directly as the position here, so each entry must carry
// its own position as Index, with placeholders filling the unused numbers.
TEST(FunctionTable, ShapeAndEntries) {
  auto table = FuncNameArray();
  int real = 0;
  for (int32_t i = 0; i < FuncNameCount; ++i) {
    const TCellFunctionData& f = table[static_cast<size_t>(i)];
    EXPECT_EQ(f.Index, i);
    if (f.Name.starts_with(u"NotAFunction")) {
      std::string n = std::to_string(i);
      // The placeholder name ends in its own number, after 12 characters of prefix.
      EXPECT_EQ(f.Name.substr(12), std::u16string(n.begin(), n.end()));
      EXPECT_EQ(f.MaxArgCount, 0);
      EXPECT_TRUE(f.ParamType.empty());
      continue;
    }
    ++real;
    EXPECT_LE(f.MinArgCount, f.MaxArgCount) << i;
    // A single dash marks a function without arguments, and no other entry may use it.
    EXPECT_EQ(f.ParamType == u"-", f.MaxArgCount == 0) << i;
    // The types may be fewer than the arguments: CHOOSE takes 30 and lists VR. The minimum of 1
    // leaves room for the dash.
    EXPECT_LE(f.ParamType.size(), static_cast<size_t>(std::max(f.MaxArgCount, 1))) << i;
  }
  // Pins the number of real entries, so one that turns into a placeholder is noticed.
  EXPECT_EQ(real, 247);
  struct TCase {
    int32_t Index;
    std::u16string_view Name;
    int32_t Min, Max;
    bool Volatile;
    TFmReturnType Ret;
    std::u16string_view Params;
  };
  const TCase cases[] = {
      {0, u"COUNT", 0, 30, false, fmValue, u"R"},       {1, u"IF", 2, 3, false, fmRef, u"VRR"},
      {19, u"PI", 0, 0, false, fmValue, u"-"},          {49, u"LINEST", 1, 4, false, fmArray, u"RRVV"},
      {53, u"NotAFunction53", 0, 0, false, fmValue, u""}, {78, u"OFFSET", 3, 5, true, fmRef, u"RVVVV"},
      {100, u"CHOOSE", 2, 30, false, fmRef, u"VR"},     {148, u"INDIRECT", 1, 2, true, fmRef, u"VV"},
      {215, u"DBSC", 1, 1, false, fmValue, u"V"},       {222, u"VDB", 5, 7, false, fmValue, u"VVVVVVV"},
      {255, u"NotAFunction255", 0, 0, false, fmValue, u""}, {261, u"ERROR.TYPE", 1, 1, false, fmValue, u"V"},
      {358, u"GETPIVOTDATA", 2, 30, false, fmValue, u"V"}, {367, u"VARA", 1, 30, false, fmValue, u"R"},
  };
  for (const TCase& c : cases) {
    const TCellFunctionData& f = table[static_cast<size_t>(c.Index)];
    EXPECT_EQ(f.Name, c.Name);
    EXPECT_EQ(f.MinArgCount, c.Min) << c.Index;
    EXPECT_EQ(f.MaxArgCount, c.Max) << c.Index;
    EXPECT_EQ(f.Volatile, c.Volatile) << c.Index;
    EXPECT_EQ(f.ReturnType, c.Ret) << c.Index;
    EXPECT_EQ(f.ParamType, c.Params) << c.Index;
  }
}

}  // namespace
}  // namespace rowvault
