// Cost of formula text to tokens and tokens to text per token, from short
// formulas to the longest the encoder takes: the cost per token must not grow
// with the length or the nesting.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "formula/UXlsEncodeFormula.h"
#include "formula/UXlsFormulaParser.h"
#include "util/UQurMessages.h"

namespace {

using namespace rowvault;

// Builds formula texts in three shapes, parses them into token bytes and decodes those bytes back
// to text, timing each direction. Shape picks the text, Tokens encodes it and CountTokens walks
// the bytes for the count that the per-token time is divided by. This context gives constant
// answers to sheet and name lookups, so a run measures the parser and decoder rather than a
// workbook. No shape holds an array or table formula, hence those two lookups raise an error.
class TBenchContext : public TFormulaContext {
public:
  std::u16string GetSheetName(int32_t) override { return u"Data!"; }
  std::u16string GetName(int32_t, int32_t) override { return u"Sales"; }
  std::span<const uint8_t> ArrayFormula(int32_t, int32_t) override { RaiseMsg(msg::ErrLogical); }
  std::span<const uint8_t> TableFormula(int32_t, int32_t) override { RaiseMsg(msg::ErrLogical); }
  int32_t FindSheet(std::u16string_view) override { return 0; }
  int32_t AddExternSheet(int32_t, int32_t) override { return 0; }
  int32_t FindName(std::u16string_view) override { return 1; }
};

// Formulas of about Len characters in three shapes.
std::u16string Flat(size_t Len) {
  std::u16string s = u"=A1";
  const char16_t* terms[] = {u"+B2*3", u"-SUM(C1:C4)", u"&\"ab\"", u"+Data!D5", u"/ROUND(E6,2)", u"+Sales"};
  // The longest term has 12 characters, so the text stays shorter than Len: for 20 it stops at
  // =A1+B2*3.
  for (size_t i = 0; s.size() + 12 < Len; ++i) s += terms[i % 6];
  return s;
}
std::u16string Nested(size_t Len) {
  size_t depth = (Len - 2) / 2;
  return u"=" + std::u16string(depth, u'(') + u"1" + std::u16string(depth, u')');
}
std::u16string RightDeep(size_t Len) {
  std::u16string s = u"=";
  // A level costs five characters, A1+( and its closing bracket: 20 gives 3 levels and 17
  // characters.
  size_t depth = (Len - 2) / 5;
  for (size_t i = 0; i < depth; ++i) s += u"A1+(";
  s += u"1";
  s += std::u16string(depth, u')');
  return s;
}

size_t CountTokens(const std::vector<uint8_t>& rpn) {
  size_t n = 0;
  // The tokens start after two leading bytes, the same offset BM_Decode passes to RPNToString.
  for (size_t p = 2; p < rpn.size(); ++n) {
    uint8_t id = rpn[p];
    // Folds the operand classes into one id, so 0x44 and 0x64 both become 0x24.
    uint8_t base = (id & 0x40) ? static_cast<uint8_t>((id & 0x3F) | 0x20) : static_cast<uint8_t>(id & 0x3F);
    switch (base) {
      // Id, length and flag bytes plus one byte per character, which fits short 8-bit texts such
      // as "ab".
      case ptgStr: p += 3 + rpn[p + 1]; break;
      case ptgAttr: p += 4; break;
      case ptgInt: p += 3; break;
      case ptgNum: p += 9; break;
      case ptgFunc: p += 3; break;
      case ptgFuncVar: p += 4; break;
      case ptgName:
      case ptgRef: p += 5; break;
      case ptgArea: p += 9; break;
      case ptgRef3d: p += 7; break;
      // Operators and brackets are a single byte; a new shape with a longer token needs its own
      // case, or the walk loses step.
      default: p += 1; break;
    }
  }
  return n;
}

std::vector<uint8_t> Tokens(const std::u16string& Text) {
  TBenchContext ctx;
  TParseString p(Text, ctx, fmValue);
  // Parse must come first, since the buffer below is sized from its result.
  p.Parse();
  std::vector<uint8_t> rpn(static_cast<size_t>(p.TotalSize()));
  p.CopyToPtr(rpn.data(), 0);
  return rpn;
}

std::u16string Shape(int64_t Kind, size_t Len) {
  return Kind == 0 ? Flat(Len) : Kind == 1 ? Nested(Len) : RightDeep(Len);
}

void BM_Encode(benchmark::State& state) {
  const std::u16string text = Shape(state.range(0), static_cast<size_t>(state.range(1)));
  const size_t tokens = CountTokens(Tokens(text));
  TBenchContext ctx;
  for (auto _ : state) {
    // The parse includes its check decode, as every cell formula does.
    TParseString p(text, ctx, fmValue);
    p.Parse();
    benchmark::DoNotOptimize(p.TotalSize());
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  // Inverted rate, hence time per token: 10 tokens in a 200 ns iteration show as 20 ns.
  state.counters["per_token"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}

void BM_Decode(benchmark::State& state) {
  const std::u16string text = Shape(state.range(0), static_cast<size_t>(state.range(1)));
  const std::vector<uint8_t> rpn = Tokens(text);
  const size_t tokens = CountTokens(rpn);
  TBenchContext ctx;
  for (auto _ : state) benchmark::DoNotOptimize(RPNToString(rpn, 2, ctx));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["per_token"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}

// Shapes: 0 flat, 1 nested parentheses, 2 right-deep sums; lengths in characters.
#define FORMULA_ARGS ArgsProduct({{0, 1, 2}, {20, 100, 300, 1000}})
BENCHMARK(BM_Encode)->FORMULA_ARGS;
BENCHMARK(BM_Decode)->FORMULA_ARGS;

}  // namespace
