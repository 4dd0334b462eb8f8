/*
 * Loads workbooks from compound documents held in memory, changes and saves them with the engine,
 * and compares the results record by record or byte by byte. Hand-made streams start from the
 * template's globals, are edited as raw record lists and wrapped into a document, while the corpus
 * tests run real files through the same load and save path. A save copies the other streams from a
 * source document, so each save needs the document along with the workbook. The record offsets and
 * the sizes the engine announces are checked against the bytes it wrote. The later tests insert,
 * copy and delete rows, columns and sheets, and expect either an exact text dump or, after a
 * refusal, an unchanged workbook. Some tests switch static settings of the workbook class and put
 * them back, because those settings are shared by all tests of the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/XLSAdapter.h"
#include "adapter/XlsEmptySheet.h"
#include "records/UExcelRecords.h"
#include "sheet/UXlsSheet.h"
#include "tests/TestScratchDir.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/records/WorkbookTestUtil.h"

namespace rowvault {
namespace {

namespace fs = std::filesystem;
using recordtest::Bytes;
using recordtest::Concat;
using recordtest::FailureOf;
using recordtest::Word;
using namespace workbooktest;

constexpr uint16_t COUNTRY = 0x008C, BOOKEXT = 0x0863, USESELFS = 0x0160, OBPROJ = 0x00D3, NUMBER = 0x0203;

// Written and Stream.size() can differ: a short stream may come out padded, and the corpus test
// expects at least 4096 bytes whatever was written. Tests that cut out the last section therefore
// end it at Written, not at the end of Stream.
struct TSaved {
  Bytes File;           // the whole compound document
  Bytes Stream;         // its "Workbook" stream, as long as the writer left it
  int64_t Written = 0;  // bytes the workbook wrote
};

// Saves W into a copy of the document it came from, as the file object does.
TSaved SaveWorkbook(TWorkbook& W, const Bytes& SourceDocument, bool NeedsRecalc = false) {
  TSaved r;
  // Lives outside the inner block because the document writes into it until it is closed and
  // destroyed; the bytes are taken only after that.
  TMemoryStream out;
  {
    TMemoryViewStream src(SourceDocument.data(), SourceDocument.size());
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    // The size is measured as a difference of positions, so it stays right even if preparing the
    // document leaves the position above zero.
    const int64_t start = ole.Position();
    W.SaveToStream(ole, NeedsRecalc);
    r.Written = ole.Position() - start;
    // Closing finishes the compound document. Before this the output does not yet hold a complete
    // file that StreamOf could open.
    ole.Close();
  }
  r.File = out.Data();
  r.Stream = StreamOf(r.File);
  return r;
}

Bytes StreamDocument(const TRaws& Records) { return recordtest::MakeDocument(Join(Records)); }

// The template's globals with Edit applied, followed by Sheets.
template <class F>
TRaws Workbook(F&& Edit, const std::vector<TRaws>& Sheets) {
  // A copy of the template's records, so Edit can insert, replace or append without touching what
  // other tests start from. Whatever Edit appends lands after the globals' EOF and before the
  // first sheet.
  TRaws g = TemplateGlobals();
  Edit(g);
  for (const TRaws& s : Sheets) g.insert(g.end(), s.begin(), s.end());
  return g;
}

// Replaces the template's single BOUNDSHEET by one record per pair, in the same place and order.
// The index is advanced after each insertion: if the old record stood at 62, two sheets go to 62
// and 63. An empty list leaves globals that declare no sheet, which several tests use for files
// whose two sheet lists disagree.
TRaws WithBoundSheets(TRaws g, const std::vector<std::pair<std::string, uint16_t>>& Sheets) {
  size_t at = IndexOf(g, xlr_BOUNDSHEET);
  g.erase(g.begin() + static_cast<std::ptrdiff_t>(at));
  for (const auto& [name, options] : Sheets)
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at++), TRaw{xlr_BOUNDSHEET, BoundSheetBody(name, options)});
  return g;
}

// Every BOUNDSHEET offset of a saved stream points at a BOF; the offsets, in
// order, are the section boundaries.
std::vector<uint32_t> CheckOffsets(const Bytes& Stream) {
  // Walks the globals only: the loop ends at the first EOF record, so the sheets' records are not
  // searched. Each step is the 4 header bytes plus the body size, and the offset is the first 4
  // bytes of the BOUNDSHEET body, hence p + 4.
  std::vector<uint32_t> offsets;
  size_t p = 0;
  while (p + 4 <= Stream.size()) {
    const uint16_t id = GetWord(Stream.data(), p), size = GetWord(Stream.data(), p + 2);
    if (id == xlr_BOUNDSHEET) offsets.push_back(GetLongWord(Stream.data(), p + 4));
    if (id == xlr_EOF) break;
    p += 4 + size;
  }
  for (uint32_t o : offsets) {
    // EXPECT does not leave the function, so the same condition is repeated as an if to keep
    // GetWord from reading past the end when an offset is wrong.
    EXPECT_LE(o + 4u, Stream.size());
    if (o + 4u <= Stream.size()) {
      EXPECT_EQ(GetWord(Stream.data(), o), xlr_BOF) << "offset " << o;
    }
  }
  return offsets;
}

// Names come from the BOUNDSHEET side in the globals, not from the list of loaded sheets. The two
// lists can differ in length, so tests compare SheetCount() separately.
std::vector<std::u16string> SheetNames(TWorkbook& W) {
  std::vector<std::u16string> r;
  for (int32_t i = 0; i < W.Globals().GetSheetCount(); ++i) r.push_back(W.Globals().GetSheetName(i));
  return r;
}

// --- The empty workbook -------------------------------------------------------------

TEST(Workbook, EmptyWorkbookSavesToTheExpectedRecordsAnd14336Bytes) {
  TOpened o(QurEmptySheet());
  ASSERT_EQ(o.W.SheetCount(), 1);
  EXPECT_TRUE(o.W.IsWorksheet(0));
  EXPECT_EQ(o.W.GetActiveSheet(), 0);
  const TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  // 14336 is 28 sectors of 512 bytes, so this pins the layout of the whole document and not only
  // the workbook stream.
  EXPECT_EQ(s.File.size(), 14336u);

  const TRaws saved = Split(s.Stream);
  const std::vector<uint16_t> expected = {
      // globals
      xlr_BOF, 0x00E1, 0x00C1, 0x00E2, 0x005C, 0x0042, 0x0161, 0x01C0, 0x009C, 0x0019, 0x0012, 0x0013, 0x01AF, 0x01BC,
      xlr_WINDOW1, 0x0040, 0x008D, xlr_1904, xlr_PRECISION, 0x01B7, xlr_BOOKBOOL, xlr_FONT, xlr_FONT, xlr_FONT,
      xlr_FONT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_FORMAT, xlr_XF,
      xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF,
      xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, xlr_XF, 0x0293, 0x0293, 0x0293, 0x0293, 0x0293, 0x0293, USESELFS, COUNTRY,
      BOOKEXT, xlr_BOUNDSHEET, xlr_SST, xlr_EXTSST, xlr_EOF,
      // the sheet
      xlr_BOF, 0x000D, 0x000C, xlr_REFMODE, 0x0011, 0x0010, 0x005F, 0x002A, xlr_PRINTGRIDLINES, 0x0082, xlr_GUTS,
      xlr_DEFAULTROWHEIGHT, xlr_WSBOOL, xlr_HEADER, xlr_FOOTER, xlr_HCENTER, xlr_VCENTER, xlr_SETUP, xlr_DEFCOLWIDTH,
      xlr_DIMENSIONS, xlr_WINDOW2, 0x001D, 0x00EF, xlr_EOF};
  // Only ids and their order are compared here; a record added, lost or moved by the writer shows
  // up before the bodies are looked at.
  EXPECT_EQ(Ids(saved), expected);

  // Every record but BOUNDSHEET, DIMENSIONS and the rebuilt EXTSST keeps the
  // template's bytes.
  // The n-th record of an id is compared with the n-th of the template.
  const TRaws& in = TemplateRecords();
  // Counts how often each id has occurred so far, because ids such as FONT and XF repeat and their
  // bodies must be matched by position among equals.
  std::map<uint16_t, size_t> seen;
  for (const TRaw& r : saved) {
    size_t k = 0;
    // n is the ordinal wanted, counted down at each match. For the third FONT, seen holds 2, n
    // starts at 3 and reaches 0 at the template's third FONT, where the loop breaks with k on it.
    // Without such a record k runs to in.size() and the assertion below stops the test.
    for (size_t n = seen[r.Id]++ + 1; k < in.size(); ++k)
      if (in[k].Id == r.Id && --n == 0) break;
    ASSERT_LT(k, in.size()) << "record 0x" << std::hex << r.Id;
    if (r.Id != xlr_BOUNDSHEET && r.Id != xlr_DIMENSIONS && r.Id != xlr_EXTSST) {
      EXPECT_EQ(r.Body, in[k].Body) << "record 0x" << std::hex << r.Id;
    }
  }
  // The template has no strings, so both 4-byte counts at the start of the SST are zero and
  // nothing follows them.
  EXPECT_EQ(saved[IndexOf(saved, xlr_SST)].Body, Bytes(8, 0));
  EXPECT_EQ(saved[IndexOf(saved, xlr_EXTSST)].Body, Word(8));

  // BOUNDSHEET points at the sheet's BOF, right after the globals.
  const std::vector<uint32_t> offsets = CheckOffsets(s.Stream);
  ASSERT_EQ(offsets.size(), 1u);
  // The same boundary is computed in two independent ways: from the size the globals announce, and
  // below from the length of the saved records up to and including the first EOF. If only the
  // announced size were checked, a wrong size would agree with a wrong offset.
  EXPECT_EQ(offsets[0], o.W.Globals().TotalSize());
  EXPECT_EQ(
      offsets[0],
      Join(TRaws(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(IndexOf(saved, xlr_EOF) + 1))).size());
  // The argument to FixTotalSize matches the NeedsRecalc value of the save above, so the announced
  // and the written size describe the same output.
  EXPECT_EQ(static_cast<uint64_t>(s.Written), o.W.Globals().TotalSize() + o.W.Sheets()[0]->FixTotalSize(false));
  EXPECT_EQ(static_cast<size_t>(s.Written), Join(saved).size());

  // The other streams come through unchanged.
  for (const char16_t* name : {u"\x0005SummaryInformation",
                               u"\x0005"
                               u"DocumentSummaryInformation"}) {
    // Reads one whole stream of a document by name. The second name is written as two literals
    // because D is a hex digit and would otherwise be taken into the escape before it; the S of
    // the first name is not, so that one needs no split.
    auto read = [&](const Bytes& doc) {
      TMemoryViewStream st(doc.data(), doc.size());
      TOle2File f(&st);
      f.SelectStream(name);
      Bytes b(static_cast<size_t>(f.Length()));
      f.ReadMem(b.data(), static_cast<int64_t>(b.size()));
      return b;
    };
    EXPECT_EQ(read(s.File), read(QurEmptySheet()));
  }

  // Saving again gives the same bytes.
  EXPECT_EQ(SaveWorkbook(o.W, QurEmptySheet()).File, s.File);
}

TEST(Workbook, TemplateWorkbookPlacesTheSheetAfterTheLargerGlobals) {
  TOpened o(QurEmptySheet());
  // The flag makes the writer put out record 0x0060 directly after the BOF, which moves everything
  // behind it. The BOUNDSHEET offset is right only if the announced size of the globals counts
  // that record too.
  o.W.SetIsXltTemplate(true);
  EXPECT_TRUE(o.W.GetIsXltTemplate());
  const TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  const TRaws saved = Split(s.Stream);
  EXPECT_EQ(saved[1].Id, 0x0060);
  const size_t globalsEnd =
      Join(TRaws(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(IndexOf(saved, xlr_EOF) + 1))).size();
  // The fixed number pins the size itself; the next check then ties the one BOUNDSHEET offset to
  // it.
  EXPECT_EQ(globalsEnd, 1427u);
  ASSERT_EQ(CheckOffsets(s.Stream), std::vector<uint32_t>{static_cast<uint32_t>(globalsEnd)});

  // Loading it again keeps the flag.
  TOpened again(s.File);
  EXPECT_TRUE(again.W.GetIsXltTemplate());
}

// --- Loading --------------------------------------------------------------------------

TEST(Workbook, ZeroBytesAfterTheLastSectionEndTheWorkbook) {
  // Two sheets declared, one present, then zero bytes: the loader stops there.
  TRaws recs = Workbook([](TRaws& g) { g = WithBoundSheets(g, {{"Sheet1", 0}, {"Sheet2", 0}}); }, {TemplateSheet()});
  Bytes stream = Join(recs);
  // Pads with zeros past the last record, so the loader meets header bytes of zero where the
  // second declared sheet should begin.
  stream.resize(4096, 0);
  TOpened o(recordtest::MakeDocument(stream));
  EXPECT_EQ(o.W.SheetCount(), 1);
  // The declared count stays at two although one sheet was read. Loading accepts the mismatch, and
  // only the save below refuses it, since each sheet needs a BOUNDSHEET to take its offset.
  EXPECT_EQ(o.W.Globals().GetSheetCount(), 2);
  // The sheets do not match the BOUNDSHEET records.
  EXPECT_EQ(FailureOf([&] { SaveWorkbook(o.W, o.Document); }), "Error reading Excel records. File invalid");

  // The same with macros, where code names are given from the sheet names first.
  TRaws none = Workbook(
      [](TRaws& g) {
        g = WithBoundSheets(g, {});
        // Inserted before the last record, the EOF, so it still belongs to the globals. This
        // record is what makes the workbook count as having macros.
        g.insert(g.end() - 1, TRaw{OBPROJ, {}});
      },
      {TemplateSheet()});
  TOpened m(StreamDocument(none));
  EXPECT_EQ(m.W.SheetCount(), 1);
  // Here the mismatch is the other way round, one sheet and no BOUNDSHEET. Giving code names looks
  // up sheet names by index first, so this step has to end in the same refusal and not in a read
  // past the list.
  EXPECT_EQ(FailureOf([&] { SaveWorkbook(m.W, m.Document); }), "Error reading Excel records. File invalid");
}

TEST(Workbook, NothingAfterTheLastDeclaredSheetIsRead) {
  // The tail would not be accepted as a section: it starts with no BOF, and the test after this
  // one shows that such records are refused between sections. That the file loads proves that
  // reading stopped once the one declared sheet was in.
  TRaws recs = Workbook([](TRaws&) {}, {TemplateSheet(), {{NUMBER, Bytes(3, 0)}, {0x1234, Bytes(5, 1)}}});
  TOpened o(StreamDocument(recs));
  EXPECT_EQ(o.W.SheetCount(), 1);
}

TEST(Workbook, RecordsBetweenSectionsAreRefusedExceptEof) {
  // The extra EOF is appended after the globals' own EOF, so the loader finds it where it looks
  // for the next BOF and has to step over it.
  TRaws ok = Workbook([](TRaws& g) { g.push_back({xlr_EOF, {}}); }, {TemplateSheet()});
  TOpened o(StreamDocument(ok));
  EXPECT_EQ(o.W.SheetCount(), 1);

  TRaws bad = Workbook([](TRaws& g) { g.push_back({0x1234, Bytes(2, 0)}); }, {TemplateSheet()});
  EXPECT_EQ(FailureOf([&] { TOpened x(StreamDocument(bad)); }), "Error reading Excel records. File invalid");

  // A second globals section would drop the strings of the sheets already read.
  TRaws twice = Workbook(
      [](TRaws& g) {
        // Two sheets are declared so that the loader still expects one more section after the
        // first sheet and really reaches the second globals; with one declared it would stop
        // before them.
        g = WithBoundSheets(g, {{"Sheet1", 0}, {"Sheet2", 0}});
      },
      {TemplateSheet(), TemplateGlobals(), TemplateSheet()});
  EXPECT_EQ(FailureOf([&] { TOpened x(StreamDocument(twice)); }), "Error reading Excel records. File invalid");
}

TEST(Workbook, MacroSheetIsKeptAndWrittenBackUnchanged) {
  // A minimal section with BOF type 0x0040, including a record of an id the engine has no reason
  // to know, so a sheet that was interpreted rather than kept would show a difference on writing.
  const TRaws macro = {{xlr_BOF, BofBody(0x0040)},
                       {0x000D, Word(1)},
                       {0x1234, recordtest::Fill(40, 9)},
                       {xlr_WINDOW2, Bytes(18, 0)},
                       {xlr_EOF, {}}};
  TRaws recs = Workbook(
      [](TRaws& g) {
        g = WithBoundSheets(g, {{"Sheet1", 0}, {"Macro1", 0x0100}});
      },
      {TemplateSheet(), macro});
  TOpened o(StreamDocument(recs));
  ASSERT_EQ(o.W.SheetCount(), 2);
  EXPECT_TRUE(o.W.IsWorksheet(0));
  EXPECT_FALSE(o.W.IsWorksheet(1));
  EXPECT_NE(dynamic_cast<TQurUnsupportedSheet*>(o.W.Sheets()[1]), nullptr);
  // An index within range whose sheet is no worksheet gives a null pointer, while an index out of
  // range throws, as SheetArgumentsAreChecked shows. Callers have to handle both.
  EXPECT_EQ(o.W.GetWorkSheets(1), nullptr);

  const TSaved s = SaveWorkbook(o.W, o.Document);
  const std::vector<uint32_t> offsets = CheckOffsets(s.Stream);
  ASSERT_EQ(offsets.size(), 2u);
  // The last section runs from its offset to the end of what was written; the records must come
  // back in the same order with the same bodies.
  EXPECT_EQ(Split(Bytes(s.Stream.begin() + offsets[1], s.Stream.begin() + s.Written)), macro);
}

TEST(Workbook, ChartSheetLoadsAsAChart) {
  // The BOF type decides which class the loader builds. The one inner record has a fixed body, so
  // the chart's section can be compared as a whole after saving.
  const TRaws chart = {{xlr_BOF, BofBody(xlb_Chart)}, {0x1002, Bytes(16, 0)}, {xlr_EOF, {}}};
  TRaws recs = Workbook(
      [](TRaws& g) {
        g = WithBoundSheets(g, {{"Sheet1", 0}, {"Chart1", 0x0200}});
      },
      {TemplateSheet(), chart});
  TOpened o(StreamDocument(recs));
  ASSERT_EQ(o.W.SheetCount(), 2);
  EXPECT_NE(dynamic_cast<TQurChart*>(o.W.Sheets()[1]), nullptr);
  EXPECT_FALSE(o.W.IsWorksheet(1));
  const TSaved s = SaveWorkbook(o.W, o.Document);
  const std::vector<uint32_t> offsets = CheckOffsets(s.Stream);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(Split(Bytes(s.Stream.begin() + offsets[1], s.Stream.begin() + s.Written)), chart);
}

// --- Saving: visibility and code names -------------------------------------------------

TEST(Workbook, FirstVisibleTabIsTheFirstVisibleSheet) {
  TOpened o(QurEmptySheet());
  // A source of -1 means new empty sheets; the next arguments are the position to insert before
  // and the number of sheets. This gives three sheets, of which only the middle one stays visible
  // below.
  o.W.InsertSheets(-1, 1, 2);
  ASSERT_EQ(o.W.SheetCount(), 3);
  o.W.SetActiveSheet(1);
  o.W.Globals().SetSheetVisible(0, sv_Hidden);
  o.W.Globals().SetSheetVisible(2, sv_VeryHidden);
  TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  TRaws saved = Split(s.Stream);
  const Bytes& w1 = saved[IndexOf(saved, xlr_WINDOW1)].Body;
  // Both fields hold 1 here for different reasons: sheet 1 was made active, and it is also the
  // first sheet that is not hidden. The later save separates them.
  EXPECT_EQ(GetWord(w1.data(), 10), 1);  // active tab
  EXPECT_EQ(GetWord(w1.data(), 12), 1);  // first visible tab
  EXPECT_EQ(CheckOffsets(s.Stream).size(), 3u);

  // A hidden sheet may not be the selected one.
  o.W.Globals().SetSheetVisible(1, sv_Visible);
  o.W.Globals().SetSheetVisible(2, sv_Visible);
  o.W.SetActiveSheet(0);
  EXPECT_EQ(FailureOf([&] { SaveWorkbook(o.W, QurEmptySheet()); }),
            "To save this file, you must select a visible sheet");
  o.W.SetActiveSheet(2);
  saved = Split(SaveWorkbook(o.W, QurEmptySheet()).Stream);
  // Active is now sheet 2, but the first visible tab is still 1, which shows that the field is
  // searched for and not copied from the active sheet.
  EXPECT_EQ(GetWord(saved[IndexOf(saved, xlr_WINDOW1)].Body.data(), 12), 1);

  for (int32_t i = 0; i < 3; ++i) o.W.Globals().SetSheetVisible(i, sv_Hidden);
  // Sheet 2 was the active one. Its selection is cleared so that the save does not meet a selected
  // hidden sheet, the case refused above, and reports that no sheet is visible.
  o.W.Sheets()[2]->SetSelected(false);
  EXPECT_EQ(FailureOf([&] { SaveWorkbook(o.W, QurEmptySheet()); }), "There are not visible sheets on the file");
}

TEST(Workbook, SetActiveSheetSelectsOnlyThatSheet) {
  TOpened o(QurEmptySheet());
  o.W.InsertSheets(-1, 1, 2);
  o.W.SetActiveSheet(2);
  EXPECT_EQ(o.W.GetActiveSheet(), 2);
  EXPECT_FALSE(o.W.Sheets()[0]->GetSelected());
  EXPECT_FALSE(o.W.Sheets()[1]->GetSelected());
  EXPECT_TRUE(o.W.Sheets()[2]->GetSelected());
  // The index is checked before any selection is changed: sheet 2 is still selected afterwards, so
  // a bad call cannot leave the workbook with no selected sheet.
  EXPECT_EQ(FailureOf([&] { o.W.SetActiveSheet(3); }), "Sheet number \"3\" invalid. Must be between 0 and 2");
  EXPECT_TRUE(o.W.Sheets()[2]->GetSelected());
}

// One row of the code name table. The sheet under test has index 1, and the taken name is given to
// sheet 0. An empty string stands for a name that is not set up, so the pointers must not be null.
struct TCodeNameCase {
  const char16_t* SheetName;
  const char16_t* TakenBySheet;  // code name of another sheet ("" none)
  const char16_t* WorkbookCode;  // the workbook's code name ("" none)
  const char16_t* Expected;
};

TEST(Workbook, CodeNamesOfSheetsWithDigits) {
  // A name is compared without regard to case against the other sheet's and the workbook's code
  // names. On a clash the trailing number is raised until the name is free, or 1 is appended if
  // there is none: Data7 meets DATA7, Data8 is the workbook's, so Data9 is used; Sheet clashes,
  // Sheet1 is taken, so Sheet2 is used.
  const std::vector<TCodeNameCase> cases = {
      {u"Word12", u"", u"", u"Word12"},         {u"Word12", u"WORD12", u"", u"Word13"},
      {u"Word12", u"word12", u"", u"Word13"},   {u"Sheet", u"", u"", u"Sheet"},
      {u"Sheet", u"", u"Sheet", u"Sheet1"},     {u"Sheet", u"SHEET", u"Sheet1", u"Sheet2"},
      {u"Data7", u"DATA7", u"Data8", u"Data9"},
  };
  for (const TCodeNameCase& c : cases) {
    const std::u16string wbCode = c.WorkbookCode;
    TRaws recs = Workbook(
        [&](TRaws& g) {
          const size_t at = IndexOf(g, COUNTRY);
          // Both insertions use the same index, so the CODENAME record added second ends up before
          // OBPROJ, and both stand before COUNTRY.
          g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{OBPROJ, {}});
          if (!wbCode.empty()) {
            // The body is the character count as a word, an option byte of 0 for one byte per
            // character, and then the characters. Narrowing each character to a byte is enough
            // because the names in the table are plain ASCII.
            Bytes body = Concat({Word(static_cast<uint16_t>(wbCode.size())), {0}});
            for (char16_t ch : wbCode) body.push_back(static_cast<uint8_t>(ch));
            g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{xlr_CODENAME, body});
          }
          // Runs last because it looks up the BOUNDSHEET itself, so the records inserted before do
          // not disturb its index.
          g = WithBoundSheets(g, {{"Other", 0}, {"Sheet1", 0}});
        },
        {TemplateSheet(), TemplateSheet()});
    TOpened o(StreamDocument(recs));
    ASSERT_TRUE(o.W.Globals().HasMacro());
    // The rename happens after loading, so the code name is derived from the new sheet name and
    // not from the name in the file.
    o.W.Globals().SetSheetName(1, c.SheetName);
    if (*c.TakenBySheet) o.W.Sheets()[0]->SetCodeName(c.TakenBySheet);
    o.W.FixCodeNames();
    EXPECT_EQ(o.W.Sheets()[1]->GetCodeName(), std::u16string(c.Expected)) << Utf16ToUtf8(c.SheetName);
    // Without a preset name sheet 0 gets its own sheet name as code name; with one, the preset
    // name must not be expected to be Other.
    if (!*c.TakenBySheet) {
      EXPECT_EQ(o.W.Sheets()[0]->GetCodeName(), u"Other");
    }
    // Saving writes them and keeps the sizes right.
    const TSaved s = SaveWorkbook(o.W, o.Document);
    EXPECT_EQ(CheckOffsets(s.Stream).size(), 2u);
    // Code names are written as extra records in the sheets, so the announced sizes have to grow
    // with them. The sum over globals and both sheets must still be exactly what was written.
    EXPECT_EQ(static_cast<uint64_t>(s.Written),
              o.W.Globals().TotalSize() + o.W.Sheets()[0]->FixTotalSize(false) + o.W.Sheets()[1]->FixTotalSize(false));
  }
}

TEST(Workbook, NoCodeNamesWithoutMacros) {
  TOpened o(QurEmptySheet());
  // FixCodeNames does nothing for a workbook without macros, so an ordinary file gains no code
  // name records when it is saved.
  o.W.FixCodeNames();
  EXPECT_EQ(o.W.Sheets()[0]->GetCodeName(), u"");
}

// --- Sheets ------------------------------------------------------------------------------

TEST(Workbook, TwoNewSheetsAfterSheet1) {
  TOpened o(QurEmptySheet());
  o.W.InsertSheets(-1, 1, 2);
  EXPECT_EQ(SheetNames(o.W), (std::vector<std::u16string>{u"Sheet1", u"Sheet2", u"Sheet3"}));
  ASSERT_EQ(o.W.SheetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(o.W.IsWorksheet(i));
  // Only the first sheet stays selected: more would open as a group.
  EXPECT_TRUE(o.W.Sheets()[0]->GetSelected());
  EXPECT_FALSE(o.W.Sheets()[1]->GetSelected());
  EXPECT_FALSE(o.W.Sheets()[2]->GetSelected());
  const TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  EXPECT_EQ(CheckOffsets(s.Stream).size(), 3u);

  // xlrd sees the three sheets in that order.
  TOpened again(s.File);
  // The order is checked on the saved bytes by loading them again with this engine, which covers
  // the names as written and not only those in memory.
  EXPECT_EQ(SheetNames(again.W), (std::vector<std::u16string>{u"Sheet1", u"Sheet2", u"Sheet3"}));
  EXPECT_EQ(again.W.SheetCount(), 3);
}

TEST(Workbook, CopiedSheetsCarryTheSourceAndItsOptions) {
  TOpened o(QurEmptySheet());
  o.W.InsertSheets(-1, 1, 1);
  // The value marks the source sheet, so that below each copy can be told from the empty Sheet1.
  o.W.GetWorkSheets(1)->Cells().SetValue(0, 0, TXlsCellValue{TVariant(42.0), 15, false});
  o.W.Globals().SetSheetVisible(1, sv_Hidden);
  // Two copies before sheet 0: the source moves right as they go in.
  o.W.InsertSheets(1, 0, 2);
  ASSERT_EQ(o.W.SheetCount(), 4);
  // The copies take the next free names and keep the order in which they are numbered. Sheet1
  // moves from index 0 to 2 and the source Sheet2 from 1 to 3, so the second copy must be taken
  // from the shifted source index and not from index 1 again.
  EXPECT_EQ(SheetNames(o.W), (std::vector<std::u16string>{u"Sheet3", u"Sheet4", u"Sheet1", u"Sheet2"}));
  for (int32_t i : {0, 1, 3}) {
    ASSERT_TRUE(o.W.IsWorksheet(i));
    EXPECT_EQ(o.W.GetWorkSheets(i)->Cells().GetValue(0, 0).Value.ToDouble(), 42.0) << i;
    EXPECT_EQ(o.W.Globals().GetSheetVisible(i), sv_Hidden) << i;
  }
  EXPECT_TRUE(o.W.GetWorkSheets(2)->Cells().GetValue(0, 0).Value.IsEmpty());
  // Sheet1 at index 2 is the only visible sheet, since the copies took over the hidden option. A
  // save with a hidden sheet selected would be refused.
  o.W.SetActiveSheet(2);
  const TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  EXPECT_EQ(CheckOffsets(s.Stream).size(), 4u);
}

TEST(Workbook, SheetArgumentsAreChecked) {
  TOpened o(QurEmptySheet());
  // With one sheet, a source may be -1 or 0, a destination 0 or 1, and a sheet to fetch only 0.
  // The destination may equal the count because that means appending. The counts at the end show
  // that the refused calls changed neither list.
  EXPECT_EQ(FailureOf([&] { o.W.InsertSheets(1, 0, 1); }), "Sheet number \"1\" invalid. Must be between -1 and 0");
  EXPECT_EQ(FailureOf([&] { o.W.InsertSheets(-1, 2, 1); }), "Sheet number \"2\" invalid. Must be between 0 and 1");
  EXPECT_EQ(FailureOf([&] { o.W.DeleteSheets(2, 1); }), "Sheet number \"2\" invalid. Must be between 0 and 1");
  EXPECT_EQ(FailureOf([&] { o.W.GetWorkSheets(1); }), "Sheet number \"1\" invalid. Must be between 0 and 0");
  EXPECT_EQ(o.W.SheetCount(), 1);
  EXPECT_EQ(o.W.Globals().GetSheetCount(), 1);
}

// A file whose globals name fewer sheets than it holds loads, but sheets cannot
// be placed among them.
TEST(Workbook, SheetsAreNotInsertedAmongUnpairedSheetRecords) {
  // One sheet and no BOUNDSHEET. Inserting would have to put a record at the same index in both
  // lists, which is impossible when their lengths differ, so both an empty insertion and a copy
  // are refused.
  TOpened o(StreamDocument(Workbook([](TRaws& g) { g = WithBoundSheets(g, {}); }, {TemplateSheet()})));
  ASSERT_EQ(o.W.SheetCount(), 1);
  ASSERT_EQ(o.W.Globals().GetSheetCount(), 0);
  for (int32_t from : {-1, 0})
    EXPECT_EQ(FailureOf([&] { o.W.InsertSheets(from, 0, 1); }), "Error reading Excel records. File invalid");
  EXPECT_EQ(o.W.SheetCount(), 1);
}

TEST(Workbook, DeletedSheetsLeaveBothLists) {
  TOpened o(QurEmptySheet());
  o.W.InsertSheets(-1, 1, 3);
  o.W.GetWorkSheets(3)->Cells().SetValue(2, 2, TXlsCellValue{TVariant(u"kept"), 15, false});
  // Removes Sheet2 and Sheet3, so Sheet4 moves from index 3 to 1. The text stored in it shows that
  // the sheet and its name moved together.
  o.W.DeleteSheets(1, 2);
  EXPECT_EQ(SheetNames(o.W), (std::vector<std::u16string>{u"Sheet1", u"Sheet4"}));
  ASSERT_EQ(o.W.SheetCount(), 2);
  EXPECT_EQ(o.W.GetWorkSheets(1)->Cells().GetValue(2, 2).Value.AsText(), u"kept");
  o.W.DeleteSheets(1, 5);  // past the end: what is there goes
  EXPECT_EQ(o.W.SheetCount(), 1);
  EXPECT_EQ(o.W.Globals().GetSheetCount(), 1);
  const TSaved s = SaveWorkbook(o.W, QurEmptySheet());
  EXPECT_EQ(CheckOffsets(s.Stream).size(), 1u);
}

TEST(Workbook, RangeSaveWritesOneSheet) {
  TOpened o(QurEmptySheet());
  o.W.InsertSheets(-1, 1, 1);
  TWorkSheet* ws = o.W.GetWorkSheets(1);
  ws->Cells().SetValue(1, 1, TXlsCellValue{TVariant(1.5), 15, false});
  ws->Cells().SetValue(20, 20, TXlsCellValue{TVariant(2.5), 15, false});
  // Rows and columns 0 to 5, so the value at (1, 1) is inside and the one at (20, 20) is outside.
  const TXlsCellRange range{0, 0, 5, 5};
  const Bytes out =
      recordtest::CaptureWrite(QurEmptySheet(), [&](TOle2File& f) { o.W.SaveRangeToStream(f, 1, range, false); });
  const TRaws saved = Split(out);
  // The workbook has two sheets, but a range save declares only the one it writes; a second
  // BOUNDSHEET would have no section to point at.
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(), [](const TRaw& r) { return r.Id == xlr_BOUNDSHEET; }), 1);
  const std::vector<uint32_t> offsets = CheckOffsets(out);
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0], o.W.Globals().TotalRangeSize(1, range));
  EXPECT_EQ(out.size(), offsets[0] + o.W.Sheets()[1]->TotalRangeSize(1, range));
  EXPECT_EQ(
      std::count_if(saved.begin(), saved.end(), [](const TRaw& r) { return r.Id == xlr_NUMBER || r.Id == 0x027E; }), 1);
}

// --- Corpus ----------------------------------------------------------------------------

std::vector<std::string> Biff8CorpusFiles() {
  std::vector<std::string> files;
  // If the manifest does not exist, the first getline fails and the list stays empty, which the
  // corpus tests take as the reason to skip.
  std::ifstream manifest(std::string(ROWVAULT_CORPUS_DIR) + "/MANIFEST.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    // The fourth tab-separated column decides whether a file is used; the two before it are read
    // only to get there.
    std::string name, bytes, sha, kind;
    std::getline(fields, name, '\t');
    std::getline(fields, bytes, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, kind, '\t');
    if (kind == "biff8") files.push_back(name);
  }
  return files;
}

Bytes ReadFile(const fs::path& p) {
  // Binary mode and stream buffer iterators take the bytes as they are; formatted reading would
  // drop whitespace. A file that cannot be opened gives an empty vector.
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Bytes each list of the globals writes.
template <class L>
int64_t Written(L& List) {
  // Each list is written alone into a fresh document, so its own announced size can be checked
  // apart from the rest of the globals.
  return static_cast<int64_t>(recordtest::CaptureWrite([&](TOle2File& f) { List.SaveToStream(f); }).size());
}

// Files whose load a rule of the engine refuses, with the message.
const std::map<std::string, std::string>& ExpectedRefusals() {
  // Serves two purposes: one corpus test requires the refusals to equal this map, message
  // included, and others use its keys to leave these files out. A new entry therefore also removes
  // the file from those tests.
  static const std::map<std::string, std::string> r = {
      // The SST announces 1,761 strings in an 8-byte record.
      {"poi-57456.xls", "Error reading record"},
      // The stream starts with STYLE records, not with a BOF.
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-5889658057523200.xls",
       "Error reading Excel records. File invalid"},
      // A record of 65,535 body bytes in a stream of 1,811.
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-6322470200934400.xls",
       "End of stream reached with 48925 bytes left to read"},
      // Sheet drawings that stop short: an OBJ where the next drawing record
      // should be.
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-4977868385681408.xls",
       "Error reading Excel records. File invalid"},
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-5436547081830400.xls",
       "Error reading Excel records. File invalid"},
      // The compound document's mini FAT chain is damaged.
      {"poi-clusterfuzz-testcase-minimized-POIHSSFFuzzer-6537773940867072.xls",
       "Error reading Excel records. File invalid"},
  };
  return r;
}

// Loads and saves every BIFF8 corpus file; Check looks at each saved workbook.
// Returns the refused files with their messages.
template <class F>
std::map<std::string, std::string> RoundTripCorpus(const fs::path& OutDir, F&& Check) {
  std::map<std::string, std::string> refused;
  for (const std::string& name : Biff8CorpusFiles()) {
    SCOPED_TRACE(name);
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    // Loading, saving and Check share one try block, so an engine exception from Check, for
    // instance while loading the saved file again, is recorded as a refusal of the original and
    // then fails the comparison with the expected list.
    try {
      TOpened o(doc);
      const TSaved s = SaveWorkbook(o.W, doc);
      Check(o.W, s);
      // Files keep their corpus name, so the xlrd script can pair each saved file with its
      // original. The folder has to exist already, and an empty path means nothing is written out.
      if (!OutDir.empty()) {
        std::ofstream(OutDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.File.data()), static_cast<std::streamsize>(s.File.size()));
      }
    } catch (const Exception& e) {
      refused[name] = e.what();
    }
  }
  return refused;
}

TEST(WorkbookCorpus, EveryBiff8FileSavesWithMatchingSizesAndOffsets) {
  if (Biff8CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  size_t saved = 0;
  const auto refused = RoundTripCorpus({}, [&](TWorkbook& w, const TSaved& s) {
    // Whole stream, sections and the globals' lists.
    uint64_t sum = w.Globals().TotalSize();
    // The globals and the sheets together make up the whole stream. FixTotalSize gets false
    // because this save did not ask for a recalculation.
    for (int32_t i = 0; i < w.SheetCount(); ++i) sum += w.Sheets()[static_cast<size_t>(i)]->FixTotalSize(false);
    EXPECT_EQ(static_cast<uint64_t>(s.Written), sum);
    // A workbook shorter than 4096 bytes ends in a stream padded to that length, while a longer
    // one keeps its exact size.
    EXPECT_EQ(s.Stream.size(), std::max<size_t>(static_cast<size_t>(s.Written), 4096));
    const std::vector<uint32_t> offsets = CheckOffsets(s.Stream);
    // An assertion inside the lambda leaves only the lambda. The file is then not counted as
    // saved, and the loop over the corpus goes on.
    ASSERT_EQ(offsets.size(), static_cast<size_t>(w.SheetCount()));
    for (size_t i = 0; i < offsets.size(); ++i) {
      // A section ends where the next one begins, and the last one ends at the bytes written;
      // taking the stream size would count the padding of short files.
      const uint64_t end = i + 1 < offsets.size() ? offsets[i + 1] : static_cast<uint64_t>(s.Written);
      EXPECT_EQ(end - offsets[i], w.Sheets()[i]->FixTotalSize(false)) << "sheet " << i;
    }
    if (!offsets.empty()) {
      EXPECT_EQ(offsets[0], w.Globals().TotalSize());
    }
    TWorkbookGlobals& g = w.Globals();
    // The misc list writes the font, format and XF lists at their sub-list records.
    EXPECT_EQ(Written(g.MiscRecords()), g.MiscRecords().GetTotalSize() + g.XF().GetTotalSize() +
                                            g.Fonts().GetTotalSize() + g.Formats().GetTotalSize());
    EXPECT_EQ(Written(g.Names()), g.Names().GetTotalSize());
    EXPECT_EQ(Written(g.XF()), g.XF().GetTotalSize());
    EXPECT_EQ(Written(g.Fonts()), g.Fonts().GetTotalSize());
    EXPECT_EQ(Written(g.Formats()), g.Formats().GetTotalSize());
    EXPECT_EQ(Written(g.BoundSheets()), g.BoundSheets().TotalSize());
    EXPECT_EQ(Written(g.References()), g.References().TotalSize());
    EXPECT_EQ(Written(g.SST()), g.SST().TotalSize());

    // The saved file loads again, with the same sheets, and saves consistently.
    TOpened again(s.File);
    EXPECT_EQ(again.W.SheetCount(), w.SheetCount());
    // The second save starts from the engine's own output, so errors that only appear once a file
    // has been rewritten are caught as well.
    const TSaved s2 = SaveWorkbook(again.W, s.File);
    EXPECT_EQ(CheckOffsets(s2.Stream).size(), static_cast<size_t>(w.SheetCount()));
    ++saved;
  });
  for (const auto& [name, message] : refused) std::printf("refused: %s: %s\n", name.c_str(), message.c_str());
  std::printf("saved %zu of %zu BIFF8 corpus files\n", saved, Biff8CorpusFiles().size());
  // Compared as whole maps: a newly refused file, a changed message and a listed file that now
  // loads all fail here.
  EXPECT_EQ(refused, ExpectedRefusals());
}

// A sheet saved from its loaded bytes must give the bytes that encoding it
// gives: every corpus file, and every file as the engine saved it (which is
// what mostly keeps its bytes), is saved as loaded, again after every sheet
// was handed out (which builds the kept sheets' cells), and loaded without
// keeping any sheet.
TEST(WorkbookCorpus, SheetsSavedFromTheirLoadedBytesAreTheEncodedBytes) {
  if (Biff8CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  // The setting is static, so its value is remembered here and put back at the end for the other
  // tests.
  const bool keep = TWorkbook::KeepLoadedSheets;
  TWorkbook::KeepLoadedSheets = true;
  // Index 0 counts the original corpus files, index 1 the same files after the engine saved them.
  size_t files[2] = {}, sheets[2] = {}, kept[2] = {}, keptFiles[2] = {};
  // Saves one document in several ways that must agree to the byte, and returns the encoded file
  // so that it can serve as the input of the next generation.
  auto compare = [&](const Bytes& doc, int generation) -> Bytes {
    // Loaded as before sheets were kept: the reference.
    TWorkbook::KeepLoadedSheets = false;
    TSaved plain;
    {
      TOpened p(doc);
      plain = SaveWorkbook(p.W, doc, true);
    }
    TWorkbook::KeepLoadedSheets = true;
    TOpened o(doc);
    // Taken before any sheet is handed out, since fetching a sheet through the index operator
    // drops its kept bytes.
    const size_t k = o.W.Sheets().KeptImages();
    const TSaved fast = SaveWorkbook(o.W, doc, true);
    EXPECT_EQ(o.W.Sheets().KeptImages(), k) << "a save alone keeps the loaded bytes";
    // The statement is there for its side effect: indexing builds the sheet's cells, so the next
    // save has to encode them instead of copying the loaded bytes.
    for (size_t i = 0; i < o.W.Sheets().Count(); ++i) o.W.Sheets()[i];
    EXPECT_EQ(o.W.Sheets().KeptImages(), 0u);
    const TSaved encoded = SaveWorkbook(o.W, doc, true);
    // Whole files are compared with == inside EXPECT_TRUE so that a difference does not print
    // megabytes of bytes.
    EXPECT_TRUE(fast.File == encoded.File) << "generation " << generation << ", " << k << " sheets kept";
    EXPECT_TRUE(fast.File == plain.File) << "generation " << generation << ", " << k << " sheets kept";
    // Past the limit of kept bytes a sheet loads from what was read so far and
    // on from the stream; it must save the same.
    if (k > 0) {
      const size_t limit = TWorkbook::KeptBytesLimit;
      // A limit this small makes larger sheets pass it while they are being read, which forces the
      // switch from kept bytes back to the stream in the middle of a sheet.
      TWorkbook::KeptBytesLimit = 2000;
      {
        TOpened cut(doc);
        EXPECT_LE(cut.W.Sheets().KeptImages(), k);
        EXPECT_TRUE(SaveWorkbook(cut.W, doc, true).File == plain.File) << "kept bytes limited";
      }
      TWorkbook::KeptBytesLimit = limit;
    }
    ++files[generation];
    sheets[generation] += o.W.Sheets().Count();
    kept[generation] += k;
    if (k > 0) ++keptFiles[generation];
    return encoded.File;
  };
  for (const std::string& name : Biff8CorpusFiles()) {
    if (ExpectedRefusals().count(name) != 0) continue;
    SCOPED_TRACE(name);
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    try {
      const Bytes saved = compare(doc, 0);
      // Only the comparisons matter for the second generation; its result is not used.
      compare(saved, 1);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  for (int g = 0; g < 2; ++g)
    std::printf("%s: %zu files, %zu of them with sheets kept; %zu of %zu sheets kept\n",
                g == 0 ? "corpus" : "saved by the engine", files[g], keptFiles[g], kept[g], sheets[g]);
  TWorkbook::KeepLoadedSheets = keep;
  // Guards against an empty success: if no sheet had been kept in the second generation, all the
  // comparisons above would have compared encoded sheets with encoded sheets.
  EXPECT_GT(kept[1], 0u);
}

// Reshapes of every sheet of every corpus file, around its arrays and at its
// edges: a refused one must leave the workbook as it was, to the byte of its
// save; an accepted one must save a workbook that loads again.
TEST(WorkbookCorpus, RefusedReshapesChangeNothing) {
  if (Biff8CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  size_t refusedOps = 0, acceptedOps = 0;
  for (const std::string& name : Biff8CorpusFiles()) {
    if (ExpectedRefusals().count(name) != 0) continue;
    SCOPED_TRACE(name);
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    TOpened o(doc);
    SaveWorkbook(o.W, doc);  // the first save settles what saving settles
    // The state that a refusal must leave. It is replaced after each accepted operation, so the
    // operations build on each other and each is judged against the one before.
    Bytes before = SaveWorkbook(o.W, doc).Stream;
    const int32_t sheets = std::min(o.W.SheetCount(), 4);
    for (int32_t s = 0; s < sheets; ++s) {
      // Insert and delete take the sheet, the first row and row count, then the first column and
      // column count. The copy takes the first and last row, the destination and the number of
      // copies, then the same four for columns: here rows 2 to 4 go twice before row 11. Indexes
      // are zero-based. The last entry adds 500 rows near the bottom, where cells may be pushed
      // off the sheet.
      const std::function<void()> ops[] = {
          [&] { o.W.InsertRowsAndCols(s, 0, 1, 0, 0); },
          [&] { o.W.DeleteRowsAndCols(s, 17, 2, 0, 0); },
          [&] { o.W.InsertAndCopyRowsAndCols(s, 1, 3, 10, 2, 0, 0, 0, 0, false); },
          [&] { o.W.DeleteRowsAndCols(s, 0, 0, 1, 2); },
          [&] { o.W.InsertRowsAndCols(s, 0, 0, 2, 1); },
          [&] { o.W.DeleteRowsAndCols(s, 4, 5, 0, 0); },
          [&] { o.W.InsertRowsAndCols(s, 65000, 500, 0, 0); },
      };
      for (size_t k = 0; k < std::size(ops); ++k) {
        SCOPED_TRACE("sheet " + std::to_string(s) + " op " + std::to_string(k));
        try {
          ops[k]();
        } catch (const Exception& e) {
          ++refusedOps;
          // An assertion and not an expectation, because once a refused operation has changed
          // something, the following comparisons would have no valid starting point.
          ASSERT_EQ(SaveWorkbook(o.W, doc).Stream, before) << e.what();
          continue;
        }
        ++acceptedOps;
        const TSaved saved = SaveWorkbook(o.W, doc);
        // Saved a second time to set the new baseline; the check below also requires that the
        // first save after a reshape changed nothing the second one would write differently.
        before = SaveWorkbook(o.W, doc).Stream;
        ASSERT_EQ(saved.Stream, before);
        TOpened again(saved.File);
        EXPECT_EQ(again.W.SheetCount(), o.W.SheetCount());
      }
    }
  }
  std::printf("%zu reshapes accepted, %zu refused\n", acceptedOps, refusedOps);
}

// A formula whose sheet reference names no EXTERNSHEET entry cannot follow a
// reshape: the reshape is refused before the first change, here on the sheet
// whose cells would have moved first.
TEST(WorkbookReshape, ABadSheetReferenceElsewhereRefusesBeforeAnyChange) {
  TXLSAdapter adapter;
  Bytes doc;
  {
    // Scoped so that the file object is gone before its saved bytes are patched and loaded. It
    // counts sheets from 1, whereas the workbook methods used below count from 0.
    TXLSFile f(&adapter);
    f.Connect();
    f.NewFile(2);
    f.SetCellValue(10, 1, TVariant(1.0));
    f.SetActiveSheet(2);
    f.SetCellFormula(1, 1, u"=Sheet1!A5");
    TMemoryStream out;
    f.SaveAsXls(u"", &out);
    doc = out.TakeData();
  }
  // The reference's EXTERNSHEET index (0) becomes one past every entry.
  size_t patched = 0;
  // Looks for the reference to Sheet1!A5 in the raw document: a token byte 0x3A or 0x5A, the sheet
  // reference index 0 as a word, and the zero-based row 4 as a word. Only the index is
  // overwritten, with 0x1234, so the formula keeps its length and stays well formed.
  for (size_t i = 0; i + 5 <= doc.size(); ++i)
    if ((doc[i] == 0x3A || doc[i] == 0x5A) && doc[i + 1] == 0 && doc[i + 2] == 0 && doc[i + 3] == 4 && doc[i + 4] == 0) {
      doc[i + 1] = 0x34;
      doc[i + 2] = 0x12;
      ++patched;
    }
  // Exactly one match shows that the formula was found and that no unrelated bytes were changed by
  // chance.
  ASSERT_EQ(patched, 1u);
  TOpened o(doc);
  SaveWorkbook(o.W, doc);
  const Bytes before = SaveWorkbook(o.W, doc).Stream;
  std::string failure;
  try {
    // The row goes into Sheet1, while the damaged reference is on Sheet2. An engine that moved
    // cells first and met the formula later would leave Sheet1 changed.
    o.W.InsertRowsAndCols(0, 0, 1, 0, 0);
  } catch (const Exception& e) {
    failure = e.what();
  }
  // Only the fact of a failure is required here; the text is left open, and what counts is the
  // unchanged save below.
  EXPECT_NE(failure, "");
  EXPECT_EQ(SaveWorkbook(o.W, doc).Stream, before);
}

// Files whose formulas hold mem tokens are reshaped like any other; a cut
// through an array or a data table is refused and changes nothing, and so is a
// copy of a piece of one, wherever it would go.
TEST(WorkbookCorpus, MemTokensEmptyRowsAndArrayCuts) {
  enum TOp { Insert, Delete, CopyRows, CopyCols };
  // One reshape of one file. First and Dest are zero-based rows or columns depending on Op, and
  // Count is the number of lines inserted or deleted or, for copies, the number of copies.
  struct TCase {
    const char* File;
    int32_t Sheet;
    TOp Op;
    int32_t First, Count, Dest;  // Dest only for copies, of the one line First
    const char* Failure;         // empty: accepted
  };
  // First is one less than the row number in a message or comment: deleting from 7 with a count of
  // 28 removes rows 8 to 35, and copying column 6 means column G.
  const TCase cases[] = {
      {"libxls-types.xls", 0, Insert, 0, 1, 0, ""},
      {"libxls-types.xls", 0, Delete, 2, 1, 0, ""},
      {"poi-FormulaEvalTestData.xls", 0, Insert, 3, 1, 0, ""},
      {"poi-FormulaEvalTestData.xls", 0, Delete, 3, 1, 0, ""},
      {"poi-MatrixFormulaEvalTestData.xls", 0, Delete, 17, 2, 0, "Formula at Row"},
      // A data table's range cut by the deletion, its first cell kept.
      {"poi-44958.xls", 3, Delete, 7, 28, 0, "Formula at Row"},
      // Column G holds the last cell of the array C2:G2 and cells of data
      // tables; its copy before column A would reach before their first cells.
      {"poi-testArraysAndTables.xls", 0, CopyCols, 6, 1, 0, "Formula at Row"},
      {"poi-testArraysAndTables.xls", 0, CopyCols, 6, 2, 1, "Formula at Row"},
      // After the source: the copies would stand apart from the array's formula.
      {"poi-testArraysAndTables.xls", 0, CopyCols, 6, 1, 8, "Formula at Row"},
      // Row 5 holds a cell of the array B4:B9.
      {"poi-testArraysAndTables.xls", 0, CopyRows, 4, 1, 0, "Formula at Row"},
      {"poi-testArraysAndTables.xls", 0, CopyRows, 4, 1, 20, "Formula at Row"},
      // Row 27 holds the first row of the data table C27:E28 but not its second.
      {"poi-testArraysAndTables.xls", 0, CopyRows, 26, 1, 50, "Formula at Row"},
      // The whole array copied moves with its first cell.
      {"poi-testArraysAndTables.xls", 0, CopyRows, 1, 1, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " op " + std::to_string(c.Op) + " at " + std::to_string(c.First));
    const fs::path path = fs::path(ROWVAULT_CORPUS_DIR) / c.File;
    // Skipping returns from the whole test, so the first missing file also ends the cases listed
    // after it.
    if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
    const Bytes doc = ReadFile(path);
    TOpened o(doc);
    SaveWorkbook(o.W, doc);
    const Bytes before = SaveWorkbook(o.W, doc).Stream;
    std::string failure;
    try {
      switch (c.Op) {
        case Insert: o.W.InsertRowsAndCols(c.Sheet, c.First, c.Count, 0, 0); break;
        case Delete: o.W.DeleteRowsAndCols(c.Sheet, c.First, c.Count, 0, 0); break;
        // First is passed as both the first and the last line, so exactly one row is copied, and
        // the zeros leave the columns alone. The column case below is the mirror image.
        case CopyRows: o.W.InsertAndCopyRowsAndCols(c.Sheet, c.First, c.First, c.Dest, c.Count, 0, 0, 0, 0, false); break;
        case CopyCols: o.W.InsertAndCopyRowsAndCols(c.Sheet, 0, 0, 0, 0, c.First, c.First, c.Dest, c.Count, false); break;
      }
    } catch (const Exception& e) {
      failure = e.what();
    }
    if (*c.Failure == 0) {
      EXPECT_EQ(failure, "");
      TOpened again(SaveWorkbook(o.W, doc).File);
    } else {
      // rfind with position 0 succeeds only at the start, so this compares the beginning of the
      // message and leaves open which row and cell it goes on to name.
      EXPECT_EQ(failure.rfind(c.Failure, 0), 0u) << failure;
      EXPECT_EQ(SaveWorkbook(o.W, doc).Stream, before);
    }
  }
}

// Saves W into a copy of its source document in the file at Path, as the file
// object does; gives the file's bytes.
Bytes SaveWorkbookToFile(TWorkbook& W, const Bytes& SourceDocument, const fs::path& Path) {
  {
    // Declared before the document so that it is destroyed after it, since the document writes
    // into it until it is finished. The block ends before the file is read back.
    TFileStream out(Utf8ToUtf16(Path.string()), TFileMode::fmCreate);
    TMemoryViewStream src(SourceDocument.data(), SourceDocument.size());
    TOle2File ole(&src);
    ole.PrepareForWrite(&out, u"Workbook", {});
    W.SaveToStream(ole, false);
    ole.Close();
    out.Close();
  }
  return ReadFile(Path);
}

// Restores the two static thresholds after each test, even one that stopped at an assertion, so
// the tests that follow run with the normal settings.
class WorkbookParallelSave : public TScratchDirTest {
protected:
  void TearDown() override {
    TWorkbook::ParallelSheetsFrom = DefaultSheets;
    TWorkbook::ParallelSizingFromStrings = DefaultSizing;
    TScratchDirTest::TearDown();
  }
  void Parallel(bool On) {
    // The settings are lower limits for working in parallel: 0 is reached by any workbook, and the
    // largest value of the type by no real one.
    TWorkbook::ParallelSheetsFrom = On ? 0 : ~uint64_t{0};
    TWorkbook::ParallelSizingFromStrings = On ? 0 : ~size_t{0};
  }
  // Read when the fixture object is built, which is before the test body can call Parallel, so
  // these hold the values to go back to.
  const uint64_t DefaultSheets = TWorkbook::ParallelSheetsFrom;
  const size_t DefaultSizing = TWorkbook::ParallelSizingFromStrings;
};

// Sheets sized and written on a second thread (straight into the file) beside
// the globals must give the very bytes of the one-thread save, for every
// corpus file.
TEST_F(WorkbookParallelSave, GivesTheBytesOfTheSequentialSave) {
  if (Biff8CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  size_t compared = 0;
  for (const std::string& name : Biff8CorpusFiles()) {
    if (ExpectedRefusals().count(name) != 0) continue;
    SCOPED_TRACE(name);
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    TOpened o(doc);
    Parallel(true);
    // The same loaded workbook is saved each time, so a difference can come only from the way of
    // saving and not from loading.
    const Bytes parallel = SaveWorkbookToFile(o.W, doc, Dir / "parallel.xls");
    Parallel(false);
    const Bytes sequential = SaveWorkbookToFile(o.W, doc, Dir / "sequential.xls");
    EXPECT_EQ(parallel, sequential);
    // Saved into memory with the parallel limits still off. This ties the file variant to the path
    // that the other tests check.
    EXPECT_EQ(parallel, SaveWorkbook(o.W, doc).File);
    ++compared;
  }
  // Ensures that the comparison really ran over the corpus and did not pass on a handful of files.
  EXPECT_GT(compared, 200u);
}

// What xlrd reads of a workbook: sheet names, and for every cell that is not
// empty its type, value, number format text and font.
constexpr const char* XlrdCompareScript = R"PY(
import math, os, sys, xlrd
def describe(path):
    b = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for s in b.sheets():
        cells = {}
        for r in range(s.nrows):
            for c in range(s.ncols):
                t = s.cell_type(r, c)
                if t == xlrd.XL_CELL_EMPTY:
                    continue
                v = s.cell_value(r, c)
                if isinstance(v, float) and math.isnan(v):
                    v = 'nan'
                xf = b.xf_list[s.cell_xf_index(r, c)]
                fm = b.format_map.get(xf.format_key)
                f = b.font_list[xf.font_index]
                cells[(r, c)] = (t, v, fm.format_str if fm else None,
                                 (f.name, f.height, f.bold, f.italic, f.underline_type, f.colour_index,
                                  f.struck_out, f.escapement))
        sheets.append((s.name, cells))
    return sheets
orig_dir, saved_dir = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(saved_dir)):
    try:
        a = describe(os.path.join(orig_dir, name))
    except Exception as e:
        print('SKIP %s' % name)
        continue
    try:
        b = describe(os.path.join(saved_dir, name))
    except Exception as e:
        print('FAIL %s: xlrd cannot read the saved file: %s' % (name, str(e)[:200]))
        continue
    problems = []
    if [n for n, _ in a] != [n for n, _ in b]:
        problems.append('sheet names %r vs %r' % ([n for n, _ in a][:8], [n for n, _ in b][:8]))
    else:
        for (n, ca), (_, cb) in zip(a, b):
            for k in sorted(set(ca) | set(cb)):
                if ca.get(k) != cb.get(k):
                    problems.append('%s!%r: %r vs %r' % (n, k, ca.get(k), cb.get(k)))
                    break
    if problems:
        print('FAIL %s: %s' % (name, '; '.join(p[:300] for p in problems[:3])))
    else:
        print('OK %s' % name)
)PY";

// A folder of its own: suites running at once must not share the saved files.
using WorkbookCorpusXlrd = TScratchDirTest;

TEST_F(WorkbookCorpusXlrd, XlrdReadsTheSameSheetsValuesFormatsAndFonts) {
  if (Biff8CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << ROWVAULT_CORPUS_DIR;
  const fs::path dir = Dir;
  fs::create_directories(dir / "saved");
  // Called only to write the saved files, hence the empty check. Refused files are not written,
  // and the script lists the saved folder, so they do not show up as failures.
  RoundTripCorpus(dir / "saved", [](TWorkbook&, const TSaved&) {});
  const fs::path script = dir / "compare.py";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before Python is started.
  std::ofstream(script) << XlrdCompareScript;
  const std::string cmd = std::string(ROWVAULT_PYTHON) + " '" + script.string() + "' '" + ROWVAULT_CORPUS_DIR + "' '" +
                          (dir / "saved").string() + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string line;
  size_t ok = 0, skipped = 0;
  std::vector<std::string> failures;
  char buf[4096];
  // The script answers with one line per file and shortens each problem to 300 characters, at most
  // three of them, so a line fits the buffer. Lines with another start are ignored.
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    line = buf;
    if (line.rfind("OK ", 0) == 0)
      ++ok;
    else if (line.rfind("SKIP ", 0) == 0)
      ++skipped;
    else if (line.rfind("FAIL ", 0) == 0)
      failures.push_back(line);
  }
  // The script reports differences as text and still ends with 0. Another status means that Python
  // or the script itself failed, in which case the counts would mean nothing.
  ASSERT_EQ(::pclose(pipe), 0);
  std::printf("xlrd: %zu saved files read the same, %zu originals xlrd cannot read\n", ok, skipped);
  EXPECT_GT(ok, 200u);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}


// --- Rows and columns inserted, copied and deleted -----------------------------------

namespace reshape {

// Sheet1 holds numbers and formulas over them, Sheet2 refers into Sheet1 and
// to itself, Sheet3 holds the same text as Sheet2 referring to itself; a name
// covers Sheet1!A2:A4.
struct TReshapeBook {
  // Builds the book through the file object, which counts sheets, rows and columns from 1. The
  // formulas cover relative, absolute and range references, an area down to the last row, and
  // references to another sheet, so each kind of adjustment shows up in the dump.
  TReshapeBook() : F(&Adapter) {
    F.Connect();
    F.NewFile(3);
    for (int r = 1; r <= 5; ++r) F.SetCellValue(r, 1, TVariant(double(r)));
    F.SetCellFormula(1, 2, u"=SUM(A1:A5)");
    F.SetCellFormula(2, 2, u"=A3*2");
    F.SetCellFormula(3, 2, u"=$A$4+A1");
    F.SetCellFormula(4, 2, u"=SUM(A3:A65536)");
    F.SetCellFormula(5, 2, u"=Sheet2!A1");
    // Set through the workbook, where column 0 is A. A width unlike the others makes it visible
    // whether widths move with their column.
    W().GetWorkSheets(0)->SetColWidth(0, 3000);
    TXlsNamedRange data;
    data.Name = u"Data";
    data.RangeFormula = u"=Sheet1!$A$2:$A$4";
    F.AddRange(data);
    F.SetActiveSheet(2);
    F.SetCellFormula(1, 1, u"=Sheet1!A3+1");
    F.SetCellFormula(2, 1, u"=SUM(Sheet1!A2:A4)");
    F.SetCellFormula(3, 1, u"=A1");
    F.SetActiveSheet(3);
    F.SetCellFormula(1, 1, u"=A1");
    // Leaves Sheet1 active, so the later calls that go through the file object start from a known
    // sheet.
    F.SetActiveSheet(1);
  }
  TWorkbook& W() { return *F.GetTWorkbook(); }

  // Every cell of every sheet as "Sheet!A1 value-or-formula", then the names
  // and the widths of columns A to E of Sheet1.
  std::string Dump() {
    std::string s;
    for (int32_t i = 0; i < W().SheetCount(); ++i) {
      TCellList& cells = W().GetWorkSheets(i)->Cells();
      for (int32_t r = 0; r < static_cast<int32_t>(cells.Count()); ++r) {
        TCellRecordList* row = cells.Row(r);
        // A row without cells may have no list at all, so it is skipped. The sort below puts the
        // cells into column order, because the dump is compared as text.
        if (row == nullptr) continue;
        row->Sort();
        for (size_t k = 0; k < row->Count(); ++k) {
          const int32_t c = (*row)[k]->GetColumn();
          s += "S" + std::to_string(i + 1) + "!" + Utf16ToUtf8(EncodeColumn(c + 1)) + std::to_string(r + 1) + " ";
          // The formula is asked for first, and an empty text means that the cell holds a value.
          // Values are cut to int, so the dump suits only whole numbers.
          const std::u16string f = cells.GetFormula(r, c, i);
          if (!f.empty()) s += Utf16ToUtf8(f);
          else s += std::to_string(static_cast<int>(cells.GetValue(r, c).Value.ToDouble()));
          s += "\n";
        }
      }
    }
    s += "Data " + Utf16ToUtf8(F.GetRangeFormula(1)) + "\nwidths";
    for (int c = 1; c <= 5; ++c) s += " " + std::to_string(W().GetWorkSheets(0)->GetColWidth(c - 1));
    return s + "\n";
  }

  // Declared before F because F is constructed with its address; members are destroyed in reverse
  // order, so the adapter also outlives the file object.
  TXLSAdapter Adapter;
  TXLSFile F;
};

// The cells of Sheet1 in column A with the widths line left out.
const std::string Unchanged =
    "S1!A1 1\nS1!B1 =SUM(A1:A5)\nS1!A2 2\nS1!B2 =A3*2\nS1!A3 3\nS1!B3 =$A$4+A1\nS1!A4 4\nS1!B4 =SUM(A3:A65536)\n"
    "S1!A5 5\nS1!B5 ='Sheet2'!A1\nS2!A1 ='Sheet1'!A3+1\nS2!A2 =SUM('Sheet1'!A2:A4)\nS2!A3 =A1\nS3!A1 =A1\n"
    "Data ='Sheet1'!$A$2:$A$4\nwidths 3000 2344 2344 2344 2344\n";

}  // namespace reshape

TEST(WorkbookReshape, CellsFormulasNamesAndWidthsFollow) {
  using reshape::TReshapeBook;
  struct Case {
    const char* What;
    std::function<void(TWorkbook&)> Do;
    const char* Want;
  };
  // In the double copy, two rows twice make four new rows, so $A$4 becomes $A$8. The copy of B3
  // lands in B2, where the relative A1, two rows up, would be row 0 and turns into #REF!; in the
  // second copy, at B4, it becomes A2. When rows 3 and 4 are deleted, SUM(A1:A5) shrinks to A1:A3,
  // but the single reference A3 is lost. The area ending at row 65536 keeps that end throughout.
  const Case cases[] = {
      {"two empty rows before row 3", [](TWorkbook& w) { w.InsertRowsAndCols(0, 2, 2, 0, 0); },
       "S1!A1 1\nS1!B1 =SUM(A1:A7)\nS1!A2 2\nS1!B2 =A5*2\nS1!A5 3\nS1!B5 =$A$6+A1\nS1!A6 4\nS1!B6 =SUM(A5:A65536)\n"
       "S1!A7 5\nS1!B7 ='Sheet2'!A1\nS2!A1 ='Sheet1'!A5+1\nS2!A2 =SUM('Sheet1'!A2:A6)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$2:$A$6\nwidths 3000 2344 2344 2344 2344\n"},
      {"rows 2 to 3 copied twice before row 1 (source after the destination)",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 1, 2, 0, 2, 0, 0, 0, 0, false); },
       "S1!A1 2\nS1!B1 =A2*2\nS1!A2 3\nS1!B2 =$A$8+#REF!\nS1!A3 2\nS1!B3 =A4*2\nS1!A4 3\nS1!B4 =$A$8+A2\n"
       "S1!A5 1\nS1!B5 =SUM(A5:A9)\nS1!A6 2\nS1!B6 =A7*2\nS1!A7 3\nS1!B7 =$A$8+A5\nS1!A8 4\nS1!B8 =SUM(A7:A65536)\n"
       "S1!A9 5\nS1!B9 ='Sheet2'!A1\nS2!A1 ='Sheet1'!A7+1\nS2!A2 =SUM('Sheet1'!A6:A8)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$6:$A$8\nwidths 3000 2344 2344 2344 2344\n"},
      {"rows 1 to 2 copied once before row 6 (after the data)",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 0, 1, 5, 1, 0, 0, 0, 0, false); },
       "S1!A1 1\nS1!B1 =SUM(A1:A5)\nS1!A2 2\nS1!B2 =A3*2\nS1!A3 3\nS1!B3 =$A$4+A1\nS1!A4 4\nS1!B4 =SUM(A3:A65536)\n"
       "S1!A5 5\nS1!B5 ='Sheet2'!A1\nS1!A6 1\nS1!B6 =SUM(A6:A10)\nS1!A7 2\nS1!B7 =A8*2\n"
       "S2!A1 ='Sheet1'!A3+1\nS2!A2 =SUM('Sheet1'!A2:A4)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$2:$A$4\nwidths 3000 2344 2344 2344 2344\n"},
      {"only the formulas of row 2 copied before row 1",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 1, 1, 0, 1, 0, 0, 0, 0, true); },
       "S1!B1 =A2*2\nS1!A2 1\nS1!B2 =SUM(A2:A6)\nS1!A3 2\nS1!B3 =A4*2\nS1!A4 3\nS1!B4 =$A$5+A2\nS1!A5 4\n"
       "S1!B5 =SUM(A4:A65536)\nS1!A6 5\nS1!B6 ='Sheet2'!A1\nS2!A1 ='Sheet1'!A4+1\nS2!A2 =SUM('Sheet1'!A3:A5)\nS2!A3 =A1\n"
       "S3!A1 =A1\nData ='Sheet1'!$A$3:$A$5\nwidths 3000 2344 2344 2344 2344\n"},
      {"column A copied twice before column C: widths go with it",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 0, 0, 0, 0, 0, 0, 2, 2, false); },
       "S1!A1 1\nS1!B1 =SUM(A1:A5)\nS1!C1 1\nS1!D1 1\nS1!A2 2\nS1!B2 =A3*2\nS1!C2 2\nS1!D2 2\nS1!A3 3\n"
       "S1!B3 =$A$4+A1\nS1!C3 3\nS1!D3 3\nS1!A4 4\nS1!B4 =SUM(A3:A65536)\nS1!C4 4\nS1!D4 4\nS1!A5 5\n"
       "S1!B5 ='Sheet2'!A1\nS1!C5 5\nS1!D5 5\nS2!A1 ='Sheet1'!A3+1\nS2!A2 =SUM('Sheet1'!A2:A4)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$2:$A$4\nwidths 3000 2344 3000 3000 2344\n"},
      {"one empty column before column A", [](TWorkbook& w) { w.InsertRowsAndCols(0, 0, 0, 0, 1); },
       "S1!B1 1\nS1!C1 =SUM(B1:B5)\nS1!B2 2\nS1!C2 =B3*2\nS1!B3 3\nS1!C3 =$B$4+B1\nS1!B4 4\nS1!C4 =SUM(B3:B65536)\n"
       "S1!B5 5\nS1!C5 ='Sheet2'!A1\nS2!A1 ='Sheet1'!B3+1\nS2!A2 =SUM('Sheet1'!B2:B4)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$B$2:$B$4\nwidths 2344 3000 2344 2344 2344\n"},
      {"rows 3 to 4 deleted: references into them become #REF!, ranges shrink",
       [](TWorkbook& w) { w.DeleteRowsAndCols(0, 2, 2, 0, 0); },
       "S1!A1 1\nS1!B1 =SUM(A1:A3)\nS1!A2 2\nS1!B2 =#REF!*2\nS1!A3 5\nS1!B3 ='Sheet2'!A1\n"
       "S2!A1 =#REF!+1\nS2!A2 =SUM('Sheet1'!A2:A2)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$2:$A$2\nwidths 3000 2344 2344 2344 2344\n"},
      {"row 1 deleted: the area to the last row keeps reaching it",
       [](TWorkbook& w) { w.DeleteRowsAndCols(0, 0, 1, 0, 0); },
       "S1!A1 2\nS1!B1 =A2*2\nS1!A2 3\nS1!B2 =$A$3+#REF!\nS1!A3 4\nS1!B3 =SUM(A2:A65536)\nS1!A4 5\n"
       "S1!B4 ='Sheet2'!A1\nS2!A1 ='Sheet1'!A2+1\nS2!A2 =SUM('Sheet1'!A1:A3)\nS2!A3 =A1\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$1:$A$3\nwidths 3000 2344 2344 2344 2344\n"},
      {"column A deleted: the widths stay", [](TWorkbook& w) { w.DeleteRowsAndCols(0, 0, 0, 0, 1); },
       "S1!A1 =SUM(#REF!)\nS1!A2 =#REF!*2\nS1!A3 =#REF!+#REF!\nS1!A4 =SUM(#REF!)\nS1!A5 ='Sheet2'!A1\n"
       "S2!A1 =#REF!+1\nS2!A2 =SUM(#REF!)\nS2!A3 =A1\nS3!A1 =A1\nData =#REF!\nwidths 3000 2344 2344 2344 2344\n"},
      {"a row inserted on Sheet2 moves what refers to it, not Sheet3's own references",
       [](TWorkbook& w) { w.InsertRowsAndCols(1, 0, 1, 0, 0); },
       "S1!A1 1\nS1!B1 =SUM(A1:A5)\nS1!A2 2\nS1!B2 =A3*2\nS1!A3 3\nS1!B3 =$A$4+A1\nS1!A4 4\nS1!B4 =SUM(A3:A65536)\n"
       "S1!A5 5\nS1!B5 ='Sheet2'!A2\nS2!A2 ='Sheet1'!A3+1\nS2!A3 =SUM('Sheet1'!A2:A4)\nS2!A4 =A2\nS3!A1 =A1\n"
       "Data ='Sheet1'!$A$2:$A$4\nwidths 3000 2344 2344 2344 2344\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh book per case, so the expected texts do not depend on the order of the cases. The
    // dump is checked first to make sure that the case starts from the known state.
    TReshapeBook b;
    ASSERT_EQ(b.Dump(), reshape::Unchanged);
    c.Do(b.W());
    EXPECT_EQ(b.Dump(), c.Want);
  }
}

TEST(WorkbookReshape, MergedCellsAndPageBreaksMoveWithTheCells) {
  reshape::TReshapeBook b;
  TWorkSheet& s = *b.W().GetWorkSheets(0);
  s.MergeCells(1, 1, 2, 2);  // B2:C3
  s.InsertHPageBreak(4);
  s.InsertVPageBreak(3);
  // Two rows are added before row 1 and one column before B, so the merged range moves from rows 1
  // to 2 and columns 1 to 2 to rows 3 to 4 and columns 2 to 3. The row break goes from 4 to 6 and
  // the column break from 3 to 4.
  b.W().InsertRowsAndCols(0, 0, 2, 1, 1);
  TXlsCellRange m = s.CellMergedList(0);
  EXPECT_EQ((std::vector<int32_t>{m.Top, m.Left, m.Bottom, m.Right}), (std::vector<int32_t>{3, 2, 4, 3}));
  EXPECT_TRUE(s.HasHPageBreak(6));
  EXPECT_TRUE(s.HasVPageBreak(4));
  // Rows 3 and 4 are copied once before row 10, so the copied range begins at row 10 in the same
  // columns. The break at 6 lies before the insertion and stays.
  b.W().InsertAndCopyRowsAndCols(0, 3, 4, 10, 1, 0, 0, 0, 0, false);  // the merged rows copied to 11-12
  ASSERT_EQ(s.CellMergedListCount(), 2);
  m = s.CellMergedList(1);
  EXPECT_EQ((std::vector<int32_t>{m.Top, m.Left, m.Bottom, m.Right}), (std::vector<int32_t>{10, 2, 11, 3}));
  // Takes out rows 3 and 4 and column 0. The first merged range lies wholly in those rows and
  // disappears; the copy moves from row 10 to 8 and from column 2 to 1, and the breaks return to 4
  // and 3.
  b.W().DeleteRowsAndCols(0, 3, 2, 0, 1);  // the first merged range goes with its rows
  ASSERT_EQ(s.CellMergedListCount(), 1);
  m = s.CellMergedList(0);
  EXPECT_EQ((std::vector<int32_t>{m.Top, m.Left, m.Bottom, m.Right}), (std::vector<int32_t>{8, 1, 9, 2}));
  EXPECT_TRUE(s.HasHPageBreak(4));
  EXPECT_TRUE(s.HasVPageBreak(3));
}

TEST(WorkbookReshape, CopiedSheetsReferToThemselvesDeletedSheetsBecomeRef) {
  reshape::TReshapeBook b;
  TCellList& first = b.W().GetWorkSheets(0)->Cells();
  // Placed in A7 of Sheet1, with one reference to its own sheet and one to another, to show that
  // only the first follows the copy.
  first.SetFormula(6, 0, 0, u"=Sheet1!A1+Sheet2!A1");
  b.W().InsertSheets(0, 3, 1);  // a copy of Sheet1 after Sheet3
  EXPECT_EQ(b.W().GetWorkSheets(3)->Cells().GetFormula(6, 0, 3), u"='Sheet4'!A1+'Sheet2'!A1");
  EXPECT_EQ(first.GetFormula(6, 0, 0), u"='Sheet1'!A1+'Sheet2'!A1");
  // The order is now Sheet5, Sheet1, Sheet2, Sheet3, Sheet4. The new copy refers to itself
  // although its source stood at index 3 and moved to 4 during the insertion.
  b.W().InsertSheets(3, 0, 1);  // that copy again, now before everything
  EXPECT_EQ(b.W().GetWorkSheets(0)->Cells().GetFormula(6, 0, 0), u"='Sheet5'!A1+'Sheet2'!A1");
  EXPECT_EQ(b.W().GetWorkSheets(4)->Cells().GetFormula(6, 0, 4), u"='Sheet4'!A1+'Sheet2'!A1");
  // Index 1 is Sheet1. Sheet2 moves into that place, so the next line reads its A1, where the lost
  // sheet shows as #REF! but the cell address A3 is kept.
  b.W().DeleteSheets(1, 1);  // Sheet1 goes: what referred to it shows #REF!
  EXPECT_EQ(b.W().GetWorkSheets(1)->Cells().GetFormula(0, 0, 1), u"=#REF!A3+1");
  EXPECT_EQ(b.W().GetWorkSheets(3)->Cells().GetFormula(6, 0, 3), u"='Sheet4'!A1+'Sheet2'!A1");
}

TEST(WorkbookReshape, RefusalsLeaveTheWorkbookUnchanged) {
  using reshape::TReshapeBook;
  // Compared letter by letter with the engine's message, so the spelling here has to be that of
  // the engine.
  const std::string bad = "Ivalid arguments to call InsertAndCopyRows";
  // Do may first prepare the sheet and then make the call that must be refused; the last call is
  // the one that throws.
  struct Case {
    const char* What;
    std::function<void(TWorkbook&)> Do;
    std::string Message;
  };
  // Rows and columns count from 0, so the last row is 65535 and the last column 255. In the last
  // three cases the arguments are valid, and it is the contents that do not fit: a cell in row
  // 65535 moved by one gives 65536, and column 255 moved by two gives 257, the numbers in the
  // messages.
  const Case cases[] = {
      {"destination inside the block", [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 4, 7, 5, 1, 0, 0, 0, 0, false); },
       bad},
      {"block ending past the last row",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 65530, 65536, 0, 1, 0, 0, 0, 0, false); }, bad},
      {"copies past the last row",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 0, 1, 65534, 1, 0, 0, 0, 0, false); }, bad},
      {"copies past the last column",
       [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 0, 0, 0, 0, 0, 1, 254, 1, false); }, bad},
      {"negative destination", [](TWorkbook& w) { w.InsertAndCopyRowsAndCols(0, 0, 0, -1, 1, 0, 0, 0, 0, false); },
       bad},
      {"empty rows past the last row", [](TWorkbook& w) { w.InsertRowsAndCols(0, 65535, 2, 0, 0); }, bad},
      {"no such sheet", [](TWorkbook& w) { w.InsertRowsAndCols(3, 0, 1, 0, 0); },
       "Sheet number \"3\" invalid. Must be between 0 and 2"},
      {"a cell on the last row pushed off the sheet",
       [](TWorkbook& w) {
         w.GetWorkSheets(0)->Cells().SetValue(65535, 3, {TVariant(1.0), -1, false});
         w.InsertRowsAndCols(0, 10, 1, 0, 0);
       },
       "Too many entries for this kind of record (65536 out of a maximum of 65535)"},
      {"a cell in column IV pushed off the sheet",
       [](TWorkbook& w) {
         w.GetWorkSheets(0)->Cells().SetValue(9, 255, {TVariant(1.0), -1, false});
         w.InsertAndCopyRowsAndCols(0, 0, 0, 0, 0, 0, 1, 2, 1, false);
       },
       "Too many entries for this kind of record (257 out of a maximum of 255)"},
      {"a page break pushed off the sheet",
       [](TWorkbook& w) {
         w.GetWorkSheets(0)->InsertHPageBreak(65535);
         w.InsertRowsAndCols(0, 3, 1, 0, 0);
       },
       "Too many entries for this kind of record (65536 out of a maximum of 65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TReshapeBook b;
    std::string before;
    const std::string failure = FailureOf([&] {
      // What the case sets up before the refused call is part of "before".
      c.Do(b.W());
    });
    EXPECT_EQ(failure, c.Message);
    // Nothing moved: the prepared extra cell aside, the dump is unchanged.
    std::string dump = b.Dump();
    // The prepared cells D65536 and IV10 must still be where they were put, since the search is
    // for their original addresses. A cell that had moved would stay in the dump and fail the
    // comparison.
    for (const char* extra : {"S1!D65536 1\n", "S1!IV10 1\n"}) {
      if (const size_t at = dump.find(extra); at != std::string::npos) dump.erase(at, std::strlen(extra));
    }
    EXPECT_EQ(dump, reshape::Unchanged);
  }
}

}  // namespace
}  // namespace rowvault
