// rowvault info as a user meets it: what a workbook holds, sheet by sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "drawing/UXlsEscher.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsSheet.h"
#include "tests/cli/CliTestUtil.h"
#include "util/UQurMessages.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using namespace clitest;

// Checks the info command's listing against workbooks whose content is known. MakeWorkbook builds
// one through the library, and its listing is compared as a whole, so order, escaping and the
// absence of extra lines all count. Real files from the corpus cover the remaining kinds of
// content by searching for expected pieces. The last test covers usage errors, help and unreadable
// input.
class InfoCommand : public TCliTest {};

const std::string Corpus = ROWVAULT_CORPUS_DIR;

// A workbook with one of each thing the listing shows on a worksheet.
void MakeWorkbook(const fs::path& Path) {
  TXLSAdapter adapter;
  TXLSFile file(&adapter, true);
  file.Connect();
  file.NewFile(3);
  TWorkbook& book = *file.GetTWorkbook();
  // Sheet indexes count from 0 here, but SetActiveSheet below counts from 1, so both address
  // "Data" as the first sheet. The third sheet is not renamed and is listed as Sheet3.
  book.Globals().SetSheetName(0, u"Data");
  // The quotes in the name check escaping in the sheet line and, through the link to this sheet,
  // in a link target.
  book.Globals().SetSheetName(1, u"Say \"hi\"");
  book.Globals().SetSheetVisible(1, sv_Hidden);
  book.Globals().SetSheetVisible(2, sv_VeryHidden);
  file.SetActiveSheet(1);
  file.SetCellValue(2, 2, TVariant(u"x"));     // B2
  file.SetCellValue(20, 4, TVariant(42.0));   // D20
  TWorkSheet& ws = *book.GetWorkSheets(0);
  // Arguments are first row, first column, last row, last column, counted from 0: (9, 0, 9, 3) is
  // row 10, columns A to D. SetCellValue above counts from 1 instead.
  ws.MergeCells(1, 1, 2, 2);    // B2:C3
  ws.MergeCells(9, 0, 9, 3);    // A10:D10
  // Added out of order: the listing shows them by row, then column.
  const struct {
    // The column comes first here, unlike in MergeCells, and both count from 0: {5, 3, 5, 3} is
    // F4.
    TXlsCellRange Cells;  // left, top, right, bottom
    THyperLinkType Type;
    const char16_t *Text, *Mark, *Description, *Hint;
  } links[] = {
      {{5, 3, 5, 3}, hl_LocalFile, u"..\\..\\old\\book.xls", u"", u"", u""},
      {{0, 0, 0, 1}, hl_URL, u"http://example.com/a", u"top", u"Example", u"Go \"there\""},
      {{7, 2, 7, 2}, hl_CurrentWorkbook, u"", u"'Say \"hi\"'!A1", u"", u""},
      {{8, 2, 8, 2}, hl_UNC, u"\\\\server\\share\\f.xls", u"", u"tab\there", u""},
  };
  for (const auto& l : links) {
    THyperLink h;
    h.LinkType = l.Type;
    h.Text = l.Text;
    h.TextMark = l.Mark;
    h.Description = l.Description;
    h.Hint = l.Hint;
    ws.FHLinks.Add(THLinkRecord::CreateNew(l.Cells, h));
  }
  // The breaks are inserted in descending order to show that the listing sorts them. Numbers count
  // from 1, so vertical break 3 is listed as column C.
  ws.InsertHPageBreak(12);
  ws.InsertHPageBreak(5);
  ws.InsertVPageBreak(3);
  // Two rows and one column are frozen, so the first cell that still scrolls is B3, which is what
  // the listing names.
  ws.FreezePanes(2, 1);
  book.Globals().DrawingGroup().EnsureDwgGroup();
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  // Filler up to 300 bytes. The listing reports the kind and the byte count, so the data need not
  // be a picture that can be drawn.
  png.resize(300, 7);
  TImageProperties p;
  // Anchor cells count from 0: column 1, row 3 is B4 and column 4, row 9 is E10.
  p.Col1 = 1, p.Row1 = 3, p.Col2 = 4, p.Row2 = 9;
  ws.FDrawing.AddImage(png, xli_Png, p, at_MoveAndResize);
  // The last number is the scope: 0 makes the name global to the workbook, 1 ties it to the first
  // sheet. The listing shows the sheet name in quotes although the formula is given without them.
  TXlsNamedRange total{u"Total", u"=Data!$D$20", 0, 0};
  file.AddRange(total);
  TXlsNamedRange local{u"Local", u"=Data!$A$1:$B$2", 0, 1};
  file.AddRange(local);
  file.SaveAsXls(Utf8ToUtf16(Path.string()), nullptr);
}

TEST_F(InfoCommand, ListsEverythingAWorksheetHolds) {
  const fs::path book = Dir / "made.xls";
  MakeWorkbook(book);
  const std::string before = ReadFile(book);
  const TCliResult r = Run({"info", book.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The listing escapes quotes, backslashes and tabs, and the C++ literal escapes them once more,
  // so one backslash in a link appears as four here. The links come out as A1:A2, H3, I3, F4: row
  // first, then column.
  EXPECT_EQ(r.Out,
            "Sheet 1 \"Data\" worksheet visible\n"
            "  used B2:D20\n"
            "  merged B2:C3\n"
            "  merged A10:D10\n"
            "  link A1:A2 url \"http://example.com/a#top\" description \"Example\" tip \"Go \\\"there\\\"\"\n"
            "  link H3 workbook \"#'Say \\\"hi\\\"'!A1\"\n"
            "  link I3 unc \"\\\\\\\\server\\\\share\\\\f.xls\" description \"tab\\there\"\n"
            "  link F4 file \"..\\\\..\\\\old\\\\book.xls\"\n"
            "  hbreak 5\n"
            "  hbreak 12\n"
            "  vbreak C\n"
            "  frozen B3\n"
            "  picture 1 B4:E10 png 300 bytes\n"
            "Sheet 2 \"Say \\\"hi\\\"\" worksheet hidden\n"
            "Sheet 3 \"Sheet3\" worksheet very-hidden\n"
            "Name \"Total\" workbook ='Data'!$D$20\n"
            "Name \"Local\" sheet 1 ='Data'!$A$1:$B$2\n");
  // Read-only: the file is as it was.
  EXPECT_EQ(ReadFile(book), before);
}

// Corpus files with what a made workbook cannot show yet: notes, charts, chart
// and macro sheets, autofilters; each line must appear in the listing.
TEST_F(InfoCommand, ListsNotesChartsAndOtherSheetsOfRealFiles) {
  // An entry may span several lines, which also proves that nothing stands between them. "Macro1"
  // followed directly by "Name" shows that the macro sheet has no detail lines of its own.
  const struct {
    const char* File;
    std::vector<std::string> Lines;
  } cases[] = {
      {"poi-SimpleWithAutofilter.xls",
       {"Sheet 1 \"Sheet1\" worksheet visible\n  used A1:B6\n  autofilter A1:B4\n",
        "Name \"_FilterDatabase\" sheet 1 ='Sheet1'!$A$1:$B$4\n"}},
      {"poi-44010-TwoCharts.xls",
       {"Sheet 2 \"Graph1\" chart visible\n  chart sheet\nSheet 3 \"Graph2\" chart visible\n  chart sheet\n"}},
      {"poi-46137.xls", {"  chart 1 A5:H19\n  chart 2 I5:M20\n  chart 3 A24:H39\n  chart 4 I24:M39\n"}},
      {"poi-60405.xls", {"Sheet 2 \"Macro1\" other visible\nName"}},
      {"poi-45761.xls", {"Sheet 3 \"VeryHiddenSheet\" worksheet very-hidden\n"}},
      {"poi-SimpleWithComments.xls",
       {"  used A1:B3\n  note B1 \"Yegor Kozlov\" \"Yegor Kozlov:\\nfirst cell\"\n"
        "  note B2 \"Yegor Kozlov\" \"Yegor Kozlov:\\nsecond cell\"\n"}},
      {"poi-SimpleWithImages.xls",
       {"  picture 1 A1:D11 jpeg 11988 bytes\n  picture 2 E2:J19 png 751 bytes\n"
        "  picture 3 B21:D32 wmf 28696 bytes\n  picture 4 F25:I33 emf 6184 bytes\n"}},
  };
  for (const auto& c : cases) {
    const std::string file = Corpus + "/" + c.File;
    // Leaves the whole test, not just this case, so the remaining files are not looked at.
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus";
    const TCliResult r = Run({"info", file});
    ASSERT_EQ(r.Status, 0) << c.File << ": " << r.Err;
    for (const std::string& line : c.Lines) EXPECT_NE(r.Out.find(line), std::string::npos) << c.File << ":\n" << r.Out;
  }
}

TEST_F(InfoCommand, FailuresAndWrongArguments) {
  EXPECT_EQ(Run({"info"}).Status, 2);
  EXPECT_EQ(Run({"info", "a.xls", "b.xls"}).Status, 2);
  const TCliResult help = Run({"info", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Sheet N \"NAME\" KIND VISIBILITY"), std::string::npos);
  const TCliResult missing = Run({"info", (Dir / "none.xls").string()});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_FALSE(missing.Err.empty());
  // A failed run must not print part of a listing.
  EXPECT_TRUE(missing.Out.empty());
  const std::string damaged = Corpus + "/poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4977868385681408.xls";
  // Only this check needs the corpus, so it is passed over by itself and the checks above still
  // count.
  if (fs::exists(damaged)) {
    const TCliResult r = Run({"info", damaged});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "rowvault: " + damaged + ": Error reading Excel records. File invalid\n");
    EXPECT_TRUE(r.Out.empty());
  }
}

}  // namespace
}  // namespace rowvault
