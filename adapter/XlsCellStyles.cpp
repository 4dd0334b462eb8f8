/*
 * Applies styles and dates to cells of the active worksheet and reads back their style, text and
 * date. Callers count rows and columns from one, while the cell list counts from zero, so each
 * entry point checks the range before converting. Styling a range runs in two passes: the first
 * builds and checks a new cell format for each format found there, the second assigns them to the
 * cells. Between the passes the chosen palette colours are written, and a failure in the first
 * pass cuts the format lists back to their earlier lengths. Writing a date goes through the same
 * styling before the serial number is stored.
 */
#include "adapter/XlsCellStyles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "records/UExcelRecords.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsCellRecords.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurMessages.h"
#include "util/UQurNumberFormat.h"

namespace rowvault {

namespace {

constexpr int32_t PaletteSize = 56;
constexpr int32_t DefaultCellXF = 15;

// Swaps the lowest and third bytes and drops the top one: 0x0000FF becomes 0xFF0000.
uint32_t BgrToRgb(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// Raises when the active sheet is not a worksheet, so the returned reference is never null.
TWorkSheet& ActiveWorksheetOf(TXLSFile& File) {
  TWorkSheet* ws = File.GetTWorkbook()->GetWorkSheets(File.GetActiveSheet() - 1);
  if (ws == nullptr) RaiseMsg(msg::ErrInvalidSheet, {File.GetActiveSheetName()});
  return *ws;
}

// Accepts one-based positions up to Max_Rows + 1 and Max_Columns + 1; the error reports the
// zero-based number, so row 0 is shown as -1.
void CheckCell(int32_t Row, int32_t Col) {
  if (Row < 1 || Row > Max_Rows + 1) RaiseMsg(msg::ErrInvalidRow, {int64_t{Row} - 1});
  if (Col < 1 || Col > Max_Columns + 1) RaiseMsg(msg::ErrInvalidCol, {int64_t{Col} - 1});
}

// Colours of a style as palette positions: an exact palette colour, else a
// palette entry no cell format uses (custom entries from the last one, the
// eight basic colours last) takes the colour, else the nearest entry.
class TPaletteChooser {
public:
  explicit TPaletteChooser(TXLSFile& aFile) : FFile(aFile) {}

  // Returns a one-based palette position. The choice exists only in this object until Commit, but
  // later calls see it, so asking again for a colour just placed finds it as an exact match.
  int32_t Index(uint32_t Rgb) {
    if (!FRead) {
      for (int32_t i = 0; i < PaletteSize; ++i) FRgb[static_cast<size_t>(i)] = BgrToRgb(FFile.GetColorPalette(i + 1));
      FOriginal = FRgb;
      FRead = true;
    }
    for (int32_t i = 0; i < PaletteSize; ++i)
      if (FRgb[static_cast<size_t>(i)] == Rgb) return Use(i);
    // Only a colour the palette lacks asks which entries the formats use.
    if (!FUsedRead) {
      TWorkbookGlobals& g = FFile.GetTWorkbook()->Globals();
      const std::vector<bool> used = g.XF().GetUsedColors(PaletteSize + 1, g.Fonts());
      // Merged with OR, because exact matches may have marked entries before this list was read.
      // The formats' list is indexed from one, hence i + 1.
      for (int32_t i = 0; i < PaletteSize; ++i)
        FUsed[static_cast<size_t>(i)] = FUsed[static_cast<size_t>(i)] || used[static_cast<size_t>(i + 1)];
      FUsedRead = true;
    }
    for (int32_t k = 0; k < PaletteSize; ++k) {
      // Runs from 55 down to 0, which leaves positions 0 to 7 until the end.
      const int32_t i = PaletteSize - 1 - k;
      if (FUsed[static_cast<size_t>(i)]) continue;
      FRgb[static_cast<size_t>(i)] = Rgb;
      return Use(i);
    }
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < PaletteSize; ++i) {
      const uint32_t c = FRgb[static_cast<size_t>(i)];
      int64_t d = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const int64_t a = (c >> shift) & 0xFF, b = (Rgb >> shift) & 0xFF;
        d += (a - b) * (a - b);
      }
      // The strict comparison keeps the lowest position when two entries are equally near.
      if (d < bestDistance) bestDistance = d, best = i;
    }
    return Use(best);
  }

  // Writes the colours chosen: only once the formats that use them are known
  // to fit, so that a refused style leaves the palette (and whether the file
  // has a PALETTE record at all) as it was.
  void Commit() {
    if (!FRead) return;
    for (int32_t i = 0; i < PaletteSize; ++i)
      if (FRgb[static_cast<size_t>(i)] != FOriginal[static_cast<size_t>(i)])
        FFile.SetColorPalette(i + 1, BgrToRgb(FRgb[static_cast<size_t>(i)]));  // the swap is its own inverse
  }

private:
  // Marking the entry stops a later colour of the same style from overwriting it.
  int32_t Use(int32_t i) {
    FUsed[static_cast<size_t>(i)] = true;
    return i + 1;
  }
  TXLSFile& FFile;
  // FRgb is the working copy and FOriginal the palette as read; Commit writes just the entries
  // where they differ.
  std::array<uint32_t, PaletteSize> FRgb{}, FOriginal{};
  std::array<bool, PaletteSize> FUsed{};
  bool FRead = false, FUsedRead = false;
};

// The lists' lengths before a change, and their restoration when it fails.
struct TFormatLists {
  explicit TFormatLists(TWorkbookGlobals& g)
      : G(g), XFs(g.XF().Count()), Fonts(g.Fonts().Count()), Formats(g.Formats().Count()) {}
  void Restore() {
    G.XF().Resize(XFs);
    G.Fonts().Resize(Fonts);
    G.Formats().Resize(Formats);
  }
  TWorkbookGlobals& G;
  size_t XFs, Fonts, Formats;
};

// Takes zero-based positions. A cell without a record gets the default format for its row and
// column.
int32_t CellXF(const TCellList& Cells, int32_t Row, int32_t Col) {
  size_t i;
  const TCellRecordList* row = Cells.FindSlot(Row, Col, i);
  return row != nullptr ? row->XFAt(i) : Cells.DefaultXF(Row, Col);
}

}  // namespace

void SetCellStyle(TXLSFile& File, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2, std::u16string_view Style) {
  SetCellStyle(File, Row1, Col1, Row2, Col2, ParseCellStyle(Style));
}

// The two corners may come in any order and both belong to the range. Rows 2 to 4 are visited as
// zero-based 1, 2 and 3.
void SetCellStyle(TXLSFile& File, int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2, const TCellStyle& Style) {
  CheckCell(Row1, Col1);
  CheckCell(Row2, Col2);
  if (Row1 > Row2) std::swap(Row1, Row2);
  if (Col1 > Col2) std::swap(Col1, Col2);
  TWorkSheet& sheet = ActiveWorksheetOf(File);
  TCellList& cells = sheet.Cells();
  TWorkbookGlobals& g = File.GetTWorkbook()->Globals();

  TFormatLists lists(g);
  TPaletteChooser palette(File);
  // Each source format's new cell format, found once.
  std::unordered_map<int32_t, int32_t> target;
  try {
    std::unordered_map<uint32_t, int32_t> colors;
    // Every colour that is not automatic gets its position before any format is built, because the
    // lookup below uses at(), which throws for a colour missing from the map.
    Style.ForEachColor([&](const TStyleColor& c) {
      if (!c.Automatic && !colors.count(c.Rgb)) colors[c.Rgb] = palette.Index(c.Rgb);
    });
    const TQurFormat deflt = File.GetFormatList(DefaultCellXF);
    const TColorToIndex index = [&](const TStyleColor& c) { return colors.at(c.Rgb); };
    for (int32_t r = Row1 - 1; r < Row2; ++r) {
      int32_t last = -1;
      for (int32_t c = Col1 - 1; c < Col2; ++c) {
        const int32_t xf = CellXF(cells, r, c);
        // Neighbouring cells often share a format, so comparing with the previous one saves the
        // map lookup.
        if (xf == last || target.count(xf)) {
          last = xf;
          continue;
        }
        last = xf;
        TQurFormat f = File.GetFormatList(xf);
        ApplyCellStyle(Style, deflt, index, f);
        const int32_t n = File.AddFormat(f);
        if (g.Fonts().Count() > static_cast<size_t>(MaxFonts))
          RaiseMsg(msg::ErrTooManyFonts, {static_cast<int64_t>(g.Fonts().Count()), int64_t{MaxFonts}});
        // n is a zero-based index, so the message reports n + 1 as the count. Raising here lands
        // in the catch below, which undoes the additions.
        if (n >= MaxCellFormats) RaiseMsg(msg::ErrTooManyCellFormats, {int64_t{n} + 1, int64_t{MaxCellFormats}});
        target[xf] = n;
      }
    }
  } catch (...) {
    // The palette needs no undoing, since nothing has been committed yet.
    lists.Restore();
    throw;
  }
  palette.Commit();
  // Nothing below can be refused: every cell is in the sheet and every format known.
  for (int32_t r = Row1 - 1; r < Row2; ++r) {
    // Remembers the last translation, so a run of equally formatted cells needs one map lookup.
    // The first pass changed no cell, so the formats met here are those it collected.
    int32_t from = -1, to = -1;
    for (int32_t c = Col1 - 1; c < Col2; ++c) {
      size_t i;
      TCellRecordList* row = cells.FindSlot(r, c, i);
      const int32_t xf = row != nullptr ? row->XFAt(i) : cells.DefaultXF(r, c);
      if (xf != from) from = xf, to = target.at(xf);
      if (row == nullptr) cells.SetFormat(r, c, to);
      else if (xf != to) row->SetXFAt(i, static_cast<uint16_t>(to));
    }
  }
  File.IsFileModified = true;
}

std::u16string CellFormatStyle(TXLSFile& File, int32_t XF) {
  const TQurFormat f = File.GetFormatList(XF), deflt = File.GetFormatList(DefaultCellXF);
  return CellStyleText(f, deflt, [&](int32_t i) { return BgrToRgb(File.GetColorPalette(i)); });
}

std::u16string GetCellStyle(TXLSFile& File, int32_t Row, int32_t Col) {
  CheckCell(Row, Col);
  TWorkSheet& sheet = ActiveWorksheetOf(File);
  return CellFormatStyle(File, CellXF(sheet.Cells(), Row - 1, Col - 1));
}

std::u16string GetCellText(TXLSFile& File, int32_t Row, int32_t Col) {
  CheckCell(Row, Col);
  // Called only for its check that the active sheet is a worksheet; the result is not needed.
  ActiveWorksheetOf(File);
  const TXlsCellValue v = File.GetCellValueX(Row, Col);
  if (v.Value.IsEmpty() || v.Value.IsNull()) return std::u16string();
  const std::u16string format = File.GetFormatList(v.XF).Format;
  // Text under an empty or General format is returned unchanged; everything else goes through the
  // number formatter, whose colour result is dropped.
  if (v.Value.IsText() && (format.empty() || WideUpperCase98(format) == u"GENERAL")) return v.Value.AsText();
  uint32_t color = 0;
  return XlsFormatValue1904(v.Value, format, File.GetOptions1904Dates(), color);
}

// A given Format wins. Otherwise a zero year, month and day means a time alone and gives hh:mm:ss
// whatever HasTime says; a real date gets yyyy-mm-dd, with the time added if HasTime is set.
void SetCellDate(TXLSFile& File, int32_t Row, int32_t Col, const TDateParts& Parts, bool HasTime,
                 std::u16string_view Format) {
  CheckCell(Row, Col);
  double serial = 0;
  // The serial depends on the workbook's date system: the same day is 1462 lower under 1904 dates.
  if (!DateToSerial(Parts, File.GetOptions1904Dates(), serial)) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", Parts.Year, Parts.Month, Parts.Day, Parts.Hour,
                  Parts.Minute, Parts.Second);
    RaiseMsg(msg::ErrInvalidDate, {Utf8ToUtf16(text)});
  }
  const bool timeOnly = Parts.Year == 0 && Parts.Month == 0 && Parts.Day == 0;
  TCellStyle style;
  style.Format = !Format.empty() ? std::u16string(Format)
                 : timeOnly      ? std::u16string(u"hh:mm:ss")
                 : HasTime       ? std::u16string(u"yyyy-mm-dd hh:mm:ss")
                                 : std::u16string(u"yyyy-mm-dd");
  // The format first: a refused format leaves the cell as it was.
  SetCellStyle(File, Row, Col, Row, Col, style);
  File.SetCellValue(Row, Col, TVariant(serial));
}

// Only a numeric value under a date or time format counts as a date; otherwise the result is
// dkNone and Parts is cleared. With a time format, 0.75 gives 18:00:00 with a zero date, while
// 1.75 keeps its date.
TDateKind GetCellDate(TXLSFile& File, int32_t Row, int32_t Col, TDateParts& Parts) {
  Parts = TDateParts();
  CheckCell(Row, Col);
  ActiveWorksheetOf(File);
  const TXlsCellValue v = File.GetCellValueX(Row, Col);
  switch (v.Value.Type()) {
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date:
      break;
    default:
      return dkNone;
  }
  const TDateKind kind = FormatDateKind(File.GetFormatList(v.XF).Format);
  if (kind == dkNone || !SerialToDate(v.Value.ToDouble(), File.GetOptions1904Dates(), Parts)) {
    // Clears whatever a failed conversion may have left in Parts.
    Parts = TDateParts();
    return dkNone;
  }
  // A time format of a serial below one day shows a time of day alone.
  if (kind == dkTime && v.Value.ToDouble() < 1) Parts.Year = Parts.Month = Parts.Day = 0;
  return kind;
}

}  // namespace rowvault
