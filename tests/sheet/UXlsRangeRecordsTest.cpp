#include "sheet/UXlsRangeRecords.h"

#include <gtest/gtest.h>

#include <vector>

#include "sheet/UXlsSheet.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;

using TR = sheettest::TUserRect;

std::vector<TR> Merged(const TWorkSheet& s) {
  std::vector<TR> r;
  for (int i = 0; i < s.CellMergedListCount(); ++i) {
    const TXlsCellRange c = s.CellMergedList(i);
    r.push_back({c.Top + 1, c.Left + 1, c.Bottom + 1, c.Right + 1});
  }
  return r;
}

TEST(MergedCells, MergeAndUnmerge) {
  TWorkSheet s(nullptr);
  s.MergeCells(0, 0, 1, 1);
  s.MergeCells(2, 2, 1, 1);  // B2:C3, given backwards, joins A1:B2
  EXPECT_EQ(Merged(s), (std::vector<TR>{{1, 1, 3, 3}}));
  s.MergeCells(4, 4, 4, 4);     // a single cell
  s.MergeCells(-1, 0, 3, 3);    // outside the sheet
  s.MergeCells(0, 250, 0, 256);
  EXPECT_EQ(Merged(s), (std::vector<TR>{{1, 1, 3, 3}}));
  s.MergeCells(9, 0, 9, 5);
  s.MergeCells(6, 4, 9, 4);  // joins the range in row 10 only
  EXPECT_EQ(Merged(s), (std::vector<TR>{{1, 1, 3, 3}, {7, 1, 10, 6}}));
  EXPECT_EQ(s.CellMergedBounds(1, 2).Right, 2);
  EXPECT_EQ(s.CellMergedBounds(5, 5).Left, 5);  // not merged: the cell itself
  s.UnMergeCells(0, 0, 1, 1);  // overlaps only
  EXPECT_EQ(s.CellMergedListCount(), 2);
  s.UnMergeCells(2, 2, 0, 0);
  EXPECT_EQ(Merged(s), (std::vector<TR>{{7, 1, 10, 6}}));
  EXPECT_EQ(s.CellMergedList(1).Right, 0);
  EXPECT_EQ(s.CellMergedList(-1).Right, 0);
}

// Merging looks up overlaps in a tile index; the outcome must be that of
// scanning every range, merge after merge, also while the list changes behind
// the index (unmerging, shifting, loading).
TEST(MergedCells, IndexedMergingMatchesAScanOfEveryRange) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  TWorkSheet s(nullptr);
  TRangeValuesList scanned(513, 0);
  for (int step = 0; step < 4000; ++step) {
    // Mostly small rectangles near each other, sometimes a tall or wide one,
    // sometimes across a tile edge (16 rows, 16 columns).
    int32_t r1 = static_cast<int32_t>(next(120)), c1 = static_cast<int32_t>(next(40));
    int32_t r2 = r1 + static_cast<int32_t>(next(step % 97 == 0 ? 60 : 3));
    int32_t c2 = c1 + static_cast<int32_t>(next(step % 89 == 0 ? 30 : 3));
    if (step % 500 == 499) {
      // A change the index does not see: it must notice.
      const TXlsCellRange u = s.CellMergedList(static_cast<int32_t>(next(static_cast<uint32_t>(scanned.Count()))));
      s.UnMergeCells(u.Top, u.Left, u.Bottom, u.Right);
      scanned.RemoveRange(TExcelRange{static_cast<uint16_t>(u.Top), static_cast<uint16_t>(u.Bottom),
                                      static_cast<uint16_t>(u.Left), static_cast<uint16_t>(u.Right)});
      continue;
    }
    s.MergeCells(r1, c1, r2, c2);
    while (scanned.PreAddNewRange(r1, c1, c2, r2)) {
    }
    scanned.AddNewRange(r1, c1, c2, r2);
    ASSERT_EQ(s.CellMergedListCount(), static_cast<int32_t>(scanned.Count())) << step;
  }
  for (size_t i = 0; i < scanned.Count(); ++i) {
    const TXlsCellRange m = s.CellMergedList(static_cast<int32_t>(i));
    const TExcelRange& e = scanned[i];
    EXPECT_EQ((TR{m.Top, m.Left, m.Bottom, m.Right}), (TR{e.R1, e.C1, e.R2, e.C2})) << i;
  }
  // Rows inserted move the ranges; a merge afterwards sees them where they are.
  TSheetInfo info;
  s.InsertRangesRowsOrCols(0, 200, false, info);
  s.MergeCells(200, 0, 201, 1);
  EXPECT_EQ(s.CellMergedBounds(200, 0).Top, 200);
  EXPECT_EQ(s.CellMergedBounds(0, 0).Top, 0);  // nothing is left in the first rows
  EXPECT_EQ(s.CellMergedBounds(0, 0).Bottom, 0);
}

TEST(MergedCells, LongListsSplitOverRecords) {
  TMergedCells m;
  for (int i = 0; i < 600; ++i) m.MergeCells(i * 2, 0, i * 2 + 1, 0);
  const Bytes out = CaptureWrite([&](TOle2File& f) { m.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(out.size()), m.TotalSize());
  const auto recs = SplitRecords(out);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Body.size(), 4106u);
  EXPECT_EQ(recs[1].Body.size(), 698u);
  EXPECT_EQ(GetWord(recs[1].Body.data(), 0), 87);
  // What was written loads back, the second record after the first.
  TMergedCells back;
  for (const auto& r : recs) back.LoadFromStream(TBaseRecord(r.Id, DataOf(r.Body)));
  ASSERT_EQ(back.MergedCount(), 600);
  EXPECT_EQ(back.MergedCell(599).Bottom, 1199);
  // A range save writes the ranges inside, split the same way.
  const TXlsCellRange part{0, 0, 255, 1099};
  const Bytes some = CaptureWrite([&](TOle2File& f) { m.SaveRangeToStream(f, part); });
  EXPECT_EQ(static_cast<int64_t>(some.size()), m.TotalRangeSize(part));
  EXPECT_EQ(SplitRecords(some).size(), 2u);
  EXPECT_EQ(GetWord(SplitRecords(some)[1].Body.data(), 0), 550 - 513);
  TMergedCells none;
  EXPECT_EQ(none.TotalSize(), 0);
}

TEST(MergedCells, MoveWithRowsAndColumns) {
  struct Case {
    const char* What;
    std::vector<TR> Ranges;
    bool Delete, Cols;
    int First, Last, Dest, Count;  // 0-based; deletion: First and Count
    std::vector<TR> Expected;
  };
  const Case cases[] = {
      {"rows 4 to 6 deleted", {{5, 1, 6, 2}, {3, 1, 8, 2}, {10, 1, 11, 2}}, true, false, 3, 0, 0, 3,
       {{3, 1, 5, 2}, {7, 1, 8, 2}}},
      {"one column over rows 5 to 7, rows 5 to 6 deleted", {{5, 1, 7, 1}, {5, 3, 7, 4}}, true, false, 4, 0, 0, 2,
       {{5, 3, 5, 4}}},
      {"a one-column range left as one cell goes", {{3, 1, 5, 1}}, true, false, 3, 0, 0, 2, {}},
      {"columns deleted", {{1, 2, 2, 5}, {1, 8, 3, 9}}, true, true, 2, 0, 0, 3, {{1, 2, 2, 2}, {1, 5, 3, 6}}},
      // Rows 5 to 9 deleted: rows 2 to 4 stay merged (the last bound stops
      // before the deletion, not at the first bound).
      {"a range across the deletion's start keeps its rows", {{2, 1, 6, 2}, {3, 4, 12, 4}}, true, false, 4, 0, 0, 5,
       {{2, 1, 4, 2}, {3, 4, 7, 4}}},
      {"3 copies of rows 2 to 3 before row 10", {{2, 1, 3, 2}, {12, 1, 13, 1}}, false, false, 1, 2, 9, 3,
       {{2, 1, 3, 2}, {18, 1, 19, 1}, {10, 1, 11, 2}, {12, 1, 13, 2}, {14, 1, 15, 2}}},
      {"a source after its destination is copied as it was", {{20, 1, 21, 3}}, false, false, 19, 20, 4, 1,
       {{22, 1, 23, 3}, {5, 1, 6, 3}}},
      {"inserting inside a range stretches it", {{2, 1, 6, 2}}, false, false, 3, 3, 3, 2, {{2, 1, 8, 2}}},
      {"columns inserted", {{1, 1, 1, 2}, {1, 4, 2, 4}}, false, true, 2, 2, 2, 1, {{1, 1, 1, 2}, {1, 5, 2, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TWorkSheet s(nullptr);
    for (const TR& r : c.Ranges) s.MergeCells(r.R1 - 1, r.C1 - 1, r.R2 - 1, r.C2 - 1);
    TSheetInfo info;
    info.InsSheet = info.FormulaSheet = 0;
    if (c.Delete) s.DeleteRangesRowsOrCols(c.First, c.Count, c.Cols, info);
    else s.InsertAndCopyRangesRowsOrCols(c.First, c.Last, c.Dest, c.Count, c.Cols, info);
    EXPECT_EQ(Merged(s), c.Expected);
  }
}

TEST(MergedCells, ShiftingClampsAtTheSheetEdge) {
  TRangeValuesList l(513, 0);
  l.AddNewRange(65530, 0, 1, 65534);
  l.AddNewRange(0, 250, 255, 3);
  l.ArrangeInsertRowsAndCols(65532, 10, 252, 10);
  EXPECT_EQ(l[0], (TExcelRange{65530, 65535, 0, 1}));
  EXPECT_EQ(l[1], (TExcelRange{0, 3, 250, 255}));
}

}  // namespace
}  // namespace rowvault
