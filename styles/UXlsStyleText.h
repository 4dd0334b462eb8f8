// The style language shared by the command line, the C functions and Python:
// a cell format written as words "bold fill=#FFFF00 border=thin format=0.00%".
// Parsing gives the keys that were named and nothing else, so that a style
// applied to a cell changes only what it names; the reverse turns a format
// into the words of the keys where it differs from a default format.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "styles/UXlsXF.h"

namespace rowvault {

// A colour of the style language: an RGB value (0xRRGGBB) or the automatic
// colour (the window text or background colour, as the place calls for).
struct TStyleColor {
  bool Automatic = false;
  uint32_t Rgb = 0;
  friend bool operator==(const TStyleColor&, const TStyleColor&) = default;
};

enum TStyleSide : uint8_t { ssLeft, ssRight, ssTop, ssBottom };

// The keys a style names. An empty optional leaves the cell's own value.
struct TCellStyle {
  bool Reset = false;  // style=none: start from the default format
  std::optional<std::u16string> FontName;
  std::optional<uint16_t> Size20;
  std::optional<bool> Bold, Italic, Strike;
  std::optional<TQurFontUnderline> Underline;
  std::optional<uint8_t> Script;  // 0 normal, 1 superscript, 2 subscript
  std::optional<TStyleColor> Color;
  std::optional<TStyleColor> Fill;  // solid fill, or the background of a pattern
  std::optional<TQurPatternStyle> Pattern;
  std::optional<TStyleColor> PatternColor;
  std::array<std::optional<TQurBorderStyle>, 4> Border;
  std::array<std::optional<TStyleColor>, 4> BorderColor;
  std::optional<TQurHAlignment> Align;
  std::optional<TQurVAlignment> VAlign;
  std::optional<bool> Wrap, Shrink, Locked, Hidden;
  std::optional<uint8_t> Rotation;  // as an XF stores it: 0-90, 91-180 downwards, 255 vertical
  std::optional<uint8_t> Indent;
  std::optional<std::u16string> Format;

  // The colours the style names, in the order they are given to Apply.
  template <class F>
  void ForEachColor(F&& Visit) const {
    if (Color) Visit(*Color);
    if (Fill) Visit(*Fill);
    if (PatternColor) Visit(*PatternColor);
    for (const auto& c : BorderColor)
      if (c) Visit(*c);
  }
};

// The words of Text (blank-separated; a value may be double-quoted, with two
// double quotes for one, to hold blanks). Refused with "Invalid cell style
// \"%s\"" naming the first word it cannot read.
TCellStyle ParseCellStyle(std::u16string_view Text);

// A palette colour index of a format description (1-based palette position)
// for a colour; Automatic asks for the place's own automatic index.
using TColorToIndex = std::function<int32_t(const TStyleColor& Color)>;
// The RGB value of a palette position (1 to 56).
using TIndexToRgb = std::function<uint32_t(int32_t ColorIndex)>;

// Changes Fmt as Style asks; Default is the format style=none resets to.
void ApplyCellStyle(const TCellStyle& Style, const TQurFormat& Default, const TColorToIndex& ColorIndex,
                    TQurFormat& Fmt);

// The style words of Fmt's keys that differ from Default ("" when none).
std::u16string CellStyleText(const TQurFormat& Fmt, const TQurFormat& Default, const TIndexToRgb& Rgb);

// The name of a colour ("red") or its #RRGGBB text.
std::u16string StyleColorText(const TStyleColor& Color);

// Colour indexes of the automatic colours in a format description (BIFF
// 0x7FFF for fonts, 64 and 65 for fills and borders, less 7).
inline constexpr int32_t AutoFontColor = 0x7FFF - 7;
inline constexpr int32_t AutoForeground = 64 - 7;
inline constexpr int32_t AutoBackground = 65 - 7;

}  // namespace rowvault
