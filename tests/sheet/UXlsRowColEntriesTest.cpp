#include "sheet/UXlsRowColEntries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sheet/UXlsColInfo.h"
#include "styles/UXlsSST.h"
#include "tests/sheet/UXlsSheetTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;
using sheettest::Ids;
using sheettest::SplitRecords;
using sheettest::TRawRecord;

// A cell store bound to a string table and a column list, as a worksheet binds it.
class CellStore : public ::testing::Test {
protected:
  CellStore() : Cells(&Columns) { Cells.CellList().FSST = &SST; }

  TCellList& List() { return Cells.CellList(); }
  // An XF of -1 means that no format is given: an existing cell keeps its own, a new one takes the
  // default of its position.
  void Set(int32_t Row, int32_t Col, TVariant v, int32_t XF = -1) {
    TXlsCellValue cv;
    cv.Value = std::move(v);
    cv.XF = XF;
    List().SetValue(Row, Col, cv);
  }
  TCellRecord* Cell(int32_t Row, int32_t Col) { return List().FindCell(Row, Col); }
  // Saves the store and checks the size against the bytes.
  std::vector<TRawRecord> Saved() {
    // The size is asked before the write, so it must already count what saving joins or rebuilds,
    // such as MULRK and DIMENSIONS.
    const int64_t size = Cells.TotalSize();
    Bytes out = CaptureWrite([&](TOle2File& f) { Cells.SaveToStream(f); });
    EXPECT_EQ(size, static_cast<int64_t>(out.size()));
    return SplitRecords(out);
  }
  // The last row and column are given plus one, as the record holds them: a single cell at row 7,
  // column 4 ends at 8 and 5. The final word is zero.
  static Bytes Dimensions(uint32_t FirstRow, uint32_t LastRow1, uint16_t FirstCol, uint16_t LastCol1) {
    return Concat({Long(FirstRow), Long(LastRow1), Word(FirstCol), Word(LastCol1), Word(0)});
  }

  // Cells is declared last, so it is destroyed first, while the string table and the column list
  // it points to still exist.
  TSST SST;
  TColInfoList Columns;
  TCells Cells;
};

struct TKindCase {
  const char* Name;
  TVariant Value;
  uint16_t Id;  // 0: no cell
  TVariant Back;
};

class CellKinds : public CellStore, public ::testing::WithParamInterface<TKindCase> {};

TEST_P(CellKinds, ValueChoosesTheRecord) {
  const TKindCase& c = GetParam();
  // No row or column format is set here, so a stored cell must come back with the default format
  // 15.
  Set(2, 3, c.Value);
  TCellRecord* cell = Cell(2, 3);
  if (c.Id == 0) {
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(List().GetValue(2, 3).XF, -1);
    return;
  }
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->Id, c.Id);
  TXlsCellValue v = List().GetValue(2, 3);
  EXPECT_EQ(v.Value, c.Back);
  EXPECT_EQ(v.XF, 15);
  EXPECT_FALSE(v.IsFormula);
}

// An RK holds either the upper 30 bits of a double or a 30-bit integer, each optionally divided by
// 100. So 1.23 fits as 123 / 100, and 2 to the power 40 fits because its mantissa is zero. 1e300
// and the widened 0.1f need more mantissa bits and become NUMBER. Numbers read back as doubles
// whatever type went in, and a date comes back as a plain number.
INSTANTIATE_TEST_SUITE_P(
    Table, CellKinds,
    ::testing::Values(TKindCase{"One", TVariant(1.0), xlr_RK, TVariant(1.0)},
                      TKindCase{"Half", TVariant(0.5), xlr_RK, TVariant(0.5)},
                      TKindCase{"Cents", TVariant(1.23), xlr_RK, TVariant(1.23)},
                      TKindCase{"Huge", TVariant(1e300), xlr_NUMBER, TVariant(1e300)},
                      TKindCase{"Integer", TVariant(int32_t{-7}), xlr_RK, TVariant(-7.0)},
                      TKindCase{"BigInteger", TVariant(int64_t{1} << 40), xlr_RK, TVariant(1099511627776.0)},
                      TKindCase{"Currency", TVariant::Currency(12300), xlr_RK, TVariant(1.23)},
                      TKindCase{"Single", TVariant(0.1f), xlr_NUMBER, TVariant(static_cast<double>(0.1f))},
                      TKindCase{"Date", TVariant::Date(40000.5), xlr_RK, TVariant(40000.5)},
                      TKindCase{"Boolean", TVariant(true), xlr_BOOLERR, TVariant(true)},
                      TKindCase{"Text", TVariant(u"abc"), xlr_LABELSST, TVariant(u"abc")},
                      TKindCase{"EmptyText", TVariant(u""), 0, TVariant()},
                      TKindCase{"Empty", TVariant(), 0, TVariant()},
                      TKindCase{"Null", TVariant::Null(), 0, TVariant()},
                      TKindCase{"Error", TVariant::Error(7), 0, TVariant()}),
    [](const ::testing::TestParamInfo<TKindCase>& i) { return std::string(i.param.Name); });

TEST_F(CellStore, TextCellsUseTheStringTable) {
  Set(0, 0, TVariant(u"same"));
  Set(0, 1, TVariant(u"same"));
  // Equal texts share one entry: two cells, one string, two references.
  ASSERT_EQ(SST.Count(), 1u);
  auto* label = dynamic_cast<TLabelSSTRecord*>(Cell(0, 0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(SST.SSTRefs(label->pSSTEntry), 2u);
  Set(0, 0, TVariant(2.0));  // the replaced cell releases its string
  EXPECT_EQ(SST.SSTRefs(dynamic_cast<TLabelSSTRecord*>(Cell(0, 1))->pSSTEntry), 1u);

  // Rich text keeps its runs.
  TXlsCellValue v;
  v.Value = TVariant(u"bold tail");
  List().SetValueX2(1, 0, false, {{0, 5}, {4, 6}}, v);
  TRTFRunList runs;
  TXlsCellValue back = List().GetValueX2(1, 0, runs);
  EXPECT_EQ(back.Value, TVariant(u"bold tail"));
  EXPECT_EQ(runs, (TRTFRunList{{0, 5}, {4, 6}}));
  // The list still holds the two runs of the previous call; reading a plain text cell has to empty
  // it.
  List().GetValueX2(0, 1, runs);
  EXPECT_TRUE(runs.empty());
}

// A cell bound to an entry found beforehand takes over the reference of that
// find; a refused position leaves it with the finder.
TEST_F(CellStore, AdoptedEntriesBecomeTextCellsWithTheirReference) {
  const int32_t entry = SST.AddStringEntry(u"found before");
  List().AdoptTextEntry(2, 3, entry);
  EXPECT_EQ(SST.SSTRefs(entry), 1u);
  EXPECT_EQ(List().GetValue(2, 3).Value, TVariant(u"found before"));
  EXPECT_EQ(List().GetValue(2, 3).XF, 15);
  // The entry already belongs to the cell in row 2 here. A refused call must neither add nor
  // release a reference, so the count stays at 1.
  EXPECT_EQ(FailureOf([&] { List().AdoptTextEntry(65536, 0, entry); }), "Invalid Row (65536)");
  EXPECT_EQ(FailureOf([&] { List().AdoptTextEntry(0, 256, entry); }), "Invalid Column (256)");
  EXPECT_EQ(SST.SSTRefs(entry), 1u);
  // The count is the highest row plus one, so the cell in row 2 makes 3; the refused positions
  // added no rows.
  EXPECT_EQ(Cells.RowList().Count(), 3u);

  // Replacing the cell releases the reference it took over.
  Set(2, 3, TVariant(1.0));
  EXPECT_EQ(SST.SSTRefs(entry), 0u);
  const std::vector<TRawRecord> records = Saved();
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const TRawRecord& r) { return r.Id == 0x00FD; }), 0);
}

TEST_F(CellStore, DatesWithThe1904OptionAreStored1462DaysSmaller) {
  TXlsCellValue v;
  v.Value = TVariant::Date(40000.0);
  // The third argument is the 1904 option. 40000 is stored as 38538, and GetValue returns that
  // number without adding the days back.
  List().SetValueX2(0, 0, true, {}, v);
  EXPECT_EQ(List().GetValue(0, 0).Value, TVariant(40000.0 - 1462));
  v.Value = TVariant(40000.0);  // a plain number is not a date
  List().SetValueX2(0, 1, true, {}, v);
  EXPECT_EQ(List().GetValue(0, 1).Value, TVariant(40000.0));
}

TEST_F(CellStore, PositionsOutsideTheSheetAreRefused) {
  const std::tuple<int32_t, int32_t, const char*> cases[] = {{65536, 0, "Invalid Row (65536)"},
                                                             {-1, 0, "Invalid Row (-1)"},
                                                             {0, 256, "Invalid Column (256)"},
                                                             {0, -1, "Invalid Column (-1)"}};
  // Storing, reading and formatting check the position alike, and they do so before a row is made:
  // the row list is still empty afterwards.
  for (auto [row, col, message] : cases) {
    EXPECT_EQ(FailureOf([&] { Set(row, col, TVariant(1.0)); }), message);
    EXPECT_EQ(FailureOf([&] { List().GetValue(row, col); }), message);
    EXPECT_EQ(FailureOf([&] { List().SetFormat(row, col, 20); }), message);
  }
  EXPECT_EQ(Cells.RowList().Count(), 0u);
  // The last valid position of the sheet, row 65535 and column 255, counted from 0.
  Set(65535, 255, TVariant(1.0));
  EXPECT_EQ(List().GetValue(65535, 255).Value, TVariant(1.0));
}

TEST_F(CellStore, EmptyingTheLastCellRemovesRowAndSlotAndShrinksDimensions) {
  Set(0, 0, TVariant(1.0));
  Set(5, 2, TVariant(u"x"));
  EXPECT_EQ(Saved()[0].Body, Dimensions(0, 6, 0, 3));
  Set(5, 2, TVariant());
  // Rows 1 to 4 never held a cell, so removing row 5 shrinks both lists past them, down to row 0.
  EXPECT_EQ(Cells.RowList().Count(), 1u);
  EXPECT_EQ(List().Count(), 1u);
  // The string keeps its place in the table with no references left.
  EXPECT_EQ(SST.SSTRefs(SST[0]), 0u);
  std::vector<TRawRecord> recs = Saved();
  EXPECT_EQ(recs[0].Body, Dimensions(0, 1, 0, 1));
  EXPECT_EQ(Ids(recs), (std::vector<uint16_t>{xlr_DIMENSIONS, xlr_ROW, xlr_RK}));

  Set(0, 0, TVariant());
  EXPECT_EQ(Cells.RowList().Count(), 0u);
  EXPECT_EQ(List().Count(), 0u);
  // An empty store: 0, 0, 0, 1.
  recs = Saved();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Body, Dimensions(0, 0, 0, 1));
}

TEST_F(CellStore, EmptyingAMiddleCellUpdatesTheRowColumns) {
  Set(0, 1, TVariant(1.0));
  Set(0, 4, TVariant(2.0));
  Set(0, 7, TVariant(3.0));
  // The pointer is used across the changes below. It stays valid as long as the row is kept, first
  // by its cells and later by its outline level.
  TRowRecord* row = Cells.RowList()[0];
  // The maximum is one past the last column: a cell in column 7 gives 8.
  EXPECT_EQ(row->GetMaxCol(), 8);
  Set(0, 7, TVariant());
  EXPECT_EQ(row->GetMinCol(), 1);
  EXPECT_EQ(row->GetMaxCol(), 5);
  // A modified row without cells stays, with columns 0 and 0.
  row->SetRowOutlineLevel(1);
  Set(0, 1, TVariant());
  Set(0, 4, TVariant());
  // Asserted, not just expected: the next lines read through the pointer, which would dangle if
  // the row had been removed.
  ASSERT_TRUE(Cells.RowList().HasRow(0));
  EXPECT_EQ(row->GetMinCol(), 0);
  EXPECT_EQ(row->GetMaxCol(), 0);
}

TEST_F(CellStore, EmptyValuesWithAFormatKeepABlank) {
  // Format 20 differs from the position's default 15, so it has to be kept somewhere: an empty
  // value becomes a BLANK.
  Set(0, 0, TVariant(), 20);
  ASSERT_NE(Cell(0, 0), nullptr);
  EXPECT_EQ(Cell(0, 0)->Id, xlr_BLANK);
  EXPECT_EQ(List().GetValue(0, 0).XF, 20);
  // The empty text on a text cell: removed with the default format, a BLANK
  // with its own.
  Set(1, 0, TVariant(u"a"));
  Set(1, 0, TVariant(u""));
  EXPECT_EQ(Cell(1, 0), nullptr);
  Set(1, 1, TVariant(u"b"), 21);
  // No format is given, so the cell's 21 is kept; as it differs from the default 15, a BLANK has
  // to carry it.
  Set(1, 1, TVariant(u""));
  ASSERT_NE(Cell(1, 1), nullptr);
  EXPECT_EQ(Cell(1, 1)->Id, xlr_BLANK);
  EXPECT_EQ(Cell(1, 1)->GetXF(), 21);
}

TEST_F(CellStore, DefaultFormatComesFromRowThenColumn) {
  Columns.Add(std::make_unique<TColInfo>(3, 2000, 30, 0));
  Set(0, 3, TVariant(1.0));
  EXPECT_EQ(Cell(0, 3)->GetXF(), 30);
  Cells.RowList().AddRow(1);
  // Column 3 still offers format 30, so the 40 read below shows that the row's format goes first.
  Cells.RowList()[1]->SetXF(40);
  Set(1, 3, TVariant(1.0));
  EXPECT_EQ(Cell(1, 3)->GetXF(), 40);
  // Empty with the default format of the position: no cell.
  Set(2, 3, TVariant(), 30);
  EXPECT_EQ(Cell(2, 3), nullptr);
  // The existing cell's format stays when none is given.
  Set(0, 3, TVariant(u"t"));
  EXPECT_EQ(Cell(0, 3)->GetXF(), 30);
}

// Cells stored in any column order, over loaded cells still unsorted, keep one
// cell per column in column order; a cell past the last one is only appended
// while the row is sorted.
TEST_F(CellStore, CellsInAnyOrderStaySortedAndOverwrite) {
  struct TCase {
    const char* Name;
    // Loading {5, 2} leaves column 5 ahead of 2 in the list. If column 4 were then compared with
    // the last item alone, it would be appended and give 5, 2, 4; the row has to be sorted first.
    std::vector<int32_t> Loaded;  // added as a file adds them, unsorted
    std::vector<int32_t> Stored;
    std::vector<int32_t> Expected;
  };
  const TCase cases[] = {
      {"left to right", {}, {0, 1, 2}, {0, 1, 2}},
      {"right to left", {}, {7, 4, 1}, {1, 4, 7}},
      {"the last column again", {}, {0, 3, 3}, {0, 3}},
      {"between loaded cells", {5, 2}, {3}, {2, 3, 5}},
      {"past the last loaded in list order", {5, 2}, {4, 6}, {2, 4, 5, 6}},
      {"over a loaded cell", {5, 2}, {5, 2}, {2, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCells cells(&Columns);
    cells.CellList().FSST = &SST;
    for (int32_t col : c.Loaded)
      cells.AddCell(TNumberRecord::CreateFromData(0, 15, static_cast<uint16_t>(col)), 0);
    for (int32_t col : c.Stored) {
      TXlsCellValue v;
      // 100 + column differs from the loaded values, so reading it back shows that a loaded cell
      // was really replaced.
      v.Value = TVariant(static_cast<double>(100 + col));
      cells.CellList().SetValue(0, col, v);
    }
    TCellRecordList* row = cells.CellList().Row(0);
    ASSERT_NE(row, nullptr);
    std::vector<int32_t> columns;
    for (size_t i = 0; i < row->Count(); ++i) columns.push_back((*row)[i]->GetColumn());
    EXPECT_EQ(columns, c.Expected);
    for (int32_t col : c.Stored)
      EXPECT_EQ(cells.CellList().GetValue(0, col).Value, TVariant(static_cast<double>(100 + col)));
  }
}

// The column's format is asked for anew with every cell: an entry added after
// the first cells counts for the next one.
TEST_F(CellStore, AColumnEntryAddedLaterGivesItsFormatToNewCells) {
  Set(0, 4, TVariant(u"a"));
  EXPECT_EQ(Cell(0, 4)->GetXF(), 15);
  Columns.Add(std::make_unique<TColInfo>(5, 2000, 31, 0));
  Set(0, 5, TVariant(u"b"));
  Set(1, 5, TVariant(2.0));
  EXPECT_EQ(Cell(0, 5)->GetXF(), 31);
  EXPECT_EQ(Cell(1, 5)->GetXF(), 31);
  // With the column list emptied, the next cell in column 5 falls back to 15.
  Columns.Clear();
  Set(2, 5, TVariant(3.0));
  EXPECT_EQ(Cell(2, 5)->GetXF(), 15);
}

TEST_F(CellStore, SetFormat) {
  Set(0, 0, TVariant(1.0));
  List().SetFormat(0, 0, 25);
  EXPECT_EQ(Cell(0, 0)->GetXF(), 25);
  EXPECT_EQ(List().GetValue(0, 0).Value, TVariant(1.0));
  // The default format on an empty position changes nothing, so no cell is made; 26 needs a BLANK
  // to hold it.
  List().SetFormat(0, 1, 15);
  EXPECT_EQ(Cell(0, 1), nullptr);
  List().SetFormat(0, 1, 26);
  ASSERT_NE(Cell(0, 1), nullptr);
  EXPECT_EQ(Cell(0, 1)->Id, xlr_BLANK);
}

TEST_F(CellStore, AFailedAssignmentLeavesTheCell) {
  Set(0, 0, TVariant(1.0));
  // Without a string table a text cell cannot be made. The old cell must survive that, so it may
  // be dropped only once its replacement exists.
  List().FSST = nullptr;
  EXPECT_EQ(FailureOf([&] { Set(0, 0, TVariant(u"text")); }), "A section of the workbook is not loaded");
  EXPECT_EQ(List().GetValue(0, 0).Value, TVariant(1.0));
}

TEST_F(CellStore, AdjacentNumbersJoinUnlessATextCellSitsBetween) {
  Set(0, 0, TVariant(1.0));
  Set(0, 1, TVariant(2.0));
  Set(0, 2, TVariant(3.0));
  std::vector<TRawRecord> recs = Saved();
  ASSERT_EQ(Ids(recs), (std::vector<uint16_t>{xlr_DIMENSIONS, xlr_ROW, xlr_MULRK}));
  // 2 bytes of row, 2 of first column, three cells of 6 bytes each, and 2 of last column make 24.
  EXPECT_EQ(recs[2].Body.size(), 24u);
  Set(0, 1, TVariant(u"between"));
  recs = Saved();
  // A number with no neighbour to join is written as a plain RK, not as a MULRK of one.
  EXPECT_EQ(Ids(recs), (std::vector<uint16_t>{xlr_DIMENSIONS, xlr_ROW, xlr_RK, xlr_LABELSST, xlr_RK}));
}

// Forty rows: ROW records of rows 0-31, their cells, ROW records of rows 32-39,
// their cells; no INDEX or DBCELL.
TEST_F(CellStore, RowsAreWrittenInBlocksOf32) {
  for (int32_t r = 0; r < 40; ++r) Set(r, r % 3, TVariant(u"v"));
  std::vector<TRawRecord> recs = Saved();
  // DIMENSIONS, then 40 ROW records and 40 cells. The first block has its rows at 1 to 32 and its
  // cells at 33 to 64; the second has rows at 65 to 72 and cells from 73.
  ASSERT_EQ(recs.size(), 1u + 80u);
  EXPECT_EQ(recs[0].Body, Dimensions(0, 40, 0, 3));
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(recs[1 + i].Id, xlr_ROW);
    EXPECT_EQ(GetWord(recs[1 + i].Body.data(), 0), i);
    EXPECT_EQ(recs[33 + i].Id, xlr_LABELSST);
    EXPECT_EQ(GetWord(recs[33 + i].Body.data(), 0), i);
  }
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(recs[65 + i].Id, xlr_ROW);
    EXPECT_EQ(GetWord(recs[65 + i].Body.data(), 0), 32 + i);
    EXPECT_EQ(recs[73 + i].Id, xlr_LABELSST);
  }
}

TEST_F(CellStore, StandardRowRecord) {
  Set(7, 4, TVariant(1.0));
  std::vector<TRawRecord> recs = Saved();
  ASSERT_EQ(recs.size(), 3u);
  // The first column is 0 although the sole cell is in column 4: storing a cell does not raise the
  // minimum of a new row.
  EXPECT_EQ(recs[0].Body, Dimensions(7, 8, 0, 5));
  EXPECT_EQ(recs[1].Body, Concat({Word(7), Word(0), Word(5), Word(255), Word(0), Word(0), Word(0x0100), Word(15)}));
}

TEST_F(CellStore, RangeSaveClampsColumnsAndRows) {
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t c = 0; c < 6; ++c) Set(r, c, TVariant(static_cast<double>(r * 10 + c)));
  TXlsCellRange range{2, 1, 3, 3};  // Left, Top, Right, Bottom
  // The range covers rows 1 to 3 and columns 2 to 3, so each row keeps two adjacent numbers, which
  // join into one MULRK.
  const int64_t size = Cells.TotalRangeSize(range);
  Bytes out = CaptureWrite([&](TOle2File& f) { Cells.SaveRangeToStream(f, range); });
  EXPECT_EQ(size, static_cast<int64_t>(out.size()));
  std::vector<TRawRecord> recs = SplitRecords(out);
  ASSERT_EQ(Ids(recs), (std::vector<uint16_t>{xlr_DIMENSIONS, xlr_ROW, xlr_ROW, xlr_ROW, xlr_MULRK, xlr_MULRK,
                                              xlr_MULRK}));
  EXPECT_EQ(recs[0].Body, Dimensions(1, 4, 2, 4));
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(GetWord(recs[i].Body.data(), 2), 2);  // first column raised to Left
    EXPECT_EQ(GetWord(recs[i].Body.data(), 4), 4);  // last column + 1 lowered to Right + 1
  }
  EXPECT_EQ(GetWord(recs[4].Body.data(), 2), 2);
  // With two cells the last column follows the row, the first column and 2 * 6 bytes, at offset
  // 16.
  EXPECT_EQ(GetWord(recs[4].Body.data(), 16), 3);
  // The stored columns are untouched.
  EXPECT_EQ(Cells.RowList()[1]->GetMinCol(), 0);
  EXPECT_EQ(Cells.RowList()[1]->GetMaxCol(), 6);
}

TEST_F(CellStore, LoadingAddsCellsRowsAndSplitsMultipleCells) {
  // Row 3, first column 1, then a format and an RK number for each cell, and the last column 3.
  // The numbers are the upper halves of the doubles 1.0, 2.0 and 3.0.
  Bytes mul = Concat({Word(3), Word(1), Word(20), Long(0x3FF00000), Word(21), Long(0x40000000), Word(22),
                      Long(0x40080000), Word(3)});
  Cells.AddMultipleCells(std::make_unique<TMulRKRecord>(xlr_MULRK, DataOf(mul)));
  // The cells came first: a ROW record may arrive after the cells of its row, but just once.
  Cells.AddRow(std::make_unique<TRowRecord>(3));
  EXPECT_EQ(FailureOf([&] { Cells.AddRow(std::make_unique<TRowRecord>(3)); }), "Duplicated ROW record");
  for (int32_t c = 1; c <= 3; ++c) {
    TXlsCellValue v = List().GetValue(3, c);
    EXPECT_EQ(v.Value, TVariant(static_cast<double>(c)));
    EXPECT_EQ(v.XF, 19 + c);
  }
}

// Cells whose rows have no ROW record get one, with the columns of the cells, so
// that DIMENSIONS covers them; the last slot gets one even when empty.
TEST_F(CellStore, FixRowsCompletesMissingRowRecords) {
  Cells.AddRow(std::make_unique<TRowRecord>(0));
  Cells.AddCell(TRKRecord::CreateFromData(2, 15, 4), 2);
  Cells.AddCell(TRKRecord::CreateFromData(2, 15, 9), 2);
  List().EnsureCells(5);
  Cells.FixRows();
  ASSERT_EQ(Cells.RowList().Count(), 6u);
  EXPECT_FALSE(Cells.RowList().HasRow(1));
  ASSERT_TRUE(Cells.RowList().HasRow(2));
  EXPECT_EQ(Cells.RowList()[2]->GetMinCol(), 4);
  EXPECT_EQ(Cells.RowList()[2]->GetMaxCol(), 10);
  EXPECT_TRUE(Cells.RowList().HasRow(5));
  EXPECT_EQ(Saved()[0].Body, Dimensions(0, 6, 0, 10));
}

TEST_F(CellStore, ArrangeColsFollowsTheCells) {
  Set(0, 3, TVariant(1.0));
  Set(0, 6, TVariant(1.0));
  Set(1, 0, TVariant(1.0));
  // The columns are set wrong on purpose: ArrangeCols must take them from the cells, 3 to 6, and
  // give 3 and 7. A row whose cells were cleared gets 0 and 0.
  Cells.RowList()[0]->SetMinCol(0);
  Cells.RowList()[0]->SetMaxCol(200);
  List().Row(1)->Clear();
  Cells.ArrangeCols();
  EXPECT_EQ(Cells.RowList()[0]->GetMinCol(), 3);
  EXPECT_EQ(Cells.RowList()[0]->GetMaxCol(), 7);
  EXPECT_EQ(Cells.RowList()[1]->GetMinCol(), 0);
  EXPECT_EQ(Cells.RowList()[1]->GetMaxCol(), 0);
}

TEST_F(CellStore, CopyIsDeepAndSharesStrings) {
  Set(0, 0, TVariant(u"shared"));
  Set(3, 1, TVariant(2.5));
  TCells copy(&Columns);
  copy.CellList().FSST = &SST;
  // Both stores use the same string table, so copying a text cell adds a reference to the entry
  // and not a second string.
  copy.CopyFrom(Cells);
  EXPECT_EQ(SST.SSTRefs(SST[0]), 2u);
  EXPECT_EQ(copy.CellList().GetValue(0, 0).Value, TVariant(u"shared"));
  EXPECT_EQ(copy.CellList().GetValue(3, 1).Value, TVariant(2.5));
  Set(3, 1, TVariant(7.0));
  EXPECT_EQ(copy.CellList().GetValue(3, 1).Value, TVariant(2.5));
  EXPECT_EQ(copy.TotalSize(), Cells.TotalSize());
  Cells.Clear();
  // Clearing the original releases its own reference; the copy still holds the other one.
  EXPECT_EQ(SST.SSTRefs(SST[0]), 1u);
  EXPECT_EQ(Cells.TotalSize(), TCells::DimensionsSize);
}

// --- Compact rows ---------------------------------------------------------------
//
// A row of plain cells keeps them compact until a caller needs a record; the
// records are the oracle: a twin store whose rows are turned into records must
// save the same bytes and read the same values after every operation.

// One cell as a loaded record would hold it.
struct TPlainCell {
  uint16_t Row, Col, XF;
  uint16_t Id;
  Bytes Tail;      // the body after row, column and XF
  int32_t Text = -1;  // LABELSST: the string to bind (index into the store's texts), -1: unbound
};

class TwinStores {
public:
  TwinStores() {
    for (TStore* s : {&A, &B}) {
      s->Cells.CellList().FSST = &s->SST;
      for (const char16_t* t : {u"alpha", u"Gr\u00F6\u00DFe", u"\u041F\u0440\u0438\u0432\u0435\u0442"})
        s->Entries.push_back(s->SST.AddStringEntry(t));
    }
  }
  void Add(const TPlainCell& c) {
    for (TStore* s : {&A, &B}) {
      Bytes body = Concat({Word(c.Row), Word(c.Col), Word(c.XF), c.Tail});
      std::unique_ptr<TBaseRecord> r = CreateRecordById(c.Id, DataOf(body));
      std::unique_ptr<TCellRecord> cell(static_cast<TCellRecord*>(r.release()));
      if (c.Text >= 0) static_cast<TLabelSSTRecord&>(*cell).AttachEntry(&s->SST, s->Entries[static_cast<size_t>(c.Text)]);
      s->Cells.AddCell(std::move(cell), c.Row);
    }
  }
  // B's rows become records; A's stay as they are.
  void Materialize() {
    TCellList& l = B.Cells.CellList();
    for (size_t r = 0; r < l.Count(); ++r)
      if (TCellRecordList* row = l.Row(static_cast<int32_t>(r)); row != nullptr && row->Count() > 0) (void)(*row)[0];
  }
  static Bytes Saved(TCells& Cells) {
    const int64_t size = Cells.TotalSize();
    Bytes out = CaptureWrite([&](TOle2File& f) { Cells.SaveToStream(f); });
    EXPECT_EQ(size, static_cast<int64_t>(out.size()));
    return out;
  }
  // Same bytes, same values and formats cell by cell, same string references.
  void ExpectSame(const std::string& Step) {
    SCOPED_TRACE(Step);
    EXPECT_EQ(Saved(A.Cells), Saved(B.Cells));
    for (int32_t r = 0; r < 12; ++r)
      for (int32_t c = 0; c < 256; ++c) {
        TRTFRunList ra, rb;
        const TXlsCellValue va = A.Cells.CellList().GetValueX2(r, c, ra);
        const TXlsCellValue vb = B.Cells.CellList().GetValueX2(r, c, rb);
        const bool bothNaN = va.Value.Type() == TVarType::Double && vb.Value.Type() == TVarType::Double &&
                             std::isnan(va.Value.ToDouble()) && std::isnan(vb.Value.ToDouble());
        if (!bothNaN) {
          ASSERT_EQ(va.Value, vb.Value) << r << "," << c;
        }
        ASSERT_EQ(va.XF, vb.XF) << r << "," << c;
      }
    for (size_t i = 0; i < A.Entries.size(); ++i) EXPECT_EQ(A.SST.SSTRefs(A.Entries[i]), B.SST.SSTRefs(B.Entries[i]));
  }
  bool Compact(int32_t Row) {
    const TCellRecordList* row = A.Cells.CellList().Row(Row);
    return row != nullptr && row->IsCompact();
  }

  struct TStore {
    TSST SST;
    TColInfoList Columns;
    TCells Cells{&Columns};
    std::vector<int32_t> Entries;
  };
  TStore A, B;
};

Bytes Double(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return Concat({Long(static_cast<uint32_t>(bits)), Long(static_cast<uint32_t>(bits >> 32))});
}

// Every kind, with bytes a careless store would lose: a NaN payload, -0,
// a boolean byte of 2, an error, runs that join and runs broken by a gap or a
// kind, a text without its string, a cell near the last column, a column repeated.
std::vector<TPlainCell> MixedRows() {
  std::vector<TPlainCell> v;
  for (uint16_t c = 0; c < 4; ++c) v.push_back({0, c, 15, xlr_RK, Long(0x3FF00000u + 4u * c)});
  for (uint16_t c = 5; c < 8; ++c) v.push_back({0, c, static_cast<uint16_t>(20 + c), xlr_BLANK, {}});
  v.push_back({0, 8, 15, xlr_NUMBER, Double(1e300)});
  v.push_back({0, 9, 15, xlr_NUMBER, Concat({Long(1), Long(0x7FF00000)})});  // a NaN with a payload
  v.push_back({0, 10, 15, xlr_NUMBER, Double(-0.0)});
  v.push_back({0, 11, 15, xlr_BOOLERR, Concat({Bytes{2}, Bytes{0}})});
  v.push_back({0, 12, 15, xlr_BOOLERR, Concat({Bytes{0x2A}, Bytes{1}})});
  v.push_back({0, 13, 15, xlr_LABELSST, Long(0), 1});
  v.push_back({0, 14, 15, xlr_LABELSST, Long(77)});  // never bound
  v.push_back({0, 250, 15, xlr_RK, Long(0x40000000)});
  // Out of order, with column 3 written twice: the later one stands.
  v.push_back({2, 6, 15, xlr_LABELSST, Long(0), 2});
  v.push_back({2, 3, 15, xlr_RK, Long(0x40080000)});
  v.push_back({2, 4, 15, xlr_RK, Long(0x40100000)});
  v.push_back({2, 3, 16, xlr_LABELSST, Long(0), 0});
  v.push_back({2, 1, 15, xlr_BLANK, {}});
  v.push_back({2, 2, 15, xlr_BLANK, {}});
  for (uint16_t c = 0; c < 40; ++c) v.push_back({4, c, 15, xlr_NUMBER, Double(0.1 * c)});
  v.push_back({5, 0, 15, xlr_LABELSST, Long(0), 0});
  return v;
}

struct TArrangeCase {
  const char* Name;
  std::function<void(TCells&, const TSheetInfo&)> Op;
};

class CompactRows : public ::testing::TestWithParam<TArrangeCase> {};

TEST_P(CompactRows, SaveAndReadAsTheirRecordsAfterEachOperation) {
  TwinStores t;
  for (const TPlainCell& c : MixedRows()) t.Add(c);
  t.A.Cells.FixRows();
  t.B.Cells.FixRows();
  t.Materialize();
  ASSERT_TRUE(t.Compact(0));
  t.ExpectSame("loaded");
  TSheetInfo info;
  info.InsSheet = info.FormulaSheet = 0;
  GetParam().Op(t.A.Cells, info);
  GetParam().Op(t.B.Cells, info);
  t.ExpectSame(GetParam().Name);
  // What the operation made reads as records too.
  TCells copyA(nullptr), copyB(nullptr);
  copyA.CopyFrom(t.A.Cells);
  copyB.CopyFrom(t.B.Cells);
  EXPECT_EQ(TwinStores::Saved(copyA), TwinStores::Saved(copyB));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactRows,
    ::testing::Values(
        TArrangeCase{"Nothing", [](TCells&, const TSheetInfo&) {}},
        TArrangeCase{"InsertRows", [](TCells& c, const TSheetInfo& i) { c.InsertRows(1, 2, i); }},
        TArrangeCase{"DeleteRows", [](TCells& c, const TSheetInfo& i) { c.DeleteRows(0, 1, i); }},
        TArrangeCase{"CopyRows", [](TCells& c, const TSheetInfo& i) { c.InsertAndCopyRows(0, 2, 6, 2, false, i); }},
        TArrangeCase{"CopyRowsFormulasOnly",
                     [](TCells& c, const TSheetInfo& i) { c.InsertAndCopyRows(0, 2, 6, 1, true, i); }},
        TArrangeCase{"InsertCols", [](TCells& c, const TSheetInfo& i) { c.InsertCols(20, 3, i); }},
        TArrangeCase{"DeleteCols", [](TCells& c, const TSheetInfo& i) { c.DeleteCols(2, 5, i); }},
        TArrangeCase{"CopyCols", [](TCells& c, const TSheetInfo& i) { c.InsertAndCopyCols(1, 3, 20, 1, false, i); }},
        TArrangeCase{"OtherSheetMoves",
                     [](TCells& c, const TSheetInfo&) {
                       TSheetInfo other;
                       other.InsSheet = 1;
                       other.FormulaSheet = 0;
                       c.ArrangeInsertRowsAndCols(0, 5, 0, 5, other);
                     }},
        TArrangeCase{"Values",
                     [](TCells& c, const TSheetInfo&) {
                       TCellList& l = c.CellList();
                       l.SetValue(0, 1, TXlsCellValue{TVariant(2.5), -1, false});
                       l.SetValue(0, 2, TXlsCellValue{});  // the cell goes
                       l.SetFormat(0, 3, 40);
                       l.SetFormat(0, 20, 41);  // a new blank
                       for (int32_t k = 0; k < 35; ++k) l.SetValue(4, k, TXlsCellValue{});
                       l.SetValue(4, 39, TXlsCellValue{TVariant(1e200), -1, false});
                       l.SetValue(5, 0, TXlsCellValue{TVariant(std::u16string(u"alpha")), -1, false});
                     }}),
    [](const auto& info) { return std::string(info.param.Name); });

// A row turns into records when a cell without a compact form comes; the texts
// the loader has not bound yet are bound first, and stay bound.
TEST(CompactRowsLoading, ARowTurnsIntoRecordsWithItsPendingTextsBound) {
  TSST sst;
  TColInfoList columns;
  TCells cells(&columns);
  cells.CellList().FSST = &sst;
  sst.AddStringEntry(u"first");
  sst.AddStringEntry(u"second");
  TSSTAttacher attacher(&sst);
  auto label = [](uint16_t Col, uint32_t Index) {
    return std::make_unique<TLabelSSTRecord>(xlr_LABELSST, DataOf(Concat({Word(1), Word(Col), Word(15), Long(Index)})));
  };
  cells.AddLoadedCell(label(0, 1), 1, attacher);
  cells.AddLoadedCell(label(1, 0), 1, attacher);
  ASSERT_TRUE(cells.CellList().Row(1)->IsCompact());
  // A LABEL has no compact form.
  Bytes text = Concat({Word(1), Word(2), Word(15), Word(1), Bytes{0}, Bytes{'x'}});
  cells.AddLoadedCell(std::make_unique<TLabelRecord>(xlr_LABEL, DataOf(text)), 1, attacher);
  cells.AddLoadedCell(label(3, 1), 1, attacher);
  attacher.Flush();
  EXPECT_FALSE(cells.CellList().Row(1)->IsCompact());
  cells.FixRows();
  const TCellList& l = cells.CellList();
  EXPECT_EQ(l.GetValue(1, 0).Value, TVariant(std::u16string(u"second")));
  EXPECT_EQ(l.GetValue(1, 1).Value, TVariant(std::u16string(u"first")));
  EXPECT_EQ(l.GetValue(1, 2).Value, TVariant(std::u16string(u"x")));
  EXPECT_EQ(l.GetValue(1, 3).Value, TVariant(std::u16string(u"second")));
  // Each loaded cell holds one reference besides the one AddStringEntry gave.
  EXPECT_EQ(sst.SSTRefs(sst.Items(0)), 2u);
  EXPECT_EQ(sst.SSTRefs(sst.Items(1)), 3u);
  // A bad index fails as the records' attach does.
  EXPECT_EQ(FailureOf([&] { cells.AddLoadedCell(label(4, 9), 2, attacher); }), "Error reading Excel records. File invalid");
}

}  // namespace
}  // namespace rowvault
