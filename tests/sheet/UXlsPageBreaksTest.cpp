#include "sheet/UXlsPageBreaks.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;

std::vector<int> Rows(const TPageBreakList& l) {
  std::vector<int> r;
  for (size_t i = 0; i < l.Count(); ++i) r.push_back(l[i].Pos);
  return r;
}

TEST(PageBreaks, MoveWithInsertedAndDeletedRowsAndColumns) {
  struct Case {
    std::vector<int> Breaks;
    bool Insert;
    int Pos, Count;
    std::vector<int> Expected;
  };
  const Case cases[] = {
      {{10, 20, 30}, false, 14, 10, {10, 20}},      // rows 15 to 24 deleted
      {{10, 20, 30}, false, 10, 1, {19, 29}},       // the break's own row goes
      {{10, 20, 30}, true, 10, 5, {15, 25, 35}},    // at or after the position
      {{10, 20, 30}, true, 11, 5, {10, 25, 35}},
      {{0, 65530}, false, 0, 65535, {}},
  };
  for (const Case& c : cases) {
    THPageBreakList h;
    for (int b : c.Breaks) h.AddBreak(b);
    if (c.Insert) h.InsertRows(c.Pos, c.Count);
    else h.DeleteRows(c.Pos, c.Count);
    EXPECT_EQ(Rows(h), c.Expected) << c.Pos << " " << c.Count;
  }
  // Pushed off the sheet: refused, nothing moved.
  TVPageBreakList v;
  v.AddBreak(3);
  v.AddBreak(250);
  EXPECT_EQ(FailureOf([&] { v.InsertCols(0, 6); }),
            "Too many entries for this kind of record (256 out of a maximum of 255)");
  EXPECT_EQ(Rows(v), (std::vector<int>{3, 250}));
  v.InsertCols(4, 5);
  EXPECT_EQ(Rows(v), (std::vector<int>{3, 255}));
  // A break a file placed beyond the last column stays there.
  v.AddRecord(std::make_unique<TVPageBreakRecord>(xlr_VERTICALPAGEBREAKS,
                                                  DataOf(Concat({Word(1), Word(0xFFFF), Word(0), Word(72)}))));
  v.DeleteCols(250, 6);
  v.InsertCols(0, 2);
  EXPECT_EQ(Rows(v), (std::vector<int>{5, 65535}));
}

TEST(PageBreaks, AddLoadAndSave) {
  THPageBreakList h;
  h.AddBreak(20);
  h.AddBreak(5);
  h.AddBreak(20);  // already there
  EXPECT_TRUE(h.HasPageBreak(5));
  EXPECT_FALSE(h.HasPageBreak(6));
  // A loaded record keeps its spans and only the first of two entries for a row.
  auto rec = std::make_unique<THPageBreakRecord>(
      xlr_HORIZONTALPAGEBREAKS,
      DataOf(Concat({Word(3), Word(12), Word(1), Word(7), Word(12), Word(0), Word(9), Word(1), Word(2), Word(3)})));
  h.AddRecord(std::move(rec));
  EXPECT_EQ(Rows(h), (std::vector<int>{1, 5, 12, 20}));
  h.DeleteBreak(1);
  const Bytes out = CaptureWrite([&](TOle2File& f) { h.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(out.size()), h.TotalSize());
  EXPECT_EQ(out, Rec(xlr_HORIZONTALPAGEBREAKS, Concat({Word(3), Word(5), Word(0), Word(255), Word(12), Word(1), Word(7),
                                                     Word(20), Word(0), Word(255)})));
  EXPECT_EQ(SplitRecords(out).at(0).Body.size(), 20u);  // three breaks
  // A range save keeps the breaks of its rows.
  const Bytes part = CaptureWrite([&](TOle2File& f) { h.SaveRangeToStream(f, TXlsCellRange{0, 6, 255, 30}); });
  EXPECT_EQ(static_cast<int64_t>(part.size()), h.TotalRangeSize(TXlsCellRange{0, 6, 255, 30}));
  EXPECT_EQ(SplitRecords(part).at(0).Body.size(), 14u);
  // An empty list writes nothing; a vertical break spans every row.
  TVPageBreakList v;
  EXPECT_EQ(v.TotalSize(), 0);
  v.AddBreak(4);
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { v.SaveToStream(f); }),
            Rec(xlr_VERTICALPAGEBREAKS, Concat({Word(1), Word(4), Word(0), Word(65535)})));
  // A record that says more than it holds is refused.
  EXPECT_EQ(FailureOf([&] {
              v.AddRecord(std::make_unique<TVPageBreakRecord>(xlr_VERTICALPAGEBREAKS, DataOf(Concat({Word(2), Word(1)}))));
            }),
            "Error reading record");
}

TEST(PageBreaks, AtMost1026AreAdded) {
  THPageBreakList h;
  for (int r = 0; r < 1026; ++r) h.AddBreak(r * 2);
  EXPECT_EQ(FailureOf([&] { h.AddBreak(4); }), "Too many manual Page breaks for this sheet");
  EXPECT_EQ(FailureOf([&] { h.AddBreak(5000); }), "Too many manual Page breaks for this sheet");
  EXPECT_EQ(h.Count(), 1026u);
  const Bytes out = CaptureWrite([&](TOle2File& f) { h.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(out.size()), h.TotalSize());
  EXPECT_EQ(out.size(), 4u + 2 + 6 * 1026);
}

}  // namespace
}  // namespace rowvault
