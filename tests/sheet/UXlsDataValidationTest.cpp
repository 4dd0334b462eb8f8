#include "sheet/UXlsDataValidation.h"

#include <gtest/gtest.h>

#include <vector>

#include "sheet/UXlsSheet.h"
#include "tests/records/RecordTestUtil.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

// A list rule: four empty texts, the source $P$29:$P$33 (or Formula1 as
// given), no second formula, then the ranges.
Bytes DvBody(const std::vector<TExcelRange>& Ranges, Bytes Formula1 = {}) {
  if (Formula1.empty()) Formula1 = Concat({Bytes{0x25}, Word(28), Word(32), Word(15), Word(15)});
  const Bytes text = Concat({Word(1), Bytes{0, 0}});
  Bytes b = Concat({Long(0x00000103), text, text, text, text, Word(static_cast<uint16_t>(Formula1.size())), Word(0),
                    Formula1, Word(0), Word(0), Word(static_cast<uint16_t>(Ranges.size()))});
  for (const TExcelRange& r : Ranges) b = Concat({b, Word(r.R1), Word(r.R2), Word(r.C1), Word(r.C2)});
  return b;
}

Bytes Area(int R1, int R2, int C) {
  return Concat({Bytes{0x25}, Word(static_cast<uint16_t>(R1)), Word(static_cast<uint16_t>(R2)),
                 Word(static_cast<uint16_t>(C)), Word(static_cast<uint16_t>(C))});
}

TDVRecord Dv(const Bytes& Body) { return TDVRecord(xlr_DV, TRecordData(Body.data(), Body.size())); }

// The rule's ranges and its list source follow the cells, as a conditional
// format's do: shifted, clamped, swallowed by a deletion, grown or copied
// with copied rows.
TEST(DataValidation, RangesAndSourceFollowRowsAndColumns) {
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  enum TOp { Insert, Delete, Copy };
  struct TCase {
    const char* What;
    TOp Op;
    bool Cols;
    int First, Last, Dest, Count;
    std::vector<TExcelRange> Ranges;
    Bytes Source;
  };
  const TCase cases[] = {
      {"two rows inserted above", Insert, false, 0, 0, 0, 2, {{30, 30, 13, 13}, {42, 47, 13, 14}}, Area(30, 34, 15)},
      {"rows inserted inside", Insert, false, 0, 0, 42, 1, {{28, 28, 13, 13}, {40, 46, 13, 14}}, Area(28, 32, 15)},
      {"rows inserted below", Insert, false, 0, 0, 50, 3, {{28, 28, 13, 13}, {40, 45, 13, 14}}, Area(28, 32, 15)},
      // Row 29 deleted: its range goes, the source loses a row.
      {"a row deleted", Delete, false, 28, 0, 0, 1, {{39, 44, 13, 14}}, Area(28, 31, 15)},
      {"rows deleted across", Delete, false, 44, 0, 0, 10, {{28, 28, 13, 13}, {40, 43, 13, 14}}, Area(28, 32, 15)},
      // Row 29 copied twice before row 31: its rule over both copies.
      {"a row copied below", Copy, false, 28, 28, 30, 2, {{28, 28, 13, 13}, {42, 47, 13, 14}, {30, 31, 13, 13}},
       Area(28, 34, 15)},
      // Rows 41 to 46 copied before row 47: the range grows over the copy.
      {"a whole range copied right after it", Copy, false, 40, 45, 46, 1, {{28, 28, 13, 13}, {40, 51, 13, 14}},
       Area(28, 32, 15)},
      {"a column inserted before", Insert, true, 0, 0, 0, 1, {{28, 28, 14, 14}, {40, 45, 14, 15}}, Area(28, 32, 16)},
      {"column N deleted", Delete, true, 13, 0, 0, 1, {{40, 45, 13, 13}}, Area(28, 32, 14)},
      // Column N copied before column B: moved right, and a copy at B.
      {"a column copied before", Copy, true, 13, 13, 1, 1, {{28, 28, 14, 14}, {40, 45, 14, 15}, {28, 28, 1, 1},
                                                          {40, 45, 1, 1}}, Area(28, 32, 16)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDVRecord dv = Dv(DvBody({{28, 28, 13, 13}, {40, 45, 13, 14}}));
    ASSERT_TRUE(dv.Readable());
    switch (c.Op) {
      case Insert:
        if (c.Cols) dv.ArrangeInsertRowsAndCols(0, 0, c.Dest, c.Count, info);
        else dv.ArrangeInsertRowsAndCols(c.Dest, c.Count, 0, 0, info);
        break;
      case Delete: dv.DeleteRowsOrCols(c.First, c.Count, c.Cols, info); break;
      case Copy: dv.InsertAndCopyRowsOrCols(c.First, c.Last, c.Cols, info, c.Count, c.Dest); break;
    }
    EXPECT_EQ(dv.Ranges(), c.Ranges);
    const Bytes want = DvBody(c.Ranges, c.Source);
    EXPECT_EQ(Bytes(dv.Data.data(), dv.Data.data() + dv.DataSize()), want);
  }
}

TEST(DataValidation, WhatCannotBeReadStaysAsItIs) {
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  // One byte more than its parts: nothing in it is taken for a range.
  Bytes odd = Concat({DvBody({{28, 28, 13, 13}}), Bytes{0}});
  TDVRecord a = Dv(odd);
  EXPECT_FALSE(a.Readable());
  EXPECT_TRUE(a.Ranges().empty());
  a.ArrangeInsertRowsAndCols(0, 5, 0, 0, info);
  EXPECT_EQ(Bytes(a.Data.data(), a.Data.data() + a.DataSize()), odd);
  // A token the walk does not know: the ranges follow, the condition stays.
  const Bytes unknown = Bytes{0xFF, 0, 0};
  TDVRecord b = Dv(DvBody({{28, 28, 13, 13}}, unknown));
  b.ArrangeInsertRowsAndCols(0, 5, 0, 0, info);
  EXPECT_EQ(Bytes(b.Data.data(), b.Data.data() + b.DataSize()), DvBody({{33, 33, 13, 13}}, unknown));
}

// A worksheet of a window and a data-validation table of two rules, one on
// N29, one on N41:O46.
std::unique_ptr<TWorkSheet> SheetWithRules() {
  const Bytes bof = Concat({Word(0x0600), Word(0x0010), Word(0x1338), Word(0x07CD), Long(0xC0C1), Long(0x306)});
  const Bytes dval = Concat({Word(0), Long(0), Long(0), Long(0xFFFFFFFF), Long(2)});
  Bytes stream;
  for (const auto& [id, body] : std::vector<std::pair<uint16_t, Bytes>>{
           {xlr_BOF, bof}, {xlr_WINDOW2, Concat({Word(0x06B6), Bytes(16, 0)})}, {xlr_DVAL, dval},
           {xlr_DV, DvBody({{28, 28, 13, 13}})}, {xlr_DV, DvBody({{40, 45, 13, 14}})}, {xlr_EOF, {}}})
    stream = Concat({stream, Rec(id, body)});
  auto reader = ReaderOf(stream);
  TRecordHeader h = reader->FirstHeader();
  std::unique_ptr<TBaseRecord> r = LoadRecords(reader->File, h);
  auto sheet = std::make_unique<TWorkSheet>(nullptr);
  sheet->LoadFromStream(reader->File, h, std::unique_ptr<TBOFRecord>(static_cast<TBOFRecord*>(r.release())), nullptr);
  return sheet;
}

std::vector<TRawRecord> Saved(TWorkSheet& Sheet, uint16_t Id) {
  const uint64_t size = Sheet.TotalSize();
  const Bytes out = CaptureWrite([&](TOle2File& f) { Sheet.SaveToStream(f); });
  EXPECT_EQ(size, out.size());
  std::vector<TRawRecord> r;
  for (const TRawRecord& rec : SplitRecords(out))
    if (rec.Id == Id) r.push_back(rec);
  return r;
}

// The sheet's reshapes carry its rules; a rule whose cells are all deleted
// goes, and DVAL counts the rules that stay. The sizes agree with the bytes.
TEST(DataValidation, SheetReshapesCarryItsRules) {
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  std::unique_ptr<TWorkSheet> sheet = SheetWithRules();
  sheet->InsertAndCopyRowsAndCols(40, 45, 46, 1, 0, 0, 0, 0, info, false);  // N41:O46 grows over its copy
  std::vector<TRawRecord> dv = Saved(*sheet, xlr_DV);
  ASSERT_EQ(dv.size(), 2u);
  EXPECT_EQ(dv[0].Body, DvBody({{28, 28, 13, 13}}));
  EXPECT_EQ(dv[1].Body, DvBody({{40, 51, 13, 14}}));

  sheet->DeleteRowsAndCols(28, 1, 0, 0, info);
  dv = Saved(*sheet, xlr_DV);
  ASSERT_EQ(dv.size(), 1u);
  EXPECT_EQ(dv[0].Body, DvBody({{39, 50, 13, 14}}, Area(28, 31, 15)));
  const std::vector<TRawRecord> dval = Saved(*sheet, xlr_DVAL);
  ASSERT_EQ(dval.size(), 1u);
  EXPECT_EQ(GetWord(dval[0].Body.data(), 14), 1);

  sheet->InsertRowsAndCols(0, 0, 0, 2, info);
  dv = Saved(*sheet, xlr_DV);
  ASSERT_EQ(dv.size(), 1u);
  EXPECT_EQ(dv[0].Body, DvBody({{39, 50, 15, 16}}, Area(28, 31, 17)));
}

}  // namespace
}  // namespace rowvault
