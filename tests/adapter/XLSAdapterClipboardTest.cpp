// Copying ranges to the clipboard and pasting them, through a clipboard in
// memory; the system clipboards are tested in tests/util/UQurClipboardTest.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"
#include "adapter/UQuireImport.h"
#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "util/UQurClipboard.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

// Each test gets its own adapter and its own Memory clipboard, so nothing copied in one test
// reaches the next. A copy fills Memory.Text and Memory.Biff8, which the tests read directly or
// overwrite before a paste. Books made here point at Adapter and so must not outlive the fixture.
class ClipboardTest : public TScratchDirTest {
protected:
  void SetUp() override {
    TScratchDirTest::SetUp();
    // Has to be set before a book copies or pastes, since both books of a test exchange their data
    // through this one object.
    Adapter.Clipboard = &Memory;
  }
  // Connect comes before NewFile, which fails on a file object that is not connected.
  std::unique_ptr<TXLSFile> NewBook() {
    auto f = std::make_unique<TXLSFile>(&Adapter);
    f->Connect();
    f->NewFile(1);
    return f;
  }
  // B2:D3 holds a number, a text, a bold percentage, rich text, an empty cell and a date.
  std::unique_ptr<TXLSFile> SourceBook() {
    // Cells are addressed as row, column, so (2, 4) is D2. A1 and I9 lie outside B2:D3 and show
    // whether a copy takes more than its range.
    auto f = NewBook();
    f->SetCellValue(1, 1, TVariant(u"outside"));
    f->SetCellValue(2, 2, TVariant(1.5));
    f->SetCellValue(2, 3, TVariant(u"caf\u00e9\ttab"));
    // An existing format is changed as a local copy and added as a new entry, so format 15 itself
    // stays as it was.
    TQurFormat pct = f->GetFormatList(15);
    pct.Format = u"0.0%";
    pct.Font.Style.Include(flsBold);
    f->SetCellValueX(2, 4, TXlsCellValue{TVariant(0.25), f->AddFormat(pct), false});
    TQurFont italic = f->GetFontList(0);
    italic.Style.Include(flsItalic);
    italic.Size20 = 280;
    // The run below refers to its font by index, so the font must be in the book's list first.
    const int32_t font = f->AddFont(italic);
    f->AssignCellValueX2(3, 2, TXlsCellValue{TVariant(u"plain italic"), -1, false},
                         {TRTFRun{7, static_cast<uint16_t>(font)}});
    f->SetCellValue(3, 4, TVariant::Date(45000));
    f->SetCellValue(9, 9, TVariant(u"far"));
    return f;
  }
  TXLSAdapter Adapter;
  TMemoryClipboard Memory;
};

TEST_F(ClipboardTest, CopyGivesTabSeparatedTextAndADocumentOfTheRange) {
  auto src = SourceBook();
  // The range is given as left, top, right, bottom: columns 2 to 4 and rows 2 to 3.
  src->CopyToClipboard(TXlsCellRange{2, 2, 4, 3});
  // Each cell as its format shows it (the date has the general format here).
  EXPECT_EQ(Memory.Text, u"1.5\t\"caf\u00e9\ttab\"\t25.0%\r\nplain italic\t\t45000\r\n");
  ASSERT_FALSE(Memory.Biff8.empty());

  // The document: the globals and only the range, read by xlrd.
  const auto path = Dir / "clip.xls";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Memory.Biff8.data()),
                                               static_cast<std::streamsize>(Memory.Biff8.size()));
  const auto run = testpython::RunPython(Dir, "read.py", R"(
import sys, xlrd
book = xlrd.open_workbook(sys.argv[1], formatting_info=True)
sh = book.sheet_by_index(0)
cells = []
for r in range(sh.nrows):
    for c in range(sh.ncols):
        cell = sh.cell(r, c)
        if cell.ctype not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
            cells.append('%d,%d=%r' % (r, c, cell.value))
xf = book.xf_list[sh.cell_xf_index(1, 3)]
print(book.nsheets, ' '.join(cells), book.format_map[xf.format_key].format_str, book.font_list[xf.font_index].weight)
)",
                                         {path.string()});
  ASSERT_EQ(run.Status, 0);
  // xlrd counts from 0, so 1,1 is B2: the cells keep their places in the copied document instead
  // of moving to its corner. A1 and I9 are absent, and 700 is the bold weight.
  EXPECT_EQ(run.Out, "1 1,1=1.5 1,2='caf\xC3\xA9\\ttab' 1,3=0.25 2,1='plain italic' 2,3=45000.0 0.0% 700\n");
}

TEST_F(ClipboardTest, PasteCopiesValuesFormatsAndFontsAtTheOffset) {
  auto src = SourceBook();
  src->CopyToClipboard(TXlsCellRange{2, 2, 4, 3});
  auto dst = NewBook();
  // Pasting B2:D3 at row 5, column 4 moves each cell by 3 rows and 2 columns. D3 (3, 4) therefore
  // lands on (6, 6) and replaces this text, C3 lands on (6, 5), and (7, 7) is just outside.
  dst->SetCellValue(6, 6, TVariant(u"overwritten"));  // the empty cell of the range lands here
  dst->SetCellValue(7, 7, TVariant(u"kept"));
  // Filling the cells is not what is tested, so the flag is cleared to show that the paste sets
  // it.
  dst->IsFileModified = false;
  const int32_t fontsBefore = dst->FontListCount();
  dst->PasteFromClipboard(5, 4);
  EXPECT_TRUE(dst->IsFileModified);
  EXPECT_EQ(dst->GetCellValue(5, 4).AsDouble(), 1.5);
  EXPECT_EQ(dst->GetCellValue(5, 5).AsText(), u"caf\u00e9\ttab");
  EXPECT_EQ(dst->GetCellValue(5, 6).AsDouble(), 0.25);
  EXPECT_TRUE(dst->GetCellValue(6, 5).IsEmpty());
  EXPECT_EQ(dst->GetCellValue(6, 6).AsDouble(), 45000);
  EXPECT_EQ(dst->GetCellValue(7, 7).AsText(), u"kept");
  EXPECT_TRUE(dst->GetCellValue(4, 3).IsEmpty());
  EXPECT_TRUE(dst->GetCellValue(1, 1).IsEmpty());
  // The formats are equal to the source's; the date's is the same text.
  EXPECT_EQ(dst->GetFormatList(dst->GetCellFormat(5, 6)), src->GetFormatList(src->GetCellFormat(2, 4)));
  EXPECT_EQ(dst->GetFormatList(dst->GetCellFormat(6, 6)).Format, src->GetFormatList(src->GetCellFormat(3, 4)).Format);
  // The run's font was added once, with the run kept at its place.
  TXlsCellValue v;
  TRTFRunList runs;
  dst->GetCellValueX2(6, 4, v, runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].FirstChar, 7);
  // The run's font index counts in the target's list, so the font is looked up in dst.
  TQurFont italic = dst->GetFontList(runs[0].FontIndex);
  EXPECT_EQ(italic.Size20, 280);
  EXPECT_TRUE(italic.Style.Contains(flsItalic));
  EXPECT_GT(dst->FontListCount(), fontsBefore);

  // A Windows memory block may be longer than the document it holds.
  Memory.Biff8.resize(Memory.Biff8.size() + 13, 0);
  dst->PasteFromClipboard(30, 1);
  EXPECT_EQ(dst->GetCellValue(30, 1).AsDouble(), 1.5);

  // A second paste finds every format and font it needs.
  const int32_t formats = dst->FormatListCount();
  const int32_t fonts = dst->FontListCount();
  dst->PasteFromClipboard(20, 1);
  EXPECT_EQ(dst->FormatListCount(), formats);
  EXPECT_EQ(dst->FontListCount(), fonts);
  // The rich text from B3, one row below the range's top, lands one row below the new corner.
  EXPECT_EQ(dst->GetCellValue(21, 1).AsText(), u"plain italic");
}

TEST_F(ClipboardTest, InvalidRangesLeaveBothFormsEmpty) {
  auto src = SourceBook();
  // In turn: column 0, row 0, left 3 past right 2, and top 3 past bottom 2.
  for (const TXlsCellRange& r : {TXlsCellRange{0, 1, 2, 2}, TXlsCellRange{1, 0, 2, 2}, TXlsCellRange{3, 1, 2, 2},
                                 TXlsCellRange{1, 3, 2, 2}}) {
    // Old contents are put in before each copy, so an empty result proves that a refused range
    // clears the clipboard instead of leaving stale data to be pasted.
    Memory.Text = u"old";
    Memory.Biff8 = {1, 2, 3};
    src->CopyToClipboard(r);
    EXPECT_EQ(Memory.Text, u"");
    EXPECT_TRUE(Memory.Biff8.empty());
  }
  auto empty = NewBook();
  empty->CopyToClipboard();
  EXPECT_EQ(Memory.Text, u"");
  EXPECT_TRUE(Memory.Biff8.empty());
  // The whole sheet: rows 1 to 9, columns A to I.
  src->CopyToClipboard();
  auto dst = NewBook();
  dst->PasteFromClipboard(1, 1);
  EXPECT_EQ(dst->GetCellValue(1, 1).AsText(), u"outside");
  EXPECT_EQ(dst->GetCellValue(9, 9).AsText(), u"far");
  EXPECT_EQ(dst->MaxRow(), 9);
}

TEST_F(ClipboardTest, TextIsPastedAsTabSeparatedGeneralColumns) {
  // Biff8 is still empty here, so the paste has only the text to use. The flag is set by hand
  // because the text is assigned directly and not copied from a book.
  Memory.HasText = true;
  Memory.Text = u"1\tx\r\n007\t\"a\tb\"\t50%\r\n";
  auto dst = NewBook();
  dst->IsFileModified = false;
  dst->PasteFromClipboard(3, 2);
  EXPECT_EQ(dst->GetCellValue(3, 2).AsDouble(), 1);
  EXPECT_EQ(dst->GetCellValue(3, 3).AsText(), u"x");
  // General columns turn text into numbers: 007 loses its zeros and 50% becomes 0.5, while the
  // quoted tab stays inside one cell.
  EXPECT_EQ(dst->GetCellValue(4, 2).AsDouble(), 7);
  EXPECT_EQ(dst->GetCellValue(4, 3).AsText(), u"a\tb");
  EXPECT_EQ(dst->GetCellValue(4, 4).AsDouble(), 0.5);
  EXPECT_TRUE(dst->IsFileModified);
  // An empty clipboard changes nothing.
  Memory.HasText = false;
  auto other = NewBook();
  other->IsFileModified = false;
  other->PasteFromClipboard(1, 1);
  EXPECT_EQ(other->MaxRow(), 0);
}

TEST_F(ClipboardTest, PastePastTheSheetsEdgeIsRefusedWhole) {
  auto src = SourceBook();
  src->CopyToClipboard(TXlsCellRange{2, 2, 4, 3});
  auto dst = NewBook();
  // The range is 2 rows by 3 columns. From row 65536 it would need row 65537, from column 255 it
  // would need column 257, and row or column 0 does not exist.
  for (auto [row, col] : {std::pair{65536, 1}, std::pair{1, 255}, std::pair{0, 1}, std::pair{1, 0}}) {
    EXPECT_THROW(dst->PasteFromClipboard(row, col), Exception);
    // No cell may be written before the whole target is known to fit.
    EXPECT_EQ(dst->MaxRow(), 0);
  }
  dst->PasteFromClipboard(65535, 254);  // the last place that holds it
  // 65535 + 1 and 254 + 2 give the last row and column of the sheet, where D3 lands.
  EXPECT_EQ(dst->GetCellValue(65536, 256).AsDouble(), 45000);
}

TEST_F(ClipboardTest, ADamagedDocumentFailsWithoutChanges) {
  auto dst = NewBook();
  // Seven bytes cannot hold a whole document, so reading fails, and it must do so before the sheet
  // is touched.
  Memory.Biff8 = {0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3};
  EXPECT_THROW(dst->PasteFromClipboard(1, 1), Exception);
  EXPECT_EQ(dst->MaxRow(), 0);
}

TEST_F(ClipboardTest, TheFacadePassesTheCallsOn) {
  TQuireImport q(&Adapter);
  // Without a workbook both calls throw instead of doing nothing.
  EXPECT_THROW(q.CopyToClipboard(), Exception);
  EXPECT_THROW(q.PasteFromClipboard(1, 1), Exception);
  q.NewFile(1);
  q.SetCellValue(1, 1, TVariant(u"a"));
  q.SetCellValue(2, 2, TVariant(u"b"));
  q.CopyToClipboard(TXlsCellRange{2, 2, 2, 2});
  EXPECT_EQ(Memory.Text, u"b\r\n");
  q.CopyToClipboard();
  // Without a range the used cells A1:B2 are copied, and the empty B1 and A2 still take their
  // columns.
  EXPECT_EQ(Memory.Text, u"a\t\r\n\tb\r\n");
  // The book pastes its own copy: B2 is one row and one column from the corner and so lands on (6,
  // 6).
  q.PasteFromClipboard(5, 5);
  EXPECT_EQ(q.GetCellValue(6, 6).AsText(), u"b");
}

}  // namespace
}  // namespace rowvault
