/*
 * Checks that cell styles and dates set through the API read back as given, that cells styled
 * alike share one format, and that a refused call leaves the workbook as it was. Each test fills
 * its own NewBook with SetCellStyle or SetCellDate, then reads back style text, format indexes,
 * dates or the shown text. Refusals run inside Failure, which turns the exception into its
 * message, and leftovers are looked for by comparing the bytes of a Save before and after. Cells
 * count from 1, and a range is given as first row, first column, last row, last column.
 */
#include "adapter/XlsCellStyles.h"

#include <gtest/gtest.h>

#include <string>

#include "records/UExcelRecords.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsSheet.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"

namespace rowvault {
namespace {

// A one-sheet workbook that is ready once constructed: the file is connected, then created, then
// given the active sheet that the cell calls act on.
struct NewBook {
  NewBook() : F(&Adapter) {
    F.Connect();
    F.NewFile(1);
    F.SetActiveSheet(1);
  }
  TWorkbookGlobals& G() { return F.GetTWorkbook()->Globals(); }
  size_t XFs() { return G().XF().Count(); }
  std::string Style(int32_t Row, int32_t Col) { return Utf16ToUtf8(GetCellStyle(F, Row, Col)); }
  // Returns the whole workbook as bytes. Comparing two saves relies on an unchanged book saving to
  // the same bytes.
  std::vector<uint8_t> Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  // Declared before F, so it is destroyed after the file that was given its address.
  TXLSAdapter Adapter;
  TXLSFile F;
};

// Gives a fixed text when nothing is thrown, so a missing refusal shows up as a plain mismatch.
// Exceptions of other types pass through to the test framework.
std::string Failure(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(CellStyles, CellsStyledAlikeShareOneFormat) {
  NewBook b;
  const size_t before = b.XFs();
  b.F.SetCellValue(3, 3, TVariant(1.5));
  SetCellStyle(b.F, 1, 1, 200, 256, u"bold fill=#FFFF00");
  EXPECT_EQ(b.XFs(), before + 1);
  SetCellStyle(b.F, 300, 1, 300, 10, u"fill=yellow bold");
  EXPECT_EQ(b.XFs(), before + 1) << "the same format in other words";
  EXPECT_EQ(b.F.GetCellFormat(300, 10), b.F.GetCellFormat(1, 1));
  // Blank cells got the format; the value stayed.
  EXPECT_EQ(b.Style(200, 256), "bold fill=yellow");
  EXPECT_EQ(b.F.GetCellValue(3, 3).ToDouble(), 1.5);
  // Three formats in the range (bold with 0.00, bold, the default) give three
  // new ones, each once.
  SetCellStyle(b.F, 1, 1, 1, 1, u"format=0.00");
  // Adds to what each cell has instead of replacing it. The count is 1 for bold yellow, 1 for 0.00
  // on A1, and 3 here: A1, the rest of rows 1 to 200, and the unstyled rows 201 to 299.
  SetCellStyle(b.F, 1, 1, 299, 2, u"italic");
  EXPECT_EQ(b.XFs(), before + 5);
  EXPECT_EQ(b.Style(1, 1), "bold italic fill=yellow format=0.00");
  EXPECT_EQ(b.Style(250, 2), "italic");
  EXPECT_EQ(b.Style(2, 2), "bold italic fill=yellow");
  EXPECT_EQ(b.Style(2, 3), "bold fill=yellow");
}

TEST(CellStyles, ColoursAreExactUpTo56ThenNearest) {
  NewBook b;
  // The default formats use few colours: 50 new ones all fit exactly, each in
  // its own palette entry.
  for (int i = 0; i < 50; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "fill=#%02X%02X%02X", 17 + i, 3 * i + 1, 250 - i);
    SetCellStyle(b.F, i + 1, 1, i + 1, 1, Utf8ToUtf16(text));
    EXPECT_EQ(b.Style(i + 1, 1), text);
  }
  for (int i = 0; i < 50; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "fill=#%02X%02X%02X", 17 + i, 3 * i + 1, 250 - i);
    EXPECT_EQ(b.Style(i + 1, 1), text) << "an earlier colour was overwritten";
  }
  // With every entry in use, a new colour falls to the nearest.
  for (int i = 0; i < 20; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "color=#%02X0001", i);
    SetCellStyle(b.F, 100 + i, 1, 100 + i, 1, Utf8ToUtf16(text));
  }
  // One step away in each channel from #1101FA (i = 0) and two steps in green alone from #1204F9
  // (i = 1). The expected answer fits squared distance, 3 against 4; a plain sum of differences, 3
  // against 2, would pick the other.
  SetCellStyle(b.F, 200, 1, 200, 1, u"fill=#1202F9");
  EXPECT_EQ(b.Style(200, 1), "fill=#1101FA");
}

TEST(CellStyles, LimitsRefuseAndChangeNothing) {
  NewBook b;
  int32_t row = 1;
  while (b.XFs() < static_cast<size_t>(MaxCellFormats)) {
    // Quotes are doubled inside a quoted value, so row 1 gets the number format 0 "1". The row
    // number makes every format new, adding one per pass.
    SetCellStyle(b.F, row, 1, row, 1, u"format=\"0 \"\"" + Utf8ToUtf16(std::to_string(row)) + u"\"\"\"");
    ++row;
  }
  const std::vector<uint8_t> saved = b.Save();
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, row, 1, row, 1, u"bold"); }),
            "Too many cell formats (4051 out of a maximum of 4050)");
  // A range that needs several new formats fails as a whole.
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, 1, 1, 10, 1, u"italic color=#123456"); }),
            "Too many cell formats (4051 out of a maximum of 4050)");
  EXPECT_EQ(b.Save(), saved);
  // What is there already can still be used.
  SetCellStyle(b.F, row, 2, row, 2, u"format=\"0 \"\"1\"\"\"");
  EXPECT_EQ(b.F.GetCellFormat(row, 2), b.F.GetCellFormat(1, 1));
}

TEST(CellStyles, FontLimitRefusesAndChangesNothing) {
  NewBook b;
  int32_t row = 1;
  while (b.G().Fonts().Count() < static_cast<size_t>(MaxFonts)) {
    // Steps of 0.05 point, the smallest an xls font height can store (a twentieth of a point), so
    // each row needs another font: 100.05, 100.1 and so on.
    SetCellStyle(b.F, row, 1, row, 1, u"size=" + Utf8ToUtf16(std::to_string(100 + row / 20.0)));
    ++row;
  }
  const std::vector<uint8_t> saved = b.Save();
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, 1, 2, 1, 2, u"font=Courier"); }),
            "Too many fonts (512 out of a maximum of 511)");
  EXPECT_EQ(b.Save(), saved);
}

TEST(CellStyles, RefusedStylesAndCells) {
  NewBook b;
  const std::vector<uint8_t> saved = b.Save();
  // The message names only the word that was refused; the valid "bold" before it must not be
  // applied either.
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, 1, 1, 2, 2, u"bold colour=red"); }), "Invalid cell style \"colour=red\"");
  // The messages count from 0 while the arguments count from 1: row 65537 is reported as 65536,
  // one past the last valid index, 65535.
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, 1, 1, 65537, 1, u"bold"); }), "Invalid Row (65536)");
  EXPECT_EQ(Failure([&] { SetCellStyle(b.F, 1, 257, 1, 1, u"bold"); }), "Invalid Column (256)");
  EXPECT_EQ(b.Save(), saved);
}

TEST(CellStyles, DatesInBothSystemsAndTheirShownText) {
  for (bool dates1904 : {false, true}) {
    NewBook b;
    // Set before any date is written, because the stored number depends on it: 15 March 2024 is
    // 45366 in the 1900 system and 43904 in the 1904 one.
    b.F.SetOptions1904Dates(dates1904);
    SetCellDate(b.F, 1, 1, {2024, 3, 15}, false, u"");
    SetCellDate(b.F, 2, 1, {2024, 3, 15, 13, 45, 30}, true, u"");
    // Zero date parts with the time flag set store a time of day alone. It reads back as dkTime,
    // with the seconds left out here as 0.
    SetCellDate(b.F, 3, 1, {0, 0, 0, 13, 45}, true, u"");
    SetCellDate(b.F, 4, 1, {2024, 3, 15}, false, u"d mmmm yyyy");
    EXPECT_EQ(b.F.GetCellValue(1, 1).ToDouble(), dates1904 ? 45366 - 1462 : 45366);
    EXPECT_EQ(GetCellText(b.F, 1, 1), u"2024-03-15");
    EXPECT_EQ(GetCellText(b.F, 2, 1), u"2024-03-15 13:45:30");
    EXPECT_EQ(GetCellText(b.F, 3, 1), u"13:45:00");
    EXPECT_EQ(GetCellText(b.F, 4, 1), u"15 March 2024");
    TDateParts p;
    EXPECT_EQ(GetCellDate(b.F, 2, 1, p), dkDateTime);
    EXPECT_EQ(p, (TDateParts{2024, 3, 15, 13, 45, 30}));
    EXPECT_EQ(GetCellDate(b.F, 3, 1, p), dkTime);
    EXPECT_EQ(p, (TDateParts{0, 0, 0, 13, 45, 0}));
    b.F.SetCellValue(5, 1, TVariant(45366.0));
    EXPECT_EQ(GetCellDate(b.F, 5, 1, p), dkNone) << "a number without a date format";
    EXPECT_EQ(Failure([&] { SetCellDate(b.F, 6, 1, {2023, 2, 29}, false, u""); }),
              "Invalid date \"2023-02-29 00:00:00\"");
    EXPECT_EQ(b.F.GetCellFormat(6, 1), -1) << "a refused date leaves no cell behind";
  }
}

TEST(CellStyles, ShownTextsOfTheBuiltInFormats) {
  // Excel's English texts, as a process without a locale shows them.
  NewBook b;
  // Negative numbers use the second section, whose parentheses replace the minus sign, and "_)"
  // shows as a trailing space. Serial 367 is 1 January 1901, because the 1900 system counts a 29
  // February 1900.
  const std::tuple<double, std::u16string_view, std::u16string_view> cases[] = {
      {-142975, u"#,##0_);(#,##0)", u"(142,975)"},
      {142975, u"#,##0_);(#,##0)", u"142,975 "},
      {-1234.5, u"#,##0.00_);[Red](#,##0.00)", u"(1,234.50)"},
      {39304, u"m/d/yyyy", u"8/10/2007"},
      {367, u"d-mmm", u"1-Jan"},
      {36526, u"m/d/yyyy h:mm", u"1/1/2000 0:00"},
      {0.5, u"$#,##0.00_);[Red]\\($#,##0.00\\)", u"$0.50 "},
  };
  int32_t row = 1;
  for (const auto& [value, format, shown] : cases) {
    b.F.SetCellValue(row, 1, TVariant(value));
    TCellStyle s;
    s.Format = std::u16string(format);
    SetCellStyle(b.F, row, 1, row, 1, s);
    EXPECT_EQ(GetCellText(b.F, row, 1), shown) << Utf16ToUtf8(format);
    ++row;
  }
  // The recognised currency amount.
  b.F.SetCellString(row, 1, u"$0.50", u"", u"");
  // The trailing space shows that the text became a number with a currency format; plain text
  // would come back without it.
  EXPECT_EQ(GetCellText(b.F, row, 1), u"$0.50 ");
}

}  // namespace
}  // namespace rowvault
