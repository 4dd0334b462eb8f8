/*
 * Checks single BIFF records: how a body and its CONTINUE chain are held, read, resized, copied,
 * moved and saved, which class the loader gives to an id, and what the getters and setters do to
 * the bytes. A loader call takes the header already read, reads that record with its chain, and
 * leaves the next header in the same variable. Bodies are built by hand and the saved bytes
 * compared with the expected ones, and TotalSize has to agree with what is written. The last tests
 * run the same round trip over a folder of real workbooks, and then over randomly damaged copies
 * of some of them, where an engine error is accepted but a wrong size is not.
 */
#include "records/UXlsBaseRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "formula/UXlsFormula.h"
#include "records/UXlsOtherRecords.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsSheet.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// A BIFF8 body of 16 bytes: the version word 0x0600, the stream type, and 12 bytes of filling.
const Bytes kBof8 = Concat({Word(0x0600), Word(xlb_Worksheet), Fill(12, 1)});

Bytes SaveAll(const std::vector<std::unique_ptr<TBaseRecord>>& Records) {
  return CaptureWrite([&](TOle2File& f) {
    for (const auto& r : Records) r->SaveToStream(f);
  });
}

// --- Bodies and their CONTINUE chains ---------------------------------------------

// Whether a record's body lives inside the record object.
bool IsInline(const TBaseRecord& r) {
  // The addresses are compared as integers, because C++ leaves the order of pointers into
  // unrelated objects unspecified.
  const auto p = reinterpret_cast<uintptr_t>(r.Data.data());
  const auto o = reinterpret_cast<uintptr_t>(&r);
  return p >= o && p < o + sizeof(TBaseRecord);
}

// Bodies only, without the record's own; a record without a chain gives an empty vector, so it can
// be compared with the chain it was built from.
std::vector<Bytes> ChainOf(const TBaseRecord& r) {
  std::vector<Bytes> v;
  for (const TContinueRecord* c = r.Continue(); c != nullptr; c = c->Continue()) v.push_back(BodyOf(*c));
  return v;
}

Bytes SaveOne(TBaseRecord& r) {
  return CaptureWrite([&](TOle2File& f) { r.SaveToStream(f); });
}

TEST(RecordChains, EveryBodySizeLoadsReadsCopiesAndSavesWithItsChain) {
  // No chain, a single link, and four links with a full one, an empty one and two short ones.
  const std::vector<std::vector<Bytes>> chains = {
      {}, {Fill(5, 9)}, {Fill(8224, 11), Bytes(), Fill(17, 13), Fill(3, 15)}};
  // 8224 is the longest body BIFF8 puts in one record, and 65535 the longest its 16-bit length
  // field can state.
  for (size_t size : {0, 10, 16, 17, 8224, 65535}) {
    for (const std::vector<Bytes>& chain : chains) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << chain.size() << " CONTINUE records");
      const Bytes body = Fill(size, 1);
      // Two models grow side by side: stream with the headers, as a file holds it, and all with
      // the bodies alone, as a reader sees it.
      Bytes stream = Rec(0x1234, body);
      Bytes all = body;
      for (const Bytes& c : chain) {
        stream = Concat({stream, Rec(xlr_CONTINUE, c)});
        all = Concat({all, c});
      }
      auto recs = LoadAll(stream);
      ASSERT_EQ(recs.size(), 1u);
      TBaseRecord& r = *recs[0];
      EXPECT_EQ(BodyOf(r), body);
      EXPECT_EQ(ChainOf(r), chain);
      // A body lives in the object only if it is short and has no chain; one link is enough to
      // send even an empty body elsewhere.
      EXPECT_EQ(IsInline(r), size <= TRecordData::InlineSize && chain.empty());

      const TBaseRecord* rec = &r;
      // ReadMem moves both rec and pos along the chain. After reading everything they stand at the
      // end, so asking for a single byte more has to fail.
      int32_t pos = 0;
      Bytes read(all.size());
      ReadMem(rec, pos, static_cast<int32_t>(all.size()), read.data());
      EXPECT_EQ(read, all);
      EXPECT_EQ(FailureOf([&] { ReadMem(rec, pos, 1, nullptr); }), "Error reading record");

      // The two sizes differ by 4 bytes for the record and 4 for each link.
      EXPECT_EQ(r.TotalSize(), static_cast<int64_t>(stream.size()));
      EXPECT_EQ(r.TotalSizeNoHeaders(), static_cast<int64_t>(all.size()));
      EXPECT_EQ(SaveOne(r), stream);

      // The copy owns its own body and chain: it outlives the original.
      auto copy = r.CopyTo();
      // A changed byte in the copy must not show in the original. An empty body has no byte to
      // change.
      if (size > 0) copy->Data[0] = static_cast<uint8_t>(body[0] + 1);
      EXPECT_EQ(BodyOf(r), body);
      const TContinueRecord* b = copy->Continue();
      // Both chains are walked in step: the copy must not end early, and no link may be shared.
      for (const TContinueRecord* a = r.Continue(); a != nullptr; a = a->Continue(), b = b->Continue()) {
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b);
      }
      // Destroys the original with its chain, so the checks that follow read only what the copy
      // owns.
      recs.clear();
      // Puts the changed byte back, so that the copy can be compared with the original body again.
      if (size > 0) copy->Data[0] = body[0];
      EXPECT_EQ(BodyOf(*copy), body);
      EXPECT_EQ(ChainOf(*copy), chain);
      EXPECT_EQ(copy->TotalSize(), static_cast<int64_t>(stream.size()));
      EXPECT_EQ(SaveOne(*copy), stream);
    }
  }
}

TEST(RecordChains, ACONTINUEMovesAnInlineBodyToTheHeapUnchanged) {
  TBaseRecord r(0x1234, DataOf(Fill(10, 1)));
  ASSERT_TRUE(IsInline(r));
  // The body moves as the link is attached, so a pointer taken from Data.data() before this call
  // must not be used after it.
  r.AddContinue(std::make_unique<TContinueRecord>(xlr_CONTINUE, DataOf(Fill(4, 2))));
  EXPECT_FALSE(IsInline(r));
  EXPECT_EQ(BodyOf(r), Fill(10, 1));
  EXPECT_EQ(ChainOf(r), std::vector<Bytes>{Fill(4, 2)});
  EXPECT_EQ(SaveOne(r), Concat({Rec(0x1234, Fill(10, 1)), Rec(xlr_CONTINUE, Fill(4, 2))}));

  // The setter replaces the chain; the old one is freed.
  r.SetContinue(std::make_unique<TContinueRecord>(xlr_CONTINUE, DataOf(Fill(6, 3))));
  EXPECT_EQ(ChainOf(r), std::vector<Bytes>{Fill(6, 3)});
  // Taken off, the chain is the caller's and the small body is inline again.
  std::unique_ptr<TContinueRecord> taken = r.TakeContinue();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(BodyOf(*taken), Fill(6, 3));
  EXPECT_EQ(r.Continue(), nullptr);
  // The body has moved once more, back into the object; pointers to its old place are stale again.
  EXPECT_TRUE(IsInline(r));
  EXPECT_EQ(BodyOf(r), Fill(10, 1));
  // Taking from a record without a chain gives null, and setting null on it is accepted too.
  EXPECT_EQ(r.TakeContinue(), nullptr);
  r.SetContinue(nullptr);
  EXPECT_EQ(SaveOne(r), Rec(0x1234, Fill(10, 1)));

  // An empty body followed by CONTINUE records, as some writers leave them.
  TBaseRecord e(0x1234, TRecordData());
  e.SetContinue(std::move(taken));
  EXPECT_EQ(e.DataSize(), 0);
  // The empty record still has its own header: 4, then 4 + 6 for the link.
  EXPECT_EQ(e.TotalSize(), 4 + 4 + 6);
  EXPECT_EQ(SaveOne(e), Concat({Rec(0x1234, {}), Rec(xlr_CONTINUE, Fill(6, 3))}));
}

TEST(RecordChains, ResizeKeepsThePrefixZeroFillsTheRestAndKeepsTheChain) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "with a CONTINUE" : "alone");
    TBaseRecord r(0x1234, DataOf(Fill(10, 1)));
    TContinueRecord* link = nullptr;
    if (linked) {
      auto c = std::make_unique<TContinueRecord>(xlr_CONTINUE, DataOf(Fill(3, 7)));
      // The plain pointer is kept to show later that Resize leaves the very same link in place,
      // not a copy of it.
      link = c.get();
      r.AddContinue(std::move(c));
    }
    // A plain vector goes through the same sizes and says what the body has to hold after each
    // step.
    Bytes model = Fill(10, 1);
    uint8_t mark = 0xA0;
    // The sizes jump between short and long in both directions and pass through 0, so the body
    // changes its storage several times and the prefix has to survive each change.
    for (size_t size : {16, 17, 40, 5, 16, 0, 30, 8224, 12, 65535, 1}) {
      SCOPED_TRACE(size);
      r.Data.Resize(size);
      model.resize(size, 0);
      EXPECT_EQ(BodyOf(r), model);
      EXPECT_EQ(r.Continue(), link);
      EXPECT_EQ(IsInline(r), size <= TRecordData::InlineSize && !linked);
      EXPECT_EQ(SaveOne(r), Concat({Rec(0x1234, model), linked ? Rec(xlr_CONTINUE, Fill(3, 7)) : Bytes()}));
      // The link adds 7 bytes: a header of 4 and a body of 3.
      EXPECT_EQ(r.TotalSize(), static_cast<int64_t>(4 + size + (linked ? 7 : 0)));
      // Marked, so that bytes a shrink left behind would show when it grows again.
      for (size_t i = 0; i < size; ++i) r.Data[i] = model[i] = mark;
      ++mark;
    }
    // 0x10000 is one more than the length field can hold. The refusal has to come before anything
    // is changed: body and link are the same afterwards.
    EXPECT_EQ(FailureOf([&] { r.Data.Resize(0x10000); }), "Quire: Logical Error");
    EXPECT_EQ(BodyOf(r), model);
    EXPECT_EQ(r.Continue(), link);
  }
  // The constructor keeps the same limit as Resize.
  EXPECT_EQ(FailureOf([] { TRecordData d(size_t{0x10000}); }), "Quire: Logical Error");
}

TEST(RecordChains, MovingABodyMovesItsChain) {
  auto src = MakeChain(0x1234, {Fill(10, 1), Fill(4, 2)});
  TContinueRecord* link = src->Continue();
  // Moving takes the body and the chain together and leaves the source empty, with size 0 and no
  // link.
  TRecordData moved(std::move(src->Data));
  EXPECT_EQ(moved.Continue(), link);
  EXPECT_EQ(src->Continue(), nullptr);
  EXPECT_EQ(src->DataSize(), 0);
  // The source goes before the moved body is used, so nothing may still point into it.
  src.reset();
  TBaseRecord r(0x1234, std::move(moved));
  EXPECT_EQ(r.Continue(), link);
  EXPECT_EQ(SaveOne(r), Concat({Rec(0x1234, Fill(10, 1)), Rec(xlr_CONTINUE, Fill(4, 2))}));

  // A body that brings a chain replaces body and chain.
  auto other = MakeChain(0x1234, {Fill(30, 3), Fill(5, 4), Fill(6, 5)});
  link = other->Continue();
  // The old chain, one link of 4 bytes, goes with the old body; from here on the record has the
  // two links of the other one.
  r.Data = std::move(other->Data);
  other.reset();
  EXPECT_EQ(r.Continue(), link);
  const Bytes tail = Concat({Rec(xlr_CONTINUE, Fill(5, 4)), Rec(xlr_CONTINUE, Fill(6, 5))});
  EXPECT_EQ(SaveOne(r), Concat({Rec(0x1234, Fill(30, 3)), tail}));

  // A body without one (what a record's setter builds) keeps the record's chain.
  for (size_t size : {0, 7, 16, 17, 300, 3}) {
    SCOPED_TRACE(size);
    r.Data = DataOf(Fill(size, 6));
    EXPECT_EQ(r.Continue(), link);
    EXPECT_EQ(SaveOne(r), Concat({Rec(0x1234, Fill(size, 6)), tail}));
  }
  auto header = MakeChain<TPageHeaderRecord>(xlr_HEADER, {Fill(20, 0), Fill(8, 1)});
  // A real setter as an example: it builds a new body and assigns it, and the link that was there
  // stays.
  header->SetText(u"&CPage");
  EXPECT_EQ(ChainOf(*header), std::vector<Bytes>{Fill(8, 1)});
  EXPECT_EQ(header->GetText(), u"&CPage");

  // A loaded FORMULA keeps its chain; it is marked to be calculated on load.
  Bytes body = Fill(26, 1);
  // Sets that mark in the test's bytes beforehand, at offset 14 behind row, column, format and the
  // 8-byte value. Without it the saved record would differ from the input in this one bit.
  body[14] |= 0x02;
  const Bytes formula = Concat({Rec(xlr_FORMULA, body), Rec(xlr_CONTINUE, Fill(9, 2))});
  auto recs = LoadAll(formula);
  ASSERT_EQ(recs.size(), 1u);
  auto* f = dynamic_cast<TFormulaRecord*>(recs[0].get());
  ASSERT_NE(f, nullptr);
  EXPECT_NE(f->Continue(), nullptr);
  EXPECT_EQ(f->TotalSize(), static_cast<int64_t>(formula.size()));
  EXPECT_EQ(SaveOne(*f), formula);
}

TEST(Loader, RecordsRoundTripWithTheirContinueChainsAndIgnoredRecordsVanish) {
  const Bytes unknown = Fill(9, 10);
  const Bytes big = Fill(8224, 20), c1 = Fill(100, 30), c2 = Fill(3, 40);
  // Eight records go in. The three CONTINUE records join the ones before them, so five objects
  // come out.
  const Bytes stream = Concat({Rec(xlr_BOF, kBof8), Rec(0x1234, unknown), Rec(0x00EC, big), Rec(xlr_CONTINUE, c1),
                               Rec(xlr_CONTINUE, c2), Rec(xlr_INDEX, Fill(16, 50)), Rec(xlr_CONTINUE, Fill(4, 60)),
                               Rec(xlr_EOF, {})});
  auto recs = LoadAll(stream);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_NE(dynamic_cast<TBOFRecord*>(recs[0].get()), nullptr);

  TBaseRecord& u = *recs[1];
  EXPECT_EQ(u.Id, 0x1234);
  EXPECT_EQ(BodyOf(u), unknown);
  EXPECT_EQ(u.Continue(), nullptr);
  EXPECT_EQ(u.TotalSize(), 13);

  TBaseRecord& chained = *recs[2];
  ASSERT_NE(chained.Continue(), nullptr);
  ASSERT_NE(chained.Continue()->Continue(), nullptr);
  EXPECT_EQ(chained.Continue()->Continue()->Continue(), nullptr);
  EXPECT_EQ(BodyOf(*chained.Continue()), c1);
  EXPECT_EQ(BodyOf(*chained.Continue()->Continue()), c2);
  // Three headers of 4 bytes make the 12; the line below counts the same bodies without them.
  EXPECT_EQ(chained.TotalSize(), 8224 + 100 + 3 + 12);
  EXPECT_EQ(chained.TotalSizeNoHeaders(), 8224 + 100 + 3);

  TBaseRecord& index = *recs[3];
  EXPECT_NE(dynamic_cast<TIgnoreRecord*>(&index), nullptr);
  EXPECT_NE(index.Continue(), nullptr);  // kept, with its chain, while the file is open
  // A size of 0 has to go with writing nothing, or the sum below would exceed the saved bytes.
  EXPECT_EQ(index.TotalSize(), 0);
  EXPECT_NE(dynamic_cast<TEOFRecord*>(recs[4].get()), nullptr);

  int64_t total = 0;
  for (const auto& r : recs) total += r->TotalSize();
  const Bytes saved = SaveAll(recs);
  const Bytes expected = Concat({Rec(xlr_BOF, kBof8), Rec(0x1234, unknown), Rec(0x00EC, big), Rec(xlr_CONTINUE, c1),
                                 Rec(xlr_CONTINUE, c2), Rec(xlr_EOF, {})});
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(total, static_cast<int64_t>(saved.size()));
}

// The values of other workbooks' cells that formulas show: kept and written back.
TEST(Loader, ExternalCellCachesAreKept) {
  // Both ids have to come back as ordinary records that save their body unchanged, and not as
  // ignored ones.
  for (uint16_t id : {xlr_XCT, xlr_CRN}) {
    SCOPED_TRACE(id);
    auto r = CreateRecordById(id, DataOf(Fill(6, 1)));
    EXPECT_EQ(dynamic_cast<TIgnoreRecord*>(r.get()), nullptr);
    // The vector is filled in a function of its own because a braced list would copy its elements,
    // and a unique_ptr cannot be copied.
    EXPECT_EQ(SaveAll([&] {
                std::vector<std::unique_ptr<TBaseRecord>> v;
                v.push_back(std::move(r));
                return v;
              }()),
              Rec(id, Fill(6, 1)));
  }
}

TEST(Loader, EveryIdThatIsNeverWrittenBackIsIgnored) {
  for (uint16_t id : {xlr_INDEX, xlr_DBCELL, xlr_EXTSST, xlr_TABID, xlr_RECALCID,
                      xlr_MSODRAWINGSELECTION, xlr_ChartFbi}) {
    SCOPED_TRACE(id);
    // The body is dropped at save time by the class the loader chooses, so the right class is what
    // matters here, and the empty output confirms it.
    auto r = CreateRecordById(id, DataOf(Fill(6, 1)));
    EXPECT_NE(dynamic_cast<TIgnoreRecord*>(r.get()), nullptr);
    EXPECT_EQ(SaveAll([&] {
                std::vector<std::unique_ptr<TBaseRecord>> v;
                v.push_back(std::move(r));
                return v;
              }()),
              Bytes());
  }
}

TEST(Loader, StreamEndsAreReadAsAnEofRecord) {
  // Fewer than four bytes after the last record: an EOF header comes back.
  for (size_t tail : {0, 1, 3}) {
    SCOPED_TRACE(tail);
    auto reader = ReaderOf(Concat({Rec(0x1234, Fill(5, 1)), Fill(tail, 9)}));
    // The header is read ahead: LoadRecords uses h for the record it loads and then overwrites h
    // with the next one.
    TRecordHeader h = reader->FirstHeader();
    auto r = LoadRecords(reader->File, h);
    EXPECT_EQ(r->Id, 0x1234);
    EXPECT_EQ(h.Id, xlr_EOF);
    EXPECT_EQ(h.Size, 0);
    // The made-up header loads like a real one, so a loop that stops at the EOF record also ends
    // on a stream that has none.
    auto eof = LoadRecords(reader->File, h);
    EXPECT_NE(dynamic_cast<TEOFRecord*>(eof.get()), nullptr);
  }
  // A body that runs past the end fails with the stream's own message.
  auto reader = ReaderOf(Concat({Word(0x1234), Word(10), Fill(4, 1)}));
  TRecordHeader h = reader->FirstHeader();
  EXPECT_EQ(FailureOf([&] { LoadRecords(reader->File, h); }), "End of stream reached with 6 bytes left to read");
}

TEST(Loader, FormulaRecordsGetTheirClasses) {
  // Each is loaded by itself; the worksheet attaches the followers to their
  // formula. 0x0406 is read as FORMULA.
  const Bytes stream = Concat({Rec(xlr_FORMULA, Fill(27, 1)), Rec(xlr_ARRAY, Fill(14, 2)), Rec(xlr_STRING, Fill(6, 3)),
                               Rec(xlr_SHRFMLA, Fill(13, 4)), Rec(xlr_TABLE, Fill(16, 6)), Rec(0x0406, Fill(24, 7)),
                               Rec(xlr_HLINK, Fill(30, 7))});
  auto recs = LoadAll(stream);
  ASSERT_EQ(recs.size(), 7u);
  const TBaseRecord* r[7];
  for (size_t i = 0; i < 7; ++i) r[i] = recs[i].get();
  // typeid asks for the exact class, where a dynamic_cast would also accept a class derived from
  // it.
  EXPECT_EQ(typeid(*r[0]), typeid(TFormulaRecord));
  EXPECT_EQ(typeid(*r[1]), typeid(TArrayRecord));
  EXPECT_EQ(typeid(*r[2]), typeid(TStringRecord));
  EXPECT_EQ(typeid(*r[3]), typeid(TShrFmlaRecord));
  EXPECT_EQ(typeid(*r[4]), typeid(TTableRecord));
  EXPECT_EQ(typeid(*r[5]), typeid(TFormulaRecord));
  // The id is changed on load too, so the record is saved under the id of FORMULA.
  EXPECT_EQ(r[5]->Id, xlr_FORMULA);
  EXPECT_EQ(typeid(*r[6]), typeid(THLinkRecord));
}

TEST(Loader, RefusedRecords) {
  struct Case {
    Bytes Stream;
    std::string Message;
  };
  // The first body has a version other than 0x0600; the next two are too short to hold version and
  // type. The last case is accepted: a record and its CONTINUE may both be empty. "<no failure>"
  // is what FailureOf gives when nothing is thrown.
  const Case cases[] = {
      {Rec(xlr_BOF, Concat({Word(0x0500), Word(xlb_Worksheet), Fill(4, 0)})),
       "Template file is saved with an invalid Excel version"},
      {Rec(xlr_BOF, Word(0x0600)), "Record with ID 0x809 is invalid"},
      {Rec(xlr_BOF, {}), "Record with ID 0x809 is invalid"},
      {Rec(xlr_FILEPASS, Fill(54, 0)), "File is password protected"},
      {Concat({Rec(0x1234, {}), Rec(xlr_CONTINUE, {})}), "<no failure>"},
  };
  for (const Case& c : cases) {
    auto reader = ReaderOf(c.Stream);
    TRecordHeader h = reader->FirstHeader();
    EXPECT_EQ(FailureOf([&] { LoadRecords(reader->File, h); }), c.Message);
  }
}

TEST(Loader, FixedLayoutsRefuseShortBodies) {
  struct Case {
    uint16_t Id;
    size_t MinSize;
  };
  // Each size is the smallest body the loader takes for that id: one byte less is refused. For the
  // texts this is the fixed part with the flags byte and no characters: 14 + 1 for NAME, 2 + 1 for
  // CODENAME, 6 + 2 for BOUNDSHEET.
  const Case cases[] = {
      {xlr_BOF, 4},         {xlr_WINDOW1, 16},      {xlr_WINDOW2, 10},     {xlr_SCL, 4},
      {xlr_PANE, 10},       {xlr_GUTS, 8},          {xlr_ROW, 16},         {xlr_DEFCOLWIDTH, 2},
      {xlr_STANDARDWIDTH, 2}, {xlr_DEFAULTROWHEIGHT, 4}, {xlr_DIMENSIONS, 14}, {xlr_LEFTMARGIN, 8},
      {xlr_BOTTOMMARGIN, 8}, {xlr_SETUP, 34},        {xlr_WSBOOL, 2},       {xlr_PLS, 2},
      {xlr_AUTOFILTERINFO, 2}, {xlr_PRINTGRIDLINES, 2}, {xlr_1904, 2},       {xlr_HCENTER, 2},
      {xlr_VCENTER, 2},     {xlr_REFMODE, 2},       {xlr_PRECISION, 2},    {xlr_BOOKBOOL, 2},
      {xlr_NAME, 15},       {xlr_CODENAME, 3},      {xlr_BOUNDSHEET, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Id);
    Bytes body(c.MinSize, 0);
    // With a zero version a BOF of the right length would be refused for its version, and the size
    // check would not be what is tested.
    if (c.Id == xlr_BOF) SetWord(body.data(), 0, 0x0600);
    // One byte short of the minimum.
    EXPECT_EQ(FailureOf([&] { CreateRecordById(c.Id, DataOf(Bytes(body.begin(), body.end() - 1))); }),
              Utf16ToUtf8(FormatMsg(msg::ErrInvalidRecordId, {int64_t{c.Id}})));
    EXPECT_EQ(FailureOf([&] { CreateRecordById(c.Id, DataOf(body)); }), "<no failure>");
  }
  // Texts that do not fit their body fail on load, not later.
  EXPECT_EQ(FailureOf([] { CreateRecordById(xlr_BOUNDSHEET, DataOf(Concat({Fill(6, 0), {5, 0}, Fill(3, 65)}))); }),
            "Error reading record");
  // Four characters flagged as 16-bit need 8 bytes, and there are 7.
  EXPECT_EQ(FailureOf([] { CreateRecordById(xlr_NAME, DataOf(Concat({Fill(3, 0), {4}, Fill(10, 0), {1}, Fill(7, 65)}))); }),
            "Record with ID 0x18 is invalid");
}

TEST(Loader, SecondContinueOnTheSameRecordRaises) {
  TBaseRecord r(0x1234, TRecordData());
  r.AddContinue(std::make_unique<TContinueRecord>(xlr_CONTINUE, TRecordData()));
  // A record holds one link; further ones go on the last link of the chain, so a second one on the
  // same record is an error and not an append.
  EXPECT_EQ(FailureOf([&] { r.AddContinue(std::make_unique<TContinueRecord>(xlr_CONTINUE, TRecordData())); }),
            "Trying to add more than one CONTINUE record to the same record");
}

TEST(Loader, LongContinueChainsNeitherRecurseNorOverflow) {
  // A damaged file may carry hundreds of thousands of CONTINUE records.
  Bytes stream = Rec(0x1234, Fill(2, 1));
  const Bytes c = Rec(xlr_CONTINUE, {});
  // Each link is a bare 4-byte header, which gives the longest chain for the fewest bytes.
  for (int i = 0; i < 200000; ++i) stream.insert(stream.end(), c.begin(), c.end());
  auto reader = ReaderOf(stream);
  TRecordHeader h = reader->FirstHeader();
  auto r = LoadRecords(reader->File, h);
  // 6 bytes for the record itself and 4 for each link. Size, copy, reading and the destructors at
  // the end of the test all walk the chain, and one stack frame for each of 200000 links could
  // exhaust the stack.
  EXPECT_EQ(r->TotalSize(), 6 + 4 * 200000);
  auto copy = r->CopyTo();
  EXPECT_EQ(copy->TotalSizeNoHeaders(), 2);
  const TBaseRecord* rec = r.get();
  // Position 2 is the end of the body, so the read passes through all the empty links before it
  // can fail.
  int32_t pos = 2;
  EXPECT_EQ(FailureOf([&] { ReadMem(rec, pos, 1, nullptr); }), "Error reading record");
}

TEST(CopyTo, KeepsClassBodyAndChain) {
  auto r = MakeChain<TWindow2Record>(xlr_WINDOW2, {Concat({Word(0x06B6), Fill(16, 1)}), Fill(3, 2)});
  auto c = r->CopyTo();
  auto* w = dynamic_cast<TWindow2Record*>(c.get());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(r->GetSelected());
  EXPECT_FALSE(w->GetSelected());  // a copied sheet is not selected
  // Selection takes two bits, 0x0600. Both are cleared in the copy, which leaves 0x00B6, and the
  // bytes behind the flags word stay as they were.
  EXPECT_EQ(GetWord(w->Data.data(), 0), 0x06B6 & ~0x0600);
  EXPECT_EQ(Bytes(w->Data.data() + 2, w->Data.data() + 18), Fill(16, 1));
  ASSERT_NE(w->Continue(), nullptr);
  EXPECT_EQ(BodyOf(*w->Continue()), Fill(3, 2));
  EXPECT_NE(w->Continue(), r->Continue());

  TGutsRecord g(xlr_GUTS, TRecordData(8));
  g.RecalcNeeded = true;
  // The flag is a member outside the body, so copying the bytes alone would lose it.
  EXPECT_TRUE(CopyRecord(&g)->RecalcNeeded);
  // A null record copies to null.
  EXPECT_EQ(CopyRecord<TGutsRecord>(nullptr), nullptr);

  // Without a list behind it the record still copies, and counts as 0 bytes.
  TSubListRecord s(nullptr);
  auto sc = s.CopyTo();
  EXPECT_EQ(static_cast<TSubListRecord&>(*sc).FSubList, nullptr);
  EXPECT_EQ(sc->TotalSize(), 0);
}

// --- Reading across CONTINUE records ----------------------------------------

TEST(ReadMem, FollowsTheChainAndStopsAtItsEnd) {
  // Four records with bodies of 5, 0, 4 and 3 bytes.
  auto r = MakeChain(0x1234, {Fill(5, 0), Fill(0, 0), Fill(4, 5), Fill(3, 9)});
  const TBaseRecord* rec = r.get();
  int32_t pos = 2;
  uint8_t buf[8] = {};
  ReadMem(rec, pos, 8, buf);  // 3 + 4 + 1 bytes over three records, one empty
  const Bytes first = Fill(5, 0);
  EXPECT_EQ(Bytes(buf, buf + 8), Concat({Bytes(first.begin() + 2, first.end()), Fill(4, 5), {Fill(3, 9)[0]}}));
  // Three bytes are left in the first body from position 2, the empty one gives none, the next
  // gives 4, and the last gives 1. So the reader stands on the fourth record at position 1.
  EXPECT_EQ(rec, r->Continue()->Continue()->Continue());
  EXPECT_EQ(pos, 1);
  // A null target skips the bytes without storing them.
  ReadMem(rec, pos, 2, nullptr);  // skip to the very end: stays on the last record
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(FailureOf([&] { ReadMem(rec, pos, 1, buf); }), "Error reading record");

  // Reading exactly to the end of a body does not move on.
  rec = r.get();
  pos = 0;
  ReadMem(rec, pos, 5, buf);
  // The step to the next record is left to the next read. Code that looks at rec after such a read
  // still sees the record it has just finished.
  EXPECT_EQ(rec, r.get());
  EXPECT_EQ(pos, 5);
  // A position past the end of the body is an error even when no bytes are asked for.
  pos = 6;
  EXPECT_EQ(FailureOf([&] { ReadMem(rec, pos, 0, buf); }), "Error reading record");
}

// Short holds the text while all of it is 8-bit, Wide once a 16-bit part has turned up; bit 0 of
// Flags tells which of them to read.
struct TStrRead {
  std::string Short;
  std::u16string Wide;
  uint8_t Flags;
};

TStrRead ReadChars(const TBaseRecord& r, int32_t pos, int32_t len, uint8_t flags) {
  const TBaseRecord* rec = &r;
  TStrRead s;
  int32_t dest = 0;
  // There are two sets of flags: one follows the current segment, the other describes the whole
  // string. They start out equal and part when a CONTINUE changes the width.
  uint8_t actual = flags;
  ReadStr(rec, pos, s.Short, len, dest, actual, flags, s.Wide);
  // The count of characters must come out as asked, over however many records they were spread.
  EXPECT_EQ(dest, len);
  s.Flags = flags;
  return s;
}

TEST(ReadStr, SegmentsSwitchBetweenEightAndSixteenBits) {
  // "abc" 8-bit, then a 16-bit segment "dé€": the whole string becomes 16-bit.
  auto r = MakeChain(0x00FC, {Concat({{'x'}, {'a', 'b', 'c'}}), Concat({{1}, Word(u'd'), Word(u'é'), Word(u'€')})});
  TStrRead s = ReadChars(*r, 1, 6, 0);
  EXPECT_EQ(s.Flags & 1, 1);
  EXPECT_EQ(s.Wide, u"abcdé€");

  // 16-bit first, then an 8-bit segment whose bytes are widened.
  r = MakeChain(0x00FC, {Concat({Word(u'Ω'), Word(u'x')}), Concat({{0}, {'y', 0xE9}})});
  s = ReadChars(*r, 0, 4, 1);
  EXPECT_EQ(s.Wide, u"Ωxyé");

  // 8-bit throughout, over a CONTINUE: ShortData holds it.
  r = MakeChain(0x00FC, {Bytes{'a', 'b'}, Bytes{0, 'c', 'd'}});
  s = ReadChars(*r, 0, 4, 0);
  EXPECT_EQ(s.Flags & 1, 0);
  EXPECT_EQ(s.Short, "abcd");
}

TEST(ReadStr, BrokenChainsFail) {
  auto r = MakeChain(0x00FC, {Bytes{'a', 'b'}});
  // Two characters are there, three are asked for, and no CONTINUE follows.
  EXPECT_EQ(FailureOf([&] { ReadChars(*r, 0, 3, 0); }), "Error reading record");
  // A CONTINUE without its flags byte.
  r = MakeChain(0x00FC, {Bytes{'a', 'b'}, Bytes{}});
  EXPECT_EQ(FailureOf([&] { ReadChars(*r, 0, 3, 0); }), "Error reading record");
  // Half a 16-bit character at the end of a record.
  r = MakeChain(0x00FC, {Bytes{'a', 0, 'b'}, Bytes{1, 0, 'c', 0}});
  EXPECT_EQ(FailureOf([&] { ReadChars(*r, 0, 3, 1); }), "Error reading record");
  // Position 5 lies beyond the 3-byte body.
  EXPECT_EQ(FailureOf([&] { ReadChars(*r, 5, 1, 1); }), "Error reading record");
}

// --- Setting records ---------------------------------------------------------

template <class T>
std::unique_ptr<T> Make(uint16_t Id, const Bytes& Body) {
  // Goes through the loader and not the constructor, so the checks and repairs made on load apply
  // to the test bodies as well.
  auto r = CreateRecordById(Id, DataOf(Body));
  if (dynamic_cast<T*>(r.get()) == nullptr) {
    // A wrong class is reported with its id; the null returned then ends the caller's test at its
    // first use.
    ADD_FAILURE() << "wrong class for id " << Id;
    return nullptr;
  }
  // Ownership passes from the base pointer to the typed one; the check above has made the cast
  // valid.
  return std::unique_ptr<T>(static_cast<T*>(r.release()));
}

TEST(SetupRecord, PrinterFieldsReadAsDefaultsWhileNoPlsIsSet) {
  // In order: paper 9, scale 75, first page 1, fit width 2 and height 3, options 0x0044, the
  // resolutions 600 and 300, two 8-byte margins, and 4 copies. That makes 34 bytes. Bit 0x0004 of
  // the options says that the printer fields are not set.
  Bytes body = Concat({Word(9), Word(75), Word(1), Word(2), Word(3), Word(0x0044), Word(600), Word(300),
                       Fill(16, 0), Word(4)});
  auto s = Make<TSetupRecord>(xlr_SETUP, body);
  // The stored 75 is hidden behind the default while that bit is on; the same holds for paper,
  // copies and resolutions. The fit values do not depend on it.
  EXPECT_EQ(s->GetScale(), 100);
  EXPECT_EQ(s->GetPrintPaperSize(), 0);
  EXPECT_EQ(s->GetPrintCopies(), 1);
  EXPECT_EQ(s->GetPrintXResolution(), 100);
  EXPECT_EQ(s->GetPrintYResolution(), 100);
  EXPECT_EQ(s->GetFitWidth(), 2);
  EXPECT_EQ(s->GetFitHeight(), 3);
  // Setting one printer field clears the bit, 0x0044 to 0x0040. From then on the other stored
  // values show through as well: paper 9, resolution 600, 4 copies.
  s->SetScale(50);
  EXPECT_EQ(s->GetPrintOptions(), 0x0040);
  EXPECT_EQ(s->GetScale(), 50);
  EXPECT_EQ(s->GetPrintPaperSize(), 9);
  EXPECT_EQ(s->GetPrintXResolution(), 600);
  EXPECT_EQ(s->GetPrintCopies(), 4);
  s->SetPrintOptions(0x1230);
  // Only the low byte of 0x1230 comes back.
  EXPECT_EQ(s->GetPrintOptions(), 0x30);

  // Changing one or two fields goes by reading the whole value, altering it and writing it back.
  TSetupRec v = s->GetValue();
  v.HeaderMargin = 0.5;
  v.Copies = 7;
  s->SetValue(v);
  EXPECT_EQ(s->GetHeaderMargin(), 0.5);
  EXPECT_EQ(s->GetPrintCopies(), 7);
}

TEST(WsBoolRecord, EachSetterTouchesOnlyItsBit) {
  // An everyday value, all bits on and all bits off, so that a setter touching a neighbouring bit
  // shows up in one of them.
  for (uint16_t start : {uint16_t{0x04C1}, uint16_t{0xFFFF}, uint16_t{0}}) {
    auto w = Make<TWsBoolRecord>(xlr_WSBOOL, Word(start));
    w->SetFitToPage(false);
    EXPECT_EQ(w->GetValue(), start & ~0x0100);
    w->SetFitToPage(true);
    EXPECT_EQ(w->GetValue(), start | 0x0100);
    // Back to the start value, so that the next expectations can be written as single flipped
    // bits.
    w->SetValue(start);
    w->SetOutlineSummaryRowsBelowDetail(!w->GetOutlineSummaryRowsBelowDetail());
    EXPECT_EQ(w->GetValue(), start ^ 0x0040);
    w->SetOutlineSummaryColsRightOfDetail(!w->GetOutlineSummaryColsRightOfDetail());
    w->SetOutlineAutomaticStyles(!w->GetOutlineAutomaticStyles());
    // The summary-row bit 0x0040 is still flipped from before; the other two add 0x0080 and
    // 0x0020, together 0x00E0.
    EXPECT_EQ(w->GetValue(), start ^ 0x00E0);
  }
}

TEST(WordRecords, FlagMeanings) {
  EXPECT_TRUE(Make<T1904Record>(xlr_1904, Word(1))->GetIs1904());
  // Only the value 1 means the 1904 dates here, not just a value other than 0.
  EXPECT_FALSE(Make<T1904Record>(xlr_1904, Word(2))->GetIs1904());
  // The sense is reversed in these two records: 0 means R1C1, and below it 0 means precision as
  // displayed.
  EXPECT_TRUE(Make<TRefModeRecord>(xlr_REFMODE, Word(0))->GetIsR1C1());
  EXPECT_FALSE(Make<TRefModeRecord>(xlr_REFMODE, Word(1))->GetIsR1C1());
  EXPECT_TRUE(Make<TPrecisionRecord>(xlr_PRECISION, Word(0))->GetPrecisionAsDisplayed());
  EXPECT_FALSE(Make<TPrecisionRecord>(xlr_PRECISION, Word(1))->GetPrecisionAsDisplayed());
  // Reversed as well, but going by the lowest bit: 2 leaves it clear, so the link values are
  // saved.
  EXPECT_TRUE(Make<TBookBoolRecord>(xlr_BOOKBOOL, Word(2))->GetSaveExternalLinkValues());
  EXPECT_FALSE(Make<TBookBoolRecord>(xlr_BOOKBOOL, Word(1))->GetSaveExternalLinkValues());
  EXPECT_TRUE(Make<TPrintCenteredRecord>(xlr_VCENTER, Word(1))->GetCentered());
  EXPECT_TRUE(Make<TPrintGridLinesRecord>(xlr_PRINTGRIDLINES, Word(1))->GetValue());

  auto r = Make<TRefModeRecord>(xlr_REFMODE, Word(7));
  // The setters replace the whole word, so nothing is left of the 7.
  r->SetIsR1C1(false);
  EXPECT_EQ(BodyOf(*r), Word(1));
  auto p = Make<TPrecisionRecord>(xlr_PRECISION, Word(7));
  p->SetPrecisionAsDisplayed(true);
  EXPECT_EQ(BodyOf(*p), Word(0));
  auto b = Make<TBookBoolRecord>(xlr_BOOKBOOL, Word(7));
  b->SetSaveExternalLinkValues(false);
  EXPECT_EQ(BodyOf(*b), Word(1));
}

TEST(WindowRecords, SavingRepairsDegenerateValues) {
  // The third and fourth words are the window's width and height, both 0 here; they are written as
  // 1.
  auto w1 = Make<TWindow1Record>(xlr_WINDOW1, Concat({Word(1), Word(2), Word(0), Word(0), Word(0x38), Word(3),
                                                      Word(4), Word(5), Word(600)}));
  // A width above 255 is written as 255.
  auto d = Make<TDefColWidthRecord>(xlr_DEFCOLWIDTH, Word(300));
  const Bytes saved = CaptureWrite([&](TOle2File& f) {
    w1->SaveToStream(f);
    d->SaveToStream(f);
  });
  EXPECT_EQ(saved, Concat({Rec(xlr_WINDOW1, Concat({Word(1), Word(2), Word(1), Word(1), Word(0x38), Word(3), Word(4),
                                                    Word(5), Word(600)})),
                           Rec(xlr_DEFCOLWIDTH, Word(255))}));
  // Going to another sheet also puts the first visible tab back to 0 and the number of selected
  // sheets, the word at offset 14, to 1. They were 4 and 5.
  w1->SetActiveSheet(6);
  EXPECT_EQ(w1->GetActiveSheet(), 6);
  EXPECT_EQ(w1->GetFirstSheetVisible(), 0);
  EXPECT_EQ(GetWord(w1->Data.data(), 14), 1);
}

TEST(WindowRecords, ZoomAndSelection) {
  // 0x00B6 has the bits for grid lines (0x0002) and headings (0x0004) on and the one for frozen
  // panes (0x0008) off.
  auto w2 = Make<TWindow2Record>(xlr_WINDOW2, Concat({Word(0x00B6), Fill(10, 0), Word(0), Fill(4, 0)}));
  EXPECT_TRUE(w2->GetShowGridLines());
  EXPECT_TRUE(w2->GetShowGridHeaders());
  EXPECT_FALSE(w2->GetIsFrozen());
  w2->SetSelected(true);
  // Both selection bits are set together: 0x00B6 with 0x0600.
  EXPECT_EQ(GetWord(w2->Data.data(), 0), 0x06B6);
  // The zoom is held between 10 and 400 percent.
  w2->SetSheetZoom(1000);
  EXPECT_EQ(w2->GetSheetZoom(), 400);
  w2->SetSheetZoom(1);
  EXPECT_EQ(w2->GetSheetZoom(), 10);
  // A chart sheet's window has no zoom word.
  auto chart = Make<TWindow2Record>(xlr_WINDOW2, Concat({Word(0x06A0), Fill(8, 0)}));
  // With 10 bytes there is no place for the zoom: the setter must not lengthen the body, and the
  // getter answers 100.
  chart->SetSheetZoom(50);
  EXPECT_EQ(chart->GetSheetZoom(), 100);
  EXPECT_EQ(chart->DataSize(), 10);

  struct ZoomCase {
    uint16_t Num, Den;
    int32_t Zoom;
  };
  // The zoom is a fraction turned into a rounded percentage: 1/3 gives 33 and 2/3 gives 67. A
  // denominator of 0 gives 100 and no division.
  for (const ZoomCase& z : {ZoomCase{3, 4, 75}, ZoomCase{1, 3, 33}, ZoomCase{2, 3, 67}, ZoomCase{5, 0, 100}}) {
    EXPECT_EQ(Make<TSCLRecord>(xlr_SCL, Concat({Word(z.Num), Word(z.Den)}))->GetZoom(), z.Zoom);
  }
  // A new record is a fraction over 100, and the lower limit of 10 applies here too.
  TSCLRecord scl(5);
  EXPECT_EQ(BodyOf(scl), Concat({Word(10), Word(100)}));
  EXPECT_EQ(scl.GetZoom(), 10);
}

TEST(PaneRecord, ActivePaneFollowsTheSplits) {
  struct Case {
    uint16_t Cols, Rows, Pane, Expected;
  };
  // The panes are 3 upper left, 2 lower left, 1 upper right and 0 lower right. Without a split in
  // rows the lower ones do not exist, and without one in columns the right ones do not. So {2, 0,
  // 0} moves from lower right to upper right, 1, and {0, 3, 1} from upper right to upper left, 3.
  const Case cases[] = {{2, 3, 0, 0}, {2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 0, 3}, {2, 0, 1, 1}, {0, 3, 1, 3},
                        {0, 3, 2, 2}, {2, 0, 2, 3}, {0, 0, 3, 3}, {2, 3, 3, 3}};
  for (const Case& c : cases) {
    auto p = Make<TPaneRecord>(xlr_PANE, Concat({Word(c.Cols), Word(c.Rows), Word(0), Word(0), Word(c.Pane)}));
    p->EnsureSelectedVisible();
    EXPECT_EQ(p->Get_ActivePane(), c.Expected) << c.Cols << " " << c.Rows << " " << c.Pane;
  }
}

TEST(GutsRecord, LevelsAndGutterSizes) {
  struct Case {
    int32_t Value;
    uint16_t Gutter, Level;
  };
  // The level is stored plus one and stops at 8, so 8 gives the same as 7. Both gutter widths fit
  // 29 + 12 * value: 41 for 1 and 113 for 7. For 0 and below, both fields are 0.
  for (const Case& c : {Case{-1, 0, 0}, Case{0, 0, 0}, Case{1, 41, 2}, Case{7, 113, 8}, Case{8, 113, 8}}) {
    // The body starts filled with other bytes, so the zeros of the first two cases must really be
    // written.
    TGutsRecord g(xlr_GUTS, DataOf(Fill(8, 1)));
    g.SetRowLevel(c.Value);
    g.SetColLevel(c.Value);
    EXPECT_EQ(BodyOf(g), Concat({Word(c.Gutter), Word(c.Gutter), Word(c.Level), Word(c.Level)})) << c.Value;
    EXPECT_EQ(g.GetRowLevel(), c.Level);
  }
}

TEST(RowRecord, LoadStandardRowAndRangeSave) {
  // Offset 8 holds 0x1234, which loading clears. The options 0x01C3 hold outline level 3 in the
  // low bits, manual height in 0x0040 and a format of its own in 0x0080. The format index is the
  // low 12 bits of 0x4011, so 0x011.
  Bytes body = Concat({Word(7), Word(2), Word(40), Word(300), Word(0x1234), Word(0), Word(0x01C3), Word(0x4011)});
  auto r = Make<TRowRecord>(xlr_ROW, body);
  EXPECT_EQ(GetWord(r->Data.data(), 8), 0);  // cleared on load
  EXPECT_EQ(r->GetRow(), 7);
  EXPECT_EQ(r->GetRowOutlineLevel(), 3);
  EXPECT_TRUE(r->IsFormatted());
  EXPECT_FALSE(r->IsAutoHeight());
  EXPECT_EQ(r->GetXF(), 0x011);
  EXPECT_TRUE(r->IsModified());

  // Columns 2 to 39 (last column + 1 = 40), clamped to the range only where it is narrower.
  struct TCase {
    int32_t Left, Right;
    uint16_t MinCol, MaxCol;
  };
  // The last column is stored plus one, so a Right of 9 gives 10 and a Right of 39 changes
  // nothing. A range wider than the row leaves the row's own columns.
  for (const TCase& c : {TCase{5, 9, 5, 10}, TCase{0, 39, 2, 40}, TCase{2, 255, 2, 40}, TCase{0, 38, 2, 39},
                         TCase{3, 255, 3, 40}}) {
    SCOPED_TRACE(testing::Message() << c.Left << ".." << c.Right);
    const Bytes saved = CaptureWrite([&](TOle2File& f) { r->SaveRangeToStream(f, c.Left, c.Right); });
    Bytes expected = body;
    // The expected bytes are the input with the word at offset 8 cleared and the two column words
    // replaced.
    SetWord(expected.data(), 8, 0);
    SetWord(expected.data(), 2, c.MinCol);
    SetWord(expected.data(), 4, c.MaxCol);
    EXPECT_EQ(saved, Rec(xlr_ROW, expected));
    EXPECT_EQ(r->GetMinCol(), 2);  // restored
    EXPECT_EQ(r->GetMaxCol(), 40);
  }

  TRowRecord std(12);
  // A standard row: no cells, height 255, format 15, automatic height, and not counted as
  // modified.
  EXPECT_EQ(BodyOf(std), Concat({Word(12), Word(0), Word(0), Word(255), Word(0), Word(0), Word(0x0100), Word(15)}));
  EXPECT_FALSE(std.IsModified());
  EXPECT_EQ(std.GetXF(), 15);
  std.SetXF(20);
  // Setting a format also turns on the flag that makes the row's format count.
  EXPECT_TRUE(std.IsFormatted());
  EXPECT_EQ(std.GetXF(), 20);
  std.Hide(true);
  EXPECT_TRUE(std.IsHidden());
  std.ManualHeight();
  EXPECT_FALSE(std.IsAutoHeight());
  std.AutoHeight();
  EXPECT_TRUE(std.IsAutoHeight());
}

TEST(BaseRowColRecord, MovesOnlyOnItsOwnSheetAndWithinLimits) {
  TBaseRowColRecord r(0x1234, DataOf(Concat({Word(10), Word(5)})));
  TSheetInfo other;
  // The insertion is on sheet 1 and the record on sheet 2, so the record stays, although row 10
  // lies below the insertion at row 0.
  other.InsSheet = 1;
  other.FormulaSheet = 2;
  r.ArrangeInsertRowsAndCols(0, 3, 0, 3, other);
  EXPECT_EQ(r.GetRow(), 10);
  TSheetInfo own;
  own.InsSheet = own.FormulaSheet = 1;
  // Row 10 is the insertion point itself and moves; column 5 lies before column 6 and stays.
  r.ArrangeInsertRowsAndCols(10, 3, 6, 3, own);
  EXPECT_EQ(r.GetRow(), 13);
  EXPECT_EQ(r.GetColumn(), 5);
  // Column 5 + 251 = 256 is one past the last column.
  EXPECT_EQ(FailureOf([&] { r.ArrangeInsertRowsAndCols(0, 0, 0, 251, own); }),
            "Too many entries for this kind of record (256 out of a maximum of 255)");
  // The offsets may be negative. Column 5 becoming 7 also shows that the refused insertion changed
  // nothing.
  r.ArrangeCopyRowsAndCols(-3, 2);
  EXPECT_EQ(r.GetRow(), 10);
  EXPECT_EQ(r.GetColumn(), 7);
}

TEST(TextRecords, HeaderFooterCodeNameAndBoundSheet) {
  EXPECT_EQ(Make<TPageHeaderRecord>(xlr_HEADER, {})->GetText(), u"");
  EXPECT_EQ(Make<TPageFooterRecord>(xlr_FOOTER, Word(0))->GetText(), u"");  // count without its flags byte
  auto h = Make<TPageHeaderRecord>(xlr_HEADER, {});
  h->SetText(u"&LPage ☃");
  // A count word, a flags byte and 8 characters of 2 bytes: a single character beyond 8 bits makes
  // the whole text 16-bit.
  EXPECT_EQ(h->DataSize(), 3 + 2 * 8);
  EXPECT_EQ(h->GetText(), u"&LPage ☃");
  // The width is chosen anew for each text, so this one goes back to 8 bits.
  h->SetText(u"abc");
  EXPECT_EQ(BodyOf(*h), Concat({Word(3), {0, 'a', 'b', 'c'}}));
  EXPECT_NE(dynamic_cast<TPageHeaderRecord*>(h->CopyTo().get()), nullptr);
  // A body beyond one record would make an unreadable file.
  EXPECT_EQ(FailureOf([&] { h->SetText(std::u16string(4200, u'☃')); }), "Invalid String record");
  EXPECT_EQ(h->GetText(), u"abc");

  auto cn = TCodeNameRecord::CreateNew(u"ThisWorkbook");
  EXPECT_EQ(BodyOf(*cn), Concat({Word(12), {0}, Bytes{'T', 'h', 'i', 's', 'W', 'o', 'r', 'k', 'b', 'o', 'o', 'k'}}));
  EXPECT_EQ(Make<TCodeNameRecord>(xlr_CODENAME, BodyOf(*cn))->GetSheetName(), u"ThisWorkbook");

  auto bs = TBoundSheetRecord::CreateNew(0x0102, u"Sheet1");
  // A 4-byte stream offset, the options word, the name's length and flags bytes, then the
  // characters.
  EXPECT_EQ(BodyOf(*bs), Concat({Long(0), Word(0x0102), {6, 0}, Bytes{'S', 'h', 'e', 'e', 't', '1'}}));
  bs->SetOffset(0x01020304);
  // A new name rebuilds the body, and the offset and options set before have to be carried over.
  bs->SetSheetName(u"Λ");
  EXPECT_EQ(BodyOf(*bs), Concat({Long(0x01020304), Word(0x0102), {1, 1}, Word(u'Λ')}));
  EXPECT_EQ(bs->GetSheetName(), u"Λ");
  // The length has one byte, so 255 characters are the most; 256 would not fit.
  EXPECT_EQ(FailureOf([&] { bs->SetSheetName(std::u16string(256, u'x')); }), "Invalid String record");
  bs->SetSheetName(std::u16string(255, u'x'));
  EXPECT_EQ(bs->DataSize(), 6 + 2 + 255);
}

TEST(StringRecord, ValueFollowsContinuesAndTheRecordIsNeverWritten) {
  // The text is cut after two of its five characters and goes on in 16 bits, so Value has to read
  // along the chain.
  auto s = MakeChain<TStringRecord>(xlr_STRING, {Concat({Word(5), {0}, Bytes{'a', 'b'}}), Concat({{1}, Word(u'ç'),
                                                                                                 Word(u'd'), Word(u'e')})});
  EXPECT_EQ(s->Value(), u"abçde");
  EXPECT_EQ(s->TotalSize(), 0);
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { s->SaveToStream(f); }), Bytes());
  // Flag 0x08 means formatting runs: a word with their number stands before the characters and 4
  // bytes for each run behind them. Both have to be skipped.
  TStringRecord rich(xlr_STRING, DataOf(Concat({Word(2), {0x08}, Word(1), {'h', 'i'}, Fill(4, 0)})));
  EXPECT_EQ(rich.Value(), u"hi");
  // Building the record does not check the text. Nine characters are promised and two are there,
  // and this shows when the value is read.
  TStringRecord cut(xlr_STRING, DataOf(Concat({Word(9), {0}, {'h', 'i'}})));
  EXPECT_EQ(FailureOf([&] { cut.Value(); }), "Error reading record");
  // The worksheet hands the value to its formula, which writes the STRING.
  EXPECT_EQ(typeid(*CreateRecordById(xlr_STRING, DataOf(Fill(4, 0)))), typeid(TStringRecord));
}

TEST(PlsRecord, DriverSettingsLongerThanARecordGoOnInContinues) {
  TPrinterDriverSettings in;
  in.OperatingEnviroment = 0x0000;
  // With the 2-byte environment word this makes 20002 bytes, cut into 8224, 8224 and 3554. Three
  // headers add the 12 in the total below.
  in.Data = Fill(20000, 3);
  TPlsRecord p(in);
  EXPECT_EQ(p.DataSize(), 8224);
  ASSERT_NE(p.Continue(), nullptr);
  EXPECT_EQ(p.Continue()->DataSize(), 8224);
  ASSERT_NE(p.Continue()->Continue(), nullptr);
  EXPECT_EQ(p.Continue()->Continue()->DataSize(), 20002 - 2 * 8224);
  EXPECT_EQ(p.TotalSize(), 20002 + 12);
  TPrinterDriverSettings out = p.GetPrinterDriverSettings();
  EXPECT_EQ(out.Data, in.Data);

  // Saved and loaded again, the settings come back whole.
  const Bytes saved = CaptureWrite([&](TOle2File& f) { p.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(saved.size()), p.TotalSize());
  auto recs = LoadAll(saved);
  ASSERT_EQ(recs.size(), 1u);
  auto* back = dynamic_cast<TPlsRecord*>(recs[0].get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPrinterDriverSettings().Data, in.Data);

  in.OperatingEnviroment = 1;
  in.Data = Fill(10, 1);
  // Shorter settings have to drop the old links. Assigning a plain body would keep them, and the
  // tail of the old settings would then follow the new ones.
  p.SetPrinterDriverSettings(in);
  EXPECT_EQ(p.Continue(), nullptr);
  EXPECT_EQ(BodyOf(p), Concat({Word(1), Fill(10, 1)}));
}

TEST(OtherRecords, BofDimensionsMarginAndTemplate) {
  auto bof = Make<TBOFRecord>(xlr_BOF, kBof8);
  EXPECT_EQ(bof->GetBOFType(), xlb_Worksheet);
  // Rows are stored as 4-byte and columns as 2-byte numbers.
  auto dim = Make<TDimensionsRecord>(xlr_DIMENSIONS, Concat({Long(1), Long(40), Word(2), Word(9), Word(0)}));
  EXPECT_EQ(dim->Dim().LastRow, 40u);
  EXPECT_EQ(dim->Dim().LastCol, 9);
  auto m = Make<TMarginRecord>(xlr_TOPMARGIN, Fill(8, 0));
  m->SetValue(0.75);
  EXPECT_EQ(m->GetValue(), 0.75);
  // The record has no body, so it is a bare header for a template and nothing at all otherwise.
  // The size has to match what SaveNewRecord writes.
  EXPECT_EQ(TTemplateRecord::GetSize(true), 4);
  EXPECT_EQ(TTemplateRecord::GetSize(false), 0);
  const Bytes saved = CaptureWrite([](TOle2File& f) { TTemplateRecord::SaveNewRecord(f); });
  EXPECT_EQ(saved, Rec(xlr_TEMPLATE, {}));
  auto d = Make<TDefRowHeightRecord>(xlr_DEFAULTROWHEIGHT, Concat({Word(0), Word(255)}));
  EXPECT_EQ(d->GetHeight(), 255);
  EXPECT_EQ(Make<TAutoFilterInfoRecord>(xlr_AUTOFILTERINFO, Word(3))->Get_DropDownCount(), 3);
}

// --- The corpus ---------------------------------------------------------------

namespace fs = std::filesystem;

std::vector<std::string> Biff8CorpusFiles() {
  std::vector<std::string> files;
  // The manifest is tab-separated, with the file name in the first column and the format in the
  // fourth. Lines with fewer columns are passed over.
  std::ifstream manifest(fs::path(ROWVAULT_CORPUS_DIR) / "MANIFEST.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    if (fields.size() >= 4 && fields[3] == "biff8") files.push_back(fields[0]);
  }
  return files;
}

// Opened as binary, so that no line ends are translated. A file that cannot be opened gives an
// empty result.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What saving the loaded records must give, worked out from the raw stream: the
// records that are never written back go, with their CONTINUE records; the
// repairs that some records make on save are applied; trailing bytes too short
// for a header go.
Bytes ExpectedResave(const Bytes& raw) {
  // A STRING is written by its formula, which a worksheet joins it to.
  static const std::set<uint16_t> ignored = {xlr_INDEX, xlr_DBCELL, xlr_EXTSST, xlr_TABID, xlr_RECALCID,
                                             xlr_MSODRAWINGSELECTION, xlr_ChartFbi, xlr_STRING};
  Bytes out;
  bool dropping = false;
  // A record needs at least its 4-byte header, which is what ends the loop before a short tail.
  for (size_t p = 0; p + 4 <= raw.size();) {
    const uint16_t id = GetWord(raw.data(), p);
    const uint16_t size = GetWord(raw.data(), p + 2);
    // A CONTINUE does not decide for itself: it keeps the answer given for the record it belongs
    // to, through chains of several links.
    if (id != xlr_CONTINUE) dropping = ignored.count(id) > 0;
    if (!dropping) {
      const size_t at = out.size();
      out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(p),
                 raw.begin() + static_cast<std::ptrdiff_t>(p + 4 + size));
      // Taken after the insertion, as growing the vector may move its bytes. The position is kept
      // as an index for the same reason.
      uint8_t* body = out.data() + at + 4;
      // The same repairs as in the tests of the single records: the row's cleared word, a window
      // at least 1 wide and high, and a column width of at most 255.
      if (id == xlr_ROW) SetWord(body, 8, 0);
      if (id == xlr_WINDOW1) {
        if (GetWord(body, 4) == 0) SetWord(body, 4, 1);
        if (GetWord(body, 6) == 0) SetWord(body, 6, 1);
      }
      if (id == xlr_DEFCOLWIDTH && GetWord(body, 0) >= 256) SetWord(body, 0, 255);
      // The id is in the header, 4 bytes before the body.
      if (id == 0x0406) SetWord(out.data() + at, 0, xlr_FORMULA);
    }
    p += 4 + size;
  }
  return out;
}

TEST(LoaderCorpus, EveryBiff8WorkbookStreamLoadsAndSavesRecordForRecord) {
  const std::vector<std::string> files = Biff8CorpusFiles();
  // Without this a missing or empty manifest would let the test pass without trying a single file.
  ASSERT_GT(files.size(), 250u);
  int roundTrips = 0;
  int damagedDocuments = 0;
  std::map<std::string, std::string> refused;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    // The stream is read twice: here as plain bytes, from which the expected result is worked out,
    // and further down record by record through the loader.
    Bytes raw;
    try {
      TMemoryViewStream src(doc.data(), doc.size());
      TOle2File ole(&src);
      ole.SelectStream(u"Workbook");
      raw.resize(static_cast<size_t>(ole.Length()));
      ole.ReadMem(raw.data(), static_cast<int64_t>(raw.size()));
    } catch (const Exception&) {
      // A compound document whose stream chains are damaged: refused before
      // any record is read.
      ++damagedDocuments;
      continue;
    }
    std::vector<std::unique_ptr<TBaseRecord>> recs;
    try {
      TMemoryViewStream src(doc.data(), doc.size());
      TOle2File reader(&src);
      reader.SelectStream(u"Workbook");
      recs = LoadStream(reader);
    } catch (const Exception& e) {
      // Kept with its message, so that the reason can be checked after the loop.
      refused[name] = e.what();
      continue;
    }
    // A formula writes the STRING of its text result, which only a worksheet
    // joins to it; loaded one by one, the result is left out.
    for (const auto& r : recs)
      if (auto* f = dynamic_cast<TFormulaRecord*>(r.get())) f->SetFormulaValue(TVariant());
    // The sizes are added up before saving and compared with the bytes that saving then gives.
    int64_t total = 0;
    for (const auto& r : recs) total += r->TotalSize();
    const Bytes saved = CaptureWrite(doc, [&](TOle2File& f) {
      for (const auto& r : recs) r->SaveToStream(f);
    });
    EXPECT_EQ(total, static_cast<int64_t>(saved.size()));
    const Bytes expected = ExpectedResave(raw);
    if (saved != expected) {
      // Only the first differing position is reported; comparing the vectors with EXPECT_EQ would
      // print both streams.
      size_t i = 0;
      while (i < saved.size() && i < expected.size() && saved[i] == expected[i]) ++i;
      ADD_FAILURE() << "first difference at byte " << i << " of " << expected.size();
    } else {
      ++roundTrips;
    }
  }
  // Files that fail do so with the engine's own messages, for a reason the file shows.
  for (const auto& [name, message] : refused) {
    EXPECT_TRUE(message == "File is password protected" || message.rfind("End of stream reached", 0) == 0)
        << name << ": " << message;
  }
  // The refused files may be few only, so that a loader which rejects more than before does not
  // pass.
  EXPECT_LE(damagedDocuments + refused.size(), 3u);
  // A file ends as a round trip, as a damaged document or as a refusal. One that saves differently
  // is in none of these groups, so the sum falls short.
  EXPECT_EQ(roundTrips + damagedDocuments + static_cast<int>(refused.size()), static_cast<int>(files.size()));
}

// Reads every field the records of this unit offer.
void TouchAccessors(TBaseRecord& r) {
  // The casts are tried one after another, not as alternatives, because one object may match more
  // than one of them. The results are dropped: what counts is that reading a damaged body ends in
  // a value or in an engine error.
  if (auto* b = dynamic_cast<TBoundSheetRecord*>(&r)) b->GetSheetName();
  if (auto* c = dynamic_cast<TCodeNameRecord*>(&r)) c->GetSheetName();
  if (auto* h = dynamic_cast<TPageHeaderFooterRecord*>(&r)) h->GetText();
  if (auto* n = dynamic_cast<TNameRecord*>(&r)) {
    n->Name();
    n->GetR1();
    n->GetC2();
    n->RefersToSheet([](int32_t i) { return i; });
    // The one call here that may lengthen the body, by turning a single reference into an area;
    // the sizes compared later have to allow for it.
    n->SetR2(3);
  }
  if (auto* p = dynamic_cast<TPlsRecord*>(&r)) p->GetPrinterDriverSettings();
  // Reading a value and writing it back runs the setter on the damaged body too.
  if (auto* w = dynamic_cast<TWindow2Record*>(&r)) w->SetSheetZoom(w->GetSheetZoom());
  if (auto* z = dynamic_cast<TSCLRecord*>(&r)) z->GetZoom();
  if (auto* s = dynamic_cast<TSetupRecord*>(&r)) s->SetValue(s->GetValue());
  if (auto* d = dynamic_cast<TDimensionsRecord*>(&r)) d->Dim();
  if (auto* p = dynamic_cast<TPaneRecord*>(&r)) p->EnsureSelectedVisible();
  if (auto* row = dynamic_cast<TRowRecord*>(&r)) row->SetXF(row->GetXF());
}

TEST(LoaderCorpus, DamagedStreamsFailCleanly) {
  const std::vector<std::string> files = Biff8CorpusFiles();
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short period, so the lowest 8 are dropped.
    return seed >> 8;
  };
  int tried = 0;
  for (const std::string& name : files) {
    const Bytes doc = ReadFile(fs::path(ROWVAULT_CORPUS_DIR) / name);
    // Twelve small documents are enough here; the rest of the list is run through without being
    // tried.
    if (doc.size() > 60000 || tried >= 12) continue;
    Bytes raw;
    try {
      TMemoryViewStream src(doc.data(), doc.size());
      TOle2File ole(&src);
      ole.SelectStream(u"Workbook");
      raw.resize(static_cast<size_t>(ole.Length()));
      ole.ReadMem(raw.data(), static_cast<int64_t>(raw.size()));
    } catch (const Exception&) {
      continue;
    }
    // Too short to be worth damaging; such a stream does not count as tried.
    if (raw.size() < 64) continue;
    ++tried;
    SCOPED_TRACE(name);
    for (int round = 0; round < 40; ++round) {
      Bytes bad = raw;
      // Up to six bytes are overwritten in each round, in headers as well as in bodies, so ids,
      // lengths and contents all go wrong. Each fourth round also cuts the stream at a random
      // place.
      for (int k = 0; k < 6; ++k) bad[next() % bad.size()] = static_cast<uint8_t>(next());
      if (round % 4 == 0) bad.resize(next() % bad.size());
      auto reader = ReaderOf(bad);
      try {
        auto recs = LoadStream(reader->File);
        for (auto& r : recs) {
          TouchAccessors(*r);
          // The copy goes through the same calls, as it has a body and a chain of its own. The
          // temporary lives until the call is over.
          TouchAccessors(*r->CopyTo());
        }
        const Bytes saved = CaptureWrite([&](TOle2File& f) {
          for (auto& r : recs) r->SaveToStream(f);
        });
        // Added up after the accessors have run, so the changes they made have to show in the
        // sizes and in the saved bytes alike.
        int64_t total = 0;
        for (auto& r : recs) total += r->TotalSize();
        EXPECT_EQ(total, static_cast<int64_t>(saved.size()));
      } catch (const Exception&) {
        // A refused record: the engine's own message, nothing else.
      }
    }
  }
  // The list has to offer twelve documents that are small enough and readable; with fewer the test
  // fails instead of quietly checking less.
  EXPECT_EQ(tried, 12);
}

}  // namespace
}  // namespace rowvault
