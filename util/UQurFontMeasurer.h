// The font measurer of the platform: how wide and how high a line of text is
// in a named font, size and style, in pixels at 96 pixels per inch. FreeType
// with fontconfig on Linux (Liberation Sans, Serif and Mono stand in for Arial,
// Times New Roman and Courier New, whose metrics they share), GDI on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rowvault {

struct TMeasureFont {
  std::u16string Name;     // a family name; empty means Arial
  uint16_t Size20 = 200;   // height in twentieths of a point
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;  // lines change no extent; kept so that a
  bool StrikeOut = false;  // measurer may cache by the whole style
  bool operator==(const TMeasureFont&) const = default;
};

// Pixels at 96 pixels per inch.
struct TTextExtent {
  int32_t Width = 0;
  int32_t Height = 0;
};

// The vertical metrics of a font, pixels at 96 pixels per inch: Ascent +
// Descent is the height of a line of text, LineGap the space the font asks
// for between lines.
struct TFontLineMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t LineGap = 0;
};

class TFontMeasurer {
public:
  virtual ~TFontMeasurer() = default;
  // The extent of Text as one line: its width is the sum of the (hinted)
  // advances of its characters, line breaks included as ordinary characters;
  // its height is the font's line height, also for an empty text. Raises
  // "Can't load the font \"%s\"" when no font file can be opened for Font.
  virtual TTextExtent TextExtent(const TMeasureFont& Font, std::u16string_view Text) = 0;
  virtual TFontLineMetrics LineMetrics(const TMeasureFont& Font) = 0;
};

// The measurer of this platform. Cheap to make; it caches the fonts it opens
// and the advances it measures, so keep one for a whole operation. Use it from
// one thread at a time.
std::unique_ptr<TFontMeasurer> CreateFontMeasurer();

}  // namespace rowvault
