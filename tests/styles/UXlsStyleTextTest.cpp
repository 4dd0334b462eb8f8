/*
 * Checks that cell style text such as "bold fill=red" is parsed, applied to a format and written
 * back as text without loss. Text goes through ParseCellStyle into ApplyCellStyle to change a
 * format, and CellStyleText then lists where that format differs from the default. Both directions
 * use the same default format and the standard palette, so a colour becomes an index and comes
 * back from it without a workbook. Refused text is tested on the parser alone, through the message
 * of its exception.
 */
#include "styles/UXlsStyleText.h"

#include <gtest/gtest.h>

#include <string>

#include "styles/UXlsPalette.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// The default cell format of a new workbook, as its XF 15 reads.
TQurFormat DefaultFormat() {
  TQurFormat f;
  f.Font.Name = u"Arial";
  f.Font.Size20 = 200;
  f.Font.ColorIndex = AutoFontColor;
  f.FillPattern = {TQurPatternStyle_None, AutoForeground, AutoBackground};
  // Position 1 reads back as black. Once one side has its own colour, the other sides are spelled
  // out with this one, as in border-right-color=black.
  f.Borders.Left.ColorIndex = f.Borders.Right.ColorIndex = f.Borders.Top.ColorIndex = f.Borders.Bottom.ColorIndex = 1;
  f.VAlignment = fva_bottom;
  // Being locked is the default, so only locked=no ever shows in the expected texts.
  f.Locked = true;
  return f;
}

// Takes a position counted from 1, while StandardPalette counts from 0. The lowest and third bytes
// trade places and the middle one stays, so 0x0000FF from the palette becomes 0xFF0000 here.
uint32_t StandardRgb(int32_t Index) {
  const uint32_t c = StandardPalette(Index - 1);
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

// Colours by their standard palette position; any other colour is refused here.
int32_t StandardIndex(const TStyleColor& c) {
  // The first match wins, so a colour held at several positions gets the lowest of them.
  for (int32_t i = 1; i <= 56; ++i)
    if (StandardRgb(i) == c.Rgb) return i;
  ADD_FAILURE() << "colour not in the standard palette: " << std::hex << c.Rgb;
  // ADD_FAILURE doesn't stop the test, so a valid position is still needed to carry on.
  return 1;
}

// From is a copy that is changed and returned, so the caller's format stays as it was. Passing an
// earlier result layers one style over another.
TQurFormat Styled(std::u16string_view Text, TQurFormat From = DefaultFormat()) {
  ApplyCellStyle(ParseCellStyle(Text), DefaultFormat(), StandardIndex, From);
  return From;
}

std::string TextOf(const TQurFormat& f) { return Utf16ToUtf8(CellStyleText(f, DefaultFormat(), StandardRgb)); }

// Only Exception is caught; any other type escapes and fails the test. Text that parses gives a
// marker that can't match an expected message.
std::string Refusal(std::u16string_view Text) {
  try {
    ParseCellStyle(Text);
  } catch (const Exception& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(CellStyleText, EachKeyReadsBackAsWritten) {
  // Written, and the text read back from the format it makes (only the keys
  // that differ from the default, in a fixed order).
  const std::pair<std::u16string_view, std::string> cases[] = {
      {u"bold", "bold"},
      {u"BOLD=yes italic=true", "bold italic"},
      {u"font=\"Times New Roman\" size=12.5", "font=\"Times New Roman\" size=12.5"},
      {u"underline", "underline"},
      {u"underline=double", "underline=double"},
      {u"underline=single-accounting strike", "underline=single-accounting strike"},
      {u"color=red", "color=red"},
      {u"color=#0000FF", "color=blue"},
      {u"color=#FF6600", "color=orange"},
      {u"super", "super"},
      {u"super sub", "sub"},
      {u"fill=#FFFF00", "fill=yellow"},
      {u"pattern=gray25 pattern-color=red fill=navy", "pattern=gray25 pattern-color=red fill=navy"},
      {u"fill=navy pattern=gray25 pattern-color=red", "pattern=gray25 pattern-color=red fill=navy"},
      {u"border=thin", "border=thin"},
      {u"border=medium-dash-dot border-color=red", "border=medium-dash-dot border-color=red"},
      {u"border-top=thick border-bottom=double", "border-top=thick border-bottom=double"},
      {u"border=thin border-left-color=red", "border=thin border-left-color=red border-right-color=black "
                                             "border-top-color=black border-bottom-color=black"},
      {u"align=center-across valign=top", "align=center-across valign=top"},
      {u"wrap shrink indent=15", "wrap indent=15 shrink"},
      {u"rotate=45", "rotate=45"},
      {u"rotate=-90", "rotate=-90"},
      {u"rotate=vertical", "rotate=vertical"},
      {u"format=0.00%", "format=0.00%"},
      {u"format=\"#,##0 \"\"kg\"\"\"", "format=\"#,##0 \"\"kg\"\"\""},
      {u"format=General", ""},
      {u"locked=no hidden", "locked=no hidden"},
      {u"bold bold=no", ""},
      {u"bold style=none italic", "italic"},
      {u"", ""},
  };
  for (const auto& [text, shown] : cases) {
    const TQurFormat f = Styled(text);
    EXPECT_EQ(TextOf(f), shown) << Utf16ToUtf8(text);
    // What the text says makes the same format again.
    EXPECT_EQ(Styled(Utf8ToUtf16(shown)), f) << shown;
  }
}

TEST(CellStyleText, ChangesOnlyTheKeysGiven) {
  TQurFormat f = Styled(u"bold fill=red border=thin format=0.00 align=right");
  f = Styled(u"italic border-top=double", f);
  // The new top border makes the sides differ, so the single border=thin has to come back as four
  // separate keys.
  EXPECT_EQ(TextOf(f), "bold italic fill=red border-left=thin border-right=thin border-top=double "
                       "border-bottom=thin align=right format=0.00");
  EXPECT_EQ(TextOf(Styled(u"style=none", f)), "");
  // A fill colour over a pattern is its background; the pattern stays.
  f = Styled(u"pattern=checker pattern-color=blue");
  EXPECT_EQ(TextOf(Styled(u"fill=yellow", f)), "pattern=checker pattern-color=blue fill=yellow");
  // Removing the fill takes the pattern and its colour with it, not just the background.
  EXPECT_EQ(TextOf(Styled(u"fill=none", f)), "");
}

TEST(CellStyleText, RefusesWhatItCannotRead) {
  const std::u16string_view words[] = {
      u"blod",          u"size=0",         u"size=410",      u"size=big",         u"bold=maybe",
      u"color=#12345",  u"color=#12345G",  u"color=mauve",   u"fill=",            u"border=wavy",
      u"border-middle=thin", u"align=middle", u"valign=left", u"rotate=91",        u"rotate=4.5",
      u"indent=16",     u"indent=-1",      u"pattern=dots",  u"style=bold",       u"font=",
      u"format",        u"underline=triple", u"font=\"open",  u"font=\"a\"b",      u"size=1e2",
  };
  for (std::u16string_view w : words) {
    const std::string message = Refusal(w);
    // rfind from position 0 tests for a prefix, so a word that was wrongly accepted fails here
    // too.
    EXPECT_EQ(message.rfind("Invalid cell style \"", 0), 0u) << Utf16ToUtf8(w) << ": " << message;
  }
  // The message quotes just the word at fault, not the valid one before it.
  EXPECT_EQ(Refusal(u"bold color=mauve"), "Invalid cell style \"color=mauve\"");
}

TEST(CellStyleText, ColoursOutsideThePaletteNamesAndAutomatic) {
  EXPECT_EQ(StyleColorText({false, 0x123456}), u"#123456");
  EXPECT_EQ(StyleColorText({false, 0x000080}), u"navy");
  EXPECT_EQ(StyleColorText({true, 0}), u"automatic");
  TQurFormat f = Styled(u"color=red");
  f = Styled(u"color=automatic", f);
  EXPECT_EQ(f.Font.ColorIndex, AutoFontColor);
  // A palette position past the 56 colours is a system colour: automatic.
  f.Font.ColorIndex = 1;
  // 80 - 7 is 73, beyond the 56 positions. A solid pattern is written as fill=, without a pattern
  // key.
  f.FillPattern = {TQurPatternStyle_Solid, 80 - 7, AutoBackground};
  EXPECT_EQ(TextOf(f), "color=black fill=automatic");
  // A pattern's colours outside the palette are its automatic ones: not shown,
  // so that the words make the same format again (found by the fuzzer).
  f = DefaultFormat();
  // Positions count from 1, so 0 lies below the palette just as 73 lies above it.
  f.FillPattern = {TQurPatternStyle_Grid, 0, 0};
  EXPECT_EQ(TextOf(f), "pattern=grid");
}

}  // namespace
}  // namespace rowvault
