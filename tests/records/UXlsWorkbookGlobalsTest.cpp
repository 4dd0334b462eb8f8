/*
 * Tests the workbook-wide records that stand before the sheets in an Excel binary file: loading,
 * editing and saving them. A test takes the template's records as a list, edits the list, joins it
 * to bytes and loads these through TLoaded. It then calls the globals' methods, saves, and splits
 * the output back into records to check their order and bodies. Many tests also compare TotalSize
 * with the number of bytes saved, since an edit has to keep the two equal. Tests of refused input
 * compare the exception's text, and several check that the failed call changed nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/UXlsWorkbookGlobals.h"
#include "tests/drawing/EscherTestUtil.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/records/WorkbookTestUtil.h"

namespace rowvault {
namespace {

using recordtest::Bytes;
using recordtest::Concat;
using recordtest::FailureOf;
using recordtest::Word;
using namespace workbooktest;

constexpr uint16_t COUNTRY = 0x008C, STYLE = 0x0293, TABID = 0x013D, RECALCID = 0x01C1, USESELFS = 0x0160,
                   BOOKEXT = 0x0863, PALETTE = 0x0092, TEMPLATE = 0x0060, OBPROJ = 0x00D3, NAME = 0x0018;

// Globals loaded from a stream; Next is the header after their EOF.
struct TLoaded {
  // Reads the globals' BOF itself, because LoadFromStream expects the caller to have taken it from
  // the stream. A load error leaves the constructor as an exception, which the tests of refused
  // input rely on.
  explicit TLoaded(const Bytes& Stream) : Reader(recordtest::ReaderOf(Stream)) {
    Next = Reader->FirstHeader();
    std::unique_ptr<TBaseRecord> bof = LoadRecords(Reader->File, Next);
    G.LoadFromStream(Reader->File, Next, std::unique_ptr<TBOFRecord>(static_cast<TBOFRecord*>(bof.release())), nullptr);
  }
  std::unique_ptr<recordtest::TStreamReader> Reader;
  TRecordHeader Next;
  TWorkbookGlobals G;
};

// Runs FixRefs on the string table before writing. A test that expects a shared string in the
// output therefore has to add a reference to it first, as a cell would.
Bytes Save(TWorkbookGlobals& G) {
  G.SST().FixRefs();
  return recordtest::CaptureWrite([&](TOle2File& f) { G.SaveToStream(f); });
}

Bytes SaveRange(TWorkbookGlobals& G, int32_t Sheet) {
  G.SST().FixRefs();
  return recordtest::CaptureWrite([&](TOle2File& f) { G.SaveRangeToStream(f, Sheet, CellRange); });
}

// Saving (Range false) or saving a range into a writer that is thrown away.
void WriteFails(TWorkbookGlobals& G, bool Range, int32_t SheetIndex = 0) {
  const Bytes doc = recordtest::MakeDocument({});
  TMemoryViewStream src(doc.data(), doc.size());
  TMemoryStream out;
  TOle2File ole(&src);
  ole.PrepareForWrite(&out, u"Workbook", {});
  if (!Range)
    G.SaveToStream(ole);
  else
    G.SaveRangeToStream(ole, SheetIndex, CellRange);
}

// The template's globals with Edit applied to their records.
template <class F>
TRaws EditedGlobals(F&& Edit) {
  TRaws g = TemplateGlobals();
  Edit(g);
  return g;
}

// Takes the list by value and keeps the order of what remains. Ids that do not occur are ignored.
TRaws Without(TRaws r, std::initializer_list<uint16_t> Ids) {
  r.erase(std::remove_if(r.begin(), r.end(),
                         [&](const TRaw& x) { return std::find(Ids.begin(), Ids.end(), x.Id) != Ids.end(); }),
          r.end());
  return r;
}

// A NAME body: flags, sheet, 8-bit characters, tokens.
Bytes NameBody(const std::u16string& Name, int32_t Sheet, uint16_t Flags, const Bytes& Tokens = {}) {
  Bytes b(14, 0);
  SetWord(b.data(), 0, Flags);
  b[3] = static_cast<uint8_t>(Name.size());
  SetWord(b.data(), 4, static_cast<uint16_t>(Tokens.size()));
  if (Sheet >= 0) {
    SetWord(b.data(), 6, static_cast<uint16_t>(Sheet + 1));
    SetWord(b.data(), 8, static_cast<uint16_t>(Sheet + 1));
  }
  b.push_back(0);
  for (char16_t c : Name) b.push_back(static_cast<uint8_t>(c));
  b.insert(b.end(), Tokens.begin(), Tokens.end());
  return b;
}

// The builder that the tests pass to AddName. It leaves out the formula text, so the token size is
// 0, and it takes the flags from the range as they are when AddName calls it, including a bit
// AddName has set by then.
std::unique_ptr<TNameRecord> NameOf(const TXlsNamedRange& R) {
  return std::make_unique<TNameRecord>(
      xlr_NAME, recordtest::DataOf(NameBody(R.Name, R.NameSheetIndex, static_cast<uint16_t>(R.OptionFlags))));
}

// --- Loading and saving ------------------------------------------------------------

TEST(WorkbookGlobals, TemplateSavesWithCountryBeforeBoundSheetAndTheListsInPlace) {
  // This stream also holds the sheet after the globals, which lets the test check that loading
  // stops right at the globals' EOF.
  TLoaded l(Join(TemplateRecords()));
  const TRaws in = TemplateGlobals();
  const Bytes out = Save(l.G);
  const TRaws saved = Split(out);

  // Expected: the template's records without the dropped ones, BOUNDSHEET moved
  // after COUNTRY and BOOKEXT, a rebuilt EXTSST.
  TRaws expected;
  TRaw boundsheet, sst;
  for (const TRaw& r : in) {
    // TABID and RECALCID are not written back. EXTSST and EOF are skipped here because they are
    // added by hand at the end of the expected list.
    if (r.Id == TABID || r.Id == RECALCID || r.Id == xlr_EXTSST || r.Id == xlr_EOF) continue;
    // BOUNDSHEET and SST are set aside because they are saved behind the other records, wherever
    // they stood in the input.
    if (r.Id == xlr_BOUNDSHEET)
      boundsheet = r;
    else if (r.Id == xlr_SST)
      sst = r;
    else
      expected.push_back(r);
  }
  expected.push_back(boundsheet);
  expected.push_back(sst);
  expected.push_back({xlr_EXTSST, Word(8)});
  expected.push_back({xlr_EOF, {}});
  EXPECT_EQ(saved, expected);
  ASSERT_LT(IndexOf(saved, COUNTRY), IndexOf(saved, xlr_BOUNDSHEET));
  EXPECT_EQ(IndexOf(saved, USESELFS) + 1, IndexOf(saved, COUNTRY));
  EXPECT_EQ(IndexOf(saved, COUNTRY) + 1, IndexOf(saved, BOOKEXT));
  // The four fonts stand where the first one stood, right after BOOKBOOL.
  const size_t font = IndexOf(saved, xlr_FONT);
  EXPECT_EQ(saved[font - 1].Id, xlr_BOOKBOOL);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(saved[font + i].Id, xlr_FONT);
  EXPECT_EQ(saved[font + 4].Id, xlr_FORMAT);

  EXPECT_EQ(out.size(), 1423u);
  // TotalSize has to be exact and not an estimate: it must give the same 1423 bytes that were
  // written.
  EXPECT_EQ(l.G.TotalSize(), out.size());
  // The header after the globals is the sheet's BOF.
  EXPECT_EQ(l.Next.Id, xlr_BOF);
  EXPECT_EQ(l.G.GetSheetCount(), 1);
  EXPECT_EQ(l.G.GetSheetName(0), u"Sheet1");
  EXPECT_EQ(l.G.Fonts().Count(), 4u);
  EXPECT_EQ(l.G.Formats().Count(), 8u);
  EXPECT_EQ(l.G.XF().Count(), 21u);
}

TEST(WorkbookGlobals, TemplateRecordIsDroppedOnLoadAndWrittenRightAfterBof) {
  // The record goes in at index 5 but has to come out at index 1. The globals remember it as a
  // setting and not as a record in its place.
  TLoaded l(Join(EditedGlobals([](TRaws& g) { g.insert(g.begin() + 5, TRaw{TEMPLATE, {}}); })));
  EXPECT_TRUE(l.G.GetIsXltTemplate());
  const Bytes out = Save(l.G);
  const TRaws saved = Split(out);
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved[1], (TRaw{TEMPLATE, {}}));
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(), [](const TRaw& r) { return r.Id == TEMPLATE; }), 1);
  EXPECT_EQ(l.G.TotalSize(), out.size());
  // An empty record is 4 bytes of header: 1423 + 4 = 1427. Switching the setting off has to take
  // these 4 bytes out of both the output and TotalSize.
  EXPECT_EQ(out.size(), 1427u);

  l.G.SetIsXltTemplate(false);
  const Bytes plain = Save(l.G);
  EXPECT_EQ(plain.size(), 1423u);
  EXPECT_EQ(l.G.TotalSize(), plain.size());
}

TEST(WorkbookGlobals, SecondBofInsideTheGlobalsIsRefused) {
  // The extra BOF is complete and well formed; it is refused because of where it stands, inside
  // globals that have not reached their EOF.
  const Bytes s = Join(EditedGlobals([](TRaws& g) { g.insert(g.begin() + 3, TRaw{xlr_BOF, BofBody(xlb_Worksheet)}); }));
  EXPECT_EQ(FailureOf([&] { TLoaded l(s); }), "Error reading Excel records. File invalid");
}

TEST(WorkbookGlobals, TruncatedGlobalsEndAsIfTheirEofHadBeenRead) {
  TRaws g = TemplateGlobals();
  // Keeps the records up to and including BOUNDSHEET, so the stream ends between two records and
  // without an EOF. The load must supply one, or the save would have none to write.
  g.resize(IndexOf(g, xlr_BOUNDSHEET) + 1);
  TLoaded l(Join(g));
  EXPECT_EQ(l.G.GetSheetCount(), 1);
  const Bytes out = Save(l.G);
  EXPECT_EQ(l.G.TotalSize(), out.size());
  EXPECT_EQ(Split(out).back().Id, xlr_EOF);
}

TEST(WorkbookGlobals, SavingUnloadedGlobalsIsRefused) {
  TWorkbookGlobals g;
  // Without a load there is no BOF or EOF to write. Both ways of saving have to notice this and
  // throw.
  EXPECT_EQ(FailureOf([&] { WriteFails(g, false); }), "A section of the workbook is not loaded");
  EXPECT_EQ(FailureOf([&] { WriteFails(g, true); }), "A section of the workbook is not loaded");
}

TEST(WorkbookGlobals, ListsWithoutRecordsInTheFileAreStillWritten) {
  // No FORMAT records: a format added later must come out, before the XFs.
  TLoaded l(Join(Without(TemplateGlobals(), {xlr_FORMAT})));
  // In this file format the ids below 164 are set aside for built-in formats, so the first format
  // added to an empty list gets 164.
  EXPECT_EQ(l.G.Formats().AddFormat(u"0.000"), 164);
  const TRaws saved = Split(Save(l.G));
  const size_t fmt = IndexOf(saved, xlr_FORMAT);
  ASSERT_LT(fmt, saved.size());
  EXPECT_EQ(saved[fmt - 1].Id, xlr_FONT);
  EXPECT_EQ(saved[fmt + 1].Id, xlr_XF);
  EXPECT_EQ(l.G.TotalSize(), Join(saved).size());
}

TEST(WorkbookGlobals, SharedStringsAndReferencesComeOutAtTheirPlaces) {
  // SUPBOOK (local, 1 sheet), EXTERNSHEET with one entry, a NAME, an SST with
  // one string: after the BOUNDSHEET records, in the order references, names, SST.
  const Bytes sstBody = Concat({recordtest::Long(1), recordtest::Long(1), Word(3), {0}, {'a', 'b', 'c'}});
  // The three inserts use the same position, so the last one ends up first. The stream reads
  // SUPBOOK, EXTERNSHEET, NAME, COUNTRY, which puts the references before the name.
  TLoaded l(Join(EditedGlobals([&](TRaws& g) {
    const size_t at = IndexOf(g, COUNTRY);
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{NAME, NameBody(u"Data", -1, 0)});
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at),
             TRaw{xlr_EXTERNSHEET, Concat({Word(1), Word(0), Word(0), Word(0)})});
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{xlr_SUPBOOK, Concat({Word(1), Word(0x0401)})});
    // The SST is looked up after the inserts, since they have moved the records behind them.
    g[IndexOf(g, xlr_SST)].Body = sstBody;
  })));
  EXPECT_EQ(l.G.SST().Count(), 1u);
  EXPECT_EQ(l.G.References().ExternRefs().Count(), 1u);
  EXPECT_EQ(l.G.NameCount(), 1);
  // Keep the string: a cell of a sheet would hold it.
  l.G.SST().AddSSTRef(l.G.SST()[0]);
  const Bytes out = Save(l.G);
  const TRaws saved = Split(out);
  const size_t bs = IndexOf(saved, xlr_BOUNDSHEET);
  ASSERT_LT(bs + 5, saved.size());
  EXPECT_EQ(saved[bs + 1].Id, xlr_SUPBOOK);
  EXPECT_EQ(saved[bs + 2].Id, xlr_EXTERNSHEET);
  EXPECT_EQ(saved[bs + 3].Id, NAME);
  // One string with one reference gives back the two counts of 1 at the start of the body, so the
  // record matches its input byte for byte.
  EXPECT_EQ(saved[bs + 4], (TRaw{xlr_SST, sstBody}));
  EXPECT_EQ(saved[bs + 5].Id, xlr_EXTSST);
  EXPECT_EQ(l.G.TotalSize(), out.size());
}

// The drawing group comes out after the names, in the records it was read from.
TEST(WorkbookGlobals, DrawingGroupKeepsItsRecords) {
  using namespace eschertest;
  const Bytes group = Container(0xF000, {Atom(0, 0xF006, Concat({Long(1026), Long(2), Long(1), Long(1), Long(1), Long(2)})),
                                         Container(0xF001, {Atom(0x0062, 0xF007, recordtest::Fill(60, 4))}, 1),
                                         Atom(0x0033, 0xF00B, recordtest::Fill(18, 5))});
  // The group is 142 bytes: 8 for the outer header, then parts of 32, 76 and 26. The cut at 30
  // falls inside the first part, which covers bytes 8 to 39, and the cut at 40 falls right behind
  // it. The pieces of 30, 10 and 102 bytes thus cover a break within a part as well as one between
  // parts.
  const Bytes dg1(group.begin(), group.begin() + 30), cont(group.begin() + 30, group.begin() + 40),
      dg2(group.begin() + 40, group.end());
  TLoaded l(Join(EditedGlobals([&](TRaws& g) {
    const size_t at = IndexOf(g, xlr_SST);
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at),
             {TRaw{xlr_MSODRAWINGGROUP, dg1}, TRaw{xlr_CONTINUE, cont}, TRaw{xlr_MSODRAWINGGROUP, dg2}});
  })));
  ASSERT_EQ(l.G.DrawingGroup().Pictures().size(), 1u);
  const Bytes out = Save(l.G);
  const TRaws saved = Split(out);
  const size_t at = IndexOf(saved, xlr_MSODRAWINGGROUP);
  ASSERT_LT(at + 3, saved.size());
  // The same three records must come back with the same cuts; a save that joined the data and
  // split it anew would fail here.
  EXPECT_EQ(saved[at], (TRaw{xlr_MSODRAWINGGROUP, dg1}));
  EXPECT_EQ(saved[at + 1], (TRaw{xlr_CONTINUE, cont}));
  EXPECT_EQ(saved[at + 2], (TRaw{xlr_MSODRAWINGGROUP, dg2}));
  EXPECT_EQ(saved[at + 3].Id, xlr_SST);
  EXPECT_EQ(l.G.TotalSize(), out.size());
}

// A group cut short by another record, or a second group, is refused.
TEST(WorkbookGlobals, BrokenDrawingGroupIsRefused) {
  using namespace eschertest;
  const Bytes group = Container(0xF000, {Atom(0, 0xF006, Concat({Long(1026), Long(1), Long(0), Long(0)}))});
  // In the first case the last four bytes are missing, so the group is still open when the SST
  // record arrives. In the second case both groups are complete, and the second is one too many.
  for (const TRaws& records : {TRaws{TRaw{xlr_MSODRAWINGGROUP, Bytes(group.begin(), group.end() - 4)}},
                               TRaws{TRaw{xlr_MSODRAWINGGROUP, group}, TRaw{xlr_MSODRAWINGGROUP, group}}}) {
    try {
      TLoaded l(Join(EditedGlobals([&](TRaws& g) {
        const size_t at = IndexOf(g, xlr_SST);
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), records.begin(), records.end());
      })));
      // Reached only when the load does not throw, which would otherwise let the test pass
      // unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Error reading Excel records. File invalid");
    }
  }
}

TEST(WorkbookGlobals, RangeSaveWritesOnlyTheOneBoundSheet) {
  TLoaded l(Join(EditedGlobals([](TRaws& g) {
    const size_t at = IndexOf(g, xlr_BOUNDSHEET) + 1;
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{xlr_BOUNDSHEET, BoundSheetBody("Second")});
  })));
  ASSERT_EQ(l.G.GetSheetCount(), 2);
  // Sheet indexes count from zero, so 1 picks "Second".
  const Bytes out = SaveRange(l.G, 1);
  const TRaws saved = Split(out);
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(), [](const TRaw& r) { return r.Id == xlr_BOUNDSHEET; }), 1);
  EXPECT_EQ(saved[IndexOf(saved, xlr_BOUNDSHEET)].Body, BoundSheetBody("Second"));
  EXPECT_EQ(l.G.TotalRangeSize(1, CellRange), out.size());
  // The BOUNDSHEET left out takes 4 + 6 + 2 bytes and six characters: 18.
  EXPECT_EQ(l.G.TotalSize(), out.size() + 18);  // the other BOUNDSHEET

  // The two values lie just outside the valid range of 0 to 1. Saving and sizing have to refuse
  // them with the same message.
  for (int32_t bad : {-1, 2}) {
    EXPECT_EQ(FailureOf([&] { WriteFails(l.G, true, bad); }),
              "Sheet number \"" + std::to_string(bad) + "\" invalid. Must be between 0 and 1");
    EXPECT_EQ(FailureOf([&] { l.G.TotalRangeSize(bad, CellRange); }),
              "Sheet number \"" + std::to_string(bad) + "\" invalid. Must be between 0 and 1");
  }
}

TEST(WorkbookGlobals, DuplicateSheetNamesAreRefused) {
  const Bytes s = Join(EditedGlobals([](TRaws& g) {
    // The second record goes right behind the first with the same name, so the clash has to be
    // found while loading and not just when a sheet is inserted or renamed.
    const size_t at = IndexOf(g, xlr_BOUNDSHEET) + 1;
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), TRaw{xlr_BOUNDSHEET, BoundSheetBody("Sheet1")});
  }));
  EXPECT_EQ(FailureOf([&] { TLoaded l(s); }), "Sheet name already exists: Sheet1");
}

// --- Settings and palette ---------------------------------------------------------

TEST(WorkbookGlobals, SettingsReadTheirRecordsOrGiveDefaults) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  EXPECT_EQ(g.GetActivesheet(), 0);
  EXPECT_FALSE(g.GetIs1904());
  EXPECT_FALSE(g.GetPrecisionAsDisplayed());
  EXPECT_TRUE(g.GetSaveExternalLinkValues());  // BOOKBOOL 0
  // The new values differ from the ones just read, so a setter that does nothing would be noticed.
  g.SetIs1904(true);
  g.SetPrecisionAsDisplayed(true);
  g.SetSaveExternalLinkValues(false);
  g.SetActiveSheet(3);
  EXPECT_TRUE(g.GetIs1904());
  EXPECT_TRUE(g.GetPrecisionAsDisplayed());
  EXPECT_FALSE(g.GetSaveExternalLinkValues());
  EXPECT_EQ(g.GetActivesheet(), 3);
  const TRaws saved = Split(Save(g));
  EXPECT_EQ(saved[IndexOf(saved, xlr_1904)].Body, Word(1));
  // PRECISION and BOOKBOOL are stored the other way round: "as displayed" on is written as 0, and
  // saving link values off is written as 1.
  EXPECT_EQ(saved[IndexOf(saved, xlr_PRECISION)].Body, Word(0));
  EXPECT_EQ(saved[IndexOf(saved, xlr_BOOKBOOL)].Body, Word(1));
  EXPECT_EQ(GetWord(saved[IndexOf(saved, xlr_WINDOW1)].Body.data(), 10), 3);

  // With these records gone the setters have nothing to change. They neither fail nor add a
  // record, and the getters go on giving their defaults. For external link values that default is
  // false, although the template's record gave true.
  TLoaded bare(Join(Without(TemplateGlobals(), {xlr_WINDOW1, xlr_1904, xlr_PRECISION, xlr_BOOKBOOL})));
  bare.G.SetIs1904(true);
  bare.G.SetPrecisionAsDisplayed(true);
  bare.G.SetSaveExternalLinkValues(true);
  bare.G.SetActiveSheet(2);
  EXPECT_EQ(bare.G.GetActivesheet(), 0);
  EXPECT_FALSE(bare.G.GetIs1904());
  EXPECT_FALSE(bare.G.GetPrecisionAsDisplayed());
  EXPECT_FALSE(bare.G.GetSaveExternalLinkValues());
}

TEST(WorkbookGlobals, FirstColourChangeInsertsAStandardPalette) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  EXPECT_EQ(g.PaletteCache(), nullptr);
  // With no palette in the file, colours come from the standard one.
  EXPECT_EQ(g.GetColorPalette(2), 0x0000FFu);
  const uint64_t before = g.TotalSize();
  // Asked for before the change, because it gives the place where the new record will be inserted;
  // the check against MiscRecords below depends on that.
  const int32_t index = g.PaletteIndex();
  g.SetColorPalette(2, 0x123456);
  EXPECT_EQ(g.GetColorPalette(2), 0x123456u);
  EXPECT_EQ(g.GetColorPalette(3), 0x00FF00u);
  // The new record is 4 bytes of header, a 2-byte count and 56 colours of 4 bytes: 4 + 226.
  EXPECT_EQ(g.TotalSize(), before + 4 + 226);
  ASSERT_NE(g.PaletteCache(), nullptr);
  EXPECT_EQ(g.MiscRecords()[static_cast<size_t>(index)], g.PaletteCache());

  const Bytes out = Save(g);
  EXPECT_EQ(g.TotalSize(), out.size());
  const TRaws saved = Split(out);
  const size_t p = IndexOf(saved, PALETTE);
  ASSERT_LT(p, saved.size());
  // Where the last STYLE was read: the palette sits among the styles.
  EXPECT_EQ(saved[p - 1].Id, STYLE);
  EXPECT_EQ(saved[p + 1].Id, STYLE);
  EXPECT_EQ(saved[p + 2].Id, USESELFS);
  EXPECT_EQ(GetWord(saved[p].Body.data(), 0), 56);
  // The colours start after the 2-byte count, so colour 2 stands at 2 + 4 * 2 = 10.
  EXPECT_EQ(GetLongWord(saved[p].Body.data(), 2 + 4 * 2), 0x123456u);

  // A second change reuses the record.
  g.SetColorPalette(5, 1);
  EXPECT_EQ(g.TotalSize(), out.size());
}

TEST(WorkbookGlobals, RefusedColourLeavesTheWorkbookWithoutPalette) {
  TLoaded l(Join(TemplateRecords()));
  const uint64_t before = l.G.TotalSize();
  // Valid indexes run from 0 to 55. A refused index must not leave behind the palette that a first
  // change inserts, which the two checks below make sure of.
  EXPECT_EQ(FailureOf([&] { l.G.SetColorPalette(56, 0); }),
            "Too many entries for this kind of record (56 out of a maximum of 55)");
  EXPECT_EQ(l.G.PaletteCache(), nullptr);
  EXPECT_EQ(l.G.TotalSize(), before);
}

TEST(WorkbookGlobals, LoadedPaletteIsUsed) {
  Bytes pal = Concat({Word(56)});
  for (int i = 0; i < 56; ++i) {
    // Colour i has the value i * 3, so reading index 10 must give 30; an index off by one would
    // show.
    const Bytes c = recordtest::Long(static_cast<uint32_t>(i * 3));
    pal.insert(pal.end(), c.begin(), c.end());
  }
  TLoaded l(Join(EditedGlobals([&](TRaws& g) {
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(IndexOf(g, USESELFS)), TRaw{PALETTE, pal});
  })));
  ASSERT_NE(l.G.PaletteCache(), nullptr);
  EXPECT_EQ(l.G.GetColorPalette(10), 30u);
  const uint64_t before = l.G.TotalSize();
  // The loaded record is changed in place. The size stays the same, so no second palette has been
  // added.
  l.G.SetColorPalette(10, 7);
  EXPECT_EQ(l.G.TotalSize(), before);
  EXPECT_EQ(l.G.GetColorPalette(10), 7u);
}

// --- Sheets -------------------------------------------------------------------------

TEST(WorkbookGlobals, InsertedSheetsAreNumberedAfterTheSheetCountLeftToRight) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  const uint64_t before = g.TotalSize();
  // The sheets go in before index 1, which here is the end of the list. Numbering starts at the
  // count plus one, giving 2 and 3.
  g.InsertSheets(1, 2, u"Sheet", 0);
  ASSERT_EQ(g.GetSheetCount(), 3);
  EXPECT_EQ(g.GetSheetName(0), u"Sheet1");
  EXPECT_EQ(g.GetSheetName(1), u"Sheet2");
  EXPECT_EQ(g.GetSheetName(2), u"Sheet3");
  // BOUNDSHEET: 4 + 6 + 2 + the characters.
  EXPECT_EQ(g.TotalSize(), before + 2 * (12 + 6));
  EXPECT_EQ(g.TotalSize(), Save(g).size());

  // With three sheets, index 3 would still be valid as the place behind the last one, and 4 is the
  // first to be refused. The count must not have changed afterwards.
  EXPECT_EQ(FailureOf([&] { g.InsertSheets(4, 1, u"X", 0); }), "Sheet number \"4\" invalid. Must be between 0 and 3");
  EXPECT_EQ(g.GetSheetCount(), 3);

  g.DeleteSheets(1, 1);
  ASSERT_EQ(g.GetSheetCount(), 2);
  EXPECT_EQ(g.GetSheetName(1), u"Sheet3");
  // Numbering goes on from the sheet count, skipping names in use.
  g.InsertSheets(2, 1, u"Sheet", 0);
  EXPECT_EQ(g.GetSheetName(2), u"Sheet4");
  g.InsertSheets(0, 1, u"Sheet", 0);
  EXPECT_EQ(g.GetSheetName(0), u"Sheet5");
  EXPECT_EQ(g.TotalSize(), Save(g).size());
}

TEST(WorkbookGlobals, SheetChangesMoveReferencesAndLocalNames) {
  // Local SUPBOOK of 2 sheets; entries for sheets 0 and 1; names local to sheets 0 and 1.
  TLoaded l(Join(EditedGlobals([&](TRaws& g) {
    const size_t at = IndexOf(g, COUNTRY);
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(at),
             {TRaw{xlr_BOUNDSHEET, BoundSheetBody("Two")}, TRaw{xlr_SUPBOOK, Concat({Word(2), Word(0x0401)})},
              TRaw{xlr_EXTERNSHEET, Concat({Word(2), Word(0), Word(0), Word(0), Word(0), Word(1), Word(1)})},
              TRaw{NAME, NameBody(u"A_0", 0, 0)}, TRaw{NAME, NameBody(u"A_1", 1, 0)}});
  })));
  TWorkbookGlobals& g = l.G;
  ASSERT_EQ(g.GetSheetCount(), 2);
  // What pointed to sheet 1 must now point to 2, while sheet 0 keeps its index. The references,
  // the sheet count of the SUPBOOK and the local names have to move together.
  g.InsertSheets(1, 1, u"Sheet", 0);
  EXPECT_EQ(g.References().GetSheet(0), 0);
  EXPECT_EQ(g.References().GetSheet(1), 2);
  EXPECT_EQ(g.References().SupBooks().SupBook(0)->SheetCount(), 3);
  EXPECT_EQ(g.Names()[0]->RangeSheet(), 0);
  EXPECT_EQ(g.Names()[1]->RangeSheet(), 2);

  g.DeleteSheets(0, 1);
  EXPECT_EQ(g.GetSheetCount(), 2);
  EXPECT_EQ(g.References().GetSheet(0), 0xFFFF);  // pointed at the deleted sheet
  EXPECT_EQ(g.References().GetSheet(1), 1);
  // The name local to the deleted sheet goes with it, so the other name moves up to index 0 and
  // its sheet from 2 to 1.
  ASSERT_EQ(g.NameCount(), 1);
  EXPECT_EQ(g.NameText(0), u"A_1");
  EXPECT_EQ(g.Names()[0]->RangeSheet(), 1);
  EXPECT_EQ(g.TotalSize(), Save(g).size());

  // Deleting past the end deletes what is there.
  g.DeleteSheets(1, 5);
  EXPECT_EQ(g.GetSheetCount(), 1);
  EXPECT_EQ(g.TotalSize(), Save(g).size());
}

TEST(WorkbookGlobals, SheetsOfAWorkbookWithMacrosCannotBeDeleted) {
  TLoaded l(Join(EditedGlobals([](TRaws& g) {
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(IndexOf(g, COUNTRY)), TRaw{OBPROJ, {}});
    // COUNTRY is looked up again after the first insert, so CODENAME lands between OBPROJ and
    // COUNTRY.
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(IndexOf(g, COUNTRY)),
             TRaw{xlr_CODENAME, Concat({Word(12), {0}, {'T', 'h', 'i', 's', 'W', 'o', 'r', 'k', 'b', 'o', 'o', 'k'}})});
  })));
  EXPECT_TRUE(l.G.HasMacro());
  EXPECT_EQ(l.G.CodeName(), u"ThisWorkbook");
  // The refusal must come before anything is removed, so the sheet count is checked again
  // afterwards.
  EXPECT_EQ(FailureOf([&] { l.G.DeleteSheets(0, 1); }), "Can't delete a sheet on a file containing macros");
  EXPECT_EQ(l.G.GetSheetCount(), 1);
  const TRaws saved = Split(Save(l.G));
  EXPECT_LT(IndexOf(saved, OBPROJ), saved.size());
  EXPECT_LT(IndexOf(saved, xlr_CODENAME), saved.size());
}

TEST(WorkbookGlobals, RenamingKeepsNamesValidAndUnique) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  g.InsertSheets(1, 1, u"Other", 0);
  // Taken after the insert, so that the difference checked below comes from the renaming alone.
  const uint64_t before = g.TotalSize();
  g.SetSheetName(0, u"a/b:c?[d]*e-and-a-name-longer-than-31");
  // The colon becomes a dot and the other forbidden characters become underscores, one for one.
  // The result is then cut to 31 characters.
  EXPECT_EQ(g.GetSheetName(0), u"a_b.c__d__e-and-a-name-longer-t");
  // The name grows from the 6 characters of "Sheet1" to 31, one byte each.
  EXPECT_EQ(g.TotalSize(), before + 31 - 6);
  EXPECT_EQ(g.TotalSize(), Save(g).size());
  EXPECT_EQ(g.GetSheetName(1), u"Other2");
  // Here the name is refused and not numbered as InsertSheets would do. The old name and size have
  // to survive the failure.
  EXPECT_EQ(FailureOf([&] { g.SetSheetName(0, u"Other2"); }), "Sheet name already exists: Other2");
  EXPECT_EQ(g.GetSheetName(0), u"a_b.c__d__e-and-a-name-longer-t");
  EXPECT_EQ(g.TotalSize(), Save(g).size());
}

TEST(WorkbookGlobals, VisibilityOptionsAndOffsets) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  EXPECT_EQ(g.GetSheetVisible(0), sv_Visible);
  g.SetSheetVisible(0, sv_VeryHidden);
  EXPECT_EQ(g.GetSheetVisible(0), sv_VeryHidden);
  EXPECT_EQ(g.GetSheetOptionFlags(0), 2);
  g.SheetSetOffset(0, 0x01020304);
  const TRaws saved = Split(Save(g));
  // Both changes must show in the one record: the visibility as 2 in its flags, and the offset as
  // it was set.
  EXPECT_EQ(saved[IndexOf(saved, xlr_BOUNDSHEET)].Body, BoundSheetBody("Sheet1", 2, 0x01020304));
}

// --- Names ----------------------------------------------------------------------------

struct TNameCase {
  const char16_t* Name;
  bool Valid;
};

TEST(WorkbookGlobals, IsValidRangeName) {
  // Text that reads as a cell is refused, up to the last cell IV65536. "ABC1" passes because no
  // column ABC exists in a sheet of 256 columns, and "A1B" because it is no cell. "R" is refused
  // in either case while "C" passes. A question mark may stand inside a name but not at its start.
  const std::vector<TNameCase> cases = {
      {u"Sales", true},         {u"ABC1", true},     {u"A1B", true},      {u"_total", true}, {u"\\path", true},
      {u"\u00E9t\u00E9", true}, {u"a?b", true},      {u"x\u00B5", true},  {u"C", true},      {u"AB", true},
      {u"A1", false},           {u"AB12", false},    {u"R", false},       {u"r", false},     {u"1st", false},
      {u"my.name", false},      {u"my name", false}, {u"?x", false},      {u"a[b", false},   {u"a~b", false},
      {u"a\u00A9b", false},     {u"", false},        {u"IV65536", false}, {u"@x", false},
  };
  for (const TNameCase& c : cases) {
    int32_t flags = 0;
    EXPECT_EQ(TWorkbookGlobals::IsValidRangeName(c.Name, flags), c.Valid) << Utf16ToUtf8(c.Name);
    EXPECT_EQ(flags, 0) << Utf16ToUtf8(c.Name);
  }
  int32_t flags = 0;
  // 254 characters is the longest name accepted.
  EXPECT_TRUE(TWorkbookGlobals::IsValidRangeName(std::u16string(254, u'x'), flags));
  EXPECT_FALSE(TWorkbookGlobals::IsValidRangeName(std::u16string(255, u'x'), flags));
  // A single character with a code from 0 to 13 is a built-in name. Bit 0x20 is added to the flags
  // and the bits already there are kept: 1 becomes 0x21. Code 14 is refused.
  for (char16_t code : {char16_t(0), char16_t(6), char16_t(13)}) {
    flags = 1;
    EXPECT_TRUE(TWorkbookGlobals::IsValidRangeName(std::u16string(1, code), flags));
    EXPECT_EQ(flags, 0x21);
  }
  flags = 0;
  EXPECT_FALSE(TWorkbookGlobals::IsValidRangeName(std::u16string(1, char16_t(14)), flags));
}

TEST(WorkbookGlobals, BuiltInNameRemovesTheCountryRecord) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  const uint64_t before = g.TotalSize();
  TXlsNamedRange print{std::u16string(1, char16_t(6)), u"=Sheet1!$A$1:$B$2", 0, 0};
  g.AddName(print, NameOf);
  // AddName writes the built-in bit back to the caller's range, and the builder must see it too,
  // as the flags of the new record show.
  EXPECT_EQ(print.OptionFlags, 0x20);
  ASSERT_EQ(g.NameCount(), 1);
  EXPECT_EQ(g.Names()[0]->GetOptionFlags(), 0x20);
  const Bytes out = Save(g);
  const TRaws saved = Split(out);
  EXPECT_EQ(IndexOf(saved, COUNTRY), saved.size());
  EXPECT_EQ(g.TotalSize(), out.size());
  // COUNTRY takes away 4 + 4 bytes. The NAME adds a 4-byte header and a body of 14 + 1 + 1 = 16.
  EXPECT_EQ(g.TotalSize(), before - 8 + 4 + 16);
  // No COUNTRY left: a second built-in name changes nothing else.
  TXlsNamedRange titles{std::u16string(1, char16_t(7)), u"", 0, 0};
  g.AddName(titles, NameOf);
  EXPECT_EQ(g.TotalSize(), Save(g).size());
}

TEST(WorkbookGlobals, NamesAreReplacedPerSheetWhateverTheLetterCase) {
  TLoaded l(Join(TemplateRecords()));
  TWorkbookGlobals& g = l.G;
  TXlsNamedRange a{u"Total", u"", 0, 1};
  g.AddName(a, NameOf);
  TXlsNamedRange b{u"TOTAL", u"", 0, 1};
  // The same name on the same sheet replaces the first, and the new spelling wins. The same name
  // on sheet 2 or for the whole workbook, sheet -1, is a separate entry.
  g.AddName(b, NameOf);
  ASSERT_EQ(g.NameCount(), 1);
  EXPECT_EQ(g.NameText(0), u"TOTAL");
  TXlsNamedRange c{u"total", u"", 0, 2};
  g.AddName(c, NameOf);
  ASSERT_EQ(g.NameCount(), 2);
  TXlsNamedRange wb{u"Total", u"", 0, -1};
  g.AddName(wb, NameOf);
  ASSERT_EQ(g.NameCount(), 3);
  EXPECT_EQ(g.GetName(1, u"tOtAl"), g.Names()[0]);
  EXPECT_EQ(g.GetName(2, u"TOTAL"), g.Names()[1]);
  EXPECT_EQ(g.GetName(-1, u"total"), g.Names()[2]);
  // The lookup does not fall back to the workbook-wide name, although one called "Total" exists.
  EXPECT_EQ(g.GetName(3, u"Total"), nullptr);
  EXPECT_EQ(g.TotalSize(), Save(g).size());
  // COUNTRY stays for ordinary names.
  const TRaws saved = Split(Save(g));
  EXPECT_LT(IndexOf(saved, COUNTRY), saved.size());
}

TEST(WorkbookGlobals, InvalidNamesAreRefusedUnlessTheyReplace) {
  TLoaded l(Join(EditedGlobals([](TRaws& g) {
    // "A1" reads as a cell and could not be added through AddName, but loading accepts it from a
    // file.
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(IndexOf(g, COUNTRY)), TRaw{NAME, NameBody(u"A1", 0, 0)});
  })));
  TWorkbookGlobals& g = l.G;
  int builds = 0;
  // Counts the calls, to show that an invalid name is refused before a record is built for it.
  auto counting = [&](const TXlsNamedRange& r) {
    ++builds;
    return NameOf(r);
  };
  TXlsNamedRange bad{u"B2", u"", 0, 0};
  EXPECT_EQ(FailureOf([&] { g.AddName(bad, counting); }), "Invalid named range: \"B2\"");
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(g.NameCount(), 1);
  // A name read from a file is replaced even when it is not valid.
  TXlsNamedRange same{u"a1", u"", 0, 0};
  g.AddName(same, counting);
  EXPECT_EQ(builds, 1);
  ASSERT_EQ(g.NameCount(), 1);
  EXPECT_EQ(g.NameText(0), u"a1");
  EXPECT_EQ(g.TotalSize(), Save(g).size());
}

TEST(WorkbookGlobals, DeleteCountryRemovesOnlyTheLastOne) {
  // The added record stands before the template's own and has a different body, which shows below
  // which of the two was removed.
  TLoaded l(Join(EditedGlobals([](TRaws& g) { g.insert(g.begin() + 2, TRaw{COUNTRY, Concat({Word(7), Word(7)})}); })));
  l.G.DeleteCountry();
  TRaws saved = Split(Save(l.G));
  ASSERT_EQ(std::count_if(saved.begin(), saved.end(), [](const TRaw& r) { return r.Id == COUNTRY; }), 1);
  EXPECT_EQ(saved[IndexOf(saved, COUNTRY)].Body, Concat({Word(7), Word(7)}));
  // The first of these calls removes the remaining record; the second finds none and must do
  // nothing.
  l.G.DeleteCountry();
  l.G.DeleteCountry();
  saved = Split(Save(l.G));
  EXPECT_EQ(IndexOf(saved, COUNTRY), saved.size());
  EXPECT_EQ(l.G.TotalSize(), Join(saved).size());
}

}  // namespace
}  // namespace rowvault
