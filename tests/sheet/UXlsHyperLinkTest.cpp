/*
 * Checks hyperlink records, and the merged ranges, breaks and conditional format ranges that move
 * along with them, first in memory and then through outside programs. The in-memory tests build
 * records from THyperLink values, save them into a captured stream and read them back with the
 * loader or as raw records. The fixture compiles a small Java program against Apache POI and turns
 * its output into sorted text lines per sheet, the form in which the later tests compare files.
 * For the corpus tests, the expected lines come from POI's reading of the source file; where rows
 * and columns were inserted or deleted, Shifted works out the new positions. One test also
 * converts a written file with LibreOffice and inspects the result.
 */
#include "sheet/UXlsHyperLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/TestPython.h"
#include "tests/TestScratchDir.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

// Every text after the target is optional and defaults to empty, so a table row names just the
// parts it is about.
THyperLink Link(THyperLinkType Type, std::u16string Text, std::u16string Mark = u"", std::u16string Description = u"",
                std::u16string Hint = u"", std::u16string Frame = u"") {
  THyperLink h;
  h.LinkType = Type;
  h.Text = std::move(Text);
  h.TextMark = std::move(Mark);
  h.Description = std::move(Description);
  h.Hint = std::move(Hint);
  h.TargetFrame = std::move(Frame);
  return h;
}

TEST(HyperLink, EveryKindReadsBackWhatWasWritten) {
  struct Case {
    THyperLink Link;
    size_t DataSize;
    // The cases add up bit by bit: a URL gives 0x03, a text mark adds 0x08, a description 0x14 and
    // a target frame 0x80, which makes 0x9F for the second case. The hint sets no bit.
    uint32_t Flags;
  };
  const Case cases[] = {
      {Link(hl_URL, u"http://a"), 32 + 16 + 4 + 18, 0x03},
      {Link(hl_URL, u"http://a", u"top", u"Site", u"Go there", u"_blank"), 70 + 14 + 18 + 12, 0x9F},
      // Two parent steps, stored as a count and the file name alone.
      {Link(hl_LocalFile, u"..\\..\\book.xls"), 32 + 16 + 2 + 4 + 9 + 24 + 4, 0x01},
      // A character above U+00FF: "?" in the 8-bit path, the exact path after it.
      {Link(hl_LocalFile, u"d\u0416.xls", u"Sheet1!A1"), 32 + 16 + 2 + 4 + 7 + 24 + 4 + 6 + 12 + 24, 0x09},
      // An absolute path says so.
      {Link(hl_LocalFile, u"C:\\t.xls"), 32 + 16 + 2 + 4 + 9 + 24 + 4, 0x03},
      {Link(hl_UNC, u"\\\\server\\share\\f.xls"), 32 + 4 + 42, 0x103},
      {Link(hl_CurrentWorkbook, u"", u"Sheet2!B3", u"", u"tip"), 32 + 4 + 20, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Link.Text + u"#" + c.Link.TextMark));
    auto r = THLinkRecord::CreateNew(TXlsCellRange{1, 2, 3, 4}, c.Link);
    EXPECT_EQ(r->DataSize(), c.DataSize);
    EXPECT_EQ(r->GetOptionFlags(), c.Flags);
    EXPECT_EQ(r->GetProperties(), c.Link);
    EXPECT_EQ(r->GetCellRange().Bottom, 4);
    // Written with its tip, sized as written, and read back by the loader.
    const Bytes out = CaptureWrite([&](TOle2File& f) { r->SaveToStream(f); });
    EXPECT_EQ(static_cast<int64_t>(out.size()), r->TotalSize());
    // The EOF gives the loader a next header to stop at after the link and its possible tip.
    auto reader = ReaderOf(Concat({out, Rec(xlr_EOF, {})}));
    TRecordHeader h = reader->FirstHeader();
    std::unique_ptr<TBaseRecord> back = LoadRecords(reader->File, h);
    ASSERT_NE(dynamic_cast<THLinkRecord*>(back.get()), nullptr);
    EXPECT_EQ(static_cast<THLinkRecord&>(*back).GetProperties(), c.Link);
    // The header now stands on the EOF, so the tip was taken in together with its link and not
    // left over as a record of its own.
    EXPECT_EQ(h.Id, xlr_EOF);
  }
  // The 8-bit path of the wide file name.
  auto wide = THLinkRecord::CreateNew(TXlsCellRange{}, cases[3].Link);
  // The path starts at 54: 32 fixed bytes, 16 of class id, 2 for the count of parent steps and 4
  // of length. Its six characters and the closing zero end at 61.
  EXPECT_EQ(Bytes(wide->Data.data() + 54, wide->Data.data() + 61), (Bytes{'d', '?', '.', 'x', 'l', 's', 0}));
}

TEST(HyperLink, TipsAndUnknownTargets) {
  auto r = THLinkRecord::CreateNew(TXlsCellRange{0, 5, 2, 6}, Link(hl_URL, u"http://x", u"", u"", u"hint"));
  ASSERT_NE(r->Hint(), nullptr);
  std::vector<TRawRecord> recs = SplitRecords(CaptureWrite([&](TOle2File& f) { r->SaveToStream(f); }));
  ASSERT_EQ(recs.size(), 2u);
  // The tip repeats its record id and the link's cells as first row, last row, first column, last
  // column, followed by the text with a closing zero. The link covers columns 0 to 2 and rows 5 to
  // 6.
  EXPECT_EQ(recs[1].Body, Concat({Word(0x0800), Word(5), Word(6), Word(0), Word(2), Word('h'), Word('i'), Word('n'),
                                  Word('t'), Word(0)}));
  r->SetProperties(Link(hl_URL, u"http://x"));  // an empty hint removes the tip
  EXPECT_EQ(r->Hint(), nullptr);
  EXPECT_EQ(SplitRecords(CaptureWrite([&](TOle2File& f) { r->SaveToStream(f); })).size(), 1u);

  // A moniker of a kind not read here: a link into this workbook, kept as it was.
  Bytes body = Bytes(r->Data.data(), r->Data.data() + r->DataSize());
  // Byte 32 is the first of the target's class id, so changing it makes the kind unknown while the
  // rest of the body stays intact.
  body[32] = 0x55;
  THLinkRecord odd(xlr_HLINK, DataOf(body));
  EXPECT_EQ(odd.GetProperties(), Link(hl_CurrentWorkbook, u""));
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { odd.SaveToStream(f); }), Rec(xlr_HLINK, body));
  // A count past the body is refused, not read.
  SetLongWord(body.data(), 48, 0x7FFFFFF0);
  // The class id must be right again, or the body would count as an unknown kind and its length
  // would not be looked at.
  body[32] = r->Data[32];
  EXPECT_EQ(FailureOf([&] { THLinkRecord(xlr_HLINK, DataOf(body)).GetProperties(); }), "Error reading record");
  // A tip must follow a link.
  auto reader = ReaderOf(Concat({Rec(0x1234, {}), Rec(xlr_SCREENTIP, Bytes(12, 0))}));
  TRecordHeader h = reader->FirstHeader();
  EXPECT_EQ(FailureOf([&] { LoadRecords(reader->File, h); }), "Error reading Excel records. File invalid");
}

using TL = sheettest::TUserRect;

// Collects the cells of the written links, passing over tips. The record holds both rows first and
// then both columns, hence the offsets 0, 4, 2, 6, and 1 is added because the expected rectangles
// count from 1.
std::vector<TL> Saved(THLinkList& l) {
  std::vector<TL> out;
  for (const TRawRecord& r : SplitRecords(CaptureWrite([&](TOle2File& f) { l.SaveToStream(f); })))
    if (r.Id == xlr_HLINK)
      out.push_back({GetWord(r.Body.data(), 0) + 1, GetWord(r.Body.data(), 4) + 1, GetWord(r.Body.data(), 2) + 1,
                     GetWord(r.Body.data(), 6) + 1});
  return out;
}

TEST(HyperLink, ListsMoveAndCopyWithRowsAndColumns) {
  struct Case {
    const char* What;
    std::vector<TL> Links;
    bool Delete, Cols;
    int First, Last, Dest, Count;  // 0-based; deletion: First and Count
    std::vector<TL> Expected;      // as written: sorted by row, then column
  };
  // Links count from 1, the operation from 0. Deleting 16 rows from 3 removes rows 4 to 19: the
  // link on 4 to 5 goes, 3 to 10 shrinks to row 3, and 5 to 30 keeps its last 11 rows as 4 to 14.
  // When row 2 is copied twice before row 5, only the link lying wholly in row 2 is copied, to
  // rows 5 and 6; the one across rows 1 to 3 is not, and the link on row 6 moves to 8.
  const Case cases[] = {
      {"the first row after a deleted block moves up", {{7, 1, 7, 1}, {2, 1, 2, 1}}, true, false, 3, 0, 0, 3,
       {{2, 1, 2, 1}, {4, 1, 4, 1}}},
      {"links inside go, links across shrink", {{4, 1, 5, 1}, {3, 2, 10, 2}, {5, 3, 30, 3}}, true, false, 3, 0, 0, 16,
       {{3, 2, 3, 2}, {4, 3, 14, 3}}},
      {"2 copies of row 2 before row 5", {{2, 1, 2, 3}, {6, 1, 6, 1}, {1, 1, 3, 1}}, false, false, 1, 1, 4, 2,
       {{1, 1, 3, 1}, {2, 1, 2, 3}, {5, 1, 5, 3}, {6, 1, 6, 3}, {8, 1, 8, 1}}},
      {"a source below its destination", {{10, 2, 10, 2}}, false, false, 9, 9, 0, 1, {{1, 2, 1, 2}, {11, 2, 11, 2}}},
      {"columns", {{1, 3, 1, 4}, {1, 1, 1, 1}}, false, true, 0, 0, 1, 1, {{1, 1, 1, 1}, {1, 2, 1, 2}, {1, 4, 1, 5}}},
      {"columns deleted", {{1, 2, 1, 4}, {2, 6, 2, 6}, {3, 3, 3, 4}}, true, true, 2, 0, 0, 3, {{1, 2, 1, 2}, {2, 3, 2, 3}}},
  };
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    THLinkList l;
    for (const TL& x : c.Links)
      l.Add(THLinkRecord::CreateNew(TXlsCellRange{x.C1 - 1, x.R1 - 1, x.C2 - 1, x.R2 - 1}, Link(hl_URL, u"u")));
    if (c.Delete) l.DeleteRange(c.First, c.Count, c.Cols, info);
    else l.InsertAndCopyRange(c.First, c.Last, c.Dest, c.Count, c.Cols, info);
    EXPECT_EQ(Saved(l), c.Expected);
  }
  // A link pushed off the sheet: refused before anything moves.
  THLinkList l;
  l.Add(THLinkRecord::CreateNew(TXlsCellRange{0, 3, 0, 3}, Link(hl_URL, u"u")));
  // Copying rows 0 and 1 adds two rows, which would take row 65534 to 65536, past the last row
  // 65535. The link on row 3 could move, so finding it unchanged afterwards shows that the limit
  // is checked for the whole list first.
  l.Add(THLinkRecord::CreateNew(TXlsCellRange{0, 65534, 0, 65534}, Link(hl_URL, u"u")));
  EXPECT_EQ(FailureOf([&] { l.InsertAndCopyRange(0, 1, 0, 1, false, info); }),
            "Too many entries for this kind of record (65536 out of a maximum of 65535)");
  EXPECT_EQ(Saved(l), (std::vector<TL>{{4, 1, 4, 1}, {65535, 1, 65535, 1}}));
}

}  // namespace
}  // namespace rowvault

// --- Independent readers ---------------------------------------------------------------

namespace rowvault {
namespace {

using Lines = std::vector<std::string>;

// Quotes a string for the shell. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns what the command writes to standard output; error output is included only if the command
// redirects it. A non-zero exit status fails the test, but the output is still returned. If no
// pipe can be opened, the result is empty and no failure is recorded here.
std::string RunCommand(const std::string& Cmd) {
  std::string out;
  FILE* pipe = ::popen(Cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << Cmd;
  return out;
}

// A newline at the end of the text does not produce an extra empty line.
Lines SplitLines(const std::string& s) {
  Lines r;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  return r;
}

// Compiles the Java reader into the scratch directory before each test and runs it on demand. It
// needs javac and java on the path and the POI jars under /usr/share/java.
class SheetStructuresOracle : public TScratchDirTest {
protected:
  void SetUp() override {
    // Has to come first, since the scratch directory is used right below.
    TScratchDirTest::SetUp();
    const std::string jars = "/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                             "/usr/share/java/commons-math3.jar:/usr/share/java/commons-codec.jar:"
                             "/usr/share/java/commons-logging.jar";
    // The scratch directory holds the compiled class, the jars the libraries it needs.
    Classpath = Dir.string() + ":" + jars;
    RunCommand("javac -d " + Quote(Dir.string()) + " -cp " + Quote(jars) + " " +
               Quote(std::string(ROWVAULT_ORACLE_DIR) + "/PoiSheetStructures.java") + " 2>&1");
  }
  // What POI reads: per sheet, its merged regions and links sorted (the
  // engine writes links sorted), then its breaks.
  std::vector<Lines> Poi(const std::filesystem::path& File) {
    // A line "sheet" opens a new sheet and the lines after it belong to it; whatever is printed
    // before the first one is dropped. Each sheet is sorted, so callers must sort their expected
    // lines as well.
    std::vector<Lines> sheets;
    for (const std::string& l : SplitLines(RunCommand("java -cp " + Quote(Classpath) + " PoiSheetStructures " +
                                                      Quote(File.string()))))
      if (l.starts_with("sheet\t")) sheets.emplace_back();
      else if (!sheets.empty()) sheets.back().push_back(l);
    for (Lines& s : sheets) std::sort(s.begin(), s.end());
    return sheets;
  }
  // Opens a corpus file into f; what POI reads of it.
  std::vector<Lines> OpenSample(TXLSFile& f, const char* Name) {
    // POI reads the untouched source file, so the result is a basis for comparison that does not
    // depend on this library's loading or saving.
    const std::filesystem::path source = std::filesystem::path(ROWVAULT_CORPUS_DIR) / Name;
    f.Connect();
    f.OpenFile(Utf8ToUtf16(source.string()));
    return Poi(source);
  }
  // Set by SetUp and used for each run of the reader.
  std::string Classpath;
};

void SaveAs(TXLSFile& f, const std::filesystem::path& P) { f.Save(false, Utf8ToUtf16(P.string()), nullptr, nullptr, nullptr); }

TEST_F(SheetStructuresOracle, PoiAndLibreOfficeReadWhatWasWritten) {
  TXLSAdapter adapter;
  TXLSFile f(&adapter, true);
  f.Connect();
  f.NewFile(2);
  TWorkSheet& s = *f.GetTWorkbook()->GetWorkSheets(0);
  // More than one record holds; LibreOffice keeps the merged ranges and links of cells with values.
  for (int r = 0; r < 1100; ++r) {
    // MergeCells counts from 0 and SetCellValue from 1, so the value lands in the top left cell of
    // the merged block.
    s.MergeCells(r * 2, 0, r * 2 + 1, 1);
    f.SetCellValue(r * 2 + 1, 1, TVariant(double(r)));
  }
  // The row breaks are added out of order, while the LibreOffice check further down expects 10
  // before 50.
  s.InsertHPageBreak(50);
  s.InsertHPageBreak(10);
  s.InsertVPageBreak(3);
  struct TCase {
    THyperLink Link;
    std::string Poi;  // type, address, label, text mark as POI gives them
  };
  const TCase links[] = {
      {Link(hl_URL, u"http://example.com/a"), "URL\thttp://example.com/a\tnull\tnull"},
      {Link(hl_URL, u"https://example.com/b", u"", u"Example", u"Open the site"),
       "URL\thttps://example.com/b\tExample\tnull"},
      {Link(hl_URL, u"mailto:someone@example.com", u"", u"Mail"), "EMAIL\tmailto:someone@example.com\tMail\tnull"},
      // POI leaves out the parent steps.
      {Link(hl_LocalFile, u"..\\data\\book.xls", u"", u"", u"a file"), "FILE\tdata\\book.xls\tnull\tnull"},
      {Link(hl_LocalFile, u"C:\\docs\\r\u00e9sum\u00e9.xls", u"", u"R\u00e9sum\u00e9"),
       // POI gives an absolute file link the kind of a URL.
       "URL\tC:\\docs\\r\u00e9sum\u00e9.xls\tR\u00e9sum\u00e9\tnull"},
      {Link(hl_CurrentWorkbook, u"", u"Sheet2!A1", u"Second sheet", u"Jump"),
       "DOCUMENT\tSheet2!A1\tSecond sheet\tSheet2!A1"},
      {Link(hl_CurrentWorkbook, u"", u"'Sheet2'!B3"), "DOCUMENT\t'Sheet2'!B3\tnull\t'Sheet2'!B3"},
  };
  Lines expected;
  for (size_t i = 0; i < std::size(links); ++i) {
    // The links start at rows 1, 4, 7 and so on and are two rows high, so they do not touch each
    // other. Columns 5 and 6 keep them clear of the merged blocks in columns 0 and 1.
    const int row = static_cast<int>(i) * 3 + 1;
    s.FHLinks.Add(THLinkRecord::CreateNew(TXlsCellRange{5, row, 6, row + 1}, links[i].Link));
    // Counted from 1, this is the top left cell of the link: row + 1 and column 6 stand for row
    // and column 5 counted from 0.
    f.SetCellValue(row + 1, 6, TVariant(std::u16string(u"link")));
    expected.push_back("link\t" + std::to_string(row) + "\t5\t" + std::to_string(row + 1) + "\t6\t" + links[i].Poi);
  }
  TWorkSheet& s2 = *f.GetTWorkbook()->GetWorkSheets(1);
  // The links are added from row 3000 upwards to row 1, the reverse of the order in which they are
  // written, and in more records than a small list would need.
  for (int r = 0; r < 3000; ++r) {
    // SetActiveSheet counts from 1 and GetWorkSheets from 0, so 2 here and index 1 above mean the
    // same sheet.
    f.SetActiveSheet(2);
    f.SetCellValue(3001 - r, r % 7 + 1, TVariant(std::u16string(u"x")));
    s2.FHLinks.Add(THLinkRecord::CreateNew(TXlsCellRange{r % 7, 3000 - r, r % 7, 3000 - r},
                                           Link(hl_URL, u"http://example.com/" + Utf8ToUtf16(std::to_string(r)))));
  }
  f.SetActiveSheet(1);
  const std::filesystem::path file = Dir / "structures.xls";
  SaveAs(f, file);

  for (int r = 0; r < 1100; ++r)
    expected.push_back("merged\t" + std::to_string(r * 2) + "\t0\t" + std::to_string(r * 2 + 1) + "\t1");
  // POI numbers a break by the last row (column) before it.
  expected.push_back("rowbreak\t9");
  expected.push_back("rowbreak\t49");
  expected.push_back("colbreak\t2");
  // Poi sorts its lines as text, so the expected ones need the same order.
  std::sort(expected.begin(), expected.end());
  const std::vector<Lines> poi = Poi(file);
  ASSERT_EQ(poi.size(), 2u);
  EXPECT_EQ(poi[0], expected);
  EXPECT_EQ(poi[1].size(), 3000u);

  // LibreOffice reads the same and writes it out again.
  const std::string profile = "file://" + (Dir / "lo-profile").string();
  // A profile inside the scratch directory keeps the run apart from the user's own settings and
  // from an instance that is already open. The output is thrown away, but a failing exit status is
  // still noticed.
  RunCommand("soffice -env:UserInstallation=" + Quote(profile) +
             " --headless --norestore --infilter='MS Excel 97' --convert-to xlsx --outdir " + Quote(Dir.string()) +
             " " + Quote(file.string()) + " >/dev/null 2>&1");
  // Prints one summary line per sheet with the counts of merged ranges and links and the row
  // breaks. For the first sheet it also lists each link; an outside target is looked up by its
  // relationship id, and a place inside the workbook is taken from the location attribute.
  const std::string script = R"PY(
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for n in (1, 2):
    x = z.read('xl/worksheets/sheet%d.xml' % n).decode()
    name = 'xl/worksheets/_rels/sheet%d.xml.rels' % n
    rels = z.read(name).decode() if name in z.namelist() else ''
    targets = {}
    for rel in re.findall(r'<Relationship [^>]*>', rels):
        targets[re.search(r'Id="([^"]*)"', rel).group(1)] = re.search(r'Target="([^"]*)"', rel).group(1)
    breaks = re.findall(r'<rowBreaks.*?</rowBreaks>', x)
    print('sheet', n, 'merged', len(re.findall(r'<mergeCell ', x)), 'links', len(re.findall(r'<hyperlink ', x)),
          'rowbreaks', re.findall(r'<brk id="(\d+)"', breaks[0]) if breaks else [])
    for h in re.findall(r'<hyperlink [^>]*>', x) if n == 1 else []:
        ref = re.search(r'ref="([^"]+)"', h).group(1)
        rid = re.search(r'r:id="([^"]+)"', h)
        loc = re.search(r'location="([^"]+)"', h)
        print('link', ref, targets.get(rid.group(1), '') if rid else '', loc.group(1) if loc else '')
)PY";
  const testpython::TPythonRun lo = testpython::RunPython(Dir, "xlsx.py", script, {(Dir / "structures.xlsx").string()});
  EXPECT_EQ(lo.Status, 0);
  EXPECT_NE(lo.Out.find("sheet 1 merged 1100 links 7 rowbreaks ['10', '50']"), std::string::npos) << lo.Out;
  EXPECT_NE(lo.Out.find("sheet 2 merged 0 links 3000"), std::string::npos) << lo.Out;
  // The script prints target and location with a space between them. An outside link therefore
  // ends in a space before the newline, and a link into the workbook has two spaces before its
  // location.
  for (const char* l : {"link F2 http://example.com/a \n", "link F5 https://example.com/b \n",
                        "link F8 mailto:someone@example.com \n", "link F11 ../data%5Cbook.xls \n",
                        "/C:/docs/r\u00e9sum\u00e9.xls \n",  // saved relative to the xlsx file "link F17  Sheet2!A1\n",
                        "link F20  Sheet2!B3\n"})
    EXPECT_NE(lo.Out.find(l), std::string::npos) << l << lo.Out;
}

// Rows (columns) inserted at Pos in what POI lists: every bound at or after it
// moves, ranges stop at the sheet's edge, and breaks (listed by the row before
// them) that a file placed beyond the sheet stay. With Back, the rows come out
// again: what the edge cut off stays lost.
std::string Shifted(const std::string& Line, int RowPos, int Rows, int ColPos, int Cols, bool Back) {
  // The line is split at tabs into a kind and its fields. It must not be empty, because the kind
  // is read from the first field.
  std::vector<std::string> f;
  std::istringstream in(Line);
  for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
  // Moves field i, a row or a column. Ofs turns the listed number into the position that is
  // compared: a break listed as 3 lies before row 4, so with 3 rows inserted at 4 it moves and is
  // listed as 6.
  auto move = [&](size_t i, bool Row, int Ofs) {
    const int v = std::stoi(f[i]) + Ofs, max = Row ? 65535 : 255, count = Row ? Rows : Cols;
    if (v < (Row ? RowPos : ColPos) || v > max) return;
    // With 3 rows, row 65534 would go to 65537 and stops at 65535. Taking the rows out again
    // leaves it at 65532, which is what the smaller of v and max - count gives. A bound that never
    // reached the edge returns to its old place, so row 10 stays 10.
    f[i] = std::to_string(Back ? std::min(v, max - count) - Ofs : std::min(v + count, max) - Ofs);
  };
  const std::string& kind = f[0];
  if (kind == "merged" || kind == "link") {
    move(1, true, 0), move(2, false, 0), move(3, true, 0), move(4, false, 0);
  } else if (kind == "cfrange") {
    // A conditional format range has one more field before its bounds, so they start at 2 and not
    // at 1.
    move(2, true, 0), move(3, false, 0), move(4, true, 0), move(5, false, 0);
  } else if (kind == "rowbreak") {
    move(1, true, 1);
  } else if (kind == "colbreak") {
    move(1, false, 1);
  }
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

// Real files with merged cells, conditional formats, breaks and links.
constexpr const char* kStructureSamples[] = {"poi-53446.xls", "poi-ConditionalFormattingSamples.xls", "poi-15556.xls",
                                             "poi-54016.xls", "poi-bug66319.xls", "poi-50939.xls", "poi-39634.xls"};

// Real files: a copy saved as it was, a copied sheet, rows and columns
// inserted and deleted again, each read by POI.
TEST_F(SheetStructuresOracle, CorpusStructuresSurviveCopiesAndMoveWithRowsAndColumns) {
  for (const char* name : kStructureSamples) {
    SCOPED_TRACE(name);
    TXLSAdapter adapter;
    TXLSFile f(&adapter, true);
    const std::vector<Lines> original = OpenSample(f, name);
    ASSERT_FALSE(original.empty());
    TWorkbook& book = *f.GetTWorkbook();
    const std::filesystem::path copy = Dir / "copy.xls";
    SaveAs(f, copy);
    // A save without changes must already match, so that differences found later come from the
    // operations.
    EXPECT_EQ(Poi(copy), original);

    TSheetInfo info;
    info.InsSheet = info.FormulaSheet = 0;
    TWorkSheet& sheet = *book.GetWorkSheets(0);
    // Three rows go in at row 4 and two columns at column 1, both counted from 0; the calls to
    // Shifted use the same numbers.
    sheet.InsertRangesRowsOrCols(4, 3, false, info);
    sheet.InsertRangesRowsOrCols(1, 2, true, info);
    const std::filesystem::path moved = Dir / "moved.xls";
    SaveAs(f, moved);
    Lines expected;
    // Rule lines are left out on both sides, because Shifted moves the bounds of ranges and does
    // not rewrite rules.
    for (const std::string& l : original[0])
      if (!l.starts_with("cfrule")) expected.push_back(Shifted(l, 4, 3, 1, 2, false));
    // Shifting can change the order of the text: row 9 becomes 12, which sorts before a row 5.
    std::sort(expected.begin(), expected.end());
    Lines got;
    // Kept in a variable because the loop goes over a part of it. In a loop directly over
    // Poi(moved).at(0), the outer vector would be destroyed before the first pass under the rules
    // before C++23.
    const std::vector<Lines> movedPoi = Poi(moved);
    for (const std::string& l : movedPoi.at(0))
      if (!l.starts_with("cfrule")) got.push_back(l);
    EXPECT_EQ(got, expected);

    // Takes out exactly what was inserted, so the structures return to their places except where
    // the sheet's edge cut them off.
    sheet.DeleteRangesRowsOrCols(4, 3, false, info);
    sheet.DeleteRangesRowsOrCols(1, 2, true, info);
    book.InsertSheets(0, 1, 1);  // a copy of the first sheet after it
    const std::filesystem::path back = Dir / "back.xls";
    SaveAs(f, back);
    std::vector<Lines> again = Poi(back);
    ASSERT_EQ(again.size(), original.size() + 1);
    std::vector<Lines> restored = original;
    // Only the first sheet was changed, so only its lines are adjusted for what the edge cut off.
    // Rule lines pass through unchanged and are compared this time.
    for (std::string& l : restored[0]) l = Shifted(l, 4, 3, 1, 2, true);
    std::sort(restored[0].begin(), restored[0].end());
    // The copy stands right behind its source and must carry the same structures.
    EXPECT_EQ(again[1], restored[0]);
    // With the copy taken out, the remaining sheets line up with the original ones.
    again.erase(again.begin() + 1);
    EXPECT_EQ(again, restored);
  }
}

// The same through the workbook, which moves the cells and formulas too: rows
// and columns inserted, then deleted again.
TEST_F(SheetStructuresOracle, CorpusStructuresMoveWithTheWorkbooksRowsAndColumns) {
  for (const char* name : kStructureSamples) {
    SCOPED_TRACE(name);
    TXLSAdapter adapter;
    TXLSFile f(&adapter, true);
    const std::vector<Lines> original = OpenSample(f, name);
    ASSERT_FALSE(original.empty());
    // Returns a sorted list, so both sides can be passed in as they come.
    auto withoutRules = [](const Lines& l) {
      Lines r;
      for (const std::string& x : l)
        if (!x.starts_with("cfrule")) r.push_back(x);
      std::sort(r.begin(), r.end());
      return r;
    };
    TWorkbook& book = *f.GetTWorkbook();
    // Sheet 0, then 3 rows at row 4 and 2 columns at column 1, in one call.
    book.InsertRowsAndCols(0, 4, 3, 1, 2);
    const std::filesystem::path moved = Dir / "moved.xls";
    SaveAs(f, moved);
    Lines expected;
    for (const std::string& l : original[0]) expected.push_back(Shifted(l, 4, 3, 1, 2, false));
    EXPECT_EQ(withoutRules(Poi(moved).at(0)), withoutRules(expected));

    book.DeleteRowsAndCols(0, 4, 3, 1, 2);
    const std::filesystem::path back = Dir / "back.xls";
    SaveAs(f, back);
    Lines restored;
    // Back is set, so bounds that had reached the sheet's edge are expected short of their old
    // place by the rows or columns taken out.
    for (const std::string& l : original[0]) restored.push_back(Shifted(l, 4, 3, 1, 2, true));
    EXPECT_EQ(withoutRules(Poi(back).at(0)), withoutRules(restored));
  }
}

// The links of real files read as POI reads them: place, target and description.
TEST_F(SheetStructuresOracle, CorpusLinksReadAsPoiReadsThem) {
  int links = 0;
  for (const char* name : {"poi-54016.xls", "poi-47847.xls", "poi-44958.xls", "poi-39634.xls",
                           "poi-HyperlinksOnManySheets.xls", "poi-WithHyperlink.xls", "poi-WithTwoHyperLinks.xls",
                           "poi-com.aida-tour.www_SPO_files_maldives%20august%20october.xls", "poi-55982.xls",
                           "poi-FormulaEvalTestData.xls"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path source = std::filesystem::path(ROWVAULT_CORPUS_DIR) / name;
    std::vector<Lines> poi = Poi(source);
    TXLSAdapter adapter;
    TXLSFile f(&adapter, true);
    f.Connect();
    f.OpenFile(Utf8ToUtf16(source.string()));
    // With equal counts, the same index means the same sheet on both sides, including sheets that
    // hold no cells.
    ASSERT_EQ(static_cast<size_t>(f.GetTWorkbook()->SheetCount()), poi.size());
    for (size_t s = 0; s < poi.size(); ++s) {
      Lines expected, got;
      for (const std::string& l : poi[s]) {
        if (!l.starts_with("link\t")) continue;
        std::vector<std::string> x;
        std::istringstream in(l);
        for (std::string v; std::getline(in, v, '\t');) x.push_back(v);
        // After the kind come the four bounds, the type, the address, the label and the text mark.
        // First row, first column, address and label are compared.
        expected.push_back(x[1] + "\t" + x[2] + "\t" + x[6] + "\t" + x[7]);
      }
      TWorkSheet* sheet = f.GetTWorkbook()->GetWorkSheets(static_cast<int32_t>(s));
      // A sheet without a worksheet object yields no links, and the comparison below then requires
      // that POI found none either.
      for (size_t i = 0; sheet != nullptr && i < sheet->FHLinks.Count(); ++i) {
        const THLinkRecord& r = *sheet->FHLinks[i];
        const THyperLink h = r.GetProperties();
        // POI gives the place inside the target when there is one, except for files.
        std::u16string address = h.LinkType != hl_LocalFile && !h.TextMark.empty() ? h.TextMark : h.Text;
        while (h.LinkType == hl_LocalFile && address.starts_with(u"..\\")) address.erase(0, 3);
        // An empty description is written as "null", the word the reader prints for a missing
        // label.
        got.push_back(std::to_string(r.GetFirstRow()) + "\t" + std::to_string(r.GetFirstCol()) + "\t" +
                      Utf16ToUtf8(address) + "\t" + (h.Description.empty() ? "null" : Utf16ToUtf8(h.Description)));
        ++links;
      }
      // The list's order need not be POI's, so both sides are sorted before they are compared.
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "sheet " << s;

    }
  }
  // Without a lower bound, the test would also pass if neither side found a link.
  EXPECT_GT(links, 350);
}

}  // namespace
}  // namespace rowvault
