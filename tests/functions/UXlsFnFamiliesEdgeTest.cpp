// Every function of the text, date, financial and database families over the
// edge values of each argument: whatever comes in, a call ends with a plain
// value (a finite number, a text within the longest a cell holds, or an error)
// and within its bound of work.
#include <gtest/gtest.h>

#include <cmath>

#include "FnTestKit.h"
#include "functions/UXlsFnDatabase.h"
#include "functions/UXlsFnDateTime.h"
#include "functions/UXlsFnFinancial.h"
#include "functions/UXlsFnText.h"

namespace rowvault {
namespace {

using namespace fntest;

TEST(FunctionFamilies, EveryArgumentTakesEdgeValues) {
  const std::vector<TEvalValue> edges = {
      N(0), N(-1), N(0.5), N(1e300), N(-1e300), N(2958466), N(1e-300), N(32767), N(-2147483649.0),
      S(u""), S(u"abc"), S(u"1E+308"), S(u"~*?"), B(true), E(TEvalErr::NA), Missing(),
      A(2, 2, {N(1), S(u"x"), B(false), E(TEvalErr::Div0)}), R(5, 5, 5, 5), R(0, 0, 65535, 0), R(0, 0, 3, 2)};
  const std::vector<TEvalValue> typical = {N(40000), N(40500), N(0.05), N(2), N(100), N(2), N(1), N(0), N(1)};
  for (auto table : {XlsFnText, XlsFnDateTime, XlsFnFinancial, XlsFnDatabase})
    for (const TFnEntry& e : table()) {
      if (!e.Fn) continue;
      const TFnEntry* reg = e.Index >= 0 ? FindBuiltinFn(e.Index) : FindAddInFn(e.AddIn);
      ASSERT_NE(nullptr, reg);
      const int32_t most = std::min(e.MaxArgs < 0 ? 9 : e.MaxArgs, 9);
      const int32_t least = std::max(e.MinArgs < 0 ? 1 : e.MinArgs, 0);
      for (int32_t n = least; n <= most; ++n)
        for (int32_t pos = 0; pos < n; ++pos)
          for (const TEvalValue& v : edges) {
            TFnTestContext Ctx;
            Ctx.WorkBound = 2'000'000;
            Ctx.Set("A1", S(u"Tree"));
            Ctx.Set("B1", S(u"Height"));
            Ctx.Set("A2", S(u"Apple"));
            Ctx.Set("B2", N(3));
            std::vector<TEvalValue> args(typical.begin(), typical.begin() + n);
            args[size_t(pos)] = v;
            const TEvalValue r = InvokeFn(*reg, Ctx, args);
            if (r.IsNumber()) {
              EXPECT_TRUE(std::isfinite(r.Num())) << int(e.Index) << " " << pos;
            }
            if (r.IsText()) {
              EXPECT_LE(r.Str().size(), MaxEvalText);
            }
            EXPECT_FALSE(r.IsRef() || r.IsEmpty());
          }
    }
}

}  // namespace
}  // namespace rowvault
