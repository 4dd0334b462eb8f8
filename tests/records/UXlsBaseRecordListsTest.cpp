/*
 * Checks the lists that hold BIFF records: plain record lists, cell lists ordered by column, row
 * lists indexed by row number, and the sheet and name lists. Each list keeps a running byte total
 * beside its records, and nearly all the tests come back to one rule: that total has to match what
 * SaveToStream writes after adding, replacing, moving, renaming or deleting. Lists are filled with
 * small hand-built bodies, changed, and then compared by size, by order or byte for byte with the
 * saved stream. Row and column moves take a TSheetInfo whose two sheet numbers are equal, because
 * records move only when the insertion is on their own sheet.
 */
#include "records/UXlsBaseRecordLists.h"

#include <gtest/gtest.h>

#include "formula/UXlsFormula.h"
#include "records/UXlsOtherRecords.h"
#include "tests/records/RecordTestUtil.h"

namespace rowvault {
namespace {

using namespace recordtest;

// The running total must always equal what the list writes.
void ExpectSizeMatchesSave(TBaseRecordList& List) {
  // Three figures have to agree: the sum over the records, the cached total and the bytes really
  // written. Empty slots count nothing. This fits only lists whose records are saved one by one,
  // as joined cells take less room than the sum of their single sizes.
  int64_t sum = 0;
  for (size_t i = 0; i < List.Count(); ++i)
    if (List[i] != nullptr) sum += List[i]->TotalSize();
  EXPECT_EQ(List.GetTotalSize(), sum);
  const Bytes saved = CaptureWrite([&](TOle2File& f) { List.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(saved.size()), List.GetTotalSize());
}

TEST(BaseRecordList, RunningSizeFollowsEveryChange) {
  TBaseRecordList l;
  // A body of 16 bytes and the 4-byte header make 20.
  l.Add(std::make_unique<TBaseRecord>(0x1234, DataOf(Fill(16, 0))));
  EXPECT_EQ(l.GetTotalSize(), 20);
  l.Delete(0);
  EXPECT_EQ(l.GetTotalSize(), 0);
  l.Add(std::make_unique<TBaseRecord>(0x1234, DataOf(Fill(16, 0))));
  // Replacing takes the old record's 20 bytes off and puts the new 4 + 4 = 8 on.
  l.SetItem(0, std::make_unique<TBaseRecord>(0x1234, DataOf(Fill(4, 0))));
  EXPECT_EQ(l.GetTotalSize(), 8);
  // A chain counts with the header of each link: (4 + 30) + (4 + 5) = 43.
  l.Insert(0, MakeChain(0x00EC, {Fill(30, 1), Fill(5, 2)}));
  // Neither this record, in spite of its 20-byte body, nor the null slot after it adds to the
  // total, since neither is written.
  l.Add(std::make_unique<TIgnoreRecord>(xlr_INDEX, DataOf(Fill(20, 0))));
  l.Add(nullptr);
  EXPECT_EQ(l.GetTotalSize(), 8 + 43);
  ExpectSizeMatchesSave(l);

  // The caller owns the extracted record, and its 43 bytes leave the total with it: 51 - 43 = 8.
  std::unique_ptr<TBaseRecord> out = l.Extract(0);
  EXPECT_EQ(out->TotalSize(), 43);
  EXPECT_EQ(l.GetTotalSize(), 8);
  // Only the total moves, 8 + 5 = 13; no record changes. The caller has to pass the exact
  // difference by which a record grew or shrank, or the total and the saved bytes part ways.
  l.AdaptSize(5);
  EXPECT_EQ(l.GetTotalSize(), 13);
}

TEST(BaseRecordList, CopyFromAppendsDeepCopiesAndKeepsEmptySlots) {
  TBaseRecordList a;
  // A record with a chain, an empty slot and a record of a derived class: the copy has to keep the
  // chain, the gap and the class.
  a.Add(MakeChain(0x1234, {Fill(3, 1), Fill(2, 2)}));
  a.Add(nullptr);
  a.Add(std::make_unique<TWindow1Record>(xlr_WINDOW1, DataOf(Fill(18, 0))));
  TBaseRecordList b;
  b.CopyFrom(&a);
  // A null source adds nothing, so the count below is still 3.
  b.CopyFrom(nullptr);
  ASSERT_EQ(b.Count(), 3u);
  EXPECT_NE(b[0], a[0]);
  EXPECT_EQ(BodyOf(*b[0]->Continue()), Fill(2, 2));
  EXPECT_EQ(b[1], nullptr);
  EXPECT_NE(dynamic_cast<TWindow1Record*>(b[2]), nullptr);
  EXPECT_EQ(b.GetTotalSize(), a.GetTotalSize());
  // The number of slots to copy has to be fixed before the first append: 3 become 6, while a loop
  // that asked for the count again each time would chase its own end.
  b.CopyFrom(&b);  // into itself: what it held before
  EXPECT_EQ(b.Count(), 6u);
  EXPECT_EQ(b.GetTotalSize(), 2 * a.GetTotalSize());
}

// The last argument is the body size, so such a cell takes 4 + 14 bytes when saved.
std::unique_ptr<TCellRecord> Cell(uint16_t Row, uint16_t Col) {
  return std::make_unique<TCellRecord>(xlr_NUMBER, Row, Col, 15, 14);
}

TEST(BaseRowColRecordList, FindSortsLazilyAndGivesTheInsertionPlace) {
  TCellRecordList l;
  // The columns arrive as 9, 1, 4; adding does not sort them, it leaves Sorted false for the first
  // search to deal with.
  for (uint16_t c : {9, 1, 4}) l.Add(Cell(0, c));
  EXPECT_FALSE(l.Sorted);
  struct Case {
    int32_t Col;
    bool Found;
    int32_t Index;
  };
  // The first Find sorts the list to 1, 4, 9. On a miss the index is the first slot with a larger
  // column: 5 belongs before 9 and gives 2, while 10 gives 3, the count, which means append.
  for (const Case& c : {Case{5, false, 2}, Case{9, true, 2}, Case{1, true, 0}, Case{4, true, 1}, Case{0, false, 0},
                        Case{10, false, 3}}) {
    int32_t index = -1;
    EXPECT_EQ(l.Find(c.Col, index), c.Found) << c.Col;
    EXPECT_EQ(index, c.Index) << c.Col;
  }
  EXPECT_TRUE(l.Sorted);
  EXPECT_EQ(l[0]->GetColumn(), 1);
  EXPECT_EQ(l[2]->GetColumn(), 9);
  // Slot 2 is the place that Find gave for column 5 above.
  l.Insert(2, Cell(0, 5));
  EXPECT_TRUE(l.Sorted);  // an insertion at the found place keeps the order
  int32_t index = -1;
  EXPECT_TRUE(l.Find(5, index));
  EXPECT_EQ(index, 2);

  TCellRecordList empty;
  // The index still holds 2 from the search before, so this also shows that a miss in an empty
  // list writes 0.
  EXPECT_FALSE(empty.Find(3, index));
  EXPECT_EQ(index, 0);
}

// A file may write one cell twice (a blank of a MULBLANK, then a text there):
// the record read last is the cell.
TEST(BaseRowColRecordList, SortKeepsTheLastRecordOfAColumn) {
  TCellRecordList l;
  for (uint16_t c : {3, 1, 2, 3}) l.Add(Cell(0, c));
  // Marks the second record of column 3, so that it can be told from the first after sorting.
  l[3]->SetXF(42);
  EXPECT_FALSE(l.IsInColumnOrder());
  l.Sort();
  // Four records become three. Equal columns must keep their reading order while they are sorted,
  // or the wrong one of the two would be dropped.
  ASSERT_EQ(l.Count(), 3u);
  EXPECT_TRUE(l.IsInColumnOrder());
  EXPECT_EQ(l[2]->GetColumn(), 3);
  EXPECT_EQ(l[2]->GetXF(), 42);
}

TEST(BaseRowColRecordList, RangeSaveAndSize) {
  TBaseRowColRecordList l;
  // The bodies are 6, 10 and 14 bytes long, so the records take 10, 14 and 18. They lie at row 1
  // column 1, row 5 column 1 and row 1 column 7.
  l.Add(std::make_unique<TBaseRowColRecord>(0x1234, DataOf(Concat({Word(1), Word(1), Fill(2, 0)}))));
  l.Add(std::make_unique<TBaseRowColRecord>(0x1234, DataOf(Concat({Word(5), Word(1), Fill(6, 0)}))));
  l.Add(std::make_unique<TBaseRowColRecord>(0x1234, DataOf(Concat({Word(1), Word(7), Fill(10, 0)}))));
  // The order is Left, Top, Right, Bottom, with both ends included: row 5 is still inside, column
  // 7 is not.
  const TXlsCellRange range{0, 0, 3, 5};
  EXPECT_EQ(l.TotalRangeSize(range, false), 10 + 14);
  const Bytes saved = CaptureWrite([&](TOle2File& f) { l.SaveRangeToStream(f, range); });
  EXPECT_EQ(saved, Concat({Rec(0x1234, BodyOf(*l[0])), Rec(0x1234, BodyOf(*l[1]))}));
  EXPECT_EQ(l.TotalRangeSize(CellRange, false), l.GetTotalSize());

  TSheetInfo own;
  own.InsSheet = own.FormulaSheet = 0;
  // Ten rows go in at row 2 and one column at column 5. Row 1 lies above and stays, row 5 becomes
  // 15, and column 7 becomes 8 while column 1 stays.
  l.ArrangeInsertRowsAndCols(2, 10, 5, 1, own);
  EXPECT_EQ(l[0]->GetRow(), 1);
  EXPECT_EQ(l[1]->GetRow(), 15);
  EXPECT_EQ(l[2]->GetColumn(), 8);
  // Copying shifts by a plain offset, with no insertion point to compare with, so even row 1
  // moves.
  l.ArrangeCopyRowsAndCols(1, 0);
  EXPECT_EQ(l[0]->GetRow(), 2);
}

// A cell that joins the next one like an RK cell and writes a marker byte for
// each part of a joined record, so that the protocol shows in the output.
class TJoinCell : public TCellRecord {
public:
  // All these cells are in row 3. With a 10-byte body a cell saved alone takes 14 bytes.
  TJoinCell(uint16_t Col) : TCellRecord(0x027E, 3, Col, 15, 10) {}
  // Both conditions on the column matter: the next cell has to be adjacent, and MaxCol keeps a run
  // from reaching past the right edge of the saved range.
  bool CanJoinNext(TCellRecord* Next, int32_t MaxCol) override {
    return dynamic_cast<TJoinCell*>(Next) != nullptr && Next->GetColumn() == GetColumn() + 1 &&
           Next->GetColumn() <= MaxCol;
  }
  // Size covers the whole joined record with its header, while the length field leaves the header
  // out: 28 gives 24. This part writes 4 + 4 + 6 = 14 bytes.
  void SaveFirstMul(TOle2File& f, int64_t Size) override {
    f.WriteHeader(0x00BD, static_cast<uint16_t>(Size - 4));
    const uint8_t b[4] = {'F', static_cast<uint8_t>(GetColumn()), 0, 0};
    f.WriteMem(b, 4);
    f.WriteMem(Fill(6, 0).data(), 6);
  }
  void SaveMidMul(TOle2File& f) override {
    const uint8_t b[6] = {'M', static_cast<uint8_t>(GetColumn()), 0, 0, 0, 0};
    f.WriteMem(b, 6);
  }
  void SaveLastMul(TOle2File& f) override {
    const uint8_t b[8] = {'L', static_cast<uint8_t>(GetColumn()), 0, 0, 0, 0, 0, 0};
    f.WriteMem(b, 8);
  }
  // These three sizes have to equal what the three save methods write. The list adds them up for
  // the header's length and for its own total before a byte of the run is out.
  int64_t TotalSizeFirst() override { return 14; }
  int64_t TotalSizeMid() override { return 6; }
  int64_t TotalSizeLast() override { return 8; }
};

TEST(CellRecordList, NeighboursJoinIntoOneRecordInsideTheRange) {
  TCellRecordList l;
  for (uint16_t c : {2, 3, 4}) l.Add(std::make_unique<TJoinCell>(c));
  // Joined, the three cells take 28 bytes; saved singly they would take 3 * 14 = 42.
  EXPECT_EQ(l.GetTotalSize(), 14 + 6 + 8);
  Bytes saved = CaptureWrite([&](TOle2File& f) { l.SaveToStream(f); });
  ASSERT_EQ(saved.size(), 28u);
  EXPECT_EQ(GetWord(saved.data(), 2), 24);
  EXPECT_EQ(saved[4], 'F');
  // The first part ends at byte 14 and the middle part at byte 20; each later part starts with its
  // marker and its column.
  EXPECT_EQ(saved[14], 'M');
  EXPECT_EQ(saved[15], 3);
  EXPECT_EQ(saved[20], 'L');
  EXPECT_EQ(saved[21], 4);

  // Right = 3: column 4 is outside, the run is columns 2 and 3.
  TXlsCellRange range = CellRange;
  range.Right = 3;
  // Column 3, a middle part before, is now the last part, so it takes 8 bytes where it took 6.
  EXPECT_EQ(l.TotalRangeSize(range, false), 14 + 8);
  saved = CaptureWrite([&](TOle2File& f) { l.SaveRangeToStream(f, range); });
  ASSERT_EQ(saved.size(), 22u);
  EXPECT_EQ(saved[14], 'L');
  EXPECT_EQ(saved[15], 3);

  // Left = 3: the first cell is skipped and the others still join.
  range = CellRange;
  range.Left = 3;
  // Column 3 now opens the record and column 4 closes it, so a cell's part depends on the range
  // and not on its place in the list.
  EXPECT_EQ(l.TotalRangeSize(range, false), 14 + 8);
  // A row outside the range writes nothing.
  range = CellRange;
  range.Top = 4;
  EXPECT_EQ(l.TotalRangeSize(range, false), 0);
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { l.SaveRangeToStream(f, range); }), Bytes());

  // A cell that does not join breaks the run; single cells are saved as they are.
  TCellRecordList m;
  m.Add(std::make_unique<TJoinCell>(0));
  m.Add(std::make_unique<TJoinCell>(1));
  // The class differs here, so columns 1 and 2 do not join although they are neighbours.
  m.Add(std::make_unique<TCellRecord>(0x00FD, 3, 2, 15, 10));
  m.Add(std::make_unique<TJoinCell>(3));
  m.Add(std::make_unique<TJoinCell>(5));
  m.Add(std::make_unique<TJoinCell>(6));
  m.Add(std::make_unique<TJoinCell>(7));
  // Columns 0 and 1 join (22), 2 stands alone (14), 3 stands alone because column 4 is absent
  // (14), and 5 to 7 join (28): 78 bytes.
  EXPECT_EQ(m.GetTotalSize(), (14 + 8) + 14 + 14 + (14 + 6 + 8));
  saved = CaptureWrite([&](TOle2File& f) { m.SaveToStream(f); });
  EXPECT_EQ(static_cast<int64_t>(saved.size()), m.GetTotalSize());
  // The total worked out afresh has to agree with the running one.
  EXPECT_EQ(m.FixTotalSize(false), m.GetTotalSize());
  // Saving and measuring at once writes the same and tells the size as well.
  int64_t size = -1;
  EXPECT_EQ(CaptureWrite([&](TOle2File& f) { size = m.SaveAndCalcRange(&f, CellRange, false); }), saved);
  EXPECT_EQ(size, m.GetTotalSize());
}

TEST(RowRecordList, SlotsByRowNumber) {
  TRowRecordList l;
  // The slot is the row number. Adding row 10 to an empty list therefore makes 11 slots, the first
  // ten of them empty.
  EXPECT_EQ(l.AddRecord(std::make_unique<TRowRecord>(10)), 10u);
  ASSERT_EQ(l.Count(), 11u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(l[i], nullptr);
  EXPECT_EQ(FailureOf([&] { l.AddRecord(std::make_unique<TRowRecord>(10)); }), "Duplicated ROW record");
  EXPECT_EQ(FailureOf([&] { l.GetItems(3); }), "Missing ROW Record for row 3");
  // A row past the end fails with the same message as an empty slot inside the list.
  EXPECT_EQ(FailureOf([&] { l.GetItems(30); }), "Missing ROW Record for row 30");
  EXPECT_TRUE(l.HasRow(10));
  EXPECT_FALSE(l.HasRow(-1));
  EXPECT_FALSE(l.HasRow(11));
  l.AddRecord(std::make_unique<TRowRecord>(4));
  EXPECT_EQ(l.Count(), 11u);
  // Two rows of 4 + 16 bytes each; the nine empty slots cost nothing.
  EXPECT_EQ(l.GetTotalSize(), 40);

  // Reading the height of an absent row neither fails nor creates the row.
  EXPECT_EQ(l.RowHeight(7), 0);
  EXPECT_TRUE(l.IsAutoRowHeight(7));
  // Setting a height does create the row, and marks the height as manual.
  l.SetRowHeight(7, 600);
  EXPECT_EQ(l.RowHeight(7), 600);
  EXPECT_FALSE(l.IsAutoRowHeight(7));
  l.AutoRowHeight(7, true);
  EXPECT_TRUE(l.IsAutoRowHeight(7));
  l.AutoRowHeight(8, false);  // no row: nothing happens
  EXPECT_FALSE(l.HasRow(8));
  l.AddRow(4);  // already there
  l.AddRow(20);
  EXPECT_EQ(l.Count(), 21u);
  // Rows run from 0 to 65535, so 65536 is the first one refused.
  EXPECT_EQ(FailureOf([&] { l.AddRow(65536); }), "Invalid Row (65536)");
  ExpectSizeMatchesSave(l);
}

std::unique_ptr<TRowRecordList> Rows(std::initializer_list<uint16_t> rows) {
  auto l = std::make_unique<TRowRecordList>();
  for (uint16_t r : rows) {
    auto rec = std::make_unique<TRowRecord>(r);
    // The height travels with the record when its row number changes, so 1007 still tells that the
    // record began as row 7.
    rec->SetHeight(static_cast<uint16_t>(1000 + r));  // remembers where it came from
    l->AddRecord(std::move(rec));
  }
  return l;
}

// Row number of each slot (-1 empty) and the origin of the record in it.
std::vector<std::pair<int, int>> Slots(const TRowRecordList& l) {
  std::vector<std::pair<int, int>> v;
  // A pair such as {14, 10} reads: this slot's record says row 14 and began as row 10. Slot and
  // row number have to agree after each move.
  for (size_t i = 0; i < l.Count(); ++i) v.emplace_back(l[i] ? l[i]->GetRow() : -1, l[i] ? l[i]->GetHeight() - 1000 : -1);
  return v;
}

TEST(RowRecordList, DeleteRowsMovesLaterRowsUp) {
  auto l = Rows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  TSheetInfo own;
  own.InsSheet = own.FormulaSheet = 0;
  // Rows 5 and 6 go, and 7, 8 and 9 become 5, 6 and 7. Both the slot and the number stored in the
  // record have to change, which the loop checks.
  l->DeleteRows(5, 2, own);
  ASSERT_EQ(l->Count(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(l->GetItems(static_cast<int32_t>(i))->GetRow(), i);
    EXPECT_EQ(l->GetItems(static_cast<int32_t>(i))->GetHeight() - 1000, i < 5 ? i : i + 2);
  }
  EXPECT_EQ(l->GetTotalSize(), 8 * 20);
  // Deleting past the end removes what is there.
  l->DeleteRows(6, 100, own);
  EXPECT_EQ(l->Count(), 6u);
  EXPECT_EQ(l->GetTotalSize(), 6 * 20);
}

// A row without cells may store 0xFFFF as its first column (Excel writes
// that); moving rows never reads it as a column to move.
TEST(RowRecordList, RowsWithoutCellsMoveWithTheOthers) {
  TSheetInfo own;
  own.InsSheet = own.FormulaSheet = 0;
  auto l = Rows({0, 2, 3});
  l->GetItems(2)->SetMinCol(0xFFFF);
  l->GetItems(2)->SetMaxCol(0xFFFF);
  // The marked row travels 2 to 4 here, to 5 when row 0 is copied in at row 1, and back to 4 when
  // row 0 is deleted. Taken as a real column, 0xFFFF would be far beyond the limit of 255.
  l->InsertRows(1, 2, own);
  l->InsertAndCopyRows(0, 0, 1, 1, own);
  l->DeleteRows(0, 1, own);
  EXPECT_EQ(l->GetItems(4)->GetMinCol(), 0xFFFF);
  EXPECT_EQ(l->GetItems(4)->GetRow(), 4);
  ExpectSizeMatchesSave(*l);
}

TEST(RowRecordList, InsertAndCopyRows) {
  TSheetInfo own;
  own.InsSheet = own.FormulaSheet = 0;
  // Rows 2..3 twice to row 10: four rows at 10..13, the former row 10 at 14.
  auto l = Rows({0, 2, 3, 10, 11});
  // The arguments are first and last source row, destination and number of copies. Two rows twice
  // are four new rows, so row 11 ends at 15, while the source above the destination stays.
  l->InsertAndCopyRows(2, 3, 10, 2, own);
  std::vector<std::pair<int, int>> expected = {{0, 0},   {-1, -1}, {2, 2},   {3, 3},   {-1, -1}, {-1, -1},
                                               {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {10, 2},  {11, 3},
                                               {12, 2},  {13, 3},  {14, 10}, {15, 11}};
  EXPECT_EQ(Slots(*l), expected);
  ExpectSizeMatchesSave(*l);

  // The source below the destination: copies of the rows as they were.
  l = Rows({1, 5, 6});
  // Three rows go in at row 2, which pushes the source itself to 8 and 9 before it can be read.
  // Row 7 has no record, so slot 4 stays empty.
  l->InsertAndCopyRows(5, 7, 2, 1, own);
  expected = {{-1, -1}, {1, 1}, {2, 5}, {3, 6}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {8, 5}, {9, 6}};
  EXPECT_EQ(Slots(*l), expected);
  ExpectSizeMatchesSave(*l);

  // A destination past the end pads with empty slots.
  l = Rows({0});
  l->InsertAndCopyRows(0, 0, 3, 1, own);
  expected = {{0, 0}, {-1, -1}, {-1, -1}, {3, 0}};
  EXPECT_EQ(Slots(*l), expected);
}

TEST(RowRecordList, RangeSizeAndSaveSkipRowsWithoutRecords) {
  auto l = Rows({1, 4, 5});
  l->GetItems(4)->SetMinCol(1);
  l->GetItems(4)->SetMaxCol(30);
  const TXlsCellRange range{2, 0, 9, 4};
  // Rows 1 and 4 are inside, 20 bytes each; row 5 lies below the range.
  EXPECT_EQ(l->TotalRangeSize(range, false), 40);
  const Bytes saved = CaptureWrite([&](TOle2File& f) { l->SaveRangeToStream(f, range); });
  ASSERT_EQ(saved.size(), 40u);
  // Row 4 is the second record, at byte 20. Behind its 4-byte header, the first column is at
  // offset 2 and the last at offset 4.
  EXPECT_EQ(GetWord(saved.data(), 4 + 20 + 2), 2);   // first column raised to Left
  EXPECT_EQ(GetWord(saved.data(), 4 + 20 + 4), 10);  // last column + 1 lowered to Right + 1
  // The narrowing shows in the written bytes only; the record keeps its own columns.
  EXPECT_EQ(l->GetItems(4)->GetMaxCol(), 30);
  // Top 6 lies below Bottom 5, so the range is empty and so is its size.
  EXPECT_EQ(l->TotalRangeSize(TXlsCellRange{0, 6, 255, 5}, false), 0);
  EXPECT_EQ(l->TotalRangeSize(CellRange, false), l->GetTotalSize());
}

TEST(RowRecordList, CalcGutsTakesTheDeepestOutline) {
  auto l = Rows({0, 3, 9});
  l->GetItems(3)->SetRowOutlineLevel(2);
  l->GetItems(9)->SetRowOutlineLevel(5);
  TGutsRecord g(xlr_GUTS, TRecordData(8));
  l->CalcGuts(g);
  // The record stores the deepest level plus one: 5 gives 6. Rows say nothing about columns, so
  // the column level stays 0.
  EXPECT_EQ(g.GetRowLevel(), 6);
  EXPECT_EQ(g.GetColLevel(), 0);
}

TEST(BoundSheetRecordList, NamesAndVisibility) {
  TBoundSheetRecordList l;
  l.Add(TBoundSheetRecord::CreateNew(0x0000, u"Sheet1"));
  l.Add(TBoundSheetRecord::CreateNew(0x0200, u"Chart"));
  const int64_t before = l.GetTotalSize();
  const int64_t recordBefore = l[0]->TotalSize();
  l.SetSheetName(0, u"A much longer sheet name");
  EXPECT_EQ(l.GetSheetName(0), u"A much longer sheet name");
  // Renaming through the list passes the record's growth on to the running total.
  EXPECT_EQ(l.GetTotalSize() - before, l[0]->TotalSize() - recordBefore);
  // One character that does not fit in 8 bits: the record shrinks and turns 16-bit at once, and
  // the total has to follow.
  l.SetSheetName(0, u"Σ");
  ExpectSizeMatchesSave(l);

  EXPECT_EQ(l.GetSheetVisible(1), sv_Visible);
  l.SetSheetVisible(1, sv_VeryHidden);
  EXPECT_EQ(l.GetSheetVisible(1), sv_VeryHidden);
  // The visibility sits in the low bits and the sheet type in the high byte, which has to survive:
  // 0x0200 with 2 gives 0x0202.
  EXPECT_EQ(l[1]->GetOptionFlags(), 0x0202);
  l.SetSheetVisible(1, sv_Hidden);
  EXPECT_EQ(l[1]->GetOptionFlags(), 0x0201);
  l.SetSheetVisible(1, sv_Visible);
  EXPECT_EQ(l[1]->GetOptionFlags(), 0x0200);
  // 3 stands for none of the three states and reads as visible.
  l[1]->SetOptionFlags(0x0203);
  EXPECT_EQ(l.GetSheetVisible(1), sv_Visible);
}

// --- Names ----------------------------------------------------------------------

// A NAME body: name characters (8-bit unless Wide) and tokens, local to Sheet
// (-1: workbook level).
Bytes NameBody(const std::u16string& Name, int32_t Sheet, const Bytes& Tokens, bool Wide = false) {
  // The fixed part is 14 bytes, then come the flags byte, the characters and the tokens. The sheet
  // is stored plus one, so that 0 can mean the workbook.
  Bytes chars;
  for (char16_t c : Name) {
    chars.push_back(static_cast<uint8_t>(c));
    if (Wide) chars.push_back(static_cast<uint8_t>(c >> 8));
  }
  return Concat({Word(0), {0, static_cast<uint8_t>(Name.size())}, Word(static_cast<uint16_t>(Tokens.size())), Word(0),
                 Word(static_cast<uint16_t>(Sheet + 1)), Long(0), {static_cast<uint8_t>(Wide ? 1 : 0)}, chars,
                 Tokens});
}

std::unique_ptr<TNameRecord> Name(const std::u16string& Name, int32_t Sheet, const Bytes& Tokens = {},
                                  bool Wide = false) {
  return std::make_unique<TNameRecord>(xlr_NAME, DataOf(NameBody(Name, Sheet, Tokens, Wide)));
}

// ptgRef3d to B2 (absolute), sheet reference 3.
const Bytes kRef3dB2 = Concat({{0x3A}, Word(3), Word(1), Word(1)});

TEST(NameRecord, TextSheetAndRange) {
  auto n = Name(u"Print_Area", 2, kRef3dB2);
  EXPECT_EQ(n->Name(), u"Print_Area");
  // Ten characters and their flags byte.
  EXPECT_EQ(n->NameSize(), 11);
  EXPECT_EQ(n->RangeSheet(), 2);
  EXPECT_EQ(Name(u"Wide€", -1, {}, true)->Name(), u"Wide€");
  EXPECT_EQ(Name(u"x", -1)->RangeSheet(), -1);

  EXPECT_EQ(n->GetR1(), 1);
  EXPECT_EQ(n->GetR2(), 1);
  EXPECT_EQ(n->GetC1(), 1);
  EXPECT_EQ(n->GetC2(), 1);
  // The callback gets the sheet reference, 3, out of the token and turns it into a sheet.
  EXPECT_EQ(n->RefersToSheet([](int32_t ref) { return ref * 10; }), 30);

  // SetR2(5) on a 3D reference to B2 makes the 3D area B2:B6.
  n->SetR2(5);
  // An area token needs two rows and two columns, so 7 bytes become 11. The body grows by 4, and
  // the stored token length has to follow.
  EXPECT_EQ(n->TokenLength(), 11);
  EXPECT_EQ(n->DataSize(), NameBody(u"Print_Area", 2, kRef3dB2).size() + 4);
  const Bytes tokens(n->Data.data() + 14 + n->NameSize(), n->Data.data() + n->DataSize());
  EXPECT_EQ(tokens, Concat({{0x3B}, Word(3), Word(1), Word(5), Word(1), Word(1)}));
  EXPECT_EQ(n->GetR1(), 1);
  EXPECT_EQ(n->GetR2(), 5);
  n->SetC2(0xC003);  // the column becomes absolute: the flags byte is cleared
  EXPECT_EQ(n->GetC2(), 3);
  // Within the token the second column starts at byte 9: 1 + 2 for token and sheet reference, 4
  // for the rows, 2 for the first column.
  EXPECT_EQ(GetWord(n->Data.data(), 14 + 11 + 9), 3);

  // Other formulas have no range.
  auto other = Name(u"Rate", -1, Concat({{0x1F}, Fill(8, 0)}));
  EXPECT_EQ(other->GetR1(), -1);
  EXPECT_EQ(other->RefersToSheet([](int32_t) { return 0; }), -1);
  other->SetR1(4);
  EXPECT_EQ(BodyOf(*other), NameBody(u"Rate", -1, Concat({{0x1F}, Fill(8, 0)})));
  auto empty = Name(u"None", -1);
  EXPECT_EQ(empty->GetC1(), -1);
  empty->SetR1(3);
  EXPECT_EQ(empty->DataSize(), NameBody(u"None", -1, {}).size());
  // A token length that claims more than the body holds reads as no range.
  Bytes cut = NameBody(u"Cut", -1, kRef3dB2);
  SetWord(cut.data(), 4, 40);
  cut.resize(cut.size() - 2);
  TNameRecord c(xlr_NAME, DataOf(cut));
  EXPECT_EQ(c.GetR1(), -1);
  c.SetR1(2);
  EXPECT_EQ(BodyOf(c), cut);
}

TEST(NameRecord, ArrangeInsertSheets) {
  auto one = Name(u"a", 1), two = Name(u"b", 2), book = Name(u"c", -1);
  // One sheet goes in at 2: sheet 1 stays, 2 becomes 3, and the workbook-level name keeps its -1.
  for (TNameRecord* n : {one.get(), two.get(), book.get()}) n->ArrangeInsertSheets(2, 1);
  EXPECT_EQ(one->RangeSheet(), 1);
  EXPECT_EQ(two->RangeSheet(), 3);
  EXPECT_EQ(book->RangeSheet(), -1);
  // The limit is checked on the stored value, which is the sheet plus one: 4 + 65000 = 65004.
  EXPECT_EQ(FailureOf([&] { two->ArrangeInsertSheets(0, 65000); }),
            "Too many entries for this kind of record (65004 out of a maximum of 65001)");
}

TEST(NameRecordList, DeleteSheetsDropsLocalNamesAndShiftsTheRest) {
  TNameRecordList l;
  l.Add(Name(u"book", -1));
  l.Add(Name(u"s0", 0));
  l.Add(Name(u"s1", 1));
  l.Add(Name(u"s2", 2));
  l.Add(Name(u"s3", 3));
  l.Add(Name(u"s4", 4));
  // Taken before the deletion, as the two records are gone afterwards.
  const int64_t s12 = l[2]->TotalSize() + l[3]->TotalSize();
  const int64_t before = l.GetTotalSize();
  // Sheets 1 and 2 go with their names. Sheets 3 and 4 become 1 and 2; the name on sheet 0 and the
  // workbook-level one stay.
  l.DeleteSheets(1, 2);
  ASSERT_EQ(l.Count(), 4u);
  EXPECT_EQ(l[0]->Name(), u"book");
  EXPECT_EQ(l[0]->RangeSheet(), -1);
  EXPECT_EQ(l[1]->RangeSheet(), 0);
  EXPECT_EQ(l[2]->Name(), u"s3");
  EXPECT_EQ(l[2]->RangeSheet(), 1);
  EXPECT_EQ(l[3]->RangeSheet(), 2);
  EXPECT_EQ(l.GetTotalSize(), before - s12);
  ExpectSizeMatchesSave(l);
}

}  // namespace
}  // namespace rowvault
