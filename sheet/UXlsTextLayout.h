// The layout of a cell's text as far as autofit needs it: the size of the box
// the text takes, in pixels at 96 pixels per inch.
//
// It does: lines at line feeds (CR LF and a lone CR count as one break),
// wrapping within a width at spaces (a word wider than the width is broken
// between characters), rich-text runs each in its own font (a line is as high
// as its highest font's ascent and descent; the largest line gap is added once), rotation by 1 to 180 degrees (the bounding box of the
// turned block) and vertical text (rotation 255: characters stacked).
// It does not do: kerning, ligatures or complex scripts (advances are summed
// character by character, as GDI's text extent does), bidirectional text,
// hyphenation, justification, indents, shrink-to-fit, or text running into
// neighbouring cells.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/UQurFontMeasurer.h"

namespace rowvault {

// A run of the text from character First (counted from 0) on, in Font.
struct TLayoutRun {
  size_t First = 0;
  TMeasureFont Font;
};

struct TCellText {
  std::u16string_view Text;
  // In text order; the first run should start at 0 (text before it takes the
  // first run's font). At least one run.
  std::vector<TLayoutRun> Runs;
  bool Wrap = false;
  double WrapWidth = 0;  // pixels; wrapping needs a width above 0
  uint8_t Rotation = 0;  // the XF's: 0 to 90 up, 91 to 180 down, 255 vertical
};

struct TTextBox {
  double Width = 0;
  double Height = 0;
};

TTextBox LayoutCellText(TFontMeasurer& Measurer, const TCellText& Cell);

}  // namespace rowvault
