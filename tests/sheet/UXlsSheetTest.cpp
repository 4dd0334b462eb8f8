/*
 * Checks how sheets load from a workbook stream, are edited and are saved again, first on small
 * sections built by hand and then on a corpus of real files. The hand-built tests frame bodies
 * into records, load them through the sheet classes and compare what is saved record by record.
 * The corpus tests cannot compare that directly, because saving regroups the cells, so the loaded
 * and the saved records are both reduced to a form without grouping first. Saving usually goes
 * through one helper that also compares the size announced beforehand with the bytes written. Text
 * cells refer to a string table, which has to exist before the sheet and be filled before its
 * cells are loaded.
 */
#include "sheet/UXlsSheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <typeinfo>

#include "adapter/XlsEmptySheet.h"
#include "formula/UXlsFormula.h"
#include "styles/UXlsSST.h"
#include "tests/drawing/EscherTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::Ids;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

// Frames the bodies in list order into one byte run. Nothing is added at either end, so a caller
// that wants a complete section has to put the BOF and the EOF in the list itself.
Bytes Records(const std::vector<TRawRecord>& recs) {
  Bytes b;
  for (const TRawRecord& r : recs) {
    Bytes one = Rec(r.Id, r.Body);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// The body is 16 bytes long and only the type varies. With its 4-byte header a BOF therefore takes
// 20 bytes, a number the size check of the bare sheet further down relies on.
Bytes Bof(uint16_t Type) { return Concat({Word(0x0600), Word(Type), Word(0x1338), Word(0x07CD), Long(0xC0C1), Long(0x306)}); }

// The records of each section of a workbook stream, split by this test on its
// own: BOF opens a section (nested ones included), EOF closes it.
std::vector<std::vector<TRawRecord>> Sections(const Bytes& Stream) {
  // Depth counts the open BOFs. A record is stored before the depth changes, so the opening BOF
  // and the closing EOF both land in their section, and an embedded chart stays inside the sheet
  // that holds it.
  std::vector<std::vector<TRawRecord>> out;
  size_t p = 0;
  int depth = 0;
  while (p + 4 <= Stream.size()) {
    const uint16_t id = GetWord(Stream.data(), p), size = GetWord(Stream.data(), p + 2);
    // A record whose declared size runs past the end is dropped and ends the scan. The last
    // section may therefore lack its EOF, which the corpus test makes up for.
    if (p + 4 + size > Stream.size()) break;
    if (depth == 0 && id == xlr_CONTINUE && !out.empty()) {  // after an EOF: it belongs to it
      out.back().push_back({id, Bytes(Stream.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                      Stream.begin() + static_cast<std::ptrdiff_t>(p + 4 + size))});
      p += 4 + size;
      continue;
    }
    // Between sections only a BOF, or the CONTINUE handled above, is expected. Anything else, such
    // as padding after the last sheet, ends the scan.
    if (depth == 0 && id != xlr_BOF) break;
    if (depth == 0) out.emplace_back();
    out.back().push_back({id, Bytes(Stream.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                    Stream.begin() + static_cast<std::ptrdiff_t>(p + 4 + size))});
    p += 4 + size;
    if (id == xlr_BOF) ++depth;
    else if (id == xlr_EOF) --depth;
  }
  return out;
}

// Takes the bytes of a whole compound document and gives those of its Workbook stream. The length
// is read after the stream is selected, as it is the length of that stream that counts. A document
// that cannot be opened raises an exception, which the corpus tests catch.
Bytes StreamOf(const Bytes& Document) {
  TMemoryViewStream s(Document.data(), Document.size());
  TOle2File ole(&s);
  ole.SelectStream(u"Workbook");
  Bytes b(static_cast<size_t>(ole.Length()));
  if (!b.empty()) ole.ReadMem(b.data(), static_cast<int64_t>(b.size()));
  return b;
}

// The sheets of a workbook stream, loaded the way the workbook loads them.
struct TLoadedSheets {
  // Declared before the sheets, and so destroyed after them: the sheets are loaded with a pointer
  // to this table and their text cells count references in it.
  TSST SST;
  std::vector<std::unique_ptr<TSheet>> Sheets;
  bool GlobalsFailed = false;  // a damaged globals section, which is not the sheets' business

  // Walks the stream with one header that LoadRecords and LoadFromStream move forward. The globals
  // come first in a workbook stream, so the string table is filled before a sheet with text cells
  // needs it. A failure in the globals is noted and leaves the list of sheets empty, while a
  // failure in a sheet leaves the constructor as an exception.
  explicit TLoadedSheets(const Bytes& Stream) {
    auto reader = ReaderOf(Stream);
    TOle2File& f = reader->File;
    TRecordHeader h = reader->FirstHeader();
    while (!f.NextEof(3) && h.Id != 0) {
      std::unique_ptr<TBaseRecord> r = LoadRecords(f, h);
      auto* bof = dynamic_cast<TBOFRecord*>(r.get());
      // Records found outside a section are skipped until the next BOF.
      if (bof == nullptr) continue;
      // The cast has already proved the type, so ownership can move from the general pointer to
      // one of the BOF type, which is what LoadFromStream takes over.
      std::unique_ptr<TBOFRecord> first(static_cast<TBOFRecord*>(r.release()));
      if (first->GetBOFType() == xlb_Globals) {
        try {
          for (;;) {
            std::unique_ptr<TBaseRecord> g = LoadRecords(f, h);
            if (auto* sst = dynamic_cast<TSSTRecord*>(g.get())) SST.Load(*sst);
            if (g->Id == xlr_EOF) break;
          }
        } catch (const Exception&) {
          GlobalsFailed = true;
          return;
        }
        continue;
      }
      // The BOF type picks the class. A type that is neither worksheet nor chart, such as the
      // 0x0040 used by the macro sheet test, gets the class that writes its records back.
      std::unique_ptr<TSheet> sheet;
      if (first->GetBOFType() == xlb_Worksheet) sheet = std::make_unique<TWorkSheet>(nullptr);
      else if (first->GetBOFType() == xlb_Chart) sheet = std::make_unique<TQurChart>(nullptr);
      else sheet = std::make_unique<TQurUnsupportedSheet>(nullptr);
      sheet->LoadFromStream(f, h, std::move(first), &SST);
      Sheets.push_back(std::move(sheet));
    }
  }
};

// Saves a sheet and checks that its size is what it writes.
std::vector<TRawRecord> SaveSheet(TSheet& Sheet) {
  // The size is asked for before anything is written, so TotalSize has to count what saving adds
  // by itself, for example the GUTS record of a sheet that had none. Asking afterwards would hide
  // such a difference.
  const uint64_t size = Sheet.TotalSize();
  Bytes out = CaptureWrite([&](TOle2File& f) { Sheet.SaveToStream(f); });
  EXPECT_EQ(size, out.size());
  return SplitRecords(out);
}

// One worksheet section in a workbook stream of its own (no globals needed).
std::unique_ptr<TWorkSheet> LoadWorksheet(const std::vector<TRawRecord>& Recs, TSST* SST = nullptr) {
  // The first record must be a BOF, since it is cast without a check. The reader is gone when the
  // function returns, while the tests go on using the sheet, so a sheet must not depend on its
  // source after loading. The string table may be left out when no cell refers to it.
  auto reader = ReaderOf(Records(Recs));
  TRecordHeader h = reader->FirstHeader();
  std::unique_ptr<TBaseRecord> r = LoadRecords(reader->File, h);
  std::unique_ptr<TBOFRecord> bof(static_cast<TBOFRecord*>(r.release()));
  auto sheet = std::make_unique<TWorkSheet>(nullptr);
  sheet->LoadFromStream(reader->File, h, std::move(bof), SST);
  return sheet;
}

// Section 0 holds the globals, so section 1 is the first sheet. The records come from this test's
// own splitter and not from the engine, which makes them an independent expectation.
std::vector<TRawRecord> TemplateSheetRecords() { return Sections(StreamOf(QurEmptySheet())).at(1); }

// --- The empty template sheet --------------------------------------------------------

TEST(WorkSheet, TemplateSheetSavesWithoutIndexAndWithRebuiltDimensions) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  // The expectation is the template itself with two changes: the INDEX after the BOF is taken out,
  // and DIMENSIONS gets the values of a store without cells, which are rows 0 to 0 and columns 0
  // to 1.
  std::vector<TRawRecord> expected = TemplateSheetRecords();
  ASSERT_EQ(expected[1].Id, xlr_INDEX);
  expected.erase(expected.begin() + 1);
  auto dims = std::find_if(expected.begin(), expected.end(), [](const TRawRecord& r) { return r.Id == xlr_DIMENSIONS; });
  ASSERT_NE(dims, expected.end());
  dims->Body = Concat({Long(0), Long(0), Word(0), Word(1), Word(0)});
  EXPECT_EQ(SaveSheet(*sheet), expected);

  // The template's default of 8 characters gives 8 * 293 = 2344 width units.
  EXPECT_EQ(sheet->FDefColWidth, 8 * 293);
  EXPECT_EQ(sheet->FDefRowHeight, 255);
  EXPECT_TRUE(sheet->GetSelected());
  EXPECT_NE(sheet->FSetup, nullptr);
  EXPECT_NE(sheet->FWindow2, nullptr);
  EXPECT_EQ(sheet->FZoom, nullptr);
  // Reloading into the same object gives the same sheet.
  sheet->Cells().SetValue(3, 3, TXlsCellValue{TVariant(u"x"), -1, false});
  // This has to drop the cell at row 3, column 3 as well as bring the template's records back. A
  // leftover cell would show up as a ROW, a cell record and larger dimensions.
  sheet->ClearValues(&sst);
  EXPECT_EQ(SaveSheet(*sheet), expected);
}

TEST(WorkSheet, TextCellsOnTheTemplate) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 2; ++c) sheet->Cells().SetValue(r, c, TXlsCellValue{TVariant(u"t"), -1, false});
  std::vector<TRawRecord> recs = SaveSheet(*sheet);
  std::vector<uint16_t> ids = Ids(recs);
  auto dims = std::find(ids.begin(), ids.end(), xlr_DIMENSIONS);
  ASSERT_NE(dims, ids.end());
  // Rows 0 to 2 and columns 0 to 1 are filled. The end values are one past the last, hence 3 and
  // 2.
  EXPECT_EQ(recs[static_cast<size_t>(dims - ids.begin())].Body,
            Concat({Long(0), Long(3), Word(0), Word(2), Word(0)}));
  // Three rows fit into one block of rows, so the ROW records come together, followed by the six
  // text cells. Text cells are not joined into a multi-cell record, not even with equal text side
  // by side.
  EXPECT_EQ(std::vector<uint16_t>(dims, dims + 10),
            (std::vector<uint16_t>{xlr_DIMENSIONS, xlr_ROW, xlr_ROW, xlr_ROW, xlr_LABELSST, xlr_LABELSST, xlr_LABELSST,
                                   xlr_LABELSST, xlr_LABELSST, xlr_LABELSST}));
  EXPECT_EQ(dims[10], xlr_WINDOW2);
  // Records 4 to 9, counted from DIMENSIONS, are the six text cells. The word at offset 4, after
  // row and column, is the format, and 15 is what a cell gets when neither it nor its row or
  // column names one.
  for (size_t i = 4; i < 10; ++i) EXPECT_EQ(GetWord(recs[static_cast<size_t>(dims - ids.begin()) + i].Body.data(), 4), 15);
}

TEST(WorkSheet, RangeSaveWritesTheCellsInsideWithItsSize) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 6; ++c)
      sheet->Cells().SetValue(r, c, TXlsCellValue{TVariant(static_cast<double>(r * 10 + c)), -1, false});
  sheet->SetColWidth(0, 1000);
  sheet->SetColWidth(3, 3000);
  const TXlsCellRange range{2, 1, 3, 2};  // Left, Top, Right, Bottom
  const uint64_t size = sheet->TotalRangeSize(0, range);
  Bytes out = CaptureWrite([&](TOle2File& f) { sheet->SaveRangeToStream(f, 0, range); });
  EXPECT_EQ(size, out.size());
  std::vector<TRawRecord> recs = SplitRecords(out);
  std::vector<uint16_t> ids = Ids(recs);
  // The range covers rows 1 and 2 and columns 2 and 3. Each of the two rows gives one ROW and, as
  // its two numbers are neighbours, one MULRK. The other four rows must leave nothing behind.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_ROW), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_MULRK), 2);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_COLINFO), 1);  // only column 3
  EXPECT_EQ(ids.front(), xlr_BOF);
  EXPECT_EQ(ids.back(), xlr_EOF);
}

// --- Default widths ----------------------------------------------------------------------

TEST(WorkSheet, DefaultColumnWidth) {
  // In these cases the width in characters times 293 is the default, with 10 characters when the
  // sheet names none: 10 * 293 = 2930. STANDARDWIDTH takes over when DEFCOLWIDTH says 8, in
  // whichever order the two records come, but not when it says 9, which gives 9 * 293 = 2637.
  struct TCase {
    std::vector<TRawRecord> Recs;
    int32_t Width;
  };
  const TCase cases[] = {
      {{}, 2930},
      {{{xlr_DEFCOLWIDTH, Word(10)}}, 2930},
      {{{xlr_DEFCOLWIDTH, Word(12)}}, 12 * 293},
      {{{xlr_DEFCOLWIDTH, Word(8)}, {xlr_STANDARDWIDTH, Word(2000)}}, 2000},
      {{{xlr_STANDARDWIDTH, Word(2000)}, {xlr_DEFCOLWIDTH, Word(8)}}, 2000},
      {{{xlr_DEFCOLWIDTH, Word(9)}, {xlr_STANDARDWIDTH, Word(2000)}}, 9 * 293},
  };
  for (const TCase& c : cases) {
    std::vector<TRawRecord> recs{{xlr_BOF, Bof(xlb_Worksheet)}};
    recs.insert(recs.end(), c.Recs.begin(), c.Recs.end());
    // The second word is the height, so 300 must come back as the default row height, whatever the
    // width records say.
    recs.push_back({xlr_DEFAULTROWHEIGHT, Concat({Word(0), Word(300)})});
    recs.push_back({xlr_EOF, {}});
    std::unique_ptr<TWorkSheet> sheet = LoadWorksheet(recs);
    EXPECT_EQ(sheet->FDefColWidth, c.Width);
    EXPECT_EQ(sheet->FDefRowHeight, 300);
    // Column 5 has no entry of its own and must therefore report the default width.
    EXPECT_EQ(sheet->GetColWidth(5), c.Width);
  }
}

// --- Window, zoom and panes ---------------------------------------------------------------

std::vector<uint16_t> Misc2Ids(TWorkSheet& Sheet) {
  // Gives the ids in list order. The tests use it to see where a new SCL or PANE is inserted, as
  // its place in this list is its place in the saved sheet.
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < Sheet.FMiscRecords2.Count(); ++i) ids.push_back(Sheet.FMiscRecords2[i]->Id);
  return ids;
}

// The two records are made in the reverse of their final order, zoom first and pane second. The
// pane still has to end up between WINDOW2 and SCL, so it cannot simply be inserted after the last
// record that was added.
TEST(WorkSheet, ZoomThenPanesAreInsertedAfterWindow2) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  EXPECT_EQ(sheet->GetSheetZoom(), 100);
  sheet->SetSheetZoom(150);
  EXPECT_EQ(sheet->GetSheetZoom(), 150);
  EXPECT_EQ(Misc2Ids(*sheet), (std::vector<uint16_t>{xlr_WINDOW2, xlr_SCL, 0x001D, 0x00EF}));
  sheet->FreezePanes(2, 1);
  EXPECT_EQ(Misc2Ids(*sheet), (std::vector<uint16_t>{xlr_WINDOW2, xlr_PANE, xlr_SCL, 0x001D, 0x00EF}));
  EXPECT_TRUE(sheet->FWindow2->GetIsFrozen());
  EXPECT_TRUE(sheet->FWindow2->GetIsFrozenButNoSplit());
  int32_t row, col;
  sheet->GetFrozenPanes(row, col);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 1);
  // The first visible cell follows the frozen counts: with 2 rows and 1 column frozen, the
  // scrolling part starts at row 2, column 1, counted from 0.
  EXPECT_EQ(sheet->FPane->Get_FirstVisibleRow(), 2);
  EXPECT_EQ(sheet->FPane->Get_FirstVisibleCol(), 1);
  EXPECT_EQ(sheet->FPane->Get_ActivePane(), 0);
  // A frozen pane is no split window. The split getter has to give 0 here, although the same PANE
  // record holds the frozen counts. The variables are only reused for the output.
  sheet->GetSplitWindow(row, col);
  EXPECT_EQ(row, 0);
  SaveSheet(*sheet);

  // Freezing nothing removes the PANE record and clears both window flags. The pointer to the pane
  // must become null too, or later calls would use a record that is gone. The zoom record stays in
  // place.
  sheet->FreezePanes(0, 0);
  EXPECT_EQ(sheet->FPane, nullptr);
  EXPECT_EQ(Misc2Ids(*sheet), (std::vector<uint16_t>{xlr_WINDOW2, xlr_SCL, 0x001D, 0x00EF}));
  EXPECT_FALSE(sheet->FWindow2->GetIsFrozen());
  EXPECT_FALSE(sheet->FWindow2->GetIsFrozenButNoSplit());
  SaveSheet(*sheet);

  // This makes a new pane after the old one was removed. With a horizontal position and no
  // vertical one, the first visible row is 1 and the active pane is 1, unlike the values of a
  // frozen pane.
  sheet->SplitWindow(300, 0);
  ASSERT_NE(sheet->FPane, nullptr);
  int32_t x, y;
  sheet->GetSplitWindow(x, y);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(sheet->FPane->Get_FirstVisibleRow(), 1);
  EXPECT_EQ(sheet->FPane->Get_ActivePane(), 1);
}

TEST(WorkSheet, WindowFlagsAndTheirDefaults) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  sheet->SetShowGridLines(false);
  EXPECT_FALSE(sheet->GetShowGridLines());
  // Selected, grid lines and R1C1 are switched one after another on the template, which has the
  // records that hold them. The bare sheet below shows the other case.
  sheet->SetSelected(false);
  EXPECT_FALSE(sheet->GetSelected());
  EXPECT_FALSE(sheet->GetIsR1C1());
  sheet->SetIsR1C1(true);
  EXPECT_TRUE(sheet->GetIsR1C1());

  // Without the records: the defaults, and writing does nothing.
  std::unique_ptr<TWorkSheet> bare = LoadWorksheet({{xlr_BOF, Bof(xlb_Worksheet)}, {xlr_EOF, {}}});
  EXPECT_TRUE(bare->GetShowGridLines());
  EXPECT_TRUE(bare->GetShowGridHeaders());
  EXPECT_TRUE(bare->GetWindow2Frozen());
  EXPECT_FALSE(bare->GetSelected());
  EXPECT_TRUE(bare->GetPrintGridLines());
  // Without an SCL the zoom reads as 100, the same value as on the template.
  EXPECT_EQ(bare->GetSheetZoom(), 100);
  bare->SetSheetZoom(50);  // no WINDOW2 to put an SCL after
  EXPECT_EQ(bare->GetSheetZoom(), 100);
  EXPECT_EQ(bare->GetPrintScale(), 100);
  EXPECT_EQ(bare->GetPrintPaperSize(), 1);
  EXPECT_EQ(bare->GetPrintXResolution(), 600);
  EXPECT_TRUE(bare->GetOutlineSummaryRowsBelowDetail());
  EXPECT_FALSE(bare->GetPrintToFit());
  EXPECT_EQ(bare->GetPageHeader(), u"");
  bare->SetPageHeader(u"&P");
  EXPECT_EQ(bare->GetPageHeader(), u"");
  // BOF and EOF take 20 + 4 = 24 bytes. The other 18 are a DIMENSIONS of 4 + 14 bytes, which is
  // written although the sheet was loaded without one. The calls above must not have added a
  // record.
  EXPECT_EQ(bare->TotalSize(), 24u + 18u);
}

// --- Printing ----------------------------------------------------------------------------

TEST(WorkSheet, MarginsAreCreatedAfterVCenterInSideOrder) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  // Before margins are set, the getters give default values. The object is then changed and handed
  // back as a whole, so a field left alone keeps what was read.
  TXlsMargins m = sheet->GetMargins();
  EXPECT_EQ(m.Left, 0.7480314960629921);
  EXPECT_EQ(m.Top, 0.984251968503937);
  EXPECT_EQ(m.Header, 0.5);
  m.Left = 1;
  m.Right = 2;
  m.Top = 3;
  m.Bottom = 4;
  m.Header = 0.25;
  sheet->SetMargins(m);
  std::vector<uint16_t> ids;
  for (size_t i = 0; i < sheet->FMiscRecords1.Count(); ++i) ids.push_back(sheet->FMiscRecords1[i]->Id);
  auto v = std::find(ids.begin(), ids.end(), xlr_VCENTER);
  ASSERT_NE(v, ids.end());
  // Exactly four records are expected between VCENTER and SETUP, in the order left, right, top,
  // bottom. The header margin gets no record of its own, yet has to read back as 0.25 below.
  EXPECT_EQ(std::vector<uint16_t>(v + 1, v + 5),
            (std::vector<uint16_t>{xlr_LEFTMARGIN, xlr_RIGHTMARGIN, xlr_TOPMARGIN, xlr_BOTTOMMARGIN}));
  EXPECT_EQ(v[5], xlr_SETUP);
  TXlsMargins back = sheet->GetMargins();
  EXPECT_EQ(back.Left, 1);
  EXPECT_EQ(back.Bottom, 4);
  EXPECT_EQ(back.Header, 0.25);
  SaveSheet(*sheet);
  // Setting them again creates nothing.
  const size_t count = sheet->FMiscRecords1.Count();
  sheet->SetMargins(m);
  EXPECT_EQ(sheet->FMiscRecords1.Count(), count);
}

TEST(WorkSheet, PrintPropertiesRangeAndIndependence) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  // The setters take a signed 32-bit number or wider while the stored field is a 16-bit word. A
  // value outside 0 to 65535 has to be refused, because cutting it down would store another
  // number: 70000 would become 4464.
  EXPECT_EQ(FailureOf([&] { sheet->SetPrintCopies(70000); }),
            "The index \"70000\" of the property \"PrintCopies\" is not in the range 0-65535");
  EXPECT_EQ(FailureOf([&] { sheet->SetPrintScale(-1); }),
            "The index \"-1\" of the property \"PrintScale\" is not in the range 0-65535");
  // The two resolutions are set one after the other to different values, so a setter that touched
  // the other's field would show up in the reads that follow.
  sheet->SetPrintXResolution(300);
  sheet->SetPrintYResolution(1200);
  EXPECT_EQ(sheet->GetPrintXResolution(), 300);
  EXPECT_EQ(sheet->GetPrintYResolution(), 1200);
  sheet->SetPrintCopies(3);
  EXPECT_EQ(sheet->GetPrintCopies(), 3);
  sheet->SetPrintNumberOfHorizontalPages(2);
  EXPECT_EQ(sheet->GetPrintNumberOfHorizontalPages(), 2);

  std::unique_ptr<TWorkSheet> bare = LoadWorksheet({{xlr_BOF, Bof(xlb_Worksheet)}, {xlr_EOF, {}}});
  bare->SetPrintCopies(5);  // no SETUP: nothing happens
  EXPECT_EQ(bare->GetPrintCopies(), 1);
  // The range is checked before the missing SETUP is noticed. A wrong number is thus reported on a
  // sheet where a valid one would have no effect.
  EXPECT_EQ(FailureOf([&] { bare->SetPrintCopies(70000); }),
            "The index \"70000\" of the property \"PrintCopies\" is not in the range 0-65535");
}

TEST(WorkSheet, HeaderTextChangesKeepSizesExact) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  // The header needs one byte per character. The footer contains a character that needs two, which
  // changes its size in the record. The save that follows compares the announced size with the
  // bytes for both.
  sheet->SetPageHeader(u"Page &P of &N");
  sheet->SetPageFooter(u"\u00FCber \u4E2D");
  EXPECT_EQ(sheet->GetPageHeader(), u"Page &P of &N");
  EXPECT_EQ(sheet->GetPageFooter(), u"\u00FCber \u4E2D");
  SaveSheet(*sheet);
  // The empty text is the other end of the range: the record shrinks again, and its size must
  // follow.
  sheet->SetPageHeader(u"");
  SaveSheet(*sheet);
}

TEST(WorkSheet, PrinterDriverSettingsGoBeforeSetup) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  EXPECT_EQ(sheet->GetPrinterDriverSettings().Data.size(), 0u);
  TPrinterDriverSettings pls;
  pls.OperatingEnviroment = 0;
  // The data has to come back byte for byte. While it is present, the bit with value 4 in the
  // print options must be clear.
  pls.Data = Bytes(300, 7);
  sheet->SetPrinterDriverSettings(pls);
  EXPECT_EQ(sheet->GetPrinterDriverSettings().Data, pls.Data);
  EXPECT_EQ(sheet->GetPrintOptions() & 4, 0);
  std::vector<uint16_t> ids = Ids(SaveSheet(*sheet));
  auto setup = std::find(ids.begin(), ids.end(), xlr_SETUP);
  // The next line looks at the record in front of SETUP, so SETUP must not be the first one.
  ASSERT_NE(setup, ids.begin());
  EXPECT_EQ(setup[-1], xlr_PLS);
  // Settings without data take the PLS record out again, so that no empty one is saved.
  sheet->SetPrinterDriverSettings(TPrinterDriverSettings());
  ids = Ids(SaveSheet(*sheet));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_PLS), 0);
}

// --- Outline, rows and columns ---------------------------------------------------------------

TEST(WorkSheet, OutlineLevelsRecalculateGutsOnSave) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  sheet->SetRowOutlineLevel(4, 2);
  sheet->SetColOutlineLevel(3, 1);
  EXPECT_EQ(sheet->GetRowOutlineLevel(4), 2);
  EXPECT_EQ(sheet->GetColOutlineLevel(3), 1);
  // Giving a column an outline level creates an entry for it. That entry must take the default
  // width, or grouping a column would change its size.
  EXPECT_EQ(sheet->GetColWidth(3), sheet->FDefColWidth);
  std::vector<TRawRecord> recs = SaveSheet(*sheet);
  auto guts = std::find_if(recs.begin(), recs.end(), [](const TRawRecord& r) { return r.Id == xlr_GUTS; });
  ASSERT_NE(guts, recs.end());
  // Row level 2 and column level 1 give the gutter sizes 2 * 12 + 29 = 53 and 1 * 12 + 29 = 41.
  // The last two words are the levels plus one, 3 and 2.
  EXPECT_EQ(guts->Body, Concat({Word(2 * 12 + 29), Word(1 * 12 + 29), Word(3), Word(2)}));
  // Saving has worked out the levels and must clear the mark, which the level setters raise.
  EXPECT_FALSE(sheet->FGuts->RecalcNeeded);

  // A sheet without GUTS gets one before DEFAULTROWHEIGHT.
  std::unique_ptr<TWorkSheet> bare = LoadWorksheet(
      {{xlr_BOF, Bof(xlb_Worksheet)}, {xlr_DEFAULTROWHEIGHT, Bytes(4, 0)}, {xlr_EOF, {}}});
  bare->SetRowOutlineLevel(0, 1);
  // The outline level alone is enough to keep row 0, so a ROW is saved for a row that has no
  // cells.
  EXPECT_EQ(Ids(SaveSheet(*bare)),
            (std::vector<uint16_t>{xlr_BOF, xlr_GUTS, xlr_DEFAULTROWHEIGHT, xlr_DIMENSIONS, xlr_ROW, xlr_EOF}));
}

TEST(WorkSheet, RowAndColumnAccessors) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  sheet->Cells().SetValue(2, 1, TXlsCellValue{TVariant(1.0), -1, false});
  sheet->Cells().SetValue(5, 1, TXlsCellValue{TVariant(2.0), -1, false});
  // The format is set after the cells exist and must reach the cells already stored in that
  // column, in both rows. The column next to it has no format of its own and reads -1.
  sheet->SetColFormat(1, 40);
  EXPECT_EQ(sheet->GetColFormat(1), 40);
  EXPECT_EQ(sheet->GetColFormat(2), -1);
  EXPECT_EQ(sheet->Cells().GetValue(2, 1).XF, 40);
  EXPECT_EQ(sheet->Cells().GetValue(5, 1).XF, 40);
  // The row's format is applied later and replaces the column's 40 in cell (2, 1). Row 3 has no
  // record and reads -1.
  sheet->SetRowFormat(2, 41);
  EXPECT_EQ(sheet->GetRowFormat(2), 41);
  EXPECT_EQ(sheet->GetRowFormat(3), -1);
  EXPECT_EQ(sheet->Cells().GetValue(2, 1).XF, 41);

  sheet->SetColHidden(7, true);
  EXPECT_TRUE(sheet->GetColHidden(7));
  // With the second argument true a hidden column counts as 0 wide. With false its stored width is
  // given, here the default.
  EXPECT_EQ(sheet->GetColWidth(7, true), 0);
  EXPECT_EQ(sheet->GetColWidth(7, false), sheet->FDefColWidth);
  // A column with width 0 that is shown again gets the default width back, as it would otherwise
  // stay invisible.
  sheet->SetColWidth(7, 0);
  sheet->SetColHidden(7, false);
  EXPECT_EQ(sheet->GetColWidth(7), sheet->FDefColWidth);

  EXPECT_EQ(sheet->GetRowHeight(9), 255);
  // Row 9 does not exist until here. Reading its height gave the default, and setting it creates
  // the row.
  sheet->SetRowHeight(9, 600);
  EXPECT_EQ(sheet->GetRowHeight(9), 600);
  sheet->SetRowHidden(10, true);
  EXPECT_TRUE(sheet->GetRowHidden(10));
  EXPECT_EQ(sheet->GetRowHeight(10, true), 0);
  EXPECT_EQ(FailureOf([&] { sheet->SetRowHeight(65536, 1); }), "Invalid Row (65536)");
  EXPECT_EQ(FailureOf([&] { sheet->SetColWidth(256, 1); }), "Invalid Column (256)");
  SaveSheet(*sheet);
}

// --- Copies --------------------------------------------------------------------------------

TEST(WorkSheet, CopyHasItsOwnRecords) {
  TSST sst;
  std::unique_ptr<TWorkSheet> sheet = TWorkSheet::CreateFromData(nullptr, &sst);
  sheet->SetSheetZoom(120);
  sheet->FreezePanes(1, 1);
  sheet->SetCodeName(u"Code1");
  sheet->Cells().SetValue(0, 0, TXlsCellValue{TVariant(u"v"), -1, false});
  std::unique_ptr<TSheet> copy = sheet->CopyTo();
  auto* w = dynamic_cast<TWorkSheet*>(copy.get());
  ASSERT_NE(w, nullptr);
  // The sheet keeps direct pointers to some of its records. In a copy they must lead to the copy's
  // own records: if they still led to the source, changing the copy would change the source, and
  // deleting the source would leave them dangling.
  EXPECT_NE(w->FWindow2, nullptr);
  EXPECT_NE(w->FWindow2, sheet->FWindow2);
  EXPECT_NE(w->FPane, sheet->FPane);
  EXPECT_NE(w->FZoom, sheet->FZoom);
  EXPECT_NE(w->FSetup, sheet->FSetup);
  // The pointer has to name the very object in the copied list, at place 1 right after WINDOW2,
  // and not a second clone outside it.
  EXPECT_EQ(w->FPane, w->FMiscRecords2[1]);
  EXPECT_FALSE(w->GetSelected());
  EXPECT_EQ(w->GetCodeName(), u"");
  // Setting the zoom on the copy shows that the records are separate: the source keeps 120. The
  // size of the record does not change with its value, so the size comparison below still holds.
  w->SetSheetZoom(70);
  EXPECT_EQ(sheet->GetSheetZoom(), 120);
  EXPECT_EQ(w->GetSheetZoom(), 70);
  EXPECT_EQ(w->Cells().GetValue(0, 0).Value, TVariant(u"v"));
  // The text is stored once and both cells hold a reference to it.
  EXPECT_EQ(sst.SSTRefs(sst[0]), 2u);
  SaveSheet(*w);
  // The sizes differ by the CODENAME record and nothing else, since the copy does not take the
  // code name over.
  EXPECT_EQ(sheet->TotalSize(), w->TotalSize() + sheet->FCodeName->TotalSize());
}

// --- Records kept as loaded until their structures exist ----------------------------------------

Bytes FormulaBody(uint16_t Row, uint16_t Col, const Bytes& Result, const Bytes& Tokens) {
  // Marked to be calculated on load, as the loader marks every formula.
  return Concat({Word(Row), Word(Col), Word(15), Result, Word(2), Long(0), Word(static_cast<uint16_t>(Tokens.size())),
                 Tokens});
}

// A sheet with every kind of record, in the order the engine writes: it loads
// and saves byte for byte, except the index records, which are dropped, and
// DIMENSIONS, which is rebuilt.
// A sheet drawing with a chart's shape and, when asked, a text box: part 0 ends
// with the chart's client data, part 1 is the text box.
Bytes DrawingPart(int aPart, bool aWithTextbox = true) {
  using namespace eschertest;
  // The chart's shape carries client data, which stands for the OBJ record that follows the first
  // part in the stream. The text box in the next line has a client text box instead, which stands
  // for its TXO.
  const Bytes chart = Container(0xF004, {Shape(1025, 0xA00), Anchor(1, 1, 4, 8), ClientData()});
  const Bytes box = aWithTextbox ? Container(0xF004, {Shape(1026, 0xA00, 0xCA), ClientTextbox()}) : Bytes();
  const Bytes all = Container(0xF002, {Atom(0x10, 0xF008, Concat({Long(3), Long(1026)})),
                                       Container(0xF003, {Patriarch(1024), chart, box})});
  // The containers are built around both shapes before the cut. The lengths in part 0 thus already
  // count the text box, and the two parts make a whole drawing only when read together. Without
  // the text box nothing is cut off and part 0 is complete by itself.
  const size_t cut = all.size() - box.size();
  return aPart == 0 ? Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut))
                    : Bytes(all.begin() + static_cast<std::ptrdiff_t>(cut), all.end());
}

std::vector<TRawRecord> FullSheet(bool WithIndex) {
  // The result field of a formula is 8 bytes long. With 0xFFFF in its last word it is not a
  // number, and the first byte tells the kind: 0 for a text that follows in a STRING, 1 for a
  // boolean.
  const Bytes textResult = Concat({Bytes{0, 0}, Bytes(4, 0), Word(0xFFFF)});
  const Bytes number = Concat({Long(0), Long(0x40450000)});  // 42.0
  // Tests address these records by position: 12 is DIMENSIONS, 17 the formula that stands for the
  // shared one, 18 the SHRFMLA and 40 the sheet's WINDOW2. Inserting a record further up shifts
  // these numbers.
  std::vector<TRawRecord> recs = {
      {xlr_BOF, Bof(xlb_Worksheet)},
      {0x000D, Word(1)},  // CALCMODE
      {xlr_REFMODE, Word(1)},
      {xlr_GUTS, Bytes(8, 0)},
      {xlr_DEFAULTROWHEIGHT, Concat({Word(0), Word(255)})},
      {xlr_WSBOOL, Word(0x04C1)},
      {xlr_HORIZONTALPAGEBREAKS, Concat({Word(1), Word(10), Word(0), Word(255)})},
      {xlr_HEADER, {}},
      {xlr_FOOTER, {}},
      {xlr_SETUP, Bytes(34, 1)},
      {xlr_DEFCOLWIDTH, Word(8)},
      {xlr_COLINFO, Concat({Word(1), Word(3), Word(3000), Word(15), Word(0), Word(0)})},
      {xlr_DIMENSIONS, Concat({Long(0), Long(3), Word(0), Word(4), Word(0)})},
      {xlr_ROW, Concat({Word(0), Word(0), Word(4), Word(255), Word(0), Word(0), Word(0x0100), Word(15)})},
      {xlr_ROW, Concat({Word(1), Word(0), Word(2), Word(255), Word(0), Word(0), Word(0x0100), Word(15)})},
      {xlr_ROW, Concat({Word(2), Word(1), Word(2), Word(255), Word(0), Word(0), Word(0x0100), Word(15)})},
      {xlr_FORMULA, FormulaBody(0, 0, number, Bytes{0x1E, 0x2A, 0x00})},
      {xlr_FORMULA, FormulaBody(0, 1, textResult, Bytes{0x01, 0x00, 0x00, 0x01, 0x00})},
      {xlr_SHRFMLA, Concat({Word(0), Word(0), Bytes{1, 1}, Bytes{0, 0}, Word(3), Bytes{0x1E, 1, 0}})},
      {xlr_STRING, Concat({Word(3), Bytes{0}, Bytes{'a', 'b', 'c'}})},
      {xlr_MULRK, Concat({Word(0), Word(2), Word(15), Long(0x3FF00000), Word(15), Long(0x40000000), Word(3)})},
      {xlr_FORMULA, FormulaBody(1, 0, Concat({Bytes{1, 0, 1}, Bytes(3, 0), Word(0xFFFF)}), Bytes{0x1D, 0x01})},
      {xlr_ARRAY, Concat({Word(1), Word(1), Bytes{0, 0}, Word(0), Long(0), Word(3), Bytes{0x1E, 1, 0}})},
      {xlr_BOOLERR, Concat({Word(1), Word(1), Word(15), Bytes{0x2A, 1}})},
      {xlr_LABEL, Concat({Word(2), Word(1), Word(15), Word(2), Bytes{0}, Bytes{'h', 'i'}})},
      {xlr_MSODRAWING, DrawingPart(0)},
      {xlr_OBJ, eschertest::ObjBody(5, 1)},
      {xlr_BOF, Bof(xlb_Chart)},
      {0x1001, Word(0)},  // UNITS
      {xlr_BEGIN, {}},
      {xlr_WINDOW2, Bytes(10, 0)},
      {xlr_DIMENSIONS, Concat({Long(0), Long(3), Word(0), Word(2), Word(0)})},
      {xlr_NUMBER, Concat({Word(0), Word(0), Word(0), Long(0), Long(0x3FF00000)})},
      {xlr_END, {}},
      {xlr_EOF, {}},
      {xlr_MSODRAWING, DrawingPart(1)},
      {xlr_TXO, Concat({Word(0x0212), Bytes(8, 0), Word(4), Word(16), Bytes(4, 0)})},
      {xlr_CONTINUE, Concat({Bytes{0}, Bytes{'n', 'o', 't', 'e'}})},
      {xlr_CONTINUE, Bytes(16, 0)},
      {xlr_NOTE, Concat({Word(2), Word(1), Word(0), Word(1), Word(3), Bytes{0}, Bytes{'m', 'e', ' '}, Bytes{0}})},
      {xlr_WINDOW2, Concat({Word(0x06B6), Bytes(16, 0)})},
      {xlr_SCL, Concat({Word(3), Word(4)})},
      {0x001D, Bytes(15, 0)},  // SELECTION
      {xlr_CELLMERGING, Concat({Word(1), Word(0), Word(0), Word(2), Word(3)})},
      {xlr_CONDFMT, Concat({Word(1), Word(0), Word(0), Word(2), Word(0), Word(3), Word(1), Word(0), Word(2), Word(0),
                            Word(3)})},
      {xlr_CF, Bytes(12, 3)},
      {xlr_HLINK, Bytes(40, 4)},
      {xlr_SCREENTIP, Bytes(14, 5)},
      {xlr_DVAL, Bytes(18, 6)},
      {xlr_CODENAME, Concat({Word(6), Bytes{0}, Bytes{'S', 'h', 'e', 'e', 't', '1'}})},
      {xlr_EOF, {}},
  };
  // The index records are put in afterwards, so the list without them serves as the expected
  // result. The LABEL is looked up after the INDEX has gone in, because inserting invalidates
  // iterators.
  if (WithIndex) {
    recs.insert(recs.begin() + 1, {xlr_INDEX, Bytes(16, 0)});
    auto label = std::find_if(recs.begin(), recs.end(), [](const TRawRecord& r) { return r.Id == xlr_LABEL; });
    recs.insert(label + 1, {xlr_DBCELL, Bytes(10, 0)});
  }
  return recs;
}

TEST(WorkSheet, RecordsOfLaterStructuresKeepTheirBytesAndOrder) {
  std::unique_ptr<TWorkSheet> sheet = LoadWorksheet(FullSheet(true));
  std::vector<TRawRecord> expected = FullSheet(false);
  expected[12].Body = Concat({Long(0), Long(3), Word(0), Word(4), Word(0)});  // DIMENSIONS as rebuilt
  // The cell that stood for the shared formula owns its tokens; no SHRFMLA is written.
  ASSERT_EQ(expected[18].Id, xlr_SHRFMLA);
  // The loaded formula holds a 5-byte token that refers to position (0, 1). When saved it holds
  // the 3 token bytes of the SHRFMLA, so its body shrinks from 27 to 25 bytes.
  expected[17].Body = FormulaBody(0, 1, Concat({Bytes{0, 0}, Bytes(4, 0), Word(0xFFFF)}), Bytes{0x1E, 1, 0});
  expected.erase(expected.begin() + 18);
  // A screen tip carries its link's cells.
  auto tip = std::find_if(expected.begin(), expected.end(), [](const TRawRecord& r) { return r.Id == xlr_SCREENTIP; });
  // Bytes 2 to 9 of the tip are the cell range. The link's body consists of bytes of value 4, so
  // these eight bytes take that value, while the rest of the tip keeps its 5.
  std::fill(tip->Body.begin() + 2, tip->Body.begin() + 10, uint8_t{4});
  EXPECT_EQ(SaveSheet(*sheet), expected);

  EXPECT_EQ(sheet->OriginalDimensions.LastRow, 3u);
  EXPECT_EQ(sheet->OriginalDimensions.LastCol, 4);
  // The zoom is a fraction, 3 over 4, given in percent.
  EXPECT_EQ(sheet->FZoom->GetZoom(), 75);  // the SCL after WINDOW2, not the chart's
  EXPECT_EQ(sheet->GetCodeName(), u"Sheet1");

  // Formula cells give their cached results.
  TCellList& cells = sheet->Cells();
  TXlsCellValue v = cells.GetValue(0, 0);
  EXPECT_TRUE(v.IsFormula);
  EXPECT_EQ(v.Value, TVariant(42.0));
  EXPECT_EQ(cells.GetValue(0, 1).Value, TVariant(u"abc"));
  EXPECT_EQ(cells.GetValue(1, 0).Value, TVariant(true));
  // An error cell reads as its text, here code 0x2A as #N/A, and does not count as a formula.
  EXPECT_EQ(cells.GetValue(1, 1).Value, TVariant(u"#N/A"));
  EXPECT_FALSE(cells.GetValue(1, 1).IsFormula);
  EXPECT_EQ(cells.GetValue(0, 3).Value, TVariant(2.0));
  EXPECT_EQ(cells.GetValue(2, 1).Value, TVariant(u"hi"));
  // The ARRAY record is not a cell. It belongs to the formula in front of it, which has to hold it
  // so that both are saved together.
  auto* f = dynamic_cast<TFormulaRecord*>(cells.FindCell(1, 0));
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->ArrayRecord(), nullptr);

  // A copy saves the same bytes.
  std::unique_ptr<TSheet> copy = sheet->CopyTo();
  copy->SetCodeName(u"Sheet1");
  std::vector<TRawRecord> copied = SaveSheet(*copy);
  // Taking out the SHRFMLA has moved WINDOW2 from position 40 to 39. Its flags go from 0x06B6 to
  // 0x00B6.
  expected[39].Body = Concat({Word(0x00B6), Bytes(16, 0)});  // a copy is not selected
  EXPECT_EQ(copied, expected);

  // Replacing a formula cell drops it together with its records.
  cells.SetValue(0, 1, TXlsCellValue{TVariant(5.0), -1, false});
  std::vector<uint16_t> ids = Ids(SaveSheet(*sheet));
  // The text result and the shared formula went with the cell. Of the three formulas two are left,
  // those at (0, 0) and (1, 0).
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_STRING), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_SHRFMLA), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), xlr_FORMULA), 2);
}

TEST(WorkSheet, UnknownRecordsAmongTheCellsStayAfterThem) {
  const Bytes row0 = Concat({Word(0), Word(0), Word(2), Word(255), Word(0), Word(0), Word(0x0100), Word(15)});
  const Bytes n0 = Concat({Word(0), Word(0), Word(15), Long(0), Long(0x3FF00000)});
  const Bytes n1 = Concat({Word(0), Word(1), Word(15), Long(0), Long(0x40000000)});
  // A formula whose text result follows it, then records of unknown kinds.
  const Bytes f = FormulaBody(0, 2, Concat({Bytes{0, 0}, Bytes(4, 0), Word(0xFFFF)}), Bytes{0x1E, 1, 0});
  // The unknown ids stand at four places: before the first ROW, between two cells, after a formula
  // with its text, and after WINDOW2. Each place has its own rule when saving.
  const std::vector<TRawRecord> in = {
      {xlr_BOF, Bof(xlb_Worksheet)}, {0x7777, Word(1)},  {xlr_ROW, row0},  {xlr_NUMBER, n0}, {0x01C2, Word(2)},
      {xlr_NUMBER, n1},             {xlr_FORMULA, f},   {xlr_STRING, Concat({Word(1), Bytes{0}, Bytes{'x'}})},
      {0x7778, Word(3)},            {xlr_WINDOW2, Bytes(18, 0)}, {0x7779, Word(4)}, {xlr_EOF, {}}};
  std::unique_ptr<TWorkSheet> sheet = LoadWorksheet(in);
  const std::vector<TRawRecord> saved = SaveSheet(*sheet);
  std::vector<uint16_t> ids;
  for (const TRawRecord& r : saved) ids.push_back(r.Id);
  // 0x01C2 and 0x7778 move behind the cell block and keep their order. 0x7777 stays in front and
  // 0x7779 stays after WINDOW2. A DIMENSIONS is added, although the loaded section had none.
  EXPECT_EQ(ids, (std::vector<uint16_t>{xlr_BOF, 0x7777, xlr_DIMENSIONS, xlr_ROW, xlr_NUMBER, xlr_NUMBER, xlr_FORMULA,
                                        xlr_STRING, 0x01C2, 0x7778, xlr_WINDOW2, 0x7779, xlr_EOF}));
  EXPECT_EQ(sheet->Cells().GetValue(0, 2).Value, TVariant(u"x"));
  // A copy keeps them in their place.
  std::unique_ptr<TSheet> copy = sheet->CopyTo();
  EXPECT_EQ(SaveSheet(*copy).size(), saved.size());
}

TEST(WorkSheet, MisplacedRecordsAreRefused) {
  // The only cell is a number, so a STRING, ARRAY, SHRFMLA or TABLE that comes next has no formula
  // to belong to.
  const std::vector<TRawRecord> base = {{xlr_BOF, Bof(xlb_Worksheet)}, {xlr_NUMBER, Bytes(14, 0)}};
  struct TCase {
    TRawRecord Extra;
    const char* Message;
  };
  // Two kinds of failure are told apart by the message. A record of good size in the wrong place
  // makes the file invalid, while one with too short a body is named by its id. The SHRFMLA with 9
  // bytes would fail for both reasons and must report its size.
  const TCase cases[] = {
      {{xlr_STRING, Concat({Word(1), Bytes{0}, Bytes{'x'}})}, "Error reading Excel records. File invalid"},
      {{xlr_ARRAY, Bytes(14, 0)}, "Error reading Excel records. File invalid"},
      {{xlr_SHRFMLA, Bytes(14, 0)}, "Error reading Excel records. File invalid"},
      {{xlr_TABLE, Bytes(16, 0)}, "Error reading Excel records. File invalid"},
      {{xlr_SHRFMLA, Bytes(9, 0)}, "Record with ID 0x4BC is invalid"},
      // A substream that belongs to no drawing.
      {{xlr_BOF, Bof(xlb_Chart)}, "Error reading Excel records. File invalid"},
      {{xlr_FORMULA, Bytes(21, 0)}, "Record with ID 0x6 is invalid"},
      {{xlr_MULRK, Bytes(5, 0)}, "Record with ID 0xBD is invalid"},
      {{xlr_ROW, Bytes(15, 0)}, "Record with ID 0x208 is invalid"},
  };
  for (const TCase& c : cases) {
    std::vector<TRawRecord> recs = base;
    recs.push_back(c.Extra);
    recs.push_back({xlr_EOF, {}});
    EXPECT_EQ(FailureOf([&] { LoadWorksheet(recs); }), c.Message) << c.Extra.Id;
  }
  // Two ROW records for one row.
  const Bytes row = Concat({Word(0), Word(0), Word(0), Word(255), Word(0), Word(0), Word(0x0100), Word(15)});
  EXPECT_EQ(FailureOf([&] {
              LoadWorksheet({{xlr_BOF, Bof(xlb_Worksheet)}, {xlr_ROW, row}, {xlr_ROW, row}, {xlr_EOF, {}}});
            }),
            "Duplicated ROW record");
  // A LABELSST pointing past the string table.
  TSST sst;
  // The table is empty, so even index 0 lies past its end.
  EXPECT_EQ(FailureOf([&] {
              LoadWorksheet({{xlr_BOF, Bof(xlb_Worksheet)},
                             {xlr_LABELSST, Concat({Word(0), Word(0), Word(15), Long(0)})},
                             {xlr_EOF, {}}},
                            &sst);
            }),
            "Error reading Excel records. File invalid");
}

TEST(WorkSheet, SavingAnUnloadedSheetFails) {
  // A document with an empty stream is enough as a source, since saving has to fail before the
  // content matters.
  const Bytes source = MakeDocument(Bytes());
  auto saveFails = [&](TSheet& Sheet) {
    TMemoryViewStream src(source.data(), source.size());
    TMemoryStream out;  // outlives the document, which writes to it when destroyed
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    return FailureOf([&] { Sheet.SaveToStream(ole); });
  };
  TWorkSheet sheet(nullptr);
  EXPECT_EQ(saveFails(sheet), "A section of the workbook is not loaded");
  TQurChart chart(nullptr);
  EXPECT_EQ(saveFails(chart), "A section of the workbook is not loaded");
  TQurUnsupportedSheet other(nullptr);
  EXPECT_EQ(saveFails(other), "A section of the workbook is not loaded");
  // Clearing has to work on a sheet that holds nothing, and a second time in a row.
  sheet.Clear();
  sheet.Clear();
}

// A sheet whose stream ends early ends as if its EOF had been read.
TEST(WorkSheet, TruncatedStreamEndsTheSheet) {
  Bytes stream = Records({{xlr_BOF, Bof(xlb_Worksheet)},
                          {xlr_NUMBER, Concat({Word(0), Word(0), Word(15), Long(0), Long(0x3FF00000)})},
                          {xlr_MSODRAWING, DrawingPart(0, false)},
                          {xlr_OBJ, eschertest::ObjBody(5, 1)},
                          {xlr_BOF, Bof(xlb_Chart)},
                          {0x1001, Word(0)}});
  // The last record takes 4 + 2 = 6 bytes, so 3 bytes remain, less than a header. Neither the
  // embedded chart nor the sheet has an EOF at this point.
  stream.resize(stream.size() - 3);
  auto reader = ReaderOf(stream);
  TRecordHeader h = reader->FirstHeader();
  std::unique_ptr<TBaseRecord> r = LoadRecords(reader->File, h);
  TWorkSheet sheet(nullptr);
  sheet.LoadFromStream(reader->File, h, std::unique_ptr<TBOFRecord>(static_cast<TBOFRecord*>(r.release())), nullptr);
  EXPECT_EQ(sheet.Cells().GetValue(0, 0).Value, TVariant(1.0));
  // The missing end must be made up for by the sheet, and the announced size has to count it.
  SaveSheet(sheet);
}

// --- Chart sheets and the other kinds -----------------------------------------------------------

TEST(OtherSheets, ChartSheetKeepsItsRecords) {
  const std::vector<TRawRecord> chart = {
      {xlr_BOF, Bof(xlb_Chart)},
      {xlr_HEADER, {}},
      {xlr_SETUP, Bytes(34, 0)},
      {xlr_ChartFbi, Bytes(10, 0)},
      {0x1001, Word(0)},
      {xlr_BEGIN, {}},
      {xlr_SCL, Concat({Word(1), Word(2)})},  // nested: not the sheet's zoom
      {xlr_END, {}},
      {xlr_DIMENSIONS, Concat({Long(0), Long(3), Word(0), Word(2), Word(0)})},
      {xlr_WINDOW2, Bytes(10, 0)},
      {xlr_CODENAME, Concat({Word(2), Bytes{0}, Bytes{'C', '1'}})},
      {xlr_EOF, {}},
  };
  TLoadedSheets book(Records(chart));
  ASSERT_EQ(book.Sheets.size(), 1u);
  auto* c = dynamic_cast<TQurChart*>(book.Sheets[0].get());
  ASSERT_NE(c, nullptr);
  // The SCL stands between BEGIN and END and belongs to the chart's contents. Taking it for the
  // sheet's zoom would give 50 percent and let SetSheetZoom change the wrong record.
  EXPECT_EQ(c->FZoom, nullptr);
  EXPECT_NE(c->FSetup, nullptr);
  EXPECT_NE(c->FWindow2, nullptr);
  EXPECT_EQ(c->OriginalDimensions.LastRow, 3u);
  std::vector<TRawRecord> expected = chart;
  expected.erase(expected.begin() + 3);  // the font basis record is never written
  EXPECT_EQ(SaveSheet(*c), expected);

  // There is no zoom record yet, so one is made and added as the last of the chart's records.
  c->SetSheetZoom(80);
  EXPECT_EQ(c->GetSheetZoom(), 80);
  EXPECT_EQ(c->FChartRecords[c->FChartRecords.Count() - 1], c->FZoom);
  std::unique_ptr<TSheet> copy = c->CopyTo();
  EXPECT_NE(copy->FZoom, c->FZoom);
  EXPECT_EQ(copy->GetSheetZoom(), 80);
  SaveSheet(*copy);
}

TEST(OtherSheets, MacroSheetIsWrittenBackUnchanged) {
  const std::vector<TRawRecord> macro = {
      {xlr_BOF, Bof(0x0040)},
      {xlr_INDEX, Bytes(16, 0)},
      {xlr_DIMENSIONS, Concat({Long(0), Long(1), Word(0), Word(1), Word(0)})},
      {xlr_ROW, Concat({Word(0), Word(0), Word(1), Word(255), Word(0), Word(0), Word(0x0100), Word(15)})},
      {xlr_FORMULA, FormulaBody(0, 0, Bytes(8, 0), Bytes{0x1E, 1, 0})},
      {xlr_STRING, Concat({Word(1), Bytes{0}, Bytes{'x'}})},
      {xlr_MULRK, Concat({Word(0), Word(2), Word(15), Long(0x3FF00000), Word(15), Long(0x40000000), Word(3)})},
      {xlr_WINDOW2, Concat({Word(0x06B6), Bytes(16, 0)})},
      {xlr_EOF, {}},
  };
  TLoadedSheets book(Records(macro));
  ASSERT_EQ(book.Sheets.size(), 1u);
  // Type 0x0040 is neither a worksheet nor a chart, so the loader has to pick the general class.
  ASSERT_NE(dynamic_cast<TQurUnsupportedSheet*>(book.Sheets[0].get()), nullptr);
  std::vector<TRawRecord> expected = macro;
  // The INDEX is dropped here too, but DIMENSIONS is not rebuilt: it says one column, although the
  // MULRK reaches column 3, and must come back like that.
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(SaveSheet(*book.Sheets[0]), expected);
  std::unique_ptr<TSheet> copy = book.Sheets[0]->CopyTo();
  expected[6].Body[1] = 0x00;  // a copy is not selected
  EXPECT_EQ(SaveSheet(*copy), expected);
}

// --- Corpus --------------------------------------------------------------------------------------

// What a sheet's records mean, independent of how the engine groups and joins
// them: cells by position (multi-cell records split, a formula with the records
// that follow it), ROW records by row, column info by column, and every other
// record in the order the worksheet writes it.
struct TNormalSheet {
  // Keyed by row and column. The value is the framed cell record, with the records that belong to
  // it appended, so a formula compares together with its text result.
  std::map<std::pair<int, int>, Bytes> Cells;
  // Bytes 8 and 9 of each body are set to 0, so what saving puts there does not count.
  std::map<int, Bytes> Rows;
  std::map<int, Bytes> Columns;
  std::vector<TRawRecord> Others;
  // Page breaks, merged ranges (one item per range), conditional formats and
  // hyperlinks (sorted, each with its tip), by record id: the worksheet writes
  // each kind at its own place, drops empty ones and splits long range lists.
  std::map<uint16_t, std::vector<Bytes>> Structures;
  bool operator==(const TNormalSheet&) const = default;
};

// Records with these ids are left out of the normal form, so that a loaded sheet that has them can
// equal a saved one that does not.
bool NeverWritten(uint16_t Id) {
  switch (Id) {
    case xlr_INDEX: case xlr_DBCELL: case xlr_EXTSST: case xlr_TABID: case xlr_RECALCID:
    case xlr_MSODRAWINGSELECTION: case xlr_ChartFbi:
      return true;
    default:
      return false;
  }
}

// Runs through the records once and sorts them into the normal form. The same function serves the
// loaded and the saved side, so it must accept the order of a file as well as the engine's own.
// The two flags come from the class of the loaded sheet and must be equal in both calls.
TNormalSheet Normalize(const std::vector<TRawRecord>& Recs, bool Worksheet, bool Chart) {
  TNormalSheet n;
  if (!Worksheet) {
    // CODENAME goes right before EOF; a chart keeps what follows its EOF apart.
    std::vector<TRawRecord> codeName;
    bool afterEof = false;
    for (size_t i = 0; i < Recs.size(); ++i) {
      const TRawRecord& r = Recs[i];
      if (NeverWritten(r.Id)) continue;
      // Held back until the final EOF. If there are several, the last one counts.
      if (r.Id == xlr_CODENAME) {
        codeName.assign(1, r);
        continue;
      }
      // Picks out the EOF that closes the section: the last record, or the one before a closing
      // CONTINUE. With 10 records it is number 9 counted from 0, or number 8 when the last one is
      // a CONTINUE. The EOF of a nested part lies further up and is copied like any other record.
      if (r.Id == xlr_EOF && i + 1 >= Recs.size() - (Recs.back().Id == xlr_CONTINUE ? 1 : 0)) {
        n.Others.insert(n.Others.end(), codeName.begin(), codeName.end());
        afterEof = true;
      } else if (afterEof && Chart) {
        continue;
      }
      n.Others.push_back(r);
    }
    return n;
  }
  // These lists are the parts of the saved sheet. They are filled in file order and joined at the
  // end in the worksheet's order, which makes up for records that a file has elsewhere.
  std::vector<TRawRecord> head, misc1, cellBlock, deferred, misc2, codeName, tail;
  bool afterWindow2 = false;
  // Records of unknown kinds among the cells stay right after them.
  bool inCellBlock = false;
  // A kind is unknown if the factory makes a plain TBaseRecord for it and it has no place among
  // the deferred records. COLINFO is excluded by its id.
  auto unknown = [](const TRawRecord& r) {
    const std::unique_ptr<TBaseRecord> made = CreateRecordById(r.Id, TRecordData(r.Body.data(), r.Body.size()));
    const TBaseRecord& rec = *made;
    return typeid(rec) == typeid(TBaseRecord) && DeferredSheetRecordPlace(r.Id) == dp_None &&
           r.Id != xlr_COLINFO;
  };
  int depth = 0;
  std::vector<TRawRecord>* lastList = nullptr;  // where a CONTINUE goes
  // Points into a map, whose values stay where they are when others are added. The same holds for
  // lastFormula.
  Bytes* lastCell = nullptr;
  Bytes* lastStructure = nullptr;  // a structure record's body, which a CONTINUE extends
  bool inCustomView = false;
  // Not reset by the records in between, unlike lastCell. A STRING may come after a SHRFMLA and
  // still has to find the formula it belongs to.
  Bytes* lastFormula = nullptr;
  for (size_t i = 0; i < Recs.size(); ++i) {
    const TRawRecord& r = Recs[i];
    const uint16_t id = r.Id == 0x0406 ? xlr_FORMULA : r.Id;  // the older FORMULA id
    // The whole of an embedded chart, its CONTINUE records included, is kept in order and is not
    // sorted any further. A WINDOW2 or NUMBER in it must not be taken for one of the sheet's.
    if (depth > 0) {  // an embedded chart
      if (!NeverWritten(id)) deferred.push_back(r);
      if (id == xlr_BOF) ++depth;
      if (id == xlr_EOF) --depth;
      continue;
    }
    if (id == xlr_CONTINUE && lastStructure != nullptr && !Chart && Worksheet) {
      lastStructure->insert(lastStructure->end(), r.Body.begin(), r.Body.end());
      continue;
    }
    // Besides ending the structure, this keeps the pointer valid: it leads into a vector, and
    // adding the next item could move the items.
    if (id != xlr_CONTINUE) lastStructure = nullptr;
    if (Worksheet && depth == 0 && i > 0) {
      // Page breaks inside a custom view belong to that view. They stay with the ordinary records
      // and do not join the sheet's own breaks.
      if (id == 0x01AA) inCustomView = true;
      if (id == 0x01AB) inCustomView = false;
      const bool pageBreak = (id == xlr_HORIZONTALPAGEBREAKS || id == xlr_VERTICALPAGEBREAKS) && !inCustomView;
      if (pageBreak || id == xlr_CELLMERGING || id == xlr_CONDFMT || id == xlr_CF || id == xlr_HLINK ||
          id == xlr_SCREENTIP) {
        std::vector<Bytes>& kind = n.Structures[id == xlr_SCREENTIP ? xlr_HLINK : id];
        if (id == xlr_SCREENTIP && !kind.empty()) {
          // The tip joins its link; its cells are the link's when written.
          kind.back().insert(kind.back().end(), r.Body.begin(), r.Body.end());
        } else if (id == xlr_HLINK) {
          // The length goes in front of the link because a tip may be appended to it. Without it
          // the place where the tip starts would be lost.
          kind.push_back(Concat({Word(static_cast<uint16_t>(r.Body.size())), r.Body}));
        } else {
          kind.push_back(r.Body);
        }
        lastStructure = &kind.back();
        lastList = nullptr;
        lastCell = nullptr;
        continue;
      }
    }
    // A CONTINUE goes with the record before it: framed onto the cell, or into the list that took
    // the record. If that record was skipped, both pointers are null and the CONTINUE is skipped
    // too.
    if (id == xlr_CONTINUE) {
      if (lastCell != nullptr) {
        Bytes one = Rec(id, r.Body);
        lastCell->insert(lastCell->end(), one.begin(), one.end());
      } else if (lastList != nullptr) {
        lastList->push_back(r);
      }
      continue;
    }
    lastList = nullptr;
    lastCell = nullptr;
    if (NeverWritten(id)) continue;
    // The section's own BOF is taken here, so a BOF met further down opens an embedded chart.
    if (i == 0) {
      head.push_back(r);
      continue;
    }
    if (id == xlr_BOF) {
      deferred.push_back(r);
      depth = 1;
      continue;
    }
    const auto word = [&](size_t o) { return static_cast<int>(GetWord(r.Body.data(), o)); };
    if (id == xlr_WINDOW2) afterWindow2 = true;
    if (id == xlr_SHRFMLA || id == xlr_ARRAY || id == xlr_TABLE || id == xlr_STRING) {
      if (lastFormula == nullptr) {
        ADD_FAILURE() << "record 0x" << std::hex << id << " without a formula";
        continue;
      }
      // Appended in framed form, so the blob can be taken apart again later. The formula becomes
      // the last cell as well, which lets the CONTINUE records of a long text follow it.
      Bytes one = Rec(id, r.Body);
      lastFormula->insert(lastFormula->end(), one.begin(), one.end());
      lastCell = lastFormula;
      continue;
    }
    if (id == xlr_ROW || id == xlr_MULRK || id == xlr_MULBLANK || id == xlr_BLANK || id == xlr_NUMBER ||
        id == xlr_RK || id == xlr_LABEL || id == xlr_LABELSST || id == xlr_RSTRING || id == xlr_BOOLERR ||
        id == xlr_FORMULA)
      inCellBlock = true;
    if (id == xlr_WINDOW2) inCellBlock = false;
    if (id == xlr_MSODRAWING || id == xlr_OBJ || id == xlr_TXO || id == xlr_NOTE) {
      deferred.push_back(r);
      lastList = &deferred;
      inCellBlock = false;
    } else if (id == xlr_DIMENSIONS) {
    } else if (id == xlr_EOF) {
      tail.push_back(r);
      lastList = &tail;
    } else if (id == xlr_ROW) {
      Bytes b = r.Body;
      b[8] = b[9] = 0;
      n.Rows[word(0)] = b;
    } else if (id == xlr_COLINFO) {
      // Spreads an entry over its columns, as saving may split or join entries. An entry for
      // columns 1 to 3 gives three equal items with its width, format and options.
      for (int c = word(0); c <= std::min(word(2), 256); ++c)
        n.Columns[c] = Bytes(r.Body.begin() + 4, r.Body.begin() + 10);
    } else if (id == xlr_MULRK) {
      // The body is row, first column, 6 bytes per cell and the last column. Two cells make 18
      // bytes: k = 0 and 1 pass, as 10 and 16 are below 18, and k = 2 stops at 22. Each cell is
      // written as the RK it would be when stored alone.
      for (size_t k = 0; 10 + 6 * k < r.Body.size(); ++k)
        n.Cells[{word(0), word(2) + static_cast<int>(k)}] =
            Rec(xlr_RK, Concat({Word(static_cast<uint16_t>(word(0))), Word(static_cast<uint16_t>(word(2) + k)),
                                Bytes(r.Body.begin() + static_cast<std::ptrdiff_t>(4 + 6 * k),
                                      r.Body.begin() + static_cast<std::ptrdiff_t>(10 + 6 * k))}));
    } else if (id == xlr_MULBLANK) {
      // As above with 2 bytes per cell. Two cells make a body of 10 bytes, and k = 2 stops, as 6 +
      // 4 is not below 10.
      for (size_t k = 0; 6 + 2 * k < r.Body.size(); ++k)
        n.Cells[{word(0), word(2) + static_cast<int>(k)}] =
            Rec(xlr_BLANK, Concat({Word(static_cast<uint16_t>(word(0))), Word(static_cast<uint16_t>(word(2) + k)),
                                   Bytes(r.Body.begin() + static_cast<std::ptrdiff_t>(4 + 2 * k),
                                         r.Body.begin() + static_cast<std::ptrdiff_t>(6 + 2 * k))}));
    } else if (id == xlr_BLANK || id == xlr_NUMBER || id == xlr_RK || id == xlr_LABEL || id == xlr_LABELSST ||
               id == xlr_RSTRING || id == xlr_BOOLERR || id == xlr_FORMULA) {
      // A later cell at the same position replaces the earlier one, as it does when a sheet is
      // loaded.
      Bytes& cell = n.Cells[{word(0), word(2)}];
      cell = Rec(id, r.Body);
      lastCell = &cell;
      if (id == xlr_FORMULA) lastFormula = &cell;
    } else if (id == xlr_CODENAME) {
      codeName.assign(1, r);
      lastList = &codeName;
    } else {
      std::vector<TRawRecord>& list = afterWindow2 ? misc2 : inCellBlock && unknown(r) ? cellBlock : misc1;
      list.push_back(r);
      lastList = &list;
    }
  }
  // BOF, misc1, the unknown records among the cells, drawing and notes, misc2,
  // CODENAME, EOF.
  for (auto* part : {&head, &misc1, &cellBlock, &deferred, &misc2, &codeName, &tail})
    n.Others.insert(n.Others.end(), part->begin(), part->end());
  // Empty lists are not written; merged ranges compare one by one.
  for (uint16_t id : {xlr_HORIZONTALPAGEBREAKS, xlr_VERTICALPAGEBREAKS, xlr_CELLMERGING}) {
    auto it = n.Structures.find(id);
    if (it == n.Structures.end()) continue;
    std::vector<Bytes> items;
    for (const Bytes& b : it->second) {
      // An empty list is left out, because the worksheet does not write one.
      if (b.size() < 2 || GetWord(b.data(), 0) == 0) continue;
      if (id != xlr_CELLMERGING) {
        items.push_back(b);
        continue;
      }
      // A range takes 8 bytes after the count. The second condition ends the loop when the count
      // promises more ranges than the body holds.
      for (size_t k = 0; k < GetWord(b.data(), 0) && 2 + 8 * k + 8 <= b.size(); ++k)
        items.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(2 + 8 * k),
                           b.begin() + static_cast<std::ptrdiff_t>(10 + 8 * k));
    }
    // The key has to go as well. An entry with no items would differ from a side that has no
    // entry.
    if (items.empty()) n.Structures.erase(it);
    else it->second = items;
  }
  if (auto it = n.Structures.find(xlr_HLINK); it != n.Structures.end()) {
    // A tip's cells are the link's when written.
    for (Bytes& b : it->second) {
      const size_t tip = 2 + GetWord(b.data(), 0);
      // The link's first 8 bytes, its cells, are copied over the tip's, which start 2 bytes into
      // the tip. The conditions make sure that a tip is there and that both ranges are complete.
      if (b.size() >= tip + 10 && tip >= 10) std::copy(b.begin() + 2, b.begin() + 10, b.begin() + static_cast<std::ptrdiff_t>(tip + 2));
    }
    // Sorts by first row and then first column, found 2 and 6 bytes in because of the length in
    // front. The sort is stable, so links on the same cell keep their order.
    std::stable_sort(it->second.begin(), it->second.end(), [](const Bytes& a, const Bytes& b) {
      return std::make_pair(GetWord(a.data(), 2), GetWord(a.data(), 6)) <
             std::make_pair(GetWord(b.data(), 2), GetWord(b.data(), 6));
    });
  }
  return n;
}

// A formula cell (the FORMULA record and those after it) as a worksheet writes
// it: marked to be calculated on load, a TABLE with its two read bits set, no
// SHRFMLA. With Tokens false the tokens are left out: a cell that stood for a
// shared formula saves tokens of its own, checked against POI elsewhere.
// The text of a STRING record is compared as its characters, whatever the
// writer's split into CONTINUE records and character width.
Bytes StringChars(const std::vector<Bytes>& Chunks) {
  Bytes out;
  // A character count and a width byte take 3 bytes, so a shorter body has no characters to give.
  if (Chunks.empty() || Chunks[0].size() < 3) return out;
  size_t left = GetWord(Chunks[0].data(), 0);
  for (size_t c = 0; c < Chunks.size() && left > 0; ++c) {
    const Bytes& b = Chunks[c];
    // The count stands in the first chunk alone, but the width byte starts every chunk, so the
    // width may change in the middle of a text.
    size_t p = c == 0 ? 2 : 0;
    if (p >= b.size()) break;
    const bool wide = b[p++] & 1;
    // Stops when the announced characters are read or the chunk has no complete one left. Each
    // character comes out as two bytes: the body 1, 0, 0, 'x' gives 'x', 0.
    for (; p + (wide ? 1 : 0) < b.size() && left > 0; p += wide ? 2 : 1, --left) {
      out.push_back(b[p]);
      out.push_back(wide ? b[p + 1] : 0);
    }
  }
  return out;
}

Bytes WrittenFormula(const Bytes& Blob, bool Tokens) {
  Bytes out;
  std::vector<Bytes> chunks;  // of the STRING being read
  // The chunks are gathered until a record other than CONTINUE comes or the blob ends. The text is
  // then written as one STRING with the characters alone, so this is a form for comparing and not
  // a valid record.
  auto flushString = [&] {
    if (chunks.empty()) return;
    const Bytes one = Rec(xlr_STRING, StringChars(chunks));
    out.insert(out.end(), one.begin(), one.end());
    chunks.clear();
  };
  for (size_t p = 0; p + 4 <= Blob.size();) {
    const uint16_t id = GetWord(Blob.data(), p);
    const size_t size = GetWord(Blob.data(), p + 2);
    Bytes body(Blob.begin() + static_cast<std::ptrdiff_t>(p + 4), Blob.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
    p += 4 + size;
    if (id == xlr_CONTINUE && !chunks.empty()) {
      chunks.push_back(body);
      continue;
    }
    flushString();
    if (id == xlr_STRING) {
      chunks.push_back(body);
      continue;
    }
    if (id == xlr_SHRFMLA) continue;
    if (id == xlr_FORMULA && body.size() >= 22) {
      // Offset 14 comes after row, column and format with 2 bytes each and the 8-byte result, and
      // holds the options. Cutting at 20 removes the token length along with the tokens, as the
      // two sides may differ in both.
      body[14] |= 0x02;
      if (!Tokens) body.resize(20);
    }
    if (id == xlr_TABLE && body.size() > 6) body[6] |= 0x03;
    const Bytes one = Rec(id, body);
    out.insert(out.end(), one.begin(), one.end());
  }
  flushString();
  return out;
}

void NormalizeFormulas(TNormalSheet& Before, TNormalSheet& After) {
  for (auto& [pos, blob] : Before.Cells) {
    if (blob.size() < 26 || GetWord(blob.data(), 0) != xlr_FORMULA) continue;
    // Recognises a formula that has a single 5-byte token starting with 0x01. The body is then 22
    // + 5 = 27 bytes, and with the 4-byte header the token length is at 24 and the token at 26.
    // The size is checked first, so the last read stays inside the blob.
    const bool shared = GetWord(blob.data(), 2) == 27 && GetWord(blob.data(), 24) == 5 && blob[26] == 0x01;
    blob = WrittenFormula(blob, !shared);
    auto a = After.Cells.find(pos);
    // What the loaded cell was decides for both sides, as the saved one no longer shows it. A cell
    // missing on the saved side is left for the comparison to report.
    if (a != After.Cells.end()) a->second = WrittenFormula(a->second, !shared);
  }
}

// Takes the first column of the manifest as the name and the last as the format, and keeps the
// biff8 files. Without a manifest the list is empty, which the file count at the end of the corpus
// test turns into a failure.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::ifstream manifest(std::string(ROWVAULT_CORPUS_DIR) + "/MANIFEST.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (line.substr(line.rfind('\t') + 1) == "biff8") files.push_back(line.substr(0, tab));
  }
  return files;
}

// Opened in binary mode so that no byte is changed on the way. A file that cannot be opened gives
// an empty result and no exception.
Bytes ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Each sheet of each readable corpus file saves what it loaded: the same
// records with the same bytes, except the index records (dropped), DIMENSIONS
// (rebuilt) and the grouping of cells into blocks and multi-cell records.
TEST(Corpus, SheetsSaveTheRecordsTheyLoaded) {
  int files = 0, sheets = 0, failedLoads = 0;
  for (const std::string& name : CorpusFiles()) {
    SCOPED_TRACE(name);
    Bytes stream;
    try {
      stream = StreamOf(ReadFile(std::string(ROWVAULT_CORPUS_DIR) + "/" + name));
    } catch (const Exception&) {
      continue;
    }
    std::vector<std::vector<TRawRecord>> sections = Sections(stream);
    std::unique_ptr<TLoadedSheets> book;
    try {
      book = std::make_unique<TLoadedSheets>(stream);
    } catch (const Exception& e) {
      // Damaged drawings are refused.
      static const std::set<std::string> damagedDrawings = {
          "poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4977868385681408.xls",
          "poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-5436547081830400.xls"};
      // Both the name and the message must match. A listed file that fails for another reason is
      // still reported.
      if (damagedDrawings.count(name) != 0 && std::string(e.what()) == "Error reading Excel records. File invalid")
        continue;
      ++failedLoads;
      ADD_FAILURE() << "load failed: " << e.what();
      continue;
    }
    // Without its globals the book has no sheets to compare, so the file does not count.
    if (book->GlobalsFailed) continue;
    ++files;
    // Section 0 is the globals, so sheet s belongs to section s + 1. The check keeps that index
    // inside the list.
    ASSERT_GE(sections.size(), book->Sheets.size() + 1);
    for (size_t s = 0; s < book->Sheets.size(); ++s) {
      SCOPED_TRACE("sheet " + std::to_string(s));
      TSheet& sheet = *book->Sheets[s];
      const bool worksheet = dynamic_cast<TWorkSheet*>(&sheet) != nullptr;
      std::vector<TRawRecord> saved = SaveSheet(sheet);
      ASSERT_FALSE(saved.empty());
      EXPECT_EQ(saved.front().Id, xlr_BOF);
      EXPECT_EQ(saved.back().Id, xlr_EOF);
      const bool chart = dynamic_cast<TQurChart*>(&sheet) != nullptr;
      std::vector<TRawRecord> original = sections[s + 1];
      // A stream that ends inside the sheet ends it as if its EOF had been read.
      if (std::none_of(original.end() - std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(original.size())),
                       original.end(), [](const TRawRecord& r) { return r.Id == xlr_EOF; }))
        original.push_back({xlr_EOF, {}});
      TNormalSheet before = Normalize(original, worksheet, chart);
      TNormalSheet after = Normalize(saved, worksheet, chart);
      // Done for both sides at once, because the loaded formula decides how the saved one is
      // reduced.
      if (worksheet) NormalizeFormulas(before, after);
      EXPECT_EQ(before.Cells, after.Cells);
      EXPECT_EQ(before.Columns, after.Columns);
      EXPECT_EQ(before.Others, after.Others);
      EXPECT_EQ(before.Structures, after.Structures);
      // ROW records: the loaded ones, plus those made for rows that had none.
      for (const auto& [row, body] : before.Rows) EXPECT_EQ(after.Rows[row], body) << "row " << row;
      // DIMENSIONS covers every cell.
      if (worksheet) {
        auto dims = std::find_if(saved.begin(), saved.end(), [](const TRawRecord& r) { return r.Id == xlr_DIMENSIONS; });
        ASSERT_NE(dims, saved.end());
        for (const auto& [pos, body] : after.Cells) {
          // Columns past 255 are outside the sheet, and DIMENSIONS need not reach them.
          if (pos.second > 255) continue;
          EXPECT_LE(GetLongWord(dims->Body.data(), 0), static_cast<uint32_t>(pos.first));
          EXPECT_GT(GetLongWord(dims->Body.data(), 4), static_cast<uint32_t>(pos.first));
          EXPECT_GT(GetWord(dims->Body.data(), 10), pos.second);
        }
      }
      ++sheets;
    }
  }
  RecordProperty("files", files);
  RecordProperty("sheets", sheets);
  // Guards against a run that passes because most of the corpus was skipped, for example when
  // files cannot be read.
  EXPECT_GT(files, 250);
  EXPECT_GT(sheets, 300);
  EXPECT_EQ(failedLoads, 0);
}

// Damaged sheets: random changes to the records of real sheets either load or
// fail with an engine message; what loads saves exactly its size.
TEST(Corpus, DamagedSheetsNeverCrash) {
  std::vector<Bytes> streams;
  for (const char* name : {"libxls-types.xls", "libxls-geometry.xls", "poi-13796.xls"}) {
    try {
      streams.push_back(StreamOf(ReadFile(std::string(ROWVAULT_CORPUS_DIR) + "/" + name)));
    } catch (const Exception&) {
    }
  }
  ASSERT_FALSE(streams.empty());
  // The seed is fixed, so a failing round can be repeated.
  std::mt19937 gen(4242);
  int loaded = 0;
  for (int round = 0; round < 600; ++round) {
    Bytes s = streams[static_cast<size_t>(round) % streams.size()];
    // Between 1 and 8 changes per round. The first overwrites a byte, the second flips a bit and
    // the third cuts the stream, then it starts over. Rounds with one or two changes therefore
    // keep the full length.
    const int changes = 1 + round % 8;
    for (int k = 0; k < changes; ++k) {
      const size_t at = std::uniform_int_distribution<size_t>(0, s.size() - 1)(gen);
      switch (k % 3) {
        case 0: s[at] = static_cast<uint8_t>(gen()); break;
        case 1: s[at] ^= static_cast<uint8_t>(1u << (gen() % 8)); break;
        // At least 8 bytes remain, so the next change still has a byte to pick.
        default: s.resize(std::max<size_t>(at, 8)); break;
      }
    }
    try {
      TLoadedSheets book(s);
      for (auto& sheet : book.Sheets) {
        const uint64_t size = sheet->TotalSize();
        Bytes out = CaptureWrite([&](TOle2File& f) { sheet->SaveToStream(f); });
        ASSERT_EQ(size, out.size());
        auto* w = dynamic_cast<TWorkSheet*>(sheet.get());
        // Stores a cell after the save, to see that a damaged sheet can also be edited. An engine
        // exception here ends the round just like one while loading.
        if (w != nullptr) w->Cells().SetValue(1, 1, TXlsCellValue{TVariant(2.0), -1, false});
      }
      ++loaded;
    } catch (const Exception&) {
    }
  }
  // At least one round has to get through loading, saving and editing. Otherwise the size check
  // above might not have run at all.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace rowvault
