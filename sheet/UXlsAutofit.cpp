/*
 * Fits column widths and row heights to the text in the cells. Each public function makes one
 * TSheetMeasure, which turns a cell into text with fonts, has it laid out and remembers what each
 * cell format gives. Columns take the widest box and rows the highest one; padding, adjustment and
 * an upper limit follow. Wrapped text is laid out in the current column width, so when both are
 * fitted the columns must come first.
 */
#include "sheet/UXlsAutofit.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsRangeRecords.h"
#include "sheet/UXlsSheet.h"
#include "sheet/UXlsTextLayout.h"
#include "util/UQurNumberFormat.h"
#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// A stored width is in 1/256 of a character of ColMult pixels; twice the text
// margin at 96 pixels per inch and the padding come on top of the text.
constexpr double WidthExtra = AutofitCellPadding + 2.0 * AutofitTextMargin * 96.0 / 72.0;

// What a cell format gives the layout, worked out once per format.
struct TCellLook {
  TMeasureFont Font;
  std::u16string Format;
  bool General = true;  // shows a text as it is
  bool Wrap = false;
  uint8_t Rotation = 0;
};

TMeasureFont FontOf(const TFontRecord& f) {
  TMeasureFont m;
  m.Name = f.Name();
  m.Size20 = f.Height();
  const TQurFontStyleSet style = f.Style();
  m.Bold = style.Contains(flsBold);
  m.Italic = style.Contains(flsItalic);
  m.StrikeOut = style.Contains(flsStrikeOut);
  m.Underline = f.Underline() != fu_None;
  return m;
}

class TSheetMeasure {
public:
  // FLooks gets one empty slot for each cell format there is now and is not resized later, so an
  // object must not be kept across changes to the formats or fonts.
  TSheetMeasure(TWorkSheet& aSheet, TFontMeasurer& aMeasurer)
      : FSheet(aSheet),
        FMeasurer(aMeasurer),
        FGlobals(*aSheet.FWorkbookGlobals),
        FDates1904(FGlobals.GetIs1904()),
        FLooks(FGlobals.XF().Count()) {}

  // The box of the cell's text in pixels; Shown tells whether it shows any
  // text. WrapWidth: the width wrapped text is laid out in (0: unlimited).
  TTextBox Measure(int32_t Row, int32_t Col, const TCellRecord* Cell, int32_t XF, double WrapWidth, bool& Shown) {
    const TCellLook& look = Look(XF);
    // The list is reused from cell to cell. Without a cell nothing refills it, and the runs of the
    // cell before would be applied.
    FRuns.clear();
    TXlsCellValue v;
    if (Cell != nullptr) v = FSheet.Cells().GetValueX2(Row, Col, FRuns);
    std::u16string text;
    if (v.Value.IsText() && look.General) {
      text = v.Value.AsText();
    } else if (!v.Value.IsEmpty() && !v.Value.IsNull()) {
      uint32_t color = 0;
      text = XlsFormatValue1904(v.Value, look.Format, FDates1904, color);
      FRuns.clear();  // runs belong to the text as stored
    }
    // An empty text is still laid out, as the row heights need a box even for a row without cells.
    Shown = !text.empty();
    TCellText cell;
    cell.Text = text;
    cell.Wrap = look.Wrap;
    cell.WrapWidth = WrapWidth;
    cell.Rotation = look.Rotation;
    // The cell's own font covers the text from character 0, so characters before the first
    // rich-text run have a font too.
    cell.Runs.push_back({0, look.Font});
    std::sort(FRuns.begin(), FRuns.end(), [](const TRTFRun& a, const TRTFRun& b) { return a.FirstChar < b.FirstChar; });
    for (const TRTFRun& r : FRuns) {
      // The runs are sorted, so the first one past the end finishes the loop. In a text of 12
      // characters with runs at 0, 5 and 20, the first replaces the cell's font, the second is
      // appended and the third is ignored.
      if (r.FirstChar >= text.size()) break;
      TMeasureFont f = RunFont(r.FontIndex, look.Font);
      if (r.FirstChar == 0) cell.Runs.front().Font = std::move(f);
      else cell.Runs.push_back({r.FirstChar, std::move(f)});
    }
    return LayoutCellText(FMeasurer, cell);
  }

  // Fills a slot on first use. The reference stays valid while other cells are measured, because
  // FLooks keeps its size. An index outside the table gets a shared fallback with the first font
  // and no number format.
  const TCellLook& Look(int32_t XF) {
    if (XF < 0 || static_cast<size_t>(XF) >= FLooks.size()) {
      if (!FFallback) FFallback = MakeLook(nullptr);
      return *FFallback;
    }
    std::optional<TCellLook>& look = FLooks[static_cast<size_t>(XF)];
    if (!look) look = MakeLook(FGlobals.XF()[static_cast<size_t>(XF)]);
    return *look;
  }

  // The pixels of text room in a column.
  double TextWidth(int32_t Col) { return std::max(0.0, FSheet.GetColWidth(Col) / ColMult - WidthExtra); }

private:
  TCellLook MakeLook(const TXFRecord* xf) {
    TCellLook look;
    TFontRecordList& fonts = FGlobals.Fonts();
    const int32_t p = xf != nullptr ? xf->GetActualFontIndex(fonts) : 0;
    // The cast turns a negative position into a huge one, so this single test covers both ends;
    // the look then keeps its default font.
    if (static_cast<size_t>(p) < fonts.Count()) look.Font = FontOf(*fonts[static_cast<size_t>(p)]);
    if (xf != nullptr) {
      look.Format = FGlobals.Formats().GetFormat(xf->FormatIndex());
      look.General = look.Format.empty() || WideUpperCase98(look.Format) == u"GENERAL";
      look.Wrap = xf->WrapText();
      look.Rotation = xf->Rotation();
    }
    return look;
  }

  // The font of a rich-text run (a font reference as an XF holds it); the
  // cell's font when it names none.
  TMeasureFont RunFont(uint16_t FontIndex, const TMeasureFont& CellFont) {
    TFontRecordList& fonts = FGlobals.Fonts();
    const int32_t p = TFontRecordList::ReferenceToPosition(FontIndex);
    if (p < 0 || static_cast<size_t>(p) >= fonts.Count()) return CellFont;
    return FontOf(*fonts[static_cast<size_t>(p)]);
  }

  TWorkSheet& FSheet;
  TFontMeasurer& FMeasurer;
  TWorkbookGlobals& FGlobals;
  bool FDates1904;
  std::vector<std::optional<TCellLook>> FLooks;
  std::optional<TCellLook> FFallback;
  TRTFRunList FRuns;
};

// A negative factor or 1 leaves the value alone. Otherwise the result is rounded: 1001 with a
// factor of 1.25 gives 1251.25 and so 1251.
double Adjusted(double v, double Adjustment) {
  if (Adjustment >= 0 && Adjustment != 1) v = std::round(v * Adjustment);
  return v;
}

// Merged ranges wider than one column that cover Col: the rows they hold.
std::vector<bool> MergedAcross(const TWorkSheet& Sheet, int32_t Col) {
  std::vector<bool> rows;
  for (size_t i = 0; i < Sheet.FRanges.Count(); ++i) {
    auto* m = dynamic_cast<const TMergedCells*>(Sheet.FRanges[i]);
    if (m == nullptr) continue;
    for (int32_t k = 0; k < m->MergedCount(); ++k) {
      const TXlsCellRange r = m->MergedCell(k);
      // A range one column wide is not counted, since its text has only this column to fit in.
      // Ranges that are upside down or start above row 0 are passed over.
      if (r.Right <= r.Left || Col < r.Left || Col > r.Right || r.Top < 0 || r.Bottom < r.Top) continue;
      const int32_t bottom = std::min(r.Bottom, Max_Rows);
      // The vector only grows as far as the lowest merged row, so callers must check its size
      // before they look up a row.
      if (rows.size() <= static_cast<size_t>(bottom)) rows.resize(static_cast<size_t>(bottom) + 1);
      std::fill(rows.begin() + r.Top, rows.begin() + bottom + 1, true);
    }
  }
  return rows;
}

void AutofitColumnWith(TSheetMeasure& M, TWorkSheet& Sheet, int32_t Col, double Adjustment, bool IgnoreStrings) {
  if (Col < 0 || Col > Max_Columns) return;
  const std::vector<bool> merged = MergedAcross(Sheet, Col);
  TCellList& cells = Sheet.Cells();
  double widest = 0;
  bool any = false;
  for (int32_t row = static_cast<int32_t>(cells.Count()) - 1; row >= 0; --row) {
    TCellRecord* cell = cells.FindCell(row, Col);
    if (cell == nullptr) continue;
    // Only shared-string cells are left out; a formula that shows text is still measured.
    if (IgnoreStrings && cell->Id == xlr_LABELSST) continue;
    if (static_cast<size_t>(row) < merged.size() && merged[static_cast<size_t>(row)]) continue;
    bool shown = false;
    // Column widths follow hard line breaks only: wrapping needs the width.
    const TTextBox box = M.Measure(row, Col, cell, cell->GetXF(), 0, shown);
    if (!shown) continue;
    any = true;
    widest = std::max(widest, std::ceil((box.Width + WidthExtra) * ColMult));
  }
  // A column that shows no text keeps its width.
  if (!any) return;
  // 65535 is the largest value 16 bits can hold. A result of 0, as from a factor of 0, leaves the
  // column unchanged.
  const double width = std::min(Adjusted(widest, Adjustment), 65535.0);
  if (width > 0) Sheet.SetColWidth(Col, static_cast<int32_t>(width));
}

}  // namespace

void RecalcRowHeights(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Row1, int32_t Row2, double Adjustment,
                      bool KeepAutofit, bool Forced) {
  TSheetMeasure m(Sheet, Measurer);
  TRowRecordList& rows = Sheet.FCells.RowList();
  TCellList& cells = Sheet.Cells();
  Row1 = std::max(Row1, 0);
  Row2 = std::min(Row2, static_cast<int32_t>(rows.Count()) - 1);
  for (int32_t row = Row1; row <= Row2; ++row) {
    if (!rows.HasRow(row)) continue;
    TRowRecord* r = rows.GetItems(row);
    // Rows with a height set by hand are left alone unless Forced is given.
    if (!Forced && !r->IsAutoHeight()) continue;
    bool shown = false;
    // Measuring the row's own format without a cell gives the least height, so small text cannot
    // push the row below it.
    double high = m.Measure(row, 0, nullptr, r->GetXF(), 0, shown).Height;
    if (TCellRecordList* list = cells.Row(row)) {
      for (size_t i = 0; i < list->Count(); ++i) {
        TCellRecord* cell = (*list)[i];
        if (cell == nullptr) continue;
        const int32_t col = cell->GetColumn();
        const TCellLook& look = m.Look(cell->GetXF());
        // Only wrapped text is bound to the column width; other text gets 0, which means no limit.
        high = std::max(high, m.Measure(row, col, cell, cell->GetXF(), look.Wrap ? m.TextWidth(col) : 0, shown).Height);
      }
    }
    double height = std::ceil((high + AutofitCellPadding) * RowMult);
    // The limit keeps the value within 15 bits, so the cast to uint16_t below cannot cut it.
    height = std::min(Adjusted(height, Adjustment), 32767.0);
    r->SetHeight(static_cast<uint16_t>(std::max(height, 0.0)));
    // Marks the height as set by hand, so later calls without Forced pass the row by.
    if (!KeepAutofit) r->ManualHeight();
  }
}

void RecalcColWidths(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Col1, int32_t Col2, double Adjustment,
                     bool IgnoreStrings) {
  // One object serves all columns, so each cell format is worked out once for the whole range.
  TSheetMeasure m(Sheet, Measurer);
  for (int32_t col = std::max(Col1, 0); col <= std::min(Col2, Max_Columns); ++col)
    AutofitColumnWith(m, Sheet, col, Adjustment, IgnoreStrings);
}

// A column outside the sheet is ignored by AutofitColumnWith.
void AutofitColumn(TWorkSheet& Sheet, TFontMeasurer& Measurer, int32_t Col, double Adjustment, bool IgnoreStrings) {
  TSheetMeasure m(Sheet, Measurer);
  AutofitColumnWith(m, Sheet, Col, Adjustment, IgnoreStrings);
}

}  // namespace rowvault
