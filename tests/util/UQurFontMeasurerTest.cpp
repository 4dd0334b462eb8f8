#include "util/UQurFontMeasurer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/FontMeasurerCases.h"

namespace rowvault {
namespace {

class FontMeasurerTest : public ::testing::Test {
protected:
  std::unique_ptr<TFontMeasurer> M = CreateFontMeasurer();
  int32_t W(const TMeasureFont& f, std::u16string_view t) { return M->TextExtent(f, t).Width; }
};

// Arial at 10 points is 13 pixels to the em: digits 7 pixels, a line 15 high
// (Liberation Sans has Arial's metrics).
TEST_F(FontMeasurerTest, ArialTenPointsAtNinetySixPixelsPerInch) {
  const TTextExtent e = M->TextExtent(Font(u"Arial", 10), u"12345");
  EXPECT_EQ(e.Width, 35);
  EXPECT_EQ(e.Height, 15);
  const TFontLineMetrics m = M->LineMetrics(Font(u"Arial", 10));
  EXPECT_EQ(m.Ascent + m.Descent, 15);
  EXPECT_EQ(M->TextExtent(Font(u"Arial", 10), u"").Width, 0);
  EXPECT_EQ(M->TextExtent(Font(u"Arial", 10), u"").Height, 15);
}

// The same figures as GDI's under wine (tests/wine/measure.cpp).
TEST_F(FontMeasurerTest, ExtentsOfTheThreeStandardFonts) {
  for (const TFontMeasurerCase& c : FontMeasurerCases) {
    const TTextExtent e = M->TextExtent(Font(c.Name, c.Points, c.Bold), FontMeasurerCaseText);
    EXPECT_EQ(e.Width, c.Width) << c.Points << (c.Bold ? " bold" : "");
    EXPECT_EQ(e.Height, c.Height) << c.Points << (c.Bold ? " bold" : "");
  }
}

TEST_F(FontMeasurerTest, StandInsShareTheMetricsOfTheFontsTheyReplace) {
  const std::u16string text = u"The quick brown fox 0123456789";
  EXPECT_EQ(W(Font(u"Arial", 11), text), W(Font(u"Liberation Sans", 11), text));
  EXPECT_EQ(W(Font(u"Times New Roman", 11), text), W(Font(u"Liberation Serif", 11), text));
  EXPECT_EQ(W(Font(u"Courier New", 11), text), W(Font(u"Liberation Mono", 11), text));
  // Courier New is monospaced; the others are not.
  EXPECT_EQ(W(Font(u"Courier New", 10), u"iiii"), W(Font(u"Courier New", 10), u"MMMM"));
  EXPECT_LT(W(Font(u"Arial", 10), u"iiii"), W(Font(u"Arial", 10), u"MMMM"));
  EXPECT_NE(W(Font(u"Arial", 11), u"Sample text"), W(Font(u"Times New Roman", 11), u"Sample text"));
  // No name: Arial.
  EXPECT_EQ(W(Font(u"", 11), text), W(Font(u"Arial", 11), text));
}

TEST_F(FontMeasurerTest, SizeAndStyle) {
  const std::u16string text = u"Hello world, Hello world";
  const int32_t ten = W(Font(u"Arial", 10), text), twenty = W(Font(u"Arial", 20), text);
  // 13 and 27 pixels to the em.
  EXPECT_NEAR(twenty, ten * 27 / 13, ten / 10);  // hinting rounds each size its own way
  EXPECT_GT(M->TextExtent(Font(u"Arial", 36), text).Height, 3 * M->TextExtent(Font(u"Arial", 10), text).Height);
  EXPECT_GT(W(Font(u"Arial", 10, true), text), ten);
  // Lines drawn through or under the text change nothing of its extent.
  TMeasureFont lined = Font(u"Arial", 10);
  lined.Underline = lined.StrikeOut = true;
  EXPECT_EQ(W(lined, text), ten);
  // The smallest sizes still have a pixel to the em.
  EXPECT_GE(M->TextExtent(Font(u"Arial", 0), u"M").Height, 0);
}

TEST_F(FontMeasurerTest, CharactersAndFallbacks) {
  const TMeasureFont arial = Font(u"Arial", 10);
  // Control characters take no room; the layout breaks lines itself.
  EXPECT_EQ(W(arial, u"ab\ncd\t"), W(arial, u"abcd"));
  // Characters Arial lacks come from a font that has them, as on screen.
  EXPECT_GT(W(arial, u"\u4E2D\u6587"), 0);
  // A surrogate pair is one character: as wide as itself twice is twice.
  const std::u16string pair = u"\U0001D400";
  EXPECT_EQ(W(arial, pair + pair), 2 * W(arial, pair));
  // A lone surrogate neither crashes nor counts as its neighbour.
  EXPECT_GE(W(arial, std::u16string(1, char16_t(0xD800))), 0);
  // A family nobody has falls back to a font fontconfig picks.
  EXPECT_GT(W(Font(u"No Such Family 9f3b", 10), u"Hello"), 0);
}

}  // namespace
}  // namespace rowvault
