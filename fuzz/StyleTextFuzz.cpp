// Parses arbitrary style texts, as hosts pass any text: a style is refused with
// the engine's message or applied; what it makes reads back as a style that
// makes the same format again, and the date classifier takes any format text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "styles/UXlsDates.h"
#include "styles/UXlsStyleText.h"
#include "util/UQurMessages.h"

using namespace rowvault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string text;
  for (size_t i = 0; i < Size; ++i) text += static_cast<char16_t>(Data[i] < 0x80 ? Data[i] : 0x100 + Data[i]);
  FormatDateKind(text);
  TCellStyle style;
  try {
    style = ParseCellStyle(text);
  } catch (const Exception&) {
    return 0;
  }
  // Colours by a made-up palette: position 1 + the low bits of the colour.
  const TColorToIndex index = [](const TStyleColor& c) { return static_cast<int32_t>(1 + c.Rgb % 56); };
  const TIndexToRgb rgb = [](int32_t i) { return static_cast<uint32_t>(i - 1); };
  TQurFormat base;
  base.Font.Name = u"Arial";
  base.Font.Size20 = 200;
  TQurFormat f = base;
  ApplyCellStyle(style, base, index, f);
  const std::u16string words = CellStyleText(f, base, rgb);
  TQurFormat again = base;
  ApplyCellStyle(ParseCellStyle(words), base, index, again);
  if (CellStyleText(again, base, rgb) != words) std::abort();
  return 0;
}
