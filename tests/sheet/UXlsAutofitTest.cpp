#include "sheet/UXlsAutofit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

// Widths in 1/256 of a character: the text's pixels, the padding and the two
// margins, times ColMult, rounded up.
int32_t WidthFor(int32_t TextPixels) {
  return static_cast<int32_t>(std::ceil((TextPixels + 5 + 2 * 0.72 * 96 / 72) * ColMult));
}

class AutofitTest : public ::testing::Test {
protected:
  AutofitTest() : F(&Adapter) {
    F.Connect();
    F.NewFile(1);
  }
  TWorkSheet& Sheet() { return *F.GetTWorkbook()->GetWorkSheets(0); }
  int32_t Width(int32_t Col) { return Sheet().GetColWidth(Col - 1); }
  int32_t Height(int32_t Row) { return Sheet().GetRowHeight(Row - 1); }
  // A cell format in Arial of Points, bold or wrapped, with number format Fmt.
  int32_t Format(int Points, bool Bold = false, bool Wrap = false, const std::u16string& Fmt = u"") {
    TQurFormat f = F.GetFormatList(15);
    f.Font.Name = u"Arial";
    f.Font.Size20 = static_cast<uint16_t>(Points * 20);
    if (Bold) f.Font.Style.Include(flsBold);
    else f.Font.Style.Exclude(flsBold);
    f.WrapText = Wrap;
    f.Format = Fmt;
    return F.AddFormat(f);
  }
  void Set(int32_t Row, int32_t Col, const TVariant& v, int32_t XF = -1) {
    TXlsCellValue c;
    c.Value = v;
    c.XF = XF;
    F.SetCellValueX(Row, Col, c);
  }
  // The pixels of a text in Arial 10, the workbook's default font.
  int32_t Pixels(std::u16string_view Text) {
    TMeasureFont arial;
    arial.Name = u"Arial";
    return Measurer->TextExtent(arial, Text).Width;
  }
  TXLSAdapter Adapter;
  TXLSFile F;
  std::unique_ptr<TFontMeasurer> Measurer = CreateFontMeasurer();
};

TEST_F(AutofitTest, ColumnsAsWideAsTheirWidestText) {
  Set(1, 1, u"12345");
  Set(2, 2, u"Hello");
  Set(5, 2, u"A longer text of several words here");
  Set(1, 3, 1234567.891, Format(10, false, false, u"#,##0.00"));  // shows 1,234,567.89
  Set(1, 4, u"x");
  const int32_t untouched = Width(5);
  F.AutofitCol(1, 5, false, 1);
  EXPECT_EQ(Width(1), WidthFor(35));   // five digits of 7 pixels
  EXPECT_EQ(Width(2), WidthFor(202));  // the longer text wins
  EXPECT_EQ(Width(3), WidthFor(Pixels(u"1,234,567.89")));
  EXPECT_LT(Width(4), Width(1));
  EXPECT_EQ(Width(5), untouched);  // no cells: the width stays
}

TEST_F(AutofitTest, ColumnOptions) {
  Set(1, 1, u"Some text that is long");
  Set(2, 1, 12.0);
  Set(1, 2, u"12345");
  const int32_t before = Width(2);
  // Texts left out: only the number counts; a column of texts stays as it is.
  F.AutofitCol(1, 2, true, 1);
  EXPECT_EQ(Width(1), WidthFor(Pixels(u"12")));
  EXPECT_EQ(Width(2), before);
  // Adjustment multiplies; 1 and negative values leave the width as found.
  F.AutofitCol(2, 2, false, 2);
  EXPECT_EQ(Width(2), static_cast<int32_t>(std::round(WidthFor(35) * 2.0)));
  F.AutofitCol(2, 2, false, -1);
  EXPECT_EQ(Width(2), WidthFor(35));
  // Clamped to 65,535.
  F.AutofitCol(1, 1, false, 1000);
  EXPECT_EQ(Width(1), 65535);
}

TEST_F(AutofitTest, CellsMergedAcrossColumnsCountNothing) {
  Set(1, 1, u"A very long title across three columns");
  Set(2, 1, u"ab");
  Sheet().MergeCells(0, 0, 0, 2);
  F.AutofitCol(1, 1, false, 1);
  EXPECT_EQ(Width(1), WidthFor(Pixels(u"ab")));
  // A range merged down one column still counts.
  Set(4, 2, u"12345");
  Sheet().MergeCells(3, 1, 5, 1);
  F.AutofitCol(2, 2, false, 1);
  EXPECT_EQ(Width(2), WidthFor(35));
}

TEST_F(AutofitTest, RowsAsHighAsTheirHighestCell) {
  Set(1, 1, u"small", Format(8));
  Set(2, 1, u"big", Format(36, true));
  Set(2, 2, u"normal");
  Set(3, 1, u"Mg", Format(18));
  F.AutofitRow(1, 3, false, false, 1);
  // Line height + 5 pixels, 15 twentieths of a point each. An 8-point row is
  // still as high as the row's own format (Arial 10) asks.
  EXPECT_EQ(Height(1), (15 + 5) * RowMult);
  EXPECT_EQ(Height(2), (53 + 2 + 5) * RowMult);
  EXPECT_EQ(Height(3), (27 + 1 + 5) * RowMult);
  EXPECT_FALSE(Sheet().FCells.RowList().IsAutoRowHeight(1));  // manual now
}

TEST_F(AutofitTest, RowOptions) {
  Set(1, 1, u"big", Format(36));
  Set(2, 1, u"big", Format(36));
  Sheet().SetRowHeight(1, 100);  // row 2 manual
  // Manual rows are left alone unless forced; KeepAutofit keeps heights automatic.
  F.AutofitRow(1, 2, false, true, 1);
  EXPECT_EQ(Height(1), 60 * RowMult);
  EXPECT_TRUE(Sheet().FCells.RowList().IsAutoRowHeight(0));
  EXPECT_EQ(Height(2), 100);
  F.AutofitRow(2, 2, true, false, 0.5);
  EXPECT_EQ(Height(2), 30 * RowMult);
  // Rows without a ROW record stay without one; a range past the sheet is cut.
  F.AutofitRow(1, 65536 + 10, true, false, 1);
  EXPECT_FALSE(Sheet().FCells.RowList().HasRow(5));
  // Spans at the ends of the number range, or reversed, change nothing.
  F.AutofitRow(INT32_MIN, INT32_MIN, true, false, 1);
  F.AutofitRow(INT32_MAX, INT32_MAX, true, false, 1);
  F.AutofitCol(INT32_MIN, INT32_MAX, false, 1);
  F.AutofitCol(3, 1, false, 1);
  EXPECT_EQ(Height(2), 60 * RowMult);  // refitted by the span cut at the sheet's end
}

TEST_F(AutofitTest, WrappedTextTakesLinesWithinTheColumnWidth) {
  const int32_t wrap = Format(10, false, true);
  Set(1, 1, u"one two three four five six seven eight nine ten", wrap);
  Set(2, 1, u"first\nsecond\nthird");  // hard breaks without wrapping count too
  F.AutofitRow(1, 2, true, false, 1);
  const int32_t line = 15 * RowMult;
  EXPECT_GE(Height(1), 3 * line);
  EXPECT_EQ(Height(2), 3 * line + 5 * RowMult);
  // A wider column needs fewer lines.
  const int32_t narrow = Height(1);
  Sheet().SetColWidth(0, 256 * 60);
  F.AutofitRow(1, 1, true, false, 1);
  EXPECT_EQ(Height(1), line + 5 * RowMult);
  EXPECT_LT(Height(1), narrow);
  // Autofitting the column follows the hard breaks only.
  F.AutofitCol(1, 1, false, 1);
  EXPECT_GT(Width(1), WidthFor(200));
}

TEST_F(AutofitTest, RichTextRunsAndRotation) {
  // "small " in the cell's Arial 10, "BIG" in a 36-point font of its own.
  TQurFont big = F.GetFontList(0);
  big.Name = u"Arial";
  big.Size20 = 720;
  const int32_t bigFont = F.AddFont(big);
  TXlsCellValue v;
  v.Value = TVariant(u"small BIG");
  F.AssignCellValueX2(1, 1, v, {{7, static_cast<uint16_t>(bigFont)}});
  F.AutofitRow(1, 1, true, false, 1);
  F.AutofitCol(1, 1, false, 1);
  EXPECT_EQ(Height(1), (53 + 2 + 5) * RowMult);
  TMeasureFont f36;
  f36.Name = u"Arial";
  f36.Size20 = 720;
  EXPECT_EQ(Width(1), WidthFor(Pixels(u"small ") + Measurer->TextExtent(f36, u"BIG").Width));
  // Text turned up: the column as wide as a line is high, the row as high as
  // the text is wide.
  TQurFormat up = F.GetFormatList(15);
  up.Rotation = 90;
  Set(2, 2, u"A turned text", F.AddFormat(up));
  F.AutofitRow(2, 2, true, false, 1);
  F.AutofitCol(2, 2, false, 1);
  EXPECT_EQ(Width(2), WidthFor(15));
  EXPECT_EQ(Height(2), (Pixels(u"A turned text") + 5) * RowMult);
}

TEST_F(AutofitTest, EveryWorksheetOfTheWorkbook) {
  F.InsertAndCopySheets(-1, 2, 1);
  Set(1, 1, u"x", Format(24));
  F.SetActiveSheet(2);
  Set(1, 1, u"x", Format(36));
  F.SetActiveSheet(1);
  F.AutofitRowsOnWorkbook(true, false, 1);
  EXPECT_EQ(F.GetTWorkbook()->GetWorkSheets(0)->GetRowHeight(0), (36 + 1 + 5) * RowMult);
  EXPECT_EQ(F.GetTWorkbook()->GetWorkSheets(1)->GetRowHeight(0), (53 + 2 + 5) * RowMult);
}

}  // namespace
}  // namespace rowvault
