#include "sheet/UXlsCondFmt.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

Bytes Range(int R1, int R2, int C1, int C2) {
  return Concat({Word(static_cast<uint16_t>(R1)), Word(static_cast<uint16_t>(R2)), Word(static_cast<uint16_t>(C1)),
                 Word(static_cast<uint16_t>(C2))});
}

// A CF "cell value between" with two formulas: a relative reference to row
// Row, column 1, and the number 7.
Bytes CfBody(int Row) {
  const Bytes f1 = Concat({Bytes{0x44}, Word(static_cast<uint16_t>(Row)), Word(0xC001)});
  const Bytes f2 = Bytes{0x1E, 7, 0};
  return Concat({Bytes{1, 1}, Word(static_cast<uint16_t>(f1.size())), Word(static_cast<uint16_t>(f2.size())),
                 Bytes(6, 0), f1, f2});
}

// A CONDFMT over the ranges, with one CF, read from a stream.
std::unique_ptr<TCondFmt> Load(const std::vector<Bytes>& Ranges, const Bytes& Box, const Bytes& Cf, uint16_t CfId = xlr_CF) {
  Bytes rs;
  for (const Bytes& r : Ranges) rs = Concat({rs, r});
  const Bytes head = Concat({Word(1), Word(3), Box, Word(static_cast<uint16_t>(Ranges.size())), rs});
  auto reader = ReaderOf(Concat({Rec(xlr_CONDFMT, head), Rec(CfId, Cf), Rec(xlr_EOF, {})}));
  TRecordHeader h = reader->FirstHeader();
  std::unique_ptr<TBaseRecord> first = LoadRecords(reader->File, h);
  auto cf = std::make_unique<TCondFmt>();
  cf->LoadFromStream(reader->File, h, *first);
  EXPECT_EQ(h.Id, xlr_EOF);
  return cf;
}

std::vector<TRawRecord> Save(TCondFmt& c) {
  const Bytes out = CaptureWrite([&](TOle2File& f) { c.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(out.size()), c.TotalSize());
  return SplitRecords(out);
}

TEST(CondFmt, LoadsAndSavesItsRecords) {
  auto c = Load({Range(2, 3, 0, 1), Range(9, 9, 4, 4)}, Range(2, 9, 0, 4), CfBody(2));
  const auto recs = Save(*c);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Body, Concat({Word(1), Word(3), Range(2, 9, 0, 4), Word(2), Range(2, 3, 0, 1), Range(9, 9, 4, 4)}));
  EXPECT_EQ(recs[1], (TRawRecord{xlr_CF, CfBody(2)}));
  // A copy is a block of its own.
  std::unique_ptr<TRangeEntry> copy = c->CopyTo();
  c->RangeValuesList.Clear();
  EXPECT_TRUE(Save(*c).empty());  // no ranges: no CONDFMT and no CF
  EXPECT_EQ(Save(static_cast<TCondFmt&>(*copy)), recs);

  EXPECT_EQ(FailureOf([&] { Load({Range(0, 0, 0, 0)}, Range(0, 0, 0, 0), Bytes(4, 0), 0x1234); }),
            "Invalid conditional format record");
}

TEST(CondFmt, LongListsRepeatTheConditions) {
  std::vector<Bytes> ranges;
  for (int i = 0; i < 600; ++i) ranges.push_back(Range(i, i, 0, 0));
  auto c = Load(ranges, Range(0, 599, 0, 0), CfBody(0));
  const auto recs = Save(*c);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].Id, xlr_CONDFMT);
  EXPECT_EQ(recs[0].Body.size(), 12u + 2 + 8 * 513);
  EXPECT_EQ(recs[1].Id, xlr_CF);
  EXPECT_EQ(recs[2].Body.size(), 12u + 2 + 8 * 87);
  EXPECT_EQ(recs[3].Id, xlr_CF);
}

TEST(CondFmt, MovesWithRowsAndItsFormulasFollow) {
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  struct Case {
    const char* What;
    bool Delete;
    int First, Last, Dest, Count;
    std::vector<Bytes> Ranges;
    Bytes Box;
    int FormulaRow;
  };
  const Case cases[] = {
      // Rows 3 to 4 copied once before row 5: the format grows over the copy.
      {"copied below", false, 2, 3, 4, 1, {Range(2, 5, 0, 0)}, Range(2, 5, 0, 0), 2},
      // Two rows inserted at the top: everything moves down.
      {"inserted above", false, 0, 0, 0, 2, {Range(4, 5, 0, 0)}, Range(4, 5, 0, 0), 4},
      // Rows 1 to 2 deleted: the formula's row 3 becomes row 1.
      {"deleted above", true, 0, 0, 0, 2, {Range(0, 1, 0, 0)}, Range(0, 1, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto f = Load({Range(2, 3, 0, 0)}, Range(2, 3, 0, 0), CfBody(2));
    if (c.Delete) f->DeleteRowsOrCols(c.First, c.Count, false, info);
    else f->InsertAndCopyRowsOrCols(c.First, c.Last, false, info, c.Count, c.Dest);
    Bytes rs;
    for (const Bytes& r : c.Ranges) rs = Concat({rs, r});
    const auto recs = Save(*f);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].Body, Concat({Word(1), Word(3), c.Box, Word(static_cast<uint16_t>(c.Ranges.size())), rs}));
    EXPECT_EQ(recs[1].Body, CfBody(c.FormulaRow));
  }
  // Deleting every row of the format leaves nothing to write; the reference
  // into the deleted rows becomes an error reference.
  auto f = Load({Range(2, 3, 0, 0)}, Range(2, 3, 0, 0), CfBody(2));
  f->DeleteRowsOrCols(2, 2, false, info);
  EXPECT_TRUE(Save(*f).empty());
  EXPECT_EQ(f->CFs[0]->Data[12], 0x4A);  // ptgRefErr, value class
  // A token the walker does not know is refused with its id.
  Bytes bad = CfBody(2);
  bad[12] = 0xFF;
  auto g = Load({Range(2, 3, 0, 0)}, Range(2, 3, 0, 0), bad);
  EXPECT_EQ(FailureOf([&] { g->DeleteRowsOrCols(0, 1, false, info); }), "Bad Conditional format. Token Id: 0xFF");
}

}  // namespace
}  // namespace rowvault
