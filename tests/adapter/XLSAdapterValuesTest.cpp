// Cell values, formats, fonts, options and text recognition of the XLS file object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "tests/TestPython.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using TBytes = std::vector<uint8_t>;

// Turns the outcome of a call into a string, so one EXPECT_EQ checks both that it failed and what
// the message says. A call that succeeds gives "<no error>", which differs from the expected
// messages; a throw that is no Exception is not caught here and reaches gtest.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// A new one-sheet workbook, ready for cells.
struct NewBook {
  // F holds a pointer to Adapter, so Adapter must stay declared before F: members are built in
  // declaration order and destroyed in reverse, which keeps the adapter alive for as long as the
  // file object.
  NewBook() : F(&Adapter) {
    F.Connect();
    F.NewFile(1);
  }
  // Goes past the file object to the cell store, which counts sheets, rows and columns from zero
  // while F counts from one. What F calls cell (3, 2) on the first sheet is FindCell(2, 1) here.
  TCellList& Store(int32_t sheet = 0) { return F.GetTWorkbook()->GetWorkSheets(sheet)->Cells(); }
  TBytes Save() {
    TMemoryStream out;
    F.SaveAsXls(u"", &out);
    return out.TakeData();
  }
  TXLSAdapter Adapter;
  TXLSFile F;
};

// Replaces the document held by f with the one in doc. The stream is only a view of the bytes, so
// doc has to live until the load returns; a temporary such as b.Save() does, as it lasts to the
// end of the full expression. Tests also use this to get a file whose GetInvalidateFormulas is
// false.
void Reload(TXLSFile& f, const TBytes& doc) {
  f.Disconnect();
  f.Connect();
  TMemoryViewStream in(doc.data(), doc.size());
  f.LoadFromStream(in);
}

// Puts the variant's kind before its text, so that values which print alike still differ: the text
// "12" shows as "text:12" and the number as "double:12". Empty and Null return early because they
// have no value to print.
std::string Show(const TVariant& v) {
  std::string kind;
  switch (v.Type()) {
    case TVarType::Empty: return "empty";
    case TVarType::Null: return "null";
    case TVarType::Text: kind = "text"; break;
    case TVarType::Boolean: kind = "bool"; break;
    case TVarType::Integer: kind = "int"; break;
    case TVarType::Single: kind = "single"; break;
    case TVarType::Double: kind = "double"; break;
    case TVarType::Currency: kind = "currency"; break;
    case TVarType::Date: kind = "date"; break;
    case TVarType::Error: kind = "error"; break;
  }
  return kind + ":" + Utf16ToUtf8(VariantToString(v));
}

// --- What each value kind becomes ----------------------------------------------------

TEST(XLSFileValues, EachKindBecomesItsCellAndReadsBack) {
  struct Case {
    const char* Name;
    TVariant In;
    std::string Out;    // as read back
    uint16_t RecordId;  // 0: no cell
  };
  // Numbers of every kind read back as double. Currency counts ten-thousandths, so 12345678 reads
  // as 1234.5678. The record depends on the value: RK has 30 bits for a number, optionally scaled
  // by 100, so 1.23 fits as 123 hundredths, while 1234.5678 and 1e300 need a full NUMBER.
  const std::vector<Case> cases = {
      // Text is never recognised.
      {"number text", TVariant(u"12"), "text:12", xlr_LABELSST},
      {"decimal text", TVariant(u"3.5"), "text:3.5", xlr_LABELSST},
      {"boolean text", TVariant(u"TRUE"), "text:TRUE", xlr_LABELSST},
      {"date text", TVariant(u"2013-01-01"), "text:2013-01-01", xlr_LABELSST},
      {"formula text", TVariant(u"=A1+1"), "text:=A1+1", xlr_LABELSST},
      {"spaces", TVariant(u"  a  "), "text:  a  ", xlr_LABELSST},
      {"integer", TVariant(int32_t{42}), "double:42", xlr_RK},
      {"half", TVariant(0.5), "double:0.5", xlr_RK},
      {"hundredths", TVariant(1.23), "double:1.23", xlr_RK},
      {"large", TVariant(1e300), "double:1E+300", xlr_NUMBER},
      {"negative", TVariant(-7.25), "double:-7.25", xlr_RK},
      {"currency", TVariant::Currency(12345678), "double:1234.5678", xlr_NUMBER},
      {"date", TVariant::Date(41275.5), "double:41275.5", xlr_RK},
      {"true", TVariant(true), "bool:TRUE", xlr_BOOLERR},
      {"false", TVariant(false), "bool:FALSE", xlr_BOOLERR},
      {"error", TVariant::Error(7), "empty", 0},
      {"empty", TVariant(), "empty", 0},
      {"null", TVariant::Null(), "empty", 0},
      {"empty text", TVariant(u""), "empty", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh workbook for each case, so that MaxRow, MaxCol and IsEmptyRow below depend on this
    // one cell alone.
    NewBook b;
    // Each replaces a text already there.
    b.F.SetCellValue(3, 2, TVariant(u"old"));
    // The cell has the default format here, so the kinds with RecordId 0 remove it altogether. A
    // cell with a format of its own would remain as a BLANK, as the next test shows.
    b.F.SetCellValue(3, 2, c.In);
    EXPECT_EQ(Show(b.F.GetCellValue(3, 2)), c.Out);
    TCellRecord* cell = b.Store().FindCell(2, 1);
    if (c.RecordId == 0) {
      EXPECT_EQ(cell, nullptr);
      EXPECT_EQ(b.F.GetCellFormat(3, 2), -1);
      // The row went with its only cell.
      EXPECT_EQ(b.F.MaxRow(), 0);
      EXPECT_TRUE(b.F.IsEmptyRow(3));
    } else {
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->Id, c.RecordId);
      EXPECT_EQ(b.F.GetCellFormat(3, 2), 15);
      EXPECT_EQ(b.F.MaxRow(), 3);
      EXPECT_EQ(b.F.MaxCol(), 2);
      EXPECT_FALSE(b.F.IsEmptyRow(3));
    }
    // The workbook writes what it holds.
    NewBook again;
    Reload(again.F, b.Save());
    EXPECT_EQ(Show(again.F.GetCellValue(3, 2)), c.Out);
  }
}

TEST(XLSFileValues, ReassignedCellKeepsItsFormatAndNewCellTakesTheDefault) {
  NewBook b;
  // Copies format 15, the one a new cell gets, and changes only the number format. AddFormat
  // returns the index that cells, rows and columns then refer to.
  const int32_t percent = b.F.AddFormat([&] {
    TQurFormat f = b.F.GetFormatList(15);
    f.Format = u"0%";
    return f;
  }());
  TXlsCellValue v;
  v.Value = TVariant(0.5);
  v.XF = percent;
  b.F.SetCellValueX(1, 1, v);
  // SetCellValue passes no format, so the cell must keep the one that SetCellValueX gave it, even
  // though its content changes from a number to a text.
  b.F.SetCellValue(1, 1, TVariant(u"half"));
  EXPECT_EQ(b.F.GetCellValueX(1, 1).XF, percent);
  EXPECT_EQ(Show(b.F.GetCellValue(1, 1)), "text:half");

  // An empty value leaves a BLANK that keeps the format; on an empty cell it makes nothing.
  b.F.SetCellValue(1, 1, TVariant());
  ASSERT_NE(b.Store().FindCell(0, 0), nullptr);
  EXPECT_EQ(b.Store().FindCell(0, 0)->Id, xlr_BLANK);
  EXPECT_EQ(b.F.GetCellFormat(1, 1), percent);
  b.F.SetCellValue(5, 5, TVariant(u""));
  EXPECT_EQ(b.Store().FindCell(4, 4), nullptr);

  // A row format is the default of a new cell in that row.
  b.F.SetRowFormat(7, percent);
  b.F.SetCellValue(7, 3, TVariant(int32_t{1}));
  EXPECT_EQ(b.F.GetCellFormat(7, 3), percent);
  EXPECT_EQ(b.F.GetRowFormat(7), percent);
  // A row or column without a format of its own reads as -1, so a caller can tell it from one that
  // was given format 0.
  EXPECT_EQ(b.F.GetRowFormat(8), -1);
  b.F.SetColumnFormat(9, percent);
  EXPECT_EQ(b.F.GetColumnFormat(9), percent);
  EXPECT_EQ(b.F.GetColumnFormat(10), -1);
}

TEST(XLSFileValues, DatesAreStored1462DaysLowerIn1904Workbooks) {
  NewBook b;
  EXPECT_FALSE(b.F.GetOptions1904Dates());
  b.F.SetOptions1904Dates(true);
  ASSERT_TRUE(b.F.GetOptions1904Dates());
  b.F.SetCellValue(1, 1, TVariant::Date(41275));
  b.F.SetCellValue(1, 2, TVariant(41275.0));  // a plain number is not a date
  // The shift is made when a Date value is assigned: 41275 - 1462 = 39813. The plain 41275.0
  // beside it is stored as it is, so the kind of the variant decides, not the size of the number.
  EXPECT_EQ(Show(b.F.GetCellValue(1, 1)), "double:39813");
  EXPECT_EQ(Show(b.F.GetCellValue(1, 2)), "double:41275");
}

TEST(XLSFileValues, OutOfRangeCoordinatesFailInTheStoreAndChangeNothing) {
  NewBook b;
  Reload(b.F, b.Save());
  // The flag must be clear before the failing calls, or the check after them would prove nothing.
  ASSERT_FALSE(b.F.GetInvalidateFormulas());
  // The messages come from the store and so show zero-based numbers: row 0 is reported as -1, row
  // 65537 as 65536 and column 257 as 256.
  EXPECT_EQ(Fails([&] { b.F.SetCellValue(0, 1, TVariant(1.0)); }), "Invalid Row (-1)");
  EXPECT_EQ(Fails([&] { b.F.SetCellValue(65537, 1, TVariant(1.0)); }), "Invalid Row (65536)");
  EXPECT_EQ(Fails([&] { b.F.SetCellValue(1, 257, TVariant(1.0)); }), "Invalid Column (256)");
  EXPECT_EQ(Fails([&] { b.F.GetCellValue(1, 0); }), "Invalid Column (-1)");
  EXPECT_EQ(Fails([&] { b.F.SetCellString(1, 0, u"x", u"", u""); }), "Invalid Column (-1)");
  // A refused assignment leaves the flag clear. Code that raised it before the store had accepted
  // the coordinates would fail here.
  EXPECT_FALSE(b.F.GetInvalidateFormulas());
  EXPECT_EQ(b.F.MaxRow(), 0);
  // Row 65536 and column 256 are the last ones.
  b.F.SetCellValue(65536, 256, TVariant(1.0));
  EXPECT_EQ(Show(b.F.GetCellValue(65536, 256)), "double:1");
  EXPECT_TRUE(b.F.GetInvalidateFormulas());

  // An active sheet that is no sheet is refused, not taken for a chart.
  b.F.SetActiveSheet(2);
  // SetActiveSheet(2) itself raises nothing in a one-sheet workbook; the error appears when the
  // sheet is used. Its message is zero-based as well, so sheet 2 is reported as "1".
  EXPECT_EQ(Fails([&] { b.F.SetCellValue(1, 1, TVariant(1.0)); }), "Sheet number \"1\" invalid. Must be between 0 and 0");
  EXPECT_EQ(Fails([&] { b.F.GetActiveSheetName(); }), "Sheet number \"1\" invalid. Must be between 0 and 0");
}

TEST(XLSFileValues, ValueAssignmentsMarkTheFileModifiedFormatsDoNot) {
  NewBook b;
  Reload(b.F, b.Save());
  ASSERT_FALSE(b.F.GetInvalidateFormulas());
  b.F.SetCellFormat(1, 1, 16);
  b.F.AddFormat(b.F.GetFormatList(16));
  b.F.SetActiveSheetName(u"Data");
  EXPECT_FALSE(b.F.GetInvalidateFormulas());
  // Even an empty value counts as an assignment and raises the flag, unlike the format, font and
  // name changes above.
  b.F.SetCellValue(1, 1, TVariant());
  EXPECT_TRUE(b.F.GetInvalidateFormulas());

  // One entry for each further way to assign a value. An XF of -1 in TXlsCellValue stands for no
  // format given.
  for (const std::function<void(TXLSFile&)>& assign : std::vector<std::function<void(TXLSFile&)>>{
           [](TXLSFile& f) { f.SetCellValueX(2, 2, TXlsCellValue{TVariant(1.0), -1, false}); },
           [](TXLSFile& f) { f.AssignCellData(2, 0, TVariant(1.0)); },
           [](TXLSFile& f) { f.AssignCellDataX2(2, 0, TXlsCellValue{TVariant(u"a"), -1, false}, {}); },
           [](TXLSFile& f) { f.AssignCellValueX2(2, 2, TXlsCellValue{TVariant(u"a"), -1, false}, {}); },
           [](TXLSFile& f) { f.SetCellString(2, 2, u"12", u"", u""); },
           [](TXLSFile& f) { f.AssignBlockData(2, 0, TVariant(1.0)); },
       }) {
    // Reloading clears the flag, so each call has to raise it by itself and cannot pass on what
    // the call before it did.
    Reload(b.F, b.Save());
    assign(b.F);
    EXPECT_TRUE(b.F.GetInvalidateFormulas());
  }
}

// --- Column offsets and rich text ---------------------------------------------------------

TEST(XLSFileValues, OffsetOperationsAddressTheReportRange) {
  NewBook b;
  EXPECT_EQ(b.F.GetFirstColumn(), 1);
  b.F.FirstColumn = 3;
  b.F.LastColumn = 5;
  EXPECT_EQ(b.F.GetFirstColumn(), 4);
  // Offset 0 is store column 3; the column forms are not moved.
  b.F.AssignCellData(2, 0, TVariant(u"first"));
  b.F.AssignCellDataX(2, 2, TXlsCellValue{TVariant(u"last"), 16, false});
  EXPECT_EQ(Show(b.F.GetCellValue(2, 4)), "text:first");
  EXPECT_EQ(Show(b.F.GetCellData(2, 0)), "text:first");
  EXPECT_EQ(b.F.GetCellDataX(2, 2).XF, 16);
  // Offset 2 from store column 3 is store column 5, which is column 6 when counted from one.
  EXPECT_EQ(b.F.GetCellFormat(2, 6), 16);
  b.F.SetCellValue(2, 1, TVariant(u"col A"));
  EXPECT_EQ(Show(b.Store().GetValue(1, 0).Value), "text:col A");
  // The width of the range for rows the sheet has cells in.
  EXPECT_EQ(b.F.CellCount(1), 3);
  EXPECT_EQ(b.F.CellCount(2), 3);
  EXPECT_EQ(b.F.CellCount(3), 0);
  EXPECT_EQ(b.F.CellCount(0), 0);
}

TEST(XLSFileValues, RichTextRunsCountFromOneAtTheColumnFormsOnly) {
  NewBook b;
  // Each run is a start position and a font number. The column forms shift only the position: {1,
  // 5} and {4, 6} are stored as {0, 5} and {3, 6}, with the font numbers untouched.
  const TRTFRunList contract = {{1, 5}, {4, 6}};
  b.F.AssignCellValueX2(1, 1, TXlsCellValue{TVariant(u"Hello"), -1, false}, contract);
  TRTFRunList stored;
  TXlsCellValue v = b.Store().GetValueX2(0, 0, stored);
  EXPECT_EQ(Show(v.Value), "text:Hello");
  EXPECT_EQ(stored, TRTFRunList({{0, 5}, {3, 6}}));

  // The list starts with a run that belongs to no cell, so the comparison fails if the call
  // appends to the list instead of replacing it.
  TRTFRunList runs = {{9, 9}};
  b.F.GetCellValueX2(1, 1, v, runs);
  EXPECT_EQ(runs, contract);
  EXPECT_EQ(v.XF, 15);

  // The offset forms pass the runs unchanged.
  b.F.GetCellDataX2(1, 0, v, runs);
  EXPECT_EQ(runs, stored);
  // Through the offset form the position 2 goes into the store as 2. The same run given to
  // AssignCellValueX2 would be stored at 1, so the two families of calls must not be mixed for one
  // list of runs.
  b.F.AssignCellDataX2(2, 0, TXlsCellValue{TVariant(u"World"), -1, false}, {{2, 5}});
  b.Store().GetValueX2(1, 0, stored);
  EXPECT_EQ(stored, TRTFRunList({{2, 5}}));

  // A cell without runs reads none, and an empty cell reads XF -1.
  b.F.SetCellValue(3, 1, TVariant(1.0));
  b.F.GetCellValueX2(3, 1, v, runs);
  EXPECT_TRUE(runs.empty());
  b.F.GetCellValueX2(4, 1, v, runs);
  EXPECT_EQ(v.XF, -1);
  EXPECT_TRUE(v.Value.IsEmpty());

  // The runs are written and read back.
  NewBook again;
  Reload(again.F, b.Save());
  again.F.GetCellValueX2(1, 1, v, runs);
  EXPECT_EQ(runs, contract);
}

// --- Chart sheets ----------------------------------------------------------------------

TEST(XLSFileValues, OnAChartSheetAssignmentsDoNothingAndReadsAreEmpty) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter);
  f.Connect();
  f.OpenFile(Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR) + "/poi-44010-SingleChart.xls"));
  ASSERT_EQ(f.SheetCount(), 2);
  // The rest of the test means something only if sheet 2 of this workbook really is a chart, hence
  // the ASSERT.
  ASSERT_FALSE(f.IsWorksheet(2));
  f.SetActiveSheet(2);
  // Counted before the assignments, because "15%" would need a "0%" format. A SetCellString that
  // added the format first and looked at the sheet type afterwards would leave the list longer,
  // and the comparison below would catch it.
  const int32_t formats = f.FormatListCount();
  f.SetCellValue(1, 1, TVariant(1.0));
  f.SetCellString(1, 1, u"15%", u"", u"");
  f.AssignCellValueX2(1, 1, TXlsCellValue{TVariant(u"x"), 16, false}, {{1, 0}});
  f.SetCellFormat(1, 1, 16);
  f.SetRowFormat(1, 16);
  f.SetColumnFormat(1, 16);
  f.SetOutlineAutomaticStyles(true);
  EXPECT_FALSE(f.GetInvalidateFormulas());
  EXPECT_EQ(f.FormatListCount(), formats);

  EXPECT_TRUE(f.GetCellValue(1, 1).IsEmpty());
  EXPECT_EQ(f.GetCellValueX(1, 1).XF, -1);
  // The outputs are filled with a number, a format and a run beforehand, so that a read which
  // returns early without resetting them is noticed.
  TXlsCellValue v{TVariant(1.0), 3, true};
  TRTFRunList runs = {{1, 1}};
  f.GetCellValueX2(1, 1, v, runs);
  EXPECT_TRUE(v.Value.IsEmpty());
  EXPECT_EQ(v.XF, -1);
  EXPECT_TRUE(runs.empty());
  f.GetCellDataX2(1, 0, v, runs);
  EXPECT_EQ(v.XF, -1);
  EXPECT_EQ(f.GetCellFormat(1, 1), -1);
  // Here the row form answers 0, while the cell and column forms answer -1. On a worksheet a row
  // without a format reads as -1 instead.
  EXPECT_EQ(f.GetRowFormat(1), 0);
  EXPECT_EQ(f.GetColumnFormat(1), -1);
  EXPECT_EQ(f.MaxRow(), 0);
  EXPECT_EQ(f.MaxCol(), 0);
  EXPECT_EQ(f.CellCount(1), 0);
  EXPECT_TRUE(f.IsEmptyRow(1));
  EXPECT_TRUE(f.GetOutlineSummaryRowsBelowDetail());
  EXPECT_TRUE(f.GetOutlineSummaryColsRightOfDetail());
  // Still false although it was set to true above: the setter has no effect on a chart sheet, and
  // the getters answer with fixed defaults of true, true and false.
  EXPECT_FALSE(f.GetOutlineAutomaticStyles());
  // Names and visibility belong to any sheet.
  EXPECT_FALSE(f.GetActiveSheetName().empty());
  f.SetActiveSheetName(u"The chart");
  EXPECT_EQ(f.GetActiveSheetName(), u"The chart");
  EXPECT_EQ(f.GetActiveSheetVisible(), sv_Visible);
}

// --- Extent ---------------------------------------------------------------------------

TEST(XLSFileValues, ExtentFollowsRowsAndCells) {
  NewBook b;
  EXPECT_EQ(b.F.MaxRow(), 0);
  EXPECT_EQ(b.F.MaxCol(), 0);
  b.F.SetCellValue(4, 3, TVariant(u"a"));
  b.F.SetCellValue(2, 7, TVariant(u"b"));
  EXPECT_EQ(b.F.MaxRow(), 4);
  EXPECT_EQ(b.F.MaxCol(), 7);
  EXPECT_TRUE(b.F.IsEmptyRow(1));
  EXPECT_TRUE(b.F.IsEmptyRow(3));
  EXPECT_FALSE(b.F.IsEmptyRow(2));
  EXPECT_FALSE(b.F.IsEmptyRow(4));
  EXPECT_TRUE(b.F.IsEmptyRow(5));
  // Rows outside the used range, row 0 included, count as empty and raise no error, unlike
  // SetCellValue with row 0.
  EXPECT_TRUE(b.F.IsEmptyRow(0));
  // A formatted row without cells is not empty.
  b.F.SetRowFormat(3, 16);
  EXPECT_FALSE(b.F.IsEmptyRow(3));
  // Clearing the only cell of row 4 takes that row away, as the cell has no format of its own. Row
  // 3 has no cells but keeps its row format, so it becomes the last row.
  b.F.SetCellValue(4, 3, TVariant());
  EXPECT_EQ(b.F.MaxRow(), 3);
}

// --- Sheets, options, palette ----------------------------------------------------------------

TEST(XLSFileValues, ActiveSheetNameAndVisibility) {
  NewBook b;
  // Adds two sheets to the one there is. The three are then named Sheet1 to Sheet3, which the
  // rename to an existing name below relies on.
  b.F.InsertAndCopySheets(-1, 2, 2);
  b.F.SetActiveSheet(2);
  EXPECT_EQ(b.F.GetActiveSheetName(), u"Sheet2");
  b.F.SetActiveSheetName(u"Totals");
  EXPECT_EQ(b.F.GetTWorkbook()->Globals().GetSheetName(1), u"Totals");
  EXPECT_EQ(Fails([&] { b.F.SetActiveSheetName(u"Sheet3"); }), "Sheet name already exists: Sheet3");
  // The refused rename leaves the earlier name in place.
  EXPECT_EQ(b.F.GetActiveSheetName(), u"Totals");
  b.F.SetActiveSheetVisible(sv_VeryHidden);
  EXPECT_EQ(b.F.GetActiveSheetVisible(), sv_VeryHidden);
  b.F.SetActiveSheet(1);
  EXPECT_EQ(b.F.GetActiveSheetVisible(), sv_Visible);
  // Values go to the active sheet.
  b.F.SetActiveSheet(3);
  b.F.SetCellValue(1, 1, TVariant(u"third"));
  // The active sheet counts from one and Store from zero, so active sheet 3 is Store(2).
  EXPECT_EQ(Show(b.Store(2).GetValue(0, 0).Value), "text:third");
  EXPECT_EQ(b.Store(0).FindCell(0, 0), nullptr);
}

TEST(XLSFileValues, WorkbookOptionsReadAndWriteTheirRecords) {
  NewBook b;
  struct Option {
    const char* Name;
    std::function<bool()> Get;
    std::function<void(bool)> Set;
  };
  TXLSFile& f = b.F;
  // The getters and setters refer to the file object and not to its workbook, so they stay valid
  // when Reload exchanges the document under them.
  const std::vector<Option> options = {
      {"1904", [&] { return f.GetOptions1904Dates(); }, [&](bool v) { f.SetOptions1904Dates(v); }},
      {"R1C1", [&] { return f.GetOptionsR1C1(); }, [&](bool v) { f.SetOptionsR1C1(v); }},
      {"precision", [&] { return f.GetOptionsPrecisionAsDisplayed(); },
       [&](bool v) { f.SetOptionsPrecisionAsDisplayed(v); }},
      {"external links", [&] { return f.GetOptionsSaveExternalLinkValues(); },
       [&](bool v) { f.SetOptionsSaveExternalLinkValues(v); }},
      {"rows below", [&] { return f.GetOutlineSummaryRowsBelowDetail(); },
       [&](bool v) { f.SetOutlineSummaryRowsBelowDetail(v); }},
      {"cols right", [&] { return f.GetOutlineSummaryColsRightOfDetail(); },
       [&](bool v) { f.SetOutlineSummaryColsRightOfDetail(v); }},
      {"automatic styles", [&] { return f.GetOutlineAutomaticStyles(); },
       [&](bool v) { f.SetOutlineAutomaticStyles(v); }},
  };
  for (const Option& o : options) {
    SCOPED_TRACE(o.Name);
    const bool before = o.Get();
    // The test flips whatever the current value is, so it doesn't depend on the default of the
    // option.
    o.Set(!before);
    EXPECT_EQ(o.Get(), !before);
    // Written into the file.
    TBytes doc = b.Save();
    // The option is put back in memory after saving. The flipped value seen after the reload can
    // then come only from the saved bytes.
    o.Set(before);
    EXPECT_EQ(o.Get(), before);
    Reload(f, doc);
    EXPECT_EQ(o.Get(), !before);
    // Restored so that the next option starts from the same settings as this one did.
    o.Set(before);
  }
  // R1C1 is every worksheet's.
  f.InsertAndCopySheets(-1, 2, 1);
  // The setting is made once for the workbook but kept by each worksheet, so a sheet added later
  // than the first has to receive it too.
  f.SetOptionsR1C1(true);
  EXPECT_TRUE(f.GetTWorkbook()->GetWorkSheets(0)->GetIsR1C1());
  EXPECT_TRUE(f.GetTWorkbook()->GetWorkSheets(1)->GetIsR1C1());
}

TEST(XLSFileValues, PaletteEntriesCountFromOne) {
  NewBook b;
  EXPECT_EQ(b.F.GetColorPalette(1), 0x000000u);
  EXPECT_EQ(b.F.GetColorPalette(2), 0xFFFFFFu);
  EXPECT_EQ(b.F.GetColorPalette(56), 0x333333u);
  b.F.SetColorPalette(3, 0x123456);
  EXPECT_EQ(b.F.GetColorPalette(3), 0x123456u);
  // The entry after the changed one keeps its colour, which would show a write that is off by one.
  EXPECT_EQ(b.F.GetColorPalette(4), 0x00FF00u);
  // There are 56 entries, 1 to 56. The message counts from zero, so 57 is reported as 56 against a
  // range of 0-55.
  EXPECT_EQ(Fails([&] { b.F.GetColorPalette(57); }),
            "The index \"56\" of the property \"Palette Color Index\" is not in the range 0-55");
}

// --- Fonts and formats ------------------------------------------------------------------------

TEST(XLSFileValues, FontNumberingSkipsFour) {
  NewBook b;
  // This list has no gap, while the font numbers skip 4. Numbers 0 to 3 are the records of the
  // same index and number n from 5 up is record n - 1, so 5 is fonts[4].
  TFontRecordList& fonts = b.F.GetTWorkbook()->Globals().Fonts();
  TQurFont bold = b.F.GetFontList(0);
  bold.Style.Include(flsBold);
  bold.Name = u"Courier New";
  // Fonts of our own, enough that numbers 5 and up exist.
  for (int i = 0; i < 2 || fonts.Count() < 6; ++i) {
    // A different size each time makes every font new. AddFont would otherwise find the equal one
    // and the list would not grow, leaving this loop without an end.
    bold.Size20 = static_cast<uint16_t>(bold.Size20 + 20);
    b.F.AddFont(bold);
  }
  // One more than the records, because the unused number 4 is counted. With 6 records the count is
  // 7 and the valid numbers are 0 to 6.
  EXPECT_EQ(b.F.FontListCount(), static_cast<int32_t>(fonts.Count()) + 1);
  EXPECT_EQ(b.F.GetFontList(4), fonts[0]->QurFont());
  EXPECT_EQ(b.F.GetFontList(5), fonts[4]->QurFont());
  EXPECT_EQ(b.F.GetFontList(3), fonts[3]->QurFont());
  // Reading a number outside the list gives font 0, on both sides of the range.
  EXPECT_EQ(b.F.GetFontList(-1), fonts[0]->QurFont());
  EXPECT_EQ(b.F.GetFontList(b.F.FontListCount()), fonts[0]->QurFont());

  // AddFont answers with the number an XF uses: an equal font is found.
  const size_t last = fonts.Count() - 1;
  EXPECT_EQ(b.F.AddFont(fonts[last]->QurFont()), static_cast<int32_t>(last) + 1);
  const size_t count = fonts.Count();
  TQurFont italic = fonts[0]->QurFont();
  italic.Style.Include(flsItalic);
  italic.Name = u"Georgia";
  // Number 5 is replaced in place: record 4 changes, no record is added, and whatever refers to
  // that number sees the new font.
  b.F.SetFontList(5, italic);
  EXPECT_EQ(b.F.GetFontList(5), italic);
  EXPECT_EQ(fonts.Count(), count);
  b.F.SetFontList(4, italic);  // ignored
  // Reading number 4 gives font 0, but writing to it must not reach font 0.
  EXPECT_NE(b.F.GetFontList(0), italic);
  // Writing is stricter than reading: a number past the end raises an error instead of falling
  // back to font 0.
  EXPECT_EQ(Fails([&] { b.F.SetFontList(b.F.FontListCount(), italic); }),
            "The index \"" + std::to_string(count + 1) + "\" of the property \"FontList\" is not in the range 0-" +
                std::to_string(count));
}

TEST(XLSFileValues, FormatsAreFoundBeforeTheyAreAdded) {
  NewBook b;
  const int32_t count = b.F.FormatListCount();
  EXPECT_EQ(count, static_cast<int32_t>(b.F.GetTWorkbook()->Globals().XF().Count()));
  TQurFormat f = b.F.GetFormatList(15);
  f.Format = u"0.000";
  f.Font.Style.Include(flsBold);
  const int32_t x = b.F.AddFormat(f);
  // A new format goes to the end, so its index equals the count before the call. Adding the same
  // format again returns that index and leaves the list as long as it was.
  EXPECT_EQ(x, count);
  EXPECT_EQ(b.F.AddFormat(f), x);
  EXPECT_EQ(b.F.FormatListCount(), count + 1);
  EXPECT_EQ(b.F.GetFormatList(x), f);
  // Outside the list reads as format 0.
  EXPECT_EQ(b.F.GetFormatList(-1), b.F.GetFormatList(0));
  EXPECT_EQ(b.F.GetFormatList(count + 1), b.F.GetFormatList(0));

  TQurFormat g = f;
  g.HAlignment = fha_center;
  b.F.SetFormatList(x, g);
  EXPECT_EQ(b.F.GetFormatList(x), g);
  EXPECT_EQ(b.F.FormatListCount(), count + 1);
  // One format was added, so the last valid index is count and count + 1 is the first beyond it.
  // Reading there falls back to format 0, but writing raises an error.
  EXPECT_EQ(Fails([&] { b.F.SetFormatList(count + 1, g); }),
            "The index \"" + std::to_string(count + 1) + "\" of the property \"FormatList\" is not in the range 0-" +
                std::to_string(count));
}

// --- Text recognition -------------------------------------------------------------------------

TFormatSettings English() { return TFormatSettings(); }

// Decimal comma, thousands full stop, day-month-year dates, the euro after the amount.
TFormatSettings Comma() {
  TFormatSettings s;
  s.DecimalSeparator = u',';
  s.ThousandSeparator = u'.';
  s.DateSeparator = u'.';
  s.TimeSeparator = u':';
  s.ShortDateFormat = u"dd.MM.yyyy";
  s.ShortTimeFormat = u"HH:mm";
  s.CurrencyString = u"€";
  // Layout 3 puts the amount first, then a space and the currency sign. Negative layout 8 is the
  // same with a leading minus, as the expected formats for "1.000,50 €" show.
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  s.CurrencyDecimals = 2;
  return s;
}

struct TRecognition {
  const char16_t* Text;
  std::string Value;        // as read back
  const char16_t* Format;   // the cell's number format; null: the format the cell had
};

void CheckRecognition(const TFormatSettings& S, const std::vector<TRecognition>& cases) {
  for (const TRecognition& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    NewBook b;
    // SetCellString gets no format here, so a number, boolean or text without a mark must end up
    // with the number format a new cell has.
    const std::u16string before = b.F.GetFormatList(15).Format;
    b.F.SetCellString(2, 3, c.Text, nullptr, u"", u"", S);
    EXPECT_EQ(Show(b.F.GetCellValue(2, 3)), c.Value);
    const int32_t xf = b.F.GetCellFormat(2, 3);
    // An empty text makes no cell. The check stops here because GetFormatList(-1) would answer
    // with format 0 and hide the missing cell.
    if (c.Value == "empty") {
      EXPECT_EQ(xf, -1);
      continue;
    }
    EXPECT_EQ(b.F.GetFormatList(xf).Format, c.Format != nullptr ? std::u16string(c.Format) : before);
  }
}

TEST(XLSFileValues, SetCellStringInEnglish) {
  // Thousands separators count only between proper groups of three, so "1,234.5" is a number but
  // "1,23" and "12,34,567" are texts. A percent sign divides by 100: "12.5%" becomes 0.125, with
  // decimals in the format because the text has them, while "15%" gets "0%". A number too large
  // for a double, such as 1e999, stays a text. Spaces around a recognised value are dropped, but a
  // text keeps them.
  CheckRecognition(English(), {
      {u"1,234.5", "double:1234.5", nullptr},
      {u"1,23", "text:1,23", nullptr},
      {u"-1,234,567", "double:-1234567", nullptr},
      {u"12,34,567", "text:12,34,567", nullptr},
      {u",123", "text:,123", nullptr},
      {u"1.234,5", "text:1.234,5", nullptr},
      {u"  42  ", "double:42", nullptr},
      {u"+3.", "double:3", nullptr},
      {u".5", "double:0.5", nullptr},
      {u"15%", "double:0.15", u"0%"},
      {u"12.5%", "double:0.125", u"0.00%"},
      {u"%7", "double:0.07", u"0%"},
      {u"-5%", "double:-0.05", u"0%"},
      {u"%", "text:%", nullptr},
      {u"1E3", "double:1000", u"0.00E+00"},
      {u"2.5e-2", "double:0.025", u"0.00E+00"},
      {u"1e999", "text:1e999", nullptr},
      {u"$1,000.50", "double:1000.5", u"$#,##0.00_);[Red]\\($#,##0.00\\)"},
      {u"1000$", "double:1000", u"$#,##0_);[Red]\\($#,##0\\)"},
      {u"$", "text:$", nullptr},
      {u"true", "bool:TRUE", nullptr},
      {u"FaLsE", "bool:FALSE", nullptr},
      {u"  TRUE ", "bool:TRUE", nullptr},
      {u"yes", "text:yes", nullptr},
      {u"  hello  ", "text:  hello  ", nullptr},
      {u"12abc", "text:12abc", nullptr},
      {u"", "empty", nullptr},
  });
}

TEST(XLSFileValues, SetCellStringWithDecimalComma) {
  // The same rules with the separators exchanged: "1.234,5" is now the number and "1,234.5" the
  // text. The currency format has decimals only when the amount was typed with them, so "1000€"
  // gets "#,##0". The booleans do not follow the locale: "true" is recognised, "WAHR" is not.
  CheckRecognition(Comma(), {
      {u"1.234,5", "double:1234.5", nullptr},
      {u"1,23", "double:1.23", nullptr},
      {u"1.234.567,25", "double:1234567.25", nullptr},
      {u"1,234.5", "text:1,234.5", nullptr},
      {u"12,5%", "double:0.125", u"0.00%"},
      {u"15%", "double:0.15", u"0%"},
      {u"1,5E3", "double:1500", u"0.00E+00"},
      {u"1.000,50 €", "double:1000.5", u"#,##0.00\\ €;[Red]-#,##0.00\\ €"},
      {u"1000€", "double:1000", u"#,##0\\ €;[Red]-#,##0\\ €"},
      {u"WAHR", "text:WAHR", nullptr},
      {u"true", "bool:TRUE", nullptr},
  });
}

TEST(XLSFileValues, SetCellStringDatesAndTimes) {
  // A time is a fraction of a day: 10:30 is 10.5 / 24 = 0.4375, and 6:00 PM adds 0.75 to the day's
  // serial. The order of day and month comes from the locale, so 1/2/2013 is 2 January (41276)
  // here and 1 February (41306) with the day first. 13/13/2013 has no valid month and stays a
  // text.
  CheckRecognition(English(), {
      {u"10:30", "double:0.4375", u"h:mm AM/PM"},
      {u"1/2/2013", "double:41276", u"M/d/yyyy"},
      {u"1/2/2013 6:00 PM", "double:41276.75", u"M/d/yyyy h:mm AM/PM"},
      {u"13/13/2013", "text:13/13/2013", nullptr},
  });
  CheckRecognition(Comma(), {
      {u"10:30", "double:0.4375", u"HH:mm"},
      {u"02.01.2013", "double:41276", u"dd.MM.yyyy"},
      {u"2.1.13", "double:41276", u"dd.MM.yyyy"},
      {u"1/2/2013", "double:41306", u"dd.MM.yyyy"},  // day first: 1 February
      // Thousands come before dates: 1.234 is a number in this locale.
      {u"1.234", "double:1234", nullptr},
  });

  // Given patterns replace the locale's; the cell keeps the rest of its format.
  NewBook b;
  TQurFormat bold = b.F.GetFormatList(15);
  bold.Font.Style.Include(flsBold);
  // The text holds only a time, so only the time pattern is used. A text with both parts, as in
  // the next call, gets the two patterns joined by a space.
  b.F.SetCellString(1, 1, u"10:30", &bold, u"yyyy-mm-dd", u"hh:mm", English());
  TQurFormat got = b.F.GetFormatList(b.F.GetCellFormat(1, 1));
  EXPECT_EQ(got.Format, u"hh:mm");
  EXPECT_TRUE(got.Font.Style.Contains(flsBold));
  b.F.SetCellString(2, 1, u"1/2/2013 10:30", nullptr, u"yyyy-mm-dd", u"hh:mm", English());
  EXPECT_EQ(b.F.GetFormatList(b.F.GetCellFormat(2, 1)).Format, u"yyyy-mm-dd hh:mm");

  // A 1904 workbook stores the serial 1462 days lower.
  b.F.SetOptions1904Dates(true);
  b.F.SetCellString(3, 1, u"1/2/2013", nullptr, u"", u"", English());
  // The shift applies to recognised dates as well as to Date values: 41276 - 1462 = 39814.
  EXPECT_EQ(Show(b.F.GetCellValue(3, 1)), "double:39814");
}

TEST(XLSFileValues, CurrencyFormatsFollowTheLocaleLayouts) {
  // Every layout of positive and negative amounts, on the same amount.
  const std::vector<std::pair<int, std::u16string>> positive = {
      {0, u"C#,##0.0"}, {1, u"#,##0.0C"}, {2, u"C\\ #,##0.0"}, {3, u"#,##0.0\\ C"}, {9, u"C#,##0.0"}};
  // Each text continues the positive section, so the two parts are simply joined. Layouts with
  // parentheses start with "_)", which still belongs to the positive section and leaves room there
  // for the width of the closing one. The last entry of each table lies beyond the known layouts,
  // 9 for positive and 16 for negative, and must give the same as layout 0.
  const std::vector<std::pair<int, std::u16string>> negative = {
      {0, u"_);[Red]\\(C#,##0.0\\)"},  {1, u";[Red]-C#,##0.0"},   {2, u";[Red]C-#,##0.0"},
      {3, u";[Red]C#,##0.0-"},         {4, u"_);[Red]\\(#,##0.0C\\)"}, {5, u";[Red]-#,##0.0C"},
      {6, u";[Red]#,##0.0-C"},         {7, u";[Red]#,##0.0C-"},   {8, u";[Red]-#,##0.0\\ C"},
      {9, u";[Red]-C\\ #,##0.0"},      {10, u";[Red]#,##0.0\\ C-"}, {11, u";[Red]C\\ #,##0.0-"},
      {12, u";[Red]C\\ -#,##0.0"},     {13, u";[Red]#,##0.0-\\ C"}, {14, u"_);[Red]\\(C\\ #,##0.0\\)"},
      {15, u"_);[Red]\\(#,##0.0\\ C\\)"}, {16, u"_);[Red]\\(C#,##0.0\\)"},
  };
  for (const auto& [p, pos] : positive) {
    for (const auto& [n, neg] : negative) {
      SCOPED_TRACE(std::to_string(p) + "/" + std::to_string(n));
      TFormatSettings s;
      s.CurrencyString = u"C";
      s.CurrencyFormat = static_cast<uint8_t>(p);
      s.NegCurrFormat = static_cast<uint8_t>(n);
      // One decimal instead of two, so that the "0.0" in the expected formats can come only from
      // this setting.
      s.CurrencyDecimals = 1;
      NewBook b;
      b.F.SetCellString(1, 1, u"C12.5", nullptr, u"", u"", s);
      EXPECT_EQ(Show(b.F.GetCellValue(1, 1)), "double:12.5");
      // For layouts 1 and 5, for instance, the whole format is "#,##0.0C;[Red]-#,##0.0C".
      EXPECT_EQ(b.F.GetFormatList(b.F.GetCellFormat(1, 1)).Format, pos + neg);
    }
  }
}

TEST(XLSFileValues, SetCellStringAddsEachFormatOnceAndUsesTheGivenOne) {
  NewBook b;
  const TFormatSettings s = English();
  const int32_t count = b.F.FormatListCount();
  b.F.SetCellString(1, 1, u"15%", nullptr, u"", u"", s);
  b.F.SetCellString(2, 1, u"20%", nullptr, u"", u"", s);
  EXPECT_EQ(b.F.GetCellFormat(1, 1), b.F.GetCellFormat(2, 1));
  EXPECT_EQ(b.F.FormatListCount(), count + 1);

  // A cell keeps the rest of its format: only the number format changes.
  TQurFormat boxed = b.F.GetFormatList(15);
  boxed.Borders.Left.Style = fbs_Thin;
  boxed.Format = u"0.0";
  const int32_t boxedXF = b.F.AddFormat(boxed);
  b.F.SetCellFormat(3, 1, boxedXF);
  // The border must survive while "0.0" is replaced by "0.00%". The result is a format of its own,
  // and boxedXF itself stays as it was.
  b.F.SetCellString(3, 1, u"12.5%", nullptr, u"", u"", s);
  TQurFormat got = b.F.GetFormatList(b.F.GetCellFormat(3, 1));
  EXPECT_EQ(got.Format, u"0.00%");
  EXPECT_EQ(got.Borders.Left.Style, fbs_Thin);
  // Without a mark the number keeps the cell's format.
  b.F.SetCellFormat(3, 1, boxedXF);
  b.F.SetCellString(3, 1, u"7", nullptr, u"", u"", s);
  EXPECT_EQ(b.F.GetCellFormat(3, 1), boxedXF);

  // A given format is used for numbers (with the mark's number format), booleans and texts.
  TQurFormat bold = b.F.GetFormatList(15);
  bold.Font.Style.Include(flsBold);
  // The format is passed by pointer and need not be in the workbook's list: bold was never added
  // here. Its number format gives way to that of the mark, and the other settings are used as
  // given.
  b.F.SetCellString(4, 1, u"15%", &bold, u"", u"", s);
  got = b.F.GetFormatList(b.F.GetCellFormat(4, 1));
  EXPECT_TRUE(got.Font.Style.Contains(flsBold));
  EXPECT_EQ(got.Format, u"0%");
  b.F.SetCellString(5, 1, u"TRUE", &bold, u"", u"", s);
  EXPECT_EQ(b.F.GetFormatList(b.F.GetCellFormat(5, 1)), bold);
  b.F.SetCellString(6, 1, u" some text ", &bold, u"", u"", s);
  EXPECT_EQ(Show(b.F.GetCellValue(6, 1)), "text: some text ");
  EXPECT_EQ(b.F.GetFormatList(b.F.GetCellFormat(6, 1)), bold);
  // Without one, a boolean or a text keeps the cell's format.
  b.F.SetCellString(3, 1, u"false", nullptr, u"", u"", s);
  EXPECT_EQ(b.F.GetCellFormat(3, 1), boxedXF);
  b.F.SetCellString(3, 1, u"words", nullptr, u"", u"", s);
  EXPECT_EQ(b.F.GetCellFormat(3, 1), boxedXF);
}

// Recognised cells of one kind share their format; when that format is changed
// in place, the next recognised cell gets a format equal to what it asks for.
TEST(XLSFileValues, RecognisedFormatsFollowFormatsChangedInPlace) {
  NewBook b;
  const TFormatSettings s = English();
  b.F.SetCellString(1, 1, u"15%", nullptr, u"", u"", s);
  b.F.SetCellString(1, 2, u"2024-01-31", nullptr, u"", u"", s);
  const int32_t percent = b.F.GetCellFormat(1, 1), date = b.F.GetCellFormat(1, 2);
  const TQurFormat percentFormat = b.F.GetFormatList(percent), dateFormat = b.F.GetFormatList(date);
  // Before any change the second percent cell shares the index of the first one.
  b.F.SetCellString(2, 1, u"16%", nullptr, u"", u"", s);
  EXPECT_EQ(b.F.GetCellFormat(2, 1), percent);

  int32_t row = 3;
  // The first change edits both formats directly. The second edits font 0, which alters formats
  // without touching their own entries. Either way an index remembered for a kind may no longer
  // describe what a new cell asks for, so it can be reused only after a comparison.
  for (const std::function<void()>& change : std::vector<std::function<void()>>{
           [&] {
             TQurFormat f = b.F.GetFormatList(percent);
             f.Borders.Left.Style = fbs_Thin;
             b.F.SetFormatList(percent, f);
             f = b.F.GetFormatList(date);
             f.Borders.Left.Style = fbs_Thin;
             b.F.SetFormatList(date, f);
           },
           [&] {
             TQurFont font = b.F.GetFontList(0);
             font.Style.Include(flsBold);
             b.F.SetFontList(0, font);
           }}) {
    change();
    b.F.SetCellString(row, 1, u"17%", nullptr, u"", u"", s);
    b.F.SetCellString(row, 2, u"2024-02-01", nullptr, u"", u"", s);
    // What a new cell asks for: format 0 with the number format of its kind.
    TQurFormat want = b.F.GetFormatList(0);
    want.Format = percentFormat.Format;
    // AddFormat finds an equal format before it adds one, so it returns the cell's own index when
    // the cell has exactly the wanted format, and another index otherwise.
    EXPECT_EQ(b.F.GetCellFormat(row, 1), b.F.AddFormat(want));
    want.Format = dateFormat.Format;
    EXPECT_EQ(b.F.GetCellFormat(row, 2), b.F.AddFormat(want));
    EXPECT_NE(b.F.GetCellFormat(row, 1), percent);
    // Every round needs untouched cells, since a cell that already has a format would keep the
    // rest of it.
    ++row;
  }
}

// --- Independent reader ---------------------------------------------------------------------

// Prints every cell of the first sheet as xlrd reads it: row, column, type, value
// (repr) and number format, tab-separated, UTF-8.
constexpr const char* XlrdCells = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
names = {xlrd.XL_CELL_EMPTY: 'empty', xlrd.XL_CELL_TEXT: 'text', xlrd.XL_CELL_NUMBER: 'number',
         xlrd.XL_CELL_DATE: 'date', xlrd.XL_CELL_BOOLEAN: 'bool', xlrd.XL_CELL_ERROR: 'error',
         xlrd.XL_CELL_BLANK: 'blank'}
out = open(sys.stdout.fileno(), 'w', encoding='utf-8', closefd=False)
for r in range(s.nrows):
    for c in range(s.row_len(r)):
        cell = s.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY:
            continue
        fmt = b.format_map[b.xf_list[cell.xf_index].format_key].format_str
        out.write('%d\t%d\t%s\t%r\t%s\n' % (r, c, names[cell.ctype], cell.value, fmt))
)";

std::vector<std::string> XlrdRead(const std::filesystem::path& file) {
  const testpython::TPythonRun xlrd = testpython::RunPython(file.parent_path(), "cells.py", XlrdCells, {file.string()});
  // An EXPECT and not an ASSERT, because gtest allows ASSERT only in functions that return void.
  // After a failure the lines read so far are still returned and compared.
  EXPECT_EQ(xlrd.Status, 0) << "xlrd failed";
  std::vector<std::string> lines;
  std::istringstream in(xlrd.Out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(XLSFileValues, XlrdReadsTheValuesTypesAndFormatsWritten) {
  // The process id keeps test runs at the same time from sharing a directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("rowvault-values-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "values.xls";
  {
    // The book lives in a block of its own, so it is destroyed before xlrd opens the file.
    NewBook b;
    const TFormatSettings s = English();
    b.F.SetCellValue(1, 1, TVariant(u"12"));
    b.F.SetCellValue(1, 2, TVariant(u"Grüße, ελληνικά"));
    b.F.SetCellValue(1, 3, TVariant(int32_t{-3}));
    b.F.SetCellValue(1, 4, TVariant(1e300));
    b.F.SetCellValue(1, 5, TVariant(true));
    b.F.SetCellValue(1, 6, TVariant::Currency(25000));
    b.F.SetCellValue(2, 1, TVariant(u"gone"));
    // A cell written and then cleared must leave nothing in the file, so the expected lines have
    // none for row index 1.
    b.F.SetCellValue(2, 1, TVariant());
    b.F.SetCellString(3, 1, u"1,234.5", nullptr, u"", u"", s);
    b.F.SetCellString(3, 2, u"12.5%", nullptr, u"", u"", s);
    b.F.SetCellString(3, 3, u"$1,000.50", nullptr, u"", u"", s);
    b.F.SetCellString(3, 4, u"1E3", nullptr, u"", u"", s);
    b.F.SetCellString(3, 5, u"false", nullptr, u"", u"", s);
    b.F.SetCellString(3, 6, u" 1,23 ", nullptr, u"", u"", s);
    b.F.SetCellString(3, 7, u"1/2/2013", nullptr, u"", u"", s);
    b.F.SetCellString(3, 8, u"10:30", nullptr, u"", u"", s);
    b.F.AssignCellValueX2(4, 1, TXlsCellValue{TVariant(u"rich"), -1, false}, {{2, 5}});
    b.F.Save(true, Utf8ToUtf16(file.string()), nullptr, nullptr, nullptr);
  }
  // Rows and columns count from zero, numbers print as Python floats and booleans as 1 and 0. xlrd
  // tells dates from numbers by the number format alone, so the type "date" also shows that the
  // format was written in a form another reader understands.
  const std::vector<std::string> want = {
      "0\t0\ttext\t'12'\tGeneral",
      "0\t1\ttext\t'Grüße, ελληνικά'\tGeneral",
      "0\t2\tnumber\t-3.0\tGeneral",
      "0\t3\tnumber\t1e+300\tGeneral",
      "0\t4\tbool\t1\tGeneral",
      "0\t5\tnumber\t2.5\tGeneral",
      "2\t0\tnumber\t1234.5\tGeneral",
      "2\t1\tnumber\t0.125\t0.00%",
      "2\t2\tnumber\t1000.5\t$#,##0.00_);[Red]\\($#,##0.00\\)",
      "2\t3\tnumber\t1000.0\t0.00E+00",
      "2\t4\tbool\t0\tGeneral",
      "2\t5\ttext\t' 1,23 '\tGeneral",
      "2\t6\tdate\t41276.0\tM/d/yyyy",
      "2\t7\tdate\t0.4375\th:mm AM/PM",
      "3\t0\ttext\t'rich'\tGeneral",
  };
  EXPECT_EQ(XlrdRead(file), want);
  // Reached even when the comparison fails, because EXPECT_EQ does not leave the test.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rowvault
