/*
 * Tests a list that keeps column settings as one entry per column, while the records on disk
 * describe runs of columns. Bodies are built word by word, wrapped as COLINFO records and added to
 * a TColInfoList, which is then changed, saved into a captured stream and decoded back to runs for
 * comparison. The decoding helper also compares the announced size with the bytes written, so the
 * size functions are tested along with the contents. The last test scans corpus workbooks for
 * their records and compares the list's output with a plain map from column to settings.
 */
#include "sheet/UXlsColInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "adapter/XlsEmptySheet.h"
#include "ole2/UOle2Impl.h"
#include "tests/records/RecordTestUtil.h"
#include "util/UQurMessages.h"
#include "util/UQurStreams.h"
#include "util/XlsMessages.h"

namespace rowvault {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns the outcome of a call into text, so that one comparison checks both that it threw and the
// exact message. Only the library's Exception is caught; another type passes through and fails the
// test by itself.
std::string Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

Bytes Capture(const std::function<void(TOle2File&)>& Write) {
  const Bytes& tpl = QurEmptySheet();
  return recordtest::CaptureWrite(tpl, Write);
}

// A size below 12 gives a cut body. A word is stored only if both its bytes fit: size 10 holds the
// first five words, size 11 adds one zero byte, and size 9 ends with a zero byte where the options
// would begin.
Bytes ColInfoBody(uint16_t first, uint16_t last, uint16_t width, uint16_t xf, uint16_t options, size_t size = 12) {
  Bytes b(size);
  // The sixth word is non-zero, so the check in Saved that this place holds 0 shows that the
  // loaded word is not carried through to the output.
  const uint16_t v[] = {first, last, width, xf, options, 0x5A5A};
  for (size_t i = 0; i + 1 < size && i < 12; i += 2) SetWord(b.data(), i, v[i / 2]);
  return b;
}

std::unique_ptr<TBaseRecord> ColInfoRecord(const Bytes& body) {
  return std::make_unique<TColInfoRecord>(xlr_COLINFO, TRecordData(body.data(), body.size()));
}

// A written COLINFO record as first, last, width, XF, options.
using ColRun = std::array<uint16_t, 5>;

// The records of a save, checked for layout; every size function must agree.
std::vector<ColRun> Saved(TColInfoList& list, std::optional<TXlsCellRange> range = std::nullopt) {
  const Bytes out = Capture([&](TOle2File& f) {
    if (range) list.SaveRangeToStream(f, *range);
    else list.SaveToStream(f);
  });
  EXPECT_EQ(range ? list.TotalRangeSize(*range) : list.TotalSize(), static_cast<int64_t>(out.size()));
  std::vector<ColRun> runs;
  // A record takes 16 bytes: 2 of id, 2 of length and 12 of body. The loop already enters on a
  // bare header, so a record cut off in its body is reported below and not skipped silently.
  for (size_t p = 0; p + 4 <= out.size(); p += 16) {
    EXPECT_EQ(GetWord(out.data(), p), xlr_COLINFO);
    EXPECT_EQ(GetWord(out.data(), p + 2), 12);
    // Must come before the body is read, since the words below reach up to 16 bytes past p.
    if (p + 16 > out.size()) {
      ADD_FAILURE() << "torn record";
      break;
    }
    const uint8_t* d = out.data() + p + 4;
    EXPECT_EQ(GetWord(d, 10), 0);  // reserved
    runs.push_back({GetWord(d, 0), GetWord(d, 2), GetWord(d, 4), GetWord(d, 6), GetWord(d, 8)});
  }
  return runs;
}

// The first number is the sheet being changed, the second the sheet the list belongs to. The
// insertion test shows that entries move when both are 3, but not for 1 and 0, nor when both are
// -1.
TSheetInfo OnSheet(int32_t ins, int32_t formula) {
  TSheetInfo s;
  s.InsSheet = ins;
  s.FormulaSheet = formula;
  return s;
}

// Records go in by the order given, which matters when they overlap. The caller owns the list and
// must keep the pointer alive as long as it uses a reference to the list.
std::unique_ptr<TColInfoList> Load(std::initializer_list<Bytes> bodies) {
  auto list = std::make_unique<TColInfoList>();
  for (const Bytes& b : bodies) list->AddRecord(ColInfoRecord(b));
  return list;
}

// --- Loading and saving ------------------------------------------------------

TEST(ColInfo, RunsLoadAsColumnsAndSaveAsRuns) {
  const auto listOwner = Load({ColInfoBody(2, 5, 3000, 17, 0x0201)});
  TColInfoList& list = *listOwner;
  ASSERT_EQ(list.Count(), 4u);
  // Find sets i even when it fails: it is then the place where the column would be inserted.
  // Column 4 is the third entry, at 2; column 6 would go behind all four, at 4; column 0 would go
  // in front, at 0.
  size_t i = 0;
  EXPECT_TRUE(list.Find(4, i));
  EXPECT_EQ(i, 2u);
  EXPECT_FALSE(list.Find(6, i));
  EXPECT_EQ(i, 4u);
  EXPECT_FALSE(list.Find(0, i));
  EXPECT_EQ(i, 0u);
  EXPECT_EQ(Saved(list), (std::vector<ColRun>{{2, 5, 3000, 17, 0x0201}}));

  // One changed column splits the run in three.
  list.FindColumn(3)->Width = 1000;
  EXPECT_EQ(Saved(list), (std::vector<ColRun>{{2, 2, 3000, 17, 0x0201}, {3, 3, 1000, 17, 0x0201}, {4, 5, 3000, 17, 0x0201}}));
  // Equal again: one run.
  list.FindColumn(3)->Width = 3000;
  EXPECT_EQ(Saved(list).size(), 1u);
}

TEST(ColInfo, SavedRunsFollowColumnsAndSettings) {
  struct Case {
    const char* What;
    std::vector<Bytes> Records;
    std::vector<ColRun> Expected;
  };
  // Column 256 is written only as the end of a run that began before it. In the case with 250 to
  // 65535, loading stops at 256, then the second record gives 256 a width of 9; it no longer
  // matches 255, so the run ends at 255 and 256 is left out.
  const Case cases[] = {
      {"neighbouring equal records join", {ColInfoBody(0, 1, 500, 15, 0), ColInfoBody(2, 3, 500, 15, 0)}, {{0, 3, 500, 15, 0}}},
      {"a gap ends a run", {ColInfoBody(0, 1, 500, 15, 0), ColInfoBody(3, 3, 500, 15, 0)},
       {{0, 1, 500, 15, 0}, {3, 3, 500, 15, 0}}},
      {"XF and options split runs",
       {ColInfoBody(0, 0, 500, 15, 0), ColInfoBody(1, 1, 500, 16, 0), ColInfoBody(2, 2, 500, 16, 1)},
       {{0, 0, 500, 15, 0}, {1, 1, 500, 16, 0}, {2, 2, 500, 16, 1}}},
      {"records in any order", {ColInfoBody(9, 9, 1, 15, 0), ColInfoBody(4, 4, 2, 15, 0)},
       {{4, 4, 2, 15, 0}, {9, 9, 1, 15, 0}}},
      {"a later overlapping record wins", {ColInfoBody(0, 5, 100, 15, 0), ColInfoBody(3, 4, 200, 15, 0)},
       {{0, 2, 100, 15, 0}, {3, 4, 200, 15, 0}, {5, 5, 100, 15, 0}}},
      {"the last column stays 256", {ColInfoBody(10, 256, 100, 15, 0)}, {{10, 256, 100, 15, 0}}},
      {"no column beyond 256 is written", {ColInfoBody(250, 65535, 100, 15, 0), ColInfoBody(256, 300, 9, 15, 0)},
       {{250, 255, 100, 15, 0}}},
      {"a run starting at 256 is not written", {ColInfoBody(256, 400, 100, 15, 0)}, {}},
      {"first after last gives nothing", {ColInfoBody(5, 4, 100, 15, 0)}, {}},
      {"bodies without the reserved word", {ColInfoBody(1, 2, 7, 15, 0, 10), ColInfoBody(3, 3, 7, 15, 0, 11)},
       {{1, 3, 7, 15, 0}}},
      {"option bits are kept", {ColInfoBody(0, 0, 7, 15, 0xF8FF)}, {{0, 0, 7, 15, 0xF8FF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TColInfoList list;
    for (const Bytes& b : c.Records) list.AddRecord(ColInfoRecord(b));
    EXPECT_EQ(Saved(list), c.Expected);
  }
  // A record over every column costs no more than the columns that can be written.
  const auto allOwner = Load({ColInfoBody(0, 65535, 100, 15, 0)});
  TColInfoList& all = *allOwner;
  // Columns 0 to 256 make 257 entries; the rest of the record's span is cut off on loading.
  EXPECT_EQ(all.Count(), 257u);
}

TEST(ColInfo, RangeSavesKeepTheColumnsInside) {
  const auto listOwner = Load({ColInfoBody(0, 9, 100, 15, 0), ColInfoBody(250, 256, 300, 15, 0)});
  TColInfoList& list = *listOwner;
  struct Case {
    TXlsCellRange Range;
    std::vector<ColRun> Expected;
  };
  // A range is given as left, top, right, bottom, and its left and right clip the runs. 3 to 5
  // cuts the run 0 to 9 down to 3 to 5, and a right edge of 255 takes column 256 off the second
  // run. Bounds may lie outside the sheet, as in -5 to 300. The gap from 10 to 249 and the
  // reversed range 6 to 2 write nothing.
  const Case cases[] = {
      {{3, 0, 5, 65535}, {{3, 5, 100, 15, 0}}},
      {{0, 0, 255, 65535}, {{0, 9, 100, 15, 0}, {250, 255, 300, 15, 0}}},
      {{-5, 0, 300, 65535}, {{0, 9, 100, 15, 0}, {250, 256, 300, 15, 0}}},
      {{10, 0, 249, 65535}, {}},
      {{6, 0, 2, 65535}, {}},
      {{9, 0, 250, 65535}, {{9, 9, 100, 15, 0}, {250, 250, 300, 15, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Range.Left << ".." << c.Range.Right);
    EXPECT_EQ(Saved(list, c.Range), c.Expected);
  }
}

TEST(ColInfo, ShortBodiesAreRefused) {
  // Nine bytes end in the middle of the options word; ten, used further down, are accepted.
  const Bytes b9 = ColInfoBody(0, 1, 2, 3, 4, 9);
  EXPECT_EQ(Fails([&] { ColInfoRecord(b9); }), "Record with ID 0x7D is invalid");
  // A plain record of that id is checked the same way when it is added.
  TColInfoList list;
  EXPECT_EQ(Fails([&] { list.AddRecord(std::make_unique<TBaseRecord>(xlr_COLINFO, TRecordData(b9.data(), b9.size()))); }),
            "Record with ID 0x7D is invalid");
  // A refused record leaves no entries behind.
  EXPECT_EQ(list.Count(), 0u);

  // The reserved word is missing here and reads as 0.
  const Bytes b10 = ColInfoBody(4, 6, 8, 9, 1, 10);
  TColInfoRecord r(xlr_COLINFO, TRecordData(b10.data(), b10.size()));
  const TColInfoDat d = r.GetColInfo();
  EXPECT_EQ(std::make_tuple(d.FirstColumn, d.LastColumn, d.Width, d.XF, d.Options, d.Reserved),
            std::make_tuple(4, 6, 8, 9, 1, 0));
  // Kept as a record (it never is by the list), it writes its bytes back unchanged.
  EXPECT_EQ(r.TotalSize(), 14);
}

// --- Column insertion and copying ---------------------------------------------

TEST(ColInfo, InsertedColumnsMoveEntriesOnTheirOwnSheetOnly) {
  const auto listOwner = Load({ColInfoBody(0, 1, 100, 15, 0), ColInfoBody(5, 5, 200, 15, 0), ColInfoBody(250, 256, 300, 15, 0)});
  TColInfoList& list = *listOwner;
  list.ArrangeInsertCols(0, 2, OnSheet(1, 0));  // another sheet changes
  list.ArrangeInsertCols(0, 2, OnSheet(-1, -1));
  EXPECT_EQ(Saved(list).front(), (ColRun{0, 1, 100, 15, 0}));

  // Columns 0 and 1 go to 2 and 3, and 5 goes to 7. 250 to 256 would become 252 to 258, so the two
  // entries past 256 are dropped.
  list.ArrangeInsertCols(0, 2, OnSheet(3, 3));
  EXPECT_EQ(Saved(list), (std::vector<ColRun>{{2, 3, 100, 15, 0}, {7, 7, 200, 15, 0}, {252, 256, 300, 15, 0}}));
  // An entry exactly at the insertion point moves too: 7 becomes 8, while 2 and 3 stay.
  list.ArrangeInsertCols(7, 1, OnSheet(3, 3));
  EXPECT_EQ(Saved(list), (std::vector<ColRun>{{2, 3, 100, 15, 0}, {8, 8, 200, 15, 0}, {253, 256, 300, 15, 0}}));
  // Deleting columns does not come here; negative counts change nothing.
  list.ArrangeInsertCols(0, -2, OnSheet(3, 3));
  EXPECT_EQ(Saved(list).front(), (ColRun{2, 3, 100, 15, 0}));
}

TEST(ColInfo, CopiedColumnsReplaceTheEntriesAtTheirPlace) {
  struct Case {
    const char* What;
    std::vector<Bytes> Records;
    int32_t InsertAt, InsertCount;  // the insertion that makes room first
    int32_t First, Last, Count, Dest;
    std::vector<ColRun> Expected;
  };
  // First and Last are positions after the insertion. In the second case columns 5 and 6 stand at
  // 7 and 8 once two columns went in at 1, so 7 to 8 is copied. In the third, column 1 has no
  // entry, so its target, column 3, keeps its width of 99. In the last, five copies from 254 would
  // reach 258 and stop at 256.
  const Case cases[] = {
      {"column 1 twice before column 4",
       {ColInfoBody(1, 1, 3000, 15, 0), ColInfoBody(4, 4, 500, 15, 0), ColInfoBody(5, 5, 600, 15, 0)},
       4, 2, 1, 1, 2, 4,
       {{1, 1, 3000, 15, 0}, {4, 5, 3000, 15, 0}, {6, 6, 500, 15, 0}, {7, 7, 600, 15, 0}}},
      {"a block copied before itself, from its shifted place",
       {ColInfoBody(5, 5, 10, 15, 0), ColInfoBody(6, 6, 20, 16, 0)},
       1, 2, 7, 8, 1, 1,
       {{1, 1, 10, 15, 0}, {2, 2, 20, 16, 0}, {7, 7, 10, 15, 0}, {8, 8, 20, 16, 0}}},
      {"columns without info leave the target's entries alone",
       {ColInfoBody(0, 0, 10, 15, 0), ColInfoBody(3, 3, 99, 15, 0)},
       0, 0, 0, 1, 1, 2,
       {{0, 0, 10, 15, 0}, {2, 2, 10, 15, 0}, {3, 3, 99, 15, 0}}},
      {"copies end at column 256",
       {ColInfoBody(0, 0, 10, 15, 0)},
       0, 0, 0, 0, 5, 254,
       {{0, 0, 10, 15, 0}, {254, 256, 10, 15, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TColInfoList list;
    for (const Bytes& b : c.Records) list.AddRecord(ColInfoRecord(b));
    const TSheetInfo info = OnSheet(0, 0);
    // Copying makes no room by itself: in the case without an insertion, the entry at column 3
    // stays where it is.
    if (c.InsertCount > 0) list.ArrangeInsertCols(c.InsertAt, c.InsertCount, info);
    list.CopyCols(c.First, c.Last, info, c.Count, c.Dest);
    EXPECT_EQ(Saved(list), c.Expected);
  }
}

// --- Outline levels and copies -------------------------------------------------

struct FakeGuts {
  // Starts at a value that differs from both expected levels, so a CalcGuts that reports nothing
  // would be noticed.
  int32_t ColLevel = -1;
  void SetColLevel(int32_t v) { ColLevel = v; }
};

TEST(ColInfo, OutlineLevelsKeepTheOtherOptionBits) {
  // 0xF8FF has each bit set except 8 to 10, which hold the level. Level 5 adds 0x0500 and gives
  // 0xFDFF.
  TColInfo c(3, 100, 15, 0xF8FF);
  EXPECT_EQ(c.GetColOutlineLevel(), 0);
  c.SetColOutlineLevel(5);
  EXPECT_EQ(c.Options, 0xFDFF);
  EXPECT_EQ(c.GetColOutlineLevel(), 5);
  c.SetColOutlineLevel(0);
  EXPECT_EQ(c.Options, 0xF8FF);
  EXPECT_TRUE(c.IsHidden());

  // The options carry level 2 for columns 0 to 3 and level 6 for column 4; CalcGuts reports the
  // highest.
  const auto listOwner = Load({ColInfoBody(0, 3, 100, 15, 0x0200), ColInfoBody(4, 4, 100, 15, 0x0601)});
  TColInfoList& list = *listOwner;
  FakeGuts guts;
  list.CalcGuts(guts);
  EXPECT_EQ(guts.ColLevel, 6);
  TColInfoList none;
  // An empty list still reports, and so replaces the 6 left from the call before.
  none.CalcGuts(guts);
  EXPECT_EQ(guts.ColLevel, 0);
}

TEST(ColInfo, CopyFromMakesAnIndependentList) {
  const auto listOwner = Load({ColInfoBody(2, 4, 100, 15, 0)});
  TColInfoList& list = *listOwner;
  // The target starts with an entry for column 9, which must be gone afterwards: CopyFrom replaces
  // the contents and does not add to them.
  const auto copyOwner = Load({ColInfoBody(9, 9, 1, 1, 1)});
  TColInfoList& copy = *copyOwner;
  copy.CopyFrom(list);
  // Changed after the copy, so shared entries would show up in the copy's save.
  list.FindColumn(3)->Width = 7;
  EXPECT_EQ(Saved(copy), (std::vector<ColRun>{{2, 4, 100, 15, 0}}));
  EXPECT_EQ(Saved(list).size(), 3u);

  // An entry taken out leaves no hole behind.
  size_t i = 0;
  ASSERT_TRUE(list.Find(3, i));
  // Extract hands the entry over to the caller, and the entries behind it move up by one.
  std::unique_ptr<TColInfo> taken = list.Extract(i);
  EXPECT_EQ(taken->Width, 7);
  EXPECT_FALSE(list.Find(3, i));
  // Column 4 has moved up to index 1, which is also where column 3 would be inserted again.
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(Saved(list), (std::vector<ColRun>{{2, 2, 100, 15, 0}, {4, 4, 100, 15, 0}}));
}

// --- Real files ----------------------------------------------------------------

// Width, XF and options of columns 0 to 256 after the records in order.
using ColumnMap = std::map<uint16_t, std::array<uint16_t, 3>>;

// Later records overwrite earlier ones column by column, the same rule the list follows. The body
// needs at least 10 bytes, so short ones must be sorted out before. A first column beyond 256 adds
// nothing.
void Apply(ColumnMap& m, const Bytes& body) {
  const uint16_t first = GetWord(body.data(), 0), last = std::min<uint16_t>(GetWord(body.data(), 2), 256);
  for (uint32_t c = first; c <= last; ++c) m[static_cast<uint16_t>(c)] = {GetWord(body.data(), 4), GetWord(body.data(), 6), GetWord(body.data(), 8)};
}

TEST(ColInfoCorpus, ColumnsOfRealFilesSurviveTheRebuild) {
  namespace fs = std::filesystem;
  const fs::path dir = ROWVAULT_CORPUS_DIR;
  if (!fs::exists(dir)) GTEST_SKIP() << "no corpus";
  int sheets = 0;
  std::ifstream manifest(dir / "MANIFEST.tsv");
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream ls(line);
    std::string name, size, sha, kind;
    std::getline(ls, name, '\t');
    std::getline(ls, size, '\t');
    std::getline(ls, sha, '\t');
    std::getline(ls, kind);
    // The manifest's fourth field gives the kind of file; other kinds are passed over.
    if (kind != "biff8") continue;
    SCOPED_TRACE(name);
    std::ifstream is(dir / name, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(is)), std::istreambuf_iterator<char>());
    Bytes wb;
    try {
      TMemoryViewStream s(data.data(), data.size());
      TOle2File ole(&s);
      ole.SelectStream(u"Workbook");
      wb.resize(static_cast<size_t>(ole.Length()));
      ole.ReadMem(wb.data(), static_cast<int64_t>(wb.size()));
    } catch (const Exception&) {
      // A file whose Workbook stream cannot be read is left out and does not fail the test.
      continue;
    }
    std::vector<Bytes> bodies;
    for (size_t p = 0; p + 4 <= wb.size();) {
      const uint16_t id = GetWord(wb.data(), p), sz = GetWord(wb.data(), p + 2);
      // A length that runs past the stream ends the scan of this file.
      if (p + 4 + sz > wb.size()) break;
      Bytes body(wb.begin() + static_cast<std::ptrdiff_t>(p + 4), wb.begin() + static_cast<std::ptrdiff_t>(p + 4 + sz));
      // Moves on before the record is looked at, because the continue below must not leave p in
      // place.
      p += 4 + sz;
      // A BOF starts a new collection, so the bodies tested together come from one stretch between
      // BOF and EOF. A nested BOF also discards what was collected before it.
      if (id == xlr_BOF) bodies.clear();
      if (id == xlr_COLINFO) bodies.push_back(body);
      if (id != xlr_EOF || bodies.empty()) continue;
      ++sheets;
      ColumnMap expected, got;
      TColInfoList list;
      for (const Bytes& b : bodies) {
        if (b.size() < 10) {
          EXPECT_EQ(Fails([&] { list.AddRecord(ColInfoRecord(b)); }), "Record with ID 0x7D is invalid");
          continue;
        }
        Apply(expected, b);
        list.AddRecord(ColInfoRecord(b));
      }
      // The saved runs go through the same Apply, so the two maps are compared column by column
      // and it does not matter how the file divided its runs.
      for (const ColRun& r : Saved(list)) {
        EXPECT_LE(r[0], r[1]);
        EXPECT_LE(r[1], 256);
        const Bytes b = ColInfoBody(r[0], r[1], r[2], r[3], r[4]);
        Apply(got, b);
      }
      // Column 256 alone is never written.
      if (expected.count(256) && !expected.count(255)) expected.erase(256);
      // A column 256 that differs from 255 would need a run of its own, which is not written. Both
      // counts are checked first, because operator[] would add a missing column to the map.
      if (expected.count(256) && expected.count(255) && expected[255] != expected[256]) expected.erase(256);
      EXPECT_EQ(got, expected);
      bodies.clear();
    }
  }
  // Keeps the test from passing on a corpus in which hardly any sheet was examined.
  EXPECT_GT(sheets, 200);
}

}  // namespace
}  // namespace rowvault
