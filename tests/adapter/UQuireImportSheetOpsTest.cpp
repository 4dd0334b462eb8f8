// The sheet, row and column operations through the facade: each family set on a
// new workbook, read back live and after a save and reload; the defaults of a
// chart sheet; report marks, code names and cells of a row by position.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

// EXPECT_EQ needs this operator. It stands in rowvault and not in the unnamed namespace, because
// googletest's templates find it by argument-dependent lookup in the namespace of the type.
bool operator==(const TXlsCellRange& a, const TXlsCellRange& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
// Without this, googletest would print a range as raw bytes. The order left, top, right, bottom is
// that of the braced ranges in the tests, so a failure can be compared with the source directly.
void PrintTo(const TXlsCellRange& r, std::ostream* os) {
  *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}

namespace {

// An exception of a type outside Exception passes through and fails the test. The text "<no
// error>" makes a call that wrongly succeeds show up in the comparison.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// A facade with its own adapter.
struct TBook {
  // Must stay above Q: Q is built with this address and, destroyed first, never outlives the
  // adapter.
  TXLSAdapter Adapter;
  TQuireImport Q{&Adapter};
};

// Saved through one facade and loaded into a fresh one.
std::unique_ptr<TBook> Reloaded(TQuireImport& Q) {
  TMemoryStream out;
  Q.SaveToStream(out);
  // Made on the heap and handed over by pointer, because Q holds the address of the Adapter beside
  // it and a TBook must therefore stay where it was built.
  auto b = std::make_unique<TBook>();
  TMemoryStream in(out.TakeData());
  b->Q.LoadFromStream(in);
  // A loaded workbook opens on its selected sheet, which can differ from the active sheet of the
  // facade that saved it. Setting it here lets a check read the same sheet in both books.
  b->Q.SetActiveSheet(Q.GetActiveSheet());
  return b;
}

// One group of related settings. Set runs once on a new workbook; Check runs on that workbook and
// again on the reloaded one, so it may read only what a saved file keeps and must leave the
// settings as they are.
struct TFamily {
  const char* Name;
  std::function<void(TQuireImport&)> Set;
  std::function<void(TQuireImport&)> Check;
};

// The entries do not depend on each other or on their order, since the test gives each a workbook
// of its own.
const TFamily kFamilies[] = {
    {"sizes and visibility",
     [](TQuireImport& q) {
       q.SetColumnWidth(2, 3200);
       q.SetRowHeight(3, 405);
       q.SetRowHidden(4, true);
       q.SetColumnHidden(5, true);
       // The order of these two calls matters: setting a height switches the automatic height off,
       // as row 3 shows, and the next call switches it on again. Row 6 ends up automatic and still
       // 300 high.
       q.SetRowHeight(6, 300);
       q.SetAutoRowHeight(6, true);
       q.SetAutoRowHeight(9, false);  // a row without a record stays automatic
     },
     [](TQuireImport& q) {
       EXPECT_EQ(q.GetColumnWidth(2), 3200);
       EXPECT_EQ(q.GetColumnWidth(3), q.GetDefaultColWidth());
       EXPECT_EQ(q.GetRowHeight(3), 405);
       EXPECT_FALSE(q.GetAutoRowHeight(3));  // a height set by hand
       EXPECT_TRUE(q.GetAutoRowHeight(7));
       EXPECT_TRUE(q.GetAutoRowHeight(6));
       EXPECT_EQ(q.GetRowHeight(6), 300);
       EXPECT_TRUE(q.GetAutoRowHeight(9));
       EXPECT_EQ(q.GetRowHeight(8), q.GetDefaultRowHeight());
       EXPECT_TRUE(q.GetRowHidden(4));
       EXPECT_FALSE(q.GetRowHidden(3));
       // Hiding keeps the stored height. The HiddenIsZero getter reports 0 for a hidden row, while
       // GetRowHeight still gives the height it would have when shown.
       EXPECT_EQ(q.GetRowHeightHiddenIsZero(4), 0);
       EXPECT_NE(q.GetRowHeight(4), 0);
       EXPECT_TRUE(q.GetColumnHidden(5));
       EXPECT_EQ(q.GetColumnWidthHiddenIsZero(5), 0);
       EXPECT_EQ(q.GetColumnWidthHiddenIsZero(2), 3200);
       // Outside the sheet's columns: not hidden, and setting is ignored.
       EXPECT_FALSE(q.GetColumnHidden(0));
       EXPECT_FALSE(q.GetColumnHidden(257));
       // Column 257 is one past the 256 columns of a sheet. The call has to return without an
       // exception, also when this check runs on the reloaded book.
       q.SetColumnHidden(257, true);
     }},
    {"page and print settings",
     [](TQuireImport& q) {
       // The margins come as left, top, right, bottom first. They all differ, so two swapped
       // fields would show in the check.
       q.SetPrintMargins(TXlsMargins{0.5, 0.75, 0.25, 1.5, 0.3, 0.2});
       q.SetShowGridLines(false);
       q.SetShowGridHeaders(false);
       q.SetPrintGridLines(true);
       q.SetPrintHCentered(true);
       q.SetPrintVCentered(true);
       q.SetPrintToFit(true);
       q.SetPrintNumberOfHorizontalPages(2);
       q.SetPrintNumberOfVerticalPages(3);
       q.SetPrintScale(85);
       q.SetPrintCopies(4);
       q.SetPrintPaperSize(9);
       q.SetPrintXResolution(300);
       q.SetPrintYResolution(150);
       q.SetSheetZoom(150);
     },
     [](TQuireImport& q) {
       const TXlsMargins m = q.GetPrintMargins();
       EXPECT_DOUBLE_EQ(m.Left, 0.5);
       EXPECT_DOUBLE_EQ(m.Top, 0.75);
       EXPECT_DOUBLE_EQ(m.Right, 0.25);
       EXPECT_DOUBLE_EQ(m.Bottom, 1.5);
       EXPECT_FALSE(q.GetShowGridLines());
       EXPECT_FALSE(q.GetShowGridHeaders());
       EXPECT_TRUE(q.GetPrintGridLines());
       EXPECT_TRUE(q.GetPrintHCentered());
       EXPECT_TRUE(q.GetPrintVCentered());
       EXPECT_TRUE(q.GetPrintToFit());
       EXPECT_EQ(q.GetPrintNumberOfHorizontalPages(), 2);
       EXPECT_EQ(q.GetPrintNumberOfVerticalPages(), 3);
       EXPECT_EQ(q.GetPrintScale(), 85);
       EXPECT_EQ(q.GetPrintCopies(), 4);
       EXPECT_EQ(q.GetPrintPaperSize(), 9);
       EXPECT_EQ(q.GetPrintXResolution(), 300);
       EXPECT_EQ(q.GetPrintYResolution(), 150);
       EXPECT_EQ(q.GetSheetZoom(), 150);
     }},
    {"page breaks",
     [](TQuireImport& q) {
       q.InsertHPageBreak(10);
       q.InsertHPageBreak(20);
       // Takes back one of the two row breaks, so the check can tell that the deletion hits break
       // 20 and leaves break 10.
       q.DeleteHPageBreak(20);
       q.InsertVPageBreak(3);
     },
     [](TQuireImport& q) {
       EXPECT_TRUE(q.HasHPageBreak(10));
       EXPECT_FALSE(q.HasHPageBreak(20));
       EXPECT_FALSE(q.HasHPageBreak(11));
       EXPECT_TRUE(q.HasVPageBreak(3));
       // Row and column breaks are kept apart: 10 is a row break and gives no column break.
       EXPECT_FALSE(q.HasVPageBreak(10));
     }},
    {"merged cells",
     [](TQuireImport& q) {
       // The corners come as row, column, row, column, whereas TXlsCellRange lists left, top,
       // right, bottom. MergeCells(10, 4, 8, 2) below therefore reads back as {2, 8, 4, 10}.
       q.MergeCells(1, 1, 2, 2);
       q.MergeCells(2, 2, 3, 3);  // overlaps: joins A1:B2 into A1:C3
       q.MergeCells(5, 5, 5, 5);  // one cell: nothing
       q.MergeCells(10, 4, 8, 2);  // corners in any order
       q.MergeCells(20, 1, 21, 1);
       q.UnMergeCells(20, 1, 21, 1);
       q.UnMergeCells(1, 1, 2, 2);  // only overlaps a merged range: stays
     },
     [](TQuireImport& q) {
       ASSERT_EQ(q.CellMergedListCount(), 2);
       EXPECT_EQ(q.GetCellMergedList(0), (TXlsCellRange{1, 1, 3, 3}));
       EXPECT_EQ(q.GetCellMergedList(1), (TXlsCellRange{2, 8, 4, 10}));
       EXPECT_EQ(q.GetCellMergedList(2), (TXlsCellRange{1, 1, 1, 1}));  // none: 0 + 1 on every side
       // The arguments are row and column: row 2, column 3 is C2, inside A1:C3. A cell outside the
       // merged ranges gives itself as its bounds.
       EXPECT_EQ(q.GetCellMergedBounds(2, 3), (TXlsCellRange{1, 1, 3, 3}));
       EXPECT_EQ(q.GetCellMergedBounds(5, 5), (TXlsCellRange{5, 5, 5, 5}));
     }},
    {"outline",
     [](TQuireImport& q) {
       // First row, last row, level. Both ends belong to the group, so the check reads rows 5 and
       // 8 as well as their neighbours 4 and 9.
       q.SetRowOutlineLevel(5, 8, 2);
       q.SetColOutlineLevel(3, 5, 1);
       q.SetOutlineSummaryRowsBelowDetail(false);
     },
     [](TQuireImport& q) {
       EXPECT_EQ(q.GetRowOutlineLevel(4), 0);
       EXPECT_EQ(q.GetRowOutlineLevel(5), 2);
       EXPECT_EQ(q.GetRowOutlineLevel(8), 2);
       EXPECT_EQ(q.GetRowOutlineLevel(9), 0);
       EXPECT_EQ(q.GetColOutlineLevel(2), 0);
       EXPECT_EQ(q.GetColOutlineLevel(3), 1);
       EXPECT_EQ(q.GetColOutlineLevel(5), 1);
       EXPECT_FALSE(q.GetOutlineSummaryRowsBelowDetail());
     }},
    {"panes",
     [](TQuireImport& q) { q.FreezePanes(3, 2); },
     [](TQuireImport& q) {
       int32_t r = 0, c = 0;
       q.GetFrozenPanes(r, c);
       EXPECT_EQ(r, 3);
       EXPECT_EQ(c, 2);
     }},
    {"autofilter",
     [](TQuireImport& q) { q.SetAutoFilter(TXlsCellRange{2, 3, 5, 3}); },
     [](TQuireImport& q) {
       EXPECT_TRUE(q.HasAutoFilter());
       EXPECT_EQ(q.GetAutoFilterRange(), (TXlsCellRange{2, 3, 5, 3}));
       // The arguments are row and column. The filter covers B3:E3, so columns 2 and 5 of row 3
       // are its ends; column 6 and row 4 lie just outside.
       EXPECT_TRUE(q.HasAutoFilter(3, 2));
       EXPECT_TRUE(q.HasAutoFilter(3, 5));
       EXPECT_FALSE(q.HasAutoFilter(3, 6));
       EXPECT_FALSE(q.HasAutoFilter(4, 2));
     }},
    {"code name",
     [](TQuireImport& q) { q.SetActiveSheetCodeName(u"Summary"); },
     [](TQuireImport& q) { EXPECT_EQ(q.GetActiveSheetCodeName(), u"Summary"); }},
};

TEST(FacadeSheetOps, EachFamilyReadsBackLiveAndAfterSaving) {
  for (const TFamily& f : kFamilies) {
    SCOPED_TRACE(f.Name);
    TBook b;
    b.Q.NewFile(2);
    // Working on the second of two sheets lets the checks at the end of the loop notice a setting
    // that reached the first sheet too.
    b.Q.SetActiveSheet(2);
    f.Set(b.Q);
    f.Check(b.Q);
    std::unique_ptr<TBook> again = Reloaded(b.Q);
    f.Check(again->Q);
    // The other sheet keeps its defaults.
    again->Q.SetActiveSheet(1);
    EXPECT_EQ(again->Q.CellMergedListCount(), 0);
    EXPECT_FALSE(again->Q.HasAutoFilter());
    EXPECT_EQ(again->Q.GetSheetZoom(), 100);
  }
}

TEST(FacadeSheetOps, SettingsOnlyReplaceRecordsThatHoldThem) {
  TBook b;
  b.Q.NewFile(1);
  // A value outside a 16-bit field is refused by name.
  EXPECT_EQ(Failure([&] { b.Q.SetPrintCopies(70000); }),
            "The index \"70000\" of the property \"PrintCopies\" is not in the range 0-65535");
  // A second autofilter replaces the first, and removing it keeps no filter.
  b.Q.SetAutoFilter(1, 1, 4);
  // The arguments are row, first column, last column: (2, 2, 3) is B2:C2, which reads back as left
  // 2, top 2, right 3, bottom 2.
  b.Q.SetAutoFilter(2, 2, 3);
  EXPECT_EQ(b.Q.GetAutoFilterRange(), (TXlsCellRange{2, 2, 3, 2}));
  int32_t filterNames = 0;
  // The filter also lives in the workbook as a defined name. Each match adds 1 to the sum, so a
  // total of 1 shows that the second filter did not leave the name of the first behind.
  for (int32_t i = 1; i <= b.Q.GetExcelNameCount(); ++i) filterNames += b.Q.GetRangeName(i) == u"\x0D";
  EXPECT_EQ(filterNames, 1);
  b.Q.RemoveAutoFilter();
  EXPECT_FALSE(b.Q.HasAutoFilter());
  // Without a filter all four sides are -1, which cannot be mistaken for a range counted from 1.
  EXPECT_EQ(b.Q.GetAutoFilterRange(), (TXlsCellRange{-1, -1, -1, -1}));
  // Inverted columns remove the filter too.
  b.Q.SetAutoFilter(1, 1, 4);
  // The call before sets a real filter, so that this one, with first column 4 after last column 1,
  // has something to remove.
  b.Q.SetAutoFilter(1, 4, 1);
  EXPECT_FALSE(b.Q.HasAutoFilter());
  // Panes at (1, 1) are no panes; a row or column before the first freezes
  // nothing in that direction.
  b.Q.FreezePanes(2, 1);
  // Row 2 is frozen first, so that (1, 1) has panes to take away. Starting r and c at -1 shows
  // that the 1s come from GetFrozenPanes.
  b.Q.FreezePanes(1, 1);
  int32_t r = -1, c = -1;
  b.Q.GetFrozenPanes(r, c);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 1);
  b.Q.FreezePanes(-5, 3);
  b.Q.GetFrozenPanes(r, c);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c, 3);
}

TEST(FacadeSheetOps, OnAChartSheetGettersGiveDefaultsAndSettersChangeNothing) {
  TBook b;
  b.Q.OpenFile(Utf8ToUtf16(std::string(ROWVAULT_CORPUS_DIR) + "/poi-44010-SingleChart.xls"));
  // The rest of the test means nothing unless sheet 2 is a chart, so a different corpus file must
  // stop it here.
  ASSERT_FALSE(b.Q.IsWorksheet(2));
  b.Q.SetActiveSheet(2);
  // Taken after SetActiveSheet, because that call also selects the sheet and the selection is
  // saved. From here to the second save only the setters could change the bytes.
  TMemoryStream before;
  b.Q.SaveToStream(before);

  b.Q.SetColumnWidth(1, 5000);
  b.Q.SetRowHeight(1, 600);
  b.Q.SetColumnHidden(1, true);
  b.Q.SetRowHidden(1, true);
  b.Q.SetAutoRowHeight(1, false);
  b.Q.SetShowGridLines(false);
  b.Q.SetShowGridHeaders(false);
  // False is used here because a chart sheet reports true for this setting; setting true could not
  // show a change.
  b.Q.SetPrintGridLines(false);
  b.Q.SetPrintHCentered(true);
  b.Q.SetPrintToFit(true);
  b.Q.SetPrintScale(50);
  b.Q.SetPrintCopies(3);
  b.Q.SetSheetZoom(200);
  b.Q.InsertHPageBreak(5);
  b.Q.InsertVPageBreak(5);
  b.Q.MergeCells(1, 1, 2, 2);
  b.Q.SetRowOutlineLevel(1, 3, 2);
  b.Q.SetColOutlineLevel(1, 3, 2);
  b.Q.SetAutoFilter(1, 1, 3);
  b.Q.SetPrinterDriverSettings(TPrinterDriverSettings{1, {1, 2, 3}});
  TMemoryStream after;
  b.Q.SaveToStream(after);
  // Comparing whole streams covers settings that have no getter below. It needs a writer that
  // gives the same bytes for the same workbook on two saves in a row.
  EXPECT_TRUE(before.Data() == after.Data());

  EXPECT_EQ(b.Q.GetColumnWidth(1), 0);
  EXPECT_EQ(b.Q.GetColumnWidthHiddenIsZero(1), 0);
  EXPECT_EQ(b.Q.GetRowHeight(1), 0);
  EXPECT_EQ(b.Q.GetRowHeightHiddenIsZero(1), 0);
  EXPECT_FALSE(b.Q.GetColumnHidden(1));
  EXPECT_FALSE(b.Q.GetRowHidden(1));
  EXPECT_EQ(b.Q.GetDefaultColWidth(), 10);
  EXPECT_EQ(b.Q.GetDefaultRowHeight(), 255);
  EXPECT_TRUE(b.Q.GetAutoRowHeight(1));
  EXPECT_TRUE(b.Q.GetShowGridLines());
  EXPECT_TRUE(b.Q.GetShowGridHeaders());
  EXPECT_TRUE(b.Q.GetPrintGridLines());
  EXPECT_FALSE(b.Q.GetPrintHCentered());
  EXPECT_FALSE(b.Q.GetPrintVCentered());
  EXPECT_FALSE(b.Q.GetPrintToFit());
  EXPECT_EQ(b.Q.GetPrintNumberOfHorizontalPages(), 1);
  EXPECT_EQ(b.Q.GetPrintNumberOfVerticalPages(), 1);
  EXPECT_EQ(b.Q.GetPrintScale(), 100);
  EXPECT_EQ(b.Q.GetPrintOptions(), 0);
  EXPECT_EQ(b.Q.GetPrintCopies(), 1);
  EXPECT_EQ(b.Q.GetPrintPaperSize(), 0);
  EXPECT_EQ(b.Q.GetPrintXResolution(), 600);
  EXPECT_EQ(b.Q.GetPrintYResolution(), 600);
  EXPECT_TRUE(b.Q.GetPrinterDriverSettings().Data.empty());
  EXPECT_FALSE(b.Q.HasHPageBreak(5));
  EXPECT_FALSE(b.Q.HasVPageBreak(5));
  EXPECT_EQ(b.Q.CellMergedListCount(), 0);
  // On a worksheet a cell that is not merged is its own range, as in the merged cells family;
  // without a worksheet all sides are 0.
  EXPECT_EQ(b.Q.GetCellMergedBounds(1, 1), (TXlsCellRange{0, 0, 0, 0}));
  EXPECT_EQ(b.Q.GetRowOutlineLevel(1), 0);
  EXPECT_EQ(b.Q.GetColOutlineLevel(1), 0);
  EXPECT_FALSE(b.Q.HasAutoFilter());
  EXPECT_FALSE(b.Q.HasAutoFilter(1, 1));
  EXPECT_EQ(b.Q.GetAutoFilterRange(), (TXlsCellRange{-1, -1, -1, -1}));
  EXPECT_EQ(b.Q.ColIndexCount(1), 0);
  // With no cells in the row, the position at which a column would go is the first one, 1.
  EXPECT_EQ(b.Q.ColIndex(1, 3), 1);
  // The upper end of the range in the message is the number of cells, so an empty row reads "1-0"
  // and refuses even position 1.
  EXPECT_EQ(Failure([&] { b.Q.GetColByIndex(1, 1); }),
            "The index \"1\" of the property \"ColByIndex\" is not in the range 1-0");
  // Margins, header, footer and panes belong to any sheet.
  b.Q.FreezePanes(2, 2);
  int32_t r = 0, c = 0;
  b.Q.GetFrozenPanes(r, c);
  EXPECT_EQ(r, 1);  // a chart has no pane record to hold them
  EXPECT_EQ(c, 1);
  TXlsMargins m = b.Q.GetPrintMargins();
  m.Left = 1.25;
  // Reading the margins, changing one and writing them back leaves the others at their values.
  b.Q.SetPrintMargins(m);
  EXPECT_DOUBLE_EQ(b.Q.GetPrintMargins().Left, 1.25);
}

TEST(FacadeSheetOps, MarkedRowsAreDeletedOrStartNewPagesFromTheLastUp) {
  TBook b;
  b.Q.NewFile(1);
  for (int32_t r = 1; r <= 9; ++r) {
    // Rows 7 and 8 are neighbours on purpose: a loop from the top that deleted row 7 would find
    // the old row 8 in its place and could step over it.
    const bool marked = r == 3 || r == 7 || r == 8;
    b.Q.SetCellValue(r, 1, TVariant(marked ? std::u16string(u"#cut") : u"row " + Utf8ToUtf16(std::to_string(r))));
    // Column 2 holds the original row number, which identifies the rows that are left after the
    // deletion.
    b.Q.SetCellValue(r, 2, TVariant(double(r)));
  }
  b.Q.SetCellValue(5, 1, TVariant(u"#cut "));  // not exactly the mark
  b.Q.SetCellFormula(10, 2, u"=SUM(B1:B9)");

  TBook pages;
  pages.Q.NewFile(1);
  for (int32_t r = 1; r <= 6; ++r) pages.Q.SetCellValue(r, 1, TVariant(r % 3 == 0 ? u"#page" : u"x"));
  // Set before the breaks are made, so the test can tell that emptying a marked cell does not
  // remove its format.
  pages.Q.SetCellFormat(3, 1, 16);
  pages.Q.MakePageBreaks(u"#page");
  EXPECT_TRUE(pages.Q.GetCellValue(3, 1).IsEmpty());
  EXPECT_EQ(pages.Q.GetCellFormat(3, 1), 16);  // emptied, format kept
  EXPECT_TRUE(pages.Q.GetCellValue(6, 1).IsEmpty());
  EXPECT_EQ(pages.Q.GetCellValue(4, 1).AsText(), u"x");
  // The marked row begins a new page: the break lies below the row before it.
  EXPECT_TRUE(pages.Q.HasHPageBreak(2));
  EXPECT_TRUE(pages.Q.HasHPageBreak(5));
  EXPECT_FALSE(pages.Q.HasHPageBreak(3));

  // Switched off so that the true read after DeleteMarkedRows can come only from that call.
  b.Q.SetInvalidateFormulas(false);
  b.Q.DeleteMarkedRows(u"#cut");
  EXPECT_TRUE(b.Q.GetInvalidateFormulas());
  const std::vector<double> left = {1, 2, 4, 5, 6, 9};
  for (size_t i = 0; i < left.size(); ++i)
    EXPECT_EQ(b.Q.GetCellValue(static_cast<int32_t>(i) + 1, 2).AsDouble(), left[i]) << i;
  EXPECT_EQ(b.Q.GetCellValue(4, 1).AsText(), u"#cut ");
  // Three deleted rows above move the formula from row 10 to 7, and the nine rows it sums shrink
  // to six, B1:B6.
  EXPECT_EQ(b.Q.GetCellFormula(7, 2), u"=SUM(B1:B6)");
  EXPECT_EQ(b.Q.GetMaxRow(), 7);
}

TEST(FacadeSheetOps, CodeNamesAreUniqueAndCellsOfARowCountByPosition) {
  TBook b;
  b.Q.NewFile(2);
  b.Q.SetActiveSheetCodeName(u"First");
  b.Q.SetActiveSheet(2);
  EXPECT_EQ(Failure([&] { b.Q.SetActiveSheetCodeName(u"First"); }), "Sheet name already exists: First");
  b.Q.SetActiveSheetCodeName(u"first");  // the comparison is exact
  EXPECT_EQ(b.Q.GetActiveSheetCodeName(), u"first");

  // Entered out of order: positions in a row follow the column numbers, giving 2, 4, 7 at
  // positions 1, 2, 3.
  for (int32_t c : {7, 2, 4}) b.Q.SetCellValue(3, c, TVariant(double(c)));
  EXPECT_EQ(b.Q.ColIndexCount(3), 3);
  EXPECT_EQ(b.Q.ColIndexCount(4), 0);
  EXPECT_EQ(b.Q.GetColByIndex(3, 1), 2);
  EXPECT_EQ(b.Q.GetColByIndex(3, 3), 7);
  EXPECT_EQ(Failure([&] { b.Q.GetColByIndex(3, 4); }),
            "The index \"4\" of the property \"ColByIndex\" is not in the range 1-3");
  // The result alone does not tell a found cell from a place to insert: column 4 is at position 2,
  // while column 5 is missing and would go to 3, before column 7. Past the last cell it is the
  // count plus 1.
  EXPECT_EQ(b.Q.ColIndex(3, 4), 2);  // found
  EXPECT_EQ(b.Q.ColIndex(3, 5), 3);  // where it would go
  EXPECT_EQ(b.Q.ColIndex(3, 9), 4);
  EXPECT_EQ(b.Q.ColIndex(3, 1), 1);
  EXPECT_EQ(b.Q.ColIndex(4, 1), 1);

  // The palette entries that formats and fonts use.
  const std::vector<bool> used = b.Q.GetUsedPaletteColors();
  // The palette has 56 entries counted from 1, so 57 places let a colour's number serve directly
  // as the index.
  ASSERT_EQ(used.size(), 57u);
  TQurFormat red = b.Q.GetQurFormatList(15);
  red.Font.ColorIndex = 3;  // palette entry 3
  // Adding the format to the list is enough to mark its colour as used; no cell has to carry it.
  // The vector read before is a snapshot and keeps its false for entry 3.
  const int32_t xf = b.Q.AddFormat(red);
  EXPECT_FALSE(used[3]);
  EXPECT_TRUE(b.Q.GetUsedPaletteColors()[3]);
  EXPECT_EQ(b.Q.GetQurFormatList(xf).Font.ColorIndex, 3);
}

TEST(FacadeSheetOps, DeletingAndClearingSheetsKeepsAnActiveSheet) {
  // Deletion starts at the active sheet and takes Count sheets. In the last case Active 1 and
  // Count 2 remove Sheet1 and Sheet2, so Sheet3 becomes sheet 1.
  struct Case {
    int32_t Sheets, Active, Count;
    int32_t ActiveAfter;
    std::u16string NameAfter;
  };
  const Case cases[] = {
      {3, 3, 1, 2, u"Sheet2"},  // the last one: the one before it
      {2, 1, 1, 1, u"Sheet2"},  // the first one: the one after it, now first
      {3, 1, 2, 1, u"Sheet3"},
  };
  for (const Case& c : cases) {
    TBook b;
    b.Q.NewFile(c.Sheets);
    b.Q.SetActiveSheet(c.Active);
    b.Q.DeleteSheet(c.Count);
    EXPECT_EQ(b.Q.GetSheetCount(), c.Sheets - c.Count);
    EXPECT_EQ(b.Q.GetActiveSheet(), c.ActiveAfter);
    EXPECT_EQ(b.Q.GetActiveSheetName(), c.NameAfter);
  }
  TBook b;
  b.Q.NewFile(2);
  b.Q.SetActiveSheet(2);
  // Deleting both sheets would leave the workbook without a visible one. The call is refused as a
  // whole: the count stays 2.
  EXPECT_EQ(Failure([&] { b.Q.DeleteSheet(2); }), "There are not visible sheets on the file");
  EXPECT_EQ(b.Q.GetSheetCount(), 2);

  // Clearing empties the values and the structures, keeps the name and
  // selects the sheet.
  b.Q.SetCellValue(1, 1, TVariant(1.0));
  b.Q.MergeCells(2, 1, 3, 2);
  b.Q.InsertHPageBreak(4);
  // Moves the selection to the other sheet while sheet 2 stays active, so that ClearSheet has a
  // selection to bring back.
  b.Q.SelectSheet(1);
  // Off beforehand, so the true read below shows that ClearSheet switches it on itself.
  b.Q.SetInvalidateFormulas(false);
  b.Q.ClearSheet();
  EXPECT_TRUE(b.Q.GetInvalidateFormulas());
  EXPECT_TRUE(b.Q.GetCellValue(1, 1).IsEmpty());
  EXPECT_EQ(b.Q.CellMergedListCount(), 0);
  EXPECT_FALSE(b.Q.HasHPageBreak(4));
  EXPECT_EQ(b.Q.GetActiveSheetName(), u"Sheet2");
  auto again = Reloaded(b.Q);
  // TWorkbook counts sheets from 0, so 1 is Sheet2.
  EXPECT_EQ(static_cast<TXLSFile*>(again->Q.GetWorkbook())->GetTWorkbook()->GetActiveSheet(), 1);
}

}  // namespace
}  // namespace rowvault
