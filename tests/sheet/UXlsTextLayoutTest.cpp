#include "sheet/UXlsTextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace rowvault {
namespace {

// Every character as wide as the font's points, every line twice as high; a
// bold font asks for a line gap of 3.
class TFixedMeasurer : public TFontMeasurer {
public:
  TTextExtent TextExtent(const TMeasureFont& Font, std::u16string_view Text) override {
    int32_t n = 0;
    for (char16_t c : Text)
      if (c >= 0x20 && !(c >= 0xDC00 && c < 0xE000)) ++n;
    ++Calls;
    return {n * Font.Size20 / 20, Font.Size20 / 10};
  }
  TFontLineMetrics LineMetrics(const TMeasureFont& Font) override {
    return {Font.Size20 / 20 * 3 / 2, Font.Size20 / 20 / 2, Font.Bold ? 3 : 0};
  }
  int Calls = 0;
};

TMeasureFont Points(int p) {
  TMeasureFont f;
  f.Size20 = static_cast<uint16_t>(p * 20);
  return f;
}

struct TLayoutCase {
  const char* Name;
  std::u16string Text;
  bool Wrap;
  double WrapWidth;
  uint8_t Rotation;
  double Width, Height;
};

TEST(TextLayoutTest, LinesWrappingRotationAndVerticalText) {
  const double r45 = std::sqrt(0.5);
  const TLayoutCase cases[] = {
      {"one line", u"abc", false, 0, 0, 30, 20},
      {"empty text is one line high", u"", false, 0, 0, 0, 20},
      {"LF, CR LF and CR break lines", u"ab\ncd\r\nef\rg", false, 0, 0, 20, 80},
      {"a final line break adds an empty line", u"ab\n", false, 0, 0, 20, 40},
      {"wrapping at spaces", u"aaa bbb ccc", true, 45, 0, 30, 60},
      {"as many words as fit", u"aaa bbb ccc", true, 75, 0, 70, 40},
      {"exactly the width fits", u"aaa bbb", true, 70, 0, 70, 20},
      {"a word wider than the cell is broken", u"abcdefg", true, 25, 0, 20, 80},
      {"spaces at a break vanish", u"aaa     bbb", true, 45, 0, 30, 40},
      {"trailing spaces hang", u"aaa   ", true, 45, 0, 30, 20},
      {"wrapping keeps hard breaks", u"aa\nbbb ccc", true, 45, 0, 30, 60},
      {"no width: no wrapping", u"aaa bbb", true, 0, 0, 70, 20},
      {"turned up", u"abc", false, 0, 90, 20, 30},
      {"turned down", u"abc", false, 0, 180, 20, 30},
      {"turned 45 degrees", u"abc", false, 0, 45, 50 * r45, 50 * r45},
      {"turned down by 45 degrees", u"abc", false, 0, 135, 50 * r45, 50 * r45},
      {"vertical: characters stacked", u"abc", false, 0, 255, 10, 60},
      {"vertical skips line breaks", u"a\nb", false, 0, 255, 10, 40},
  };
  for (const TLayoutCase& c : cases) {
    TFixedMeasurer m;
    TCellText cell;
    cell.Text = c.Text;
    cell.Runs = {{0, Points(10)}};
    cell.Wrap = c.Wrap;
    cell.WrapWidth = c.WrapWidth;
    cell.Rotation = c.Rotation;
    const TTextBox box = LayoutCellText(m, cell);
    EXPECT_NEAR(box.Width, c.Width, 1e-9) << c.Name;
    EXPECT_NEAR(box.Height, c.Height, 1e-9) << c.Name;
  }
}

TEST(TextLayoutTest, RichTextRunsEachInTheirFont) {
  TFixedMeasurer m;
  TCellText cell;
  cell.Text = u"aabb\ncc";
  cell.Runs = {{0, Points(10)}, {2, Points(20)}, {5, Points(10)}};
  TTextBox box = LayoutCellText(m, cell);
  EXPECT_EQ(box.Width, 60);   // 2 x 10 + 2 x 20
  EXPECT_EQ(box.Height, 60);  // the first line as high as its big run, the second 20
  // Wrapping measures each run in its font.
  cell.Text = u"aa bb";
  cell.Runs = {{0, Points(10)}, {3, Points(20)}};
  cell.Wrap = true;
  cell.WrapWidth = 50;
  box = LayoutCellText(m, cell);
  EXPECT_EQ(box.Width, 40);
  EXPECT_EQ(box.Height, 60);
  // The largest line gap of the text's fonts comes once, however many lines.
  TMeasureFont bold = Points(10);
  bold.Bold = true;
  cell.Text = u"a\nb\nc";
  cell.Runs = {{0, Points(10)}, {2, bold}};
  cell.Wrap = false;
  box = LayoutCellText(m, cell);
  EXPECT_EQ(box.Height, 63);
  cell.Rotation = 255;
  EXPECT_EQ(LayoutCellText(m, cell).Height, 63);
  cell.Rotation = 0;
  // Runs past the text change nothing.
  cell.Text = u"ab";
  cell.Runs = {{0, Points(10)}, {7, bold}};
  box = LayoutCellText(m, cell);
  EXPECT_EQ(box.Width, 20);
  EXPECT_EQ(box.Height, 20);
}

TEST(TextLayoutTest, WorkGrowsWithTheText) {
  // A long wrapped text is measured once per character, not once per line.
  TFixedMeasurer m;
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"word ";
  TCellText cell;
  cell.Text = text;
  cell.Runs = {{0, Points(10)}};
  cell.Wrap = true;
  cell.WrapWidth = 100;
  const TTextBox box = LayoutCellText(m, cell);
  EXPECT_EQ(box.Height, 2500 * 20);  // two words to a line
  EXPECT_LE(m.Calls, static_cast<int>(text.size()) + 1);
}

}  // namespace
}  // namespace rowvault
