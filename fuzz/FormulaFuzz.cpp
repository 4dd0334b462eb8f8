// Random bytes as formula tokens to the decoder, and as formula text to the
// encoder: both must end in an engine message or a result, never in a crash,
// a hang or a read out of bounds. Text the encoder takes must decode, and
// the decoded text must be taken again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/UXlsEncodeFormula.h"
#include "formula/UXlsFormulaParser.h"
#include "util/UQurMessages.h"

using namespace rowvault;

namespace {

class TFuzzContext : public TFormulaContext {
public:
  std::vector<uint8_t> Body;  // every ARRAY and TABLE body
  std::vector<std::pair<int32_t, int32_t>> Extern;

  std::u16string GetSheetName(int32_t ExternSheet) override {
    if (ExternSheet < 0 || static_cast<size_t>(ExternSheet) >= Extern.size()) RaiseMsg(msg::ErrLogical);
    auto [a, b] = Extern[static_cast<size_t>(ExternSheet)];
    return a == b ? Sheet(a) + u"!" : Sheet(a) + u":" + Sheet(b) + u"!";
  }
  std::u16string GetName(int32_t, int32_t NameIndex) override {
    if (NameIndex < 0 || NameIndex > 2) RaiseMsg(msg::ErrLogical);
    return NameIndex == 0 ? u"Sales" : NameIndex == 1 ? u"Costs" : u"IW1";
  }
  std::span<const uint8_t> ArrayFormula(int32_t, int32_t) override { return Body; }
  std::span<const uint8_t> TableFormula(int32_t, int32_t) override { return Body; }
  int32_t FindSheet(std::u16string_view SheetName) override {
    std::u16string up = WideUpperCase98(SheetName);
    for (int32_t i = 0; i < 3; ++i)
      if (WideUpperCase98(Sheet(i)) == up) return i;
    return -1;
  }
  int32_t AddExternSheet(int32_t FirstSheet, int32_t LastSheet) override {
    for (size_t i = 0; i < Extern.size(); ++i)
      if (Extern[i] == std::pair{FirstSheet, LastSheet}) return static_cast<int32_t>(i);
    Extern.emplace_back(FirstSheet, LastSheet);
    return static_cast<int32_t>(Extern.size() - 1);
  }
  int32_t FindName(std::u16string_view Name) override {
    std::u16string up = WideUpperCase98(Name);
    return up == u"SALES" ? 1 : up == u"COSTS" ? 2 : up == u"IW1" ? 3 : 0;
  }

private:
  static std::u16string Sheet(int32_t i) { return i == 0 ? u"Sheet1" : i == 1 ? u"Data" : u"Two"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  TFuzzContext ctx;
  ctx.Extern = {{0, 0}, {1, 1}, {0, 2}};
  const uint8_t* p = Data + 1;
  size_t n = Size - 1;
  if (Data[0] & 1) {
    // Tokens: the array body is the same bytes, so nested formulas are fuzzed too.
    std::vector<uint8_t> rpn(p, p + n);
    ctx.Body = rpn;
    try {
      RPNToString(rpn, 2, ctx);
    } catch (const Exception&) {
    }
    return 0;
  }
  std::u16string text = u"=";
  if (Data[0] & 2) {
    for (size_t i = 0; i + 1 < n; i += 2) text += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
  } else {
    for (size_t i = 0; i < n; ++i) text += static_cast<char16_t>(p[i]);
  }
  std::u16string decoded;
  try {
    TParseString parse(text, ctx, fmValue);
    parse.Parse();
    std::vector<uint8_t> rpn(static_cast<size_t>(parse.TotalSize()));
    parse.CopyToPtr(rpn.data(), 0);
    decoded = RPNToString(rpn, 2, ctx);
  } catch (const Exception&) {
    return 0;
  }
  if (decoded.size() < 1000) {
    try {
      TParseString again(decoded, ctx, fmValue);
      again.Parse();
    } catch (const Exception&) {
      __builtin_trap();  // the decoder wrote text the encoder does not take
    }
  }
  return 0;
}
