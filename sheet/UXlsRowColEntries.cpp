/*
 * Keeps the cells of a sheet in one slot per row, beside a parallel list of ROW records, and
 * stores, loads, moves, measures and saves both. A single value or formula goes through
 * AssignCell, which settles the format, builds the new record, and then drops the old one and
 * trims the tails of the two lists. Loading may leave a row in a compact form until a record
 * arrives that does not fit it; FixRows then puts the rows in order and completes the ROW records.
 * Inserting shifts the records before copies are added, while deleting removes records before the
 * rest are shifted. Saving works out the used range, writes DIMENSIONS and then the rows in blocks
 * of 32. Formula parsing and printing reach names, sheets and array formulas through the context
 * class, and the range list passes each operation on to its blocks.
 */
#include "sheet/UXlsRowColEntries.h"

#include <algorithm>
#include <typeinfo>

#include "formula/UXlsEncodeFormula.h"
#include "formula/UXlsFormula.h"
#include "formula/UXlsFormulaParser.h"
#include "records/UXlsOtherRecords.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsColInfo.h"
#include "sheet/UXlsRangeRecords.h"
#include "styles/UXlsSST.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- TBaseRowColList ----------------------------------------------------------

TBaseRowColRecordList& TBaseRowColList::EnsureRow(int32_t aRow) {
  // The slot index is the row number, so a row past the end adds null slots in between: row 5 in a
  // list of 3 gives 6 slots, with 3 and 4 null. The row must not be negative, since the cast would
  // make it huge. Growing the vector moves the pointers but not the lists, so a reference returned
  // earlier still holds.
  const size_t r = static_cast<size_t>(aRow);
  if (FList.size() <= r) FList.resize(r + 1);
  std::unique_ptr<TBaseRowColRecordList>& slot = FList[r];
  if (!slot) slot = ListClass();
  return *slot;
}

// The row list takes ownership. The slot comes from aRow alone and is not compared with the row
// the record carries, so the caller has to keep the two in agreement.
void TBaseRowColList::AddRecord(std::unique_ptr<TBaseRowColRecord> aRecord, int32_t aRow) {
  EnsureRow(aRow).Add(std::move(aRecord));
}

// Rewrites the records but leaves the slots where they are. Operations that change the number of
// rows must also move the slots with InsertBlock or DeleteBlock, or slot index and record row
// would part.
void TBaseRowColList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                               int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (const auto& row : FList)
    if (row) row->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

namespace {
// A copy of the record moved by the offsets, or null when OnlyFormulas leaves it out.
std::unique_ptr<TBaseRowColRecord> CopyMoved(const TBaseRowColRecord& r, bool OnlyFormulas, int32_t RowOffset,
                                             int32_t ColOffset) {
  if (OnlyFormulas && r.Id != xlr_FORMULA) return nullptr;
  std::unique_ptr<TBaseRowColRecord> copy = CopyRecord(&r);
  copy->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
  return copy;
}
}  // namespace

// Copies a block of rows aCount times before DestRow. Rows 2..3 copied twice to row 5 give n = 2:
// records from row 5 on shift by 4, and the copies land in rows 5, 6, 7 and 8.
void TBaseRowColList::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, bool OnlyFormulas,
                                        const TSheetInfo& SheetInfo, int32_t aCount, int32_t DestRow) {
  const int32_t n = LastRow - FirstRow + 1;
  if (DestRow < 0 || n <= 0 || aCount <= 0 || FirstRow < 0) return;
  // The shift comes before the copying, so copies start from records that are already adjusted.
  // The slots have not moved yet, so RowList(r) below still finds the source rows by their old
  // numbers.
  ArrangeInsertRowsAndCols(DestRow, n * aCount, 0, 0, SheetInfo);
  // The copies come from the source slots as they stand (the block goes in
  // after them), in one move of the later slots.
  std::vector<std::unique_ptr<TBaseRowColRecordList>> block(static_cast<size_t>(n) * static_cast<size_t>(aCount));
  size_t b = 0;
  for (int32_t k = 0; k < aCount; ++k) {
    // b advances in the loop header, so an empty source row still uses up its place in the block.
    // Its slot stays null and the rows after it keep their distance.
    for (int32_t r = FirstRow; r <= LastRow; ++r, ++b) {
      const TBaseRowColRecordList* src = RowList(r);
      if (src == nullptr || src->Count() == 0) continue;
      const int32_t dest = DestRow + static_cast<int32_t>(b);
      std::unique_ptr<TBaseRowColRecordList> copy = ListClass();
      for (size_t i = 0; i < src->Count(); ++i) {
        const TBaseRowColRecord* rec = (*src)[i];
        if (rec == nullptr) continue;
        // The offset is taken from the record's own row, not from r, because the shift may have
        // changed it. Row 5 copied once before row 5 reads as 6 by now, so the offset is -1.
        if (auto c = CopyMoved(*rec, OnlyFormulas, dest - rec->GetRow(), 0)) copy->Add(std::move(c));
      }
      // The columns do not change and the records were added in source order, so whatever the
      // source flag says about order holds for the copy too.
      copy->Sorted = src->Sorted;
      // With OnlyFormulas a row of plain values yields no copies. Its slot is left null instead of
      // holding an empty list.
      if (copy->Count() > 0) block[b] = std::move(copy);
    }
  }
  InsertBlock(static_cast<size_t>(DestRow), std::move(block));
}

// The row shift without copies: a block of null slots opens the gap, which keeps later rows at the
// slot that matches their new number.
void TBaseRowColList::InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestRow < 0 || aCount <= 0) return;
  ArrangeInsertRowsAndCols(DestRow, aCount, 0, 0, SheetInfo);
  InsertBlock(static_cast<size_t>(DestRow),
              std::vector<std::unique_ptr<TBaseRowColRecordList>>(static_cast<size_t>(aCount)));
}

void TBaseRowColList::InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, bool OnlyFormulas,
                                        const TSheetInfo& SheetInfo, int32_t aCount, int32_t DestCol) {
  const int32_t m = LastCol - FirstCol + 1;
  if (DestCol < 0 || m <= 0 || aCount <= 0 || FirstCol < 0) return;
  const int32_t inserted = m * aCount;
  ArrangeInsertRowsAndCols(0, 0, DestCol, inserted, SheetInfo);
  // A source block at or after DestCol has been moved by the shift just made, so it must be looked
  // for further right. Columns 2..3 copied twice before column 1 give m = 2 and inserted = 4: the
  // sources now stand at 6..7 and the copies go to 1..4.
  const int32_t copyOffs = FirstCol < DestCol ? 0 : inserted;
  const int32_t srcFirst = FirstCol + copyOffs, srcLast = LastCol + copyOffs;
  std::vector<std::unique_ptr<TBaseRecord>> copies;
  for (const auto& row : FList) {
    if (!row || row->Count() == 0) continue;
    int32_t lo = 0, at = 0;
    // The result of Find is not needed: lo serves as the place of the first record at or after
    // srcFirst, whether or not that very column holds one.
    row->Find(srcFirst, lo);  // sorts the row
    copies.clear();
    // The copy number is the outer loop so that the copies come out in column order. Sources 1 and
    // 2 going twice to column 5 give 5, 6, 7, 8; with the loops swapped they would come as 5, 7,
    // 6, 8, and the block insert would break the order. They wait in a separate vector, as
    // inserting now would move the records being read.
    for (int32_t k = 0; k < aCount; ++k) {
      for (size_t i = static_cast<size_t>(lo); i < row->Count(); ++i) {
        const TBaseRowColRecord* rec = (*row)[i];
        // The row is sorted, so the first record past srcLast ends this copy.
        if (rec == nullptr || rec->GetColumn() > srcLast) break;
        const int32_t target = DestCol + m * k + (rec->GetColumn() - srcFirst);
        if (auto c = CopyMoved(*rec, OnlyFormulas, 0, target - rec->GetColumn())) copies.push_back(std::move(c));
      }
    }
    if (copies.empty()) continue;
    // Nothing stands at DestCol..DestCol+inserted-1 after the shift: the copies,
    // in column order already, go in as one block.
    row->Find(DestCol, at);
    row->InsertBlock(static_cast<size_t>(at), std::move(copies));
  }
}

// Within a row a cell is found by the column it carries, not by its position, so no gap has to be
// opened: rewriting the columns is enough.
void TBaseRowColList::InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestCol < 0 || aCount <= 0) return;
  ArrangeInsertRowsAndCols(0, 0, DestCol, aCount, SheetInfo);
}

// Removes the slots first and shifts afterwards, so the shift meets only records that stay.
// Deleting 2 rows at row 4 takes out slots 4 and 5; the old row 6 then sits in slot 4, and the
// shift by -2 makes its records say so.
void TBaseRowColList::DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aRow < 0 || aCount <= 0) return;
  DeleteBlock(static_cast<size_t>(aRow), static_cast<size_t>(aRow) + static_cast<size_t>(aCount));
  ArrangeInsertRowsAndCols(aRow, -aCount, 0, 0, SheetInfo);
}

void TBaseRowColList::DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aCol < 0 || aCount <= 0) return;
  for (const auto& row : FList) {
    if (!row || row->Count() == 0) continue;
    int32_t first = 0, last = 0;
    // Both ends are looked up before anything is removed and form a half-open span: deleting 2
    // columns at column 3 takes the records from the first at or after 3 up to the first at or
    // after 5.
    row->Find(aCol, first);
    row->Find(aCol + aCount, last);
    row->DeleteBlock(static_cast<size_t>(first), static_cast<size_t>(last));
  }
  // This must follow the removal in all rows. Done earlier, it would bring surviving cells into
  // the columns about to be deleted.
  ArrangeInsertRowsAndCols(0, 0, aCol, -aCount, SheetInfo);
}

// A row list without records counts as no row. The counter runs one above the index because an
// unsigned value cannot go below zero to end the loop. The result is -1 when nothing is stored.
int32_t TBaseRowColList::LastRecordRow() const {
  for (size_t i = FList.size(); i > 0; --i)
    if (FList[i - 1] && FList[i - 1]->Count() > 0) return static_cast<int32_t>(i - 1);
  return -1;
}

// Looks at each record, since a row need not be sorted and its last record may not have the
// highest column. The result is -1 when no record stands at aCol or later.
int32_t TBaseRowColList::LastRecordCol(int32_t aCol) const {
  int32_t result = -1;
  for (const auto& row : FList) {
    if (!row) continue;
    for (size_t i = 0; i < row->Count(); ++i)
      if (const TBaseRowColRecord* r = (*row)[i]; r != nullptr && r->GetColumn() >= aCol)
        result = std::max<int32_t>(result, r->GetColumn());
  }
  return result;
}

// --- TCellList rows ----------------------------------------------------------------

TCellRecordList& TCellList::EnsureCells(int32_t aRow) {
  // Works as EnsureRow does, but the new list is also given its row number and the shared string
  // table.
  const size_t r = static_cast<size_t>(aRow);
  if (FList.size() <= r) FList.resize(r + 1);
  std::unique_ptr<TCellRecordList>& slot = FList[r];
  if (!slot) slot = std::make_unique<TCellRecordList>(aRow, FSST);
  return *slot;
}

void TCellList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                         const TSheetInfo& SheetInfo) {
  for (const auto& row : FList)
    if (row) row->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

// Follows the same steps as the base list, with a separate path for compact rows so that copying
// one does not build a record object per cell.
void TCellList::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                                  int32_t aCount, int32_t DestRow) {
  const int32_t n = LastRow - FirstRow + 1;
  if (DestRow < 0 || n <= 0 || aCount <= 0 || FirstRow < 0) return;
  ArrangeInsertRowsAndCols(DestRow, n * aCount, 0, 0, SheetInfo);
  // The copies come from the source slots as they stand (the block goes in
  // after them), in one move of the later slots.
  std::vector<std::unique_ptr<TCellRecordList>> block(static_cast<size_t>(n) * static_cast<size_t>(aCount));
  size_t b = 0;
  for (int32_t k = 0; k < aCount; ++k) {
    for (int32_t r = FirstRow; r <= LastRow; ++r, ++b) {
      const TCellRecordList* src = Row(r);
      if (src == nullptr || src->Count() == 0) continue;
      const int32_t dest = DestRow + static_cast<int32_t>(b);
      // The new list is told its destination row here. The compact branch depends on that, as it
      // copies the cells in one go without moving each of them; the other branch moves its records
      // one by one.
      auto copy = std::make_unique<TCellRecordList>(dest, src->Table());
      if (src->IsCompact()) {
        // Compact cells are never formulas.
        if (!OnlyFormulas) copy->CopyFrom(src);
      } else {
        // The offset again starts from the record's present row, which the shift above may have
        // changed.
        for (size_t i = 0; i < src->Count(); ++i) {
          const TCellRecord* rec = (*src)[i];
          if (rec == nullptr || (OnlyFormulas && rec->Id != xlr_FORMULA)) continue;
          std::unique_ptr<TCellRecord> c = CopyRecord(rec);
          c->ArrangeCopyRowsAndCols(dest - rec->GetRow(), 0);
          copy->Add(std::move(c));
        }
      }
      copy->Sorted = src->Sorted;
      if (copy->Count() > 0) block[b] = std::move(copy);
    }
  }
  InsertBlock(static_cast<size_t>(DestRow), std::move(block));
}

void TCellList::InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestRow < 0 || aCount <= 0) return;
  ArrangeInsertRowsAndCols(DestRow, aCount, 0, 0, SheetInfo);
  InsertBlock(static_cast<size_t>(DestRow), std::vector<std::unique_ptr<TCellRecordList>>(static_cast<size_t>(aCount)));
}

void TCellList::InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                                  int32_t aCount, int32_t DestCol) {
  const int32_t m = LastCol - FirstCol + 1;
  if (DestCol < 0 || m <= 0 || aCount <= 0 || FirstCol < 0) return;
  const int32_t inserted = m * aCount;
  ArrangeInsertRowsAndCols(0, 0, DestCol, inserted, SheetInfo);
  // Uses the base list's rule in the other direction: columns 1..2 copied once before column 5 are
  // not touched by the shift, so copyOffs is 0, the sources stay at 1..2 and the copies go to
  // 5..6.
  const int32_t copyOffs = FirstCol < DestCol ? 0 : inserted;
  const int32_t srcFirst = FirstCol + copyOffs, srcLast = LastCol + copyOffs;
  std::vector<std::unique_ptr<TBaseRecord>> copies;
  for (const auto& row : FList) {
    if (!row || row->Count() == 0) continue;
    int32_t lo = 0, at = 0;
    row->Find(srcFirst, lo);  // sorts the row
    // Compact cells are never formulas; a row with none to copy stays compact.
    if (OnlyFormulas && row->IsCompact()) continue;
    // The loop below asks for record objects. Column numbers can be read without them, so a
    // compact row with no cell in the source columns is passed over here.
    if (row->IsCompact() && (static_cast<size_t>(lo) >= row->Count() || row->ColumnAt(static_cast<size_t>(lo)) > srcLast))
      continue;
    copies.clear();
    for (int32_t k = 0; k < aCount; ++k) {
      for (size_t i = static_cast<size_t>(lo); i < row->Count(); ++i) {
        const TCellRecord* rec = (*row)[i];
        if (rec == nullptr || rec->GetColumn() > srcLast) break;
        if (OnlyFormulas && rec->Id != xlr_FORMULA) continue;
        // m * k is the start of copy k within the gap, and the last term keeps the cell's place
        // inside the block. ArrangeCopyRowsAndCols wants a distance, hence the subtraction below.
        const int32_t target = DestCol + m * k + (rec->GetColumn() - srcFirst);
        std::unique_ptr<TCellRecord> c = CopyRecord(rec);
        c->ArrangeCopyRowsAndCols(0, target - rec->GetColumn());
        copies.push_back(std::move(c));
      }
    }
    if (copies.empty()) continue;
    // Nothing stands at DestCol..DestCol+inserted-1 after the shift: the copies,
    // in column order already, go in as one block.
    row->Find(DestCol, at);
    row->InsertBlock(static_cast<size_t>(at), std::move(copies));
  }
}

void TCellList::InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestCol < 0 || aCount <= 0) return;
  ArrangeInsertRowsAndCols(0, 0, DestCol, aCount, SheetInfo);
}

void TCellList::DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aRow < 0 || aCount <= 0) return;
  DeleteBlock(static_cast<size_t>(aRow), static_cast<size_t>(aRow) + static_cast<size_t>(aCount));
  ArrangeInsertRowsAndCols(aRow, -aCount, 0, 0, SheetInfo);
}

// The removal comes before the shift for the same reason as in the base list: survivors moved
// early would fall into the deleted columns.
void TCellList::DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (aCol < 0 || aCount <= 0) return;
  for (const auto& row : FList) {
    if (!row || row->Count() == 0) continue;
    int32_t first = 0, last = 0;
    row->Find(aCol, first);
    row->Find(aCol + aCount, last);
    row->DeleteBlock(static_cast<size_t>(first), static_cast<size_t>(last));
  }
  ArrangeInsertRowsAndCols(0, 0, aCol, -aCount, SheetInfo);
}

int32_t TCellList::LastRecordRow() const {
  for (size_t i = FList.size(); i > 0; --i)
    if (FList[i - 1] && FList[i - 1]->Count() > 0) return static_cast<int32_t>(i - 1);
  return -1;
}

// Asks for columns by position instead of by record, so that measuring the sheet leaves compact
// rows as they are.
int32_t TCellList::LastRecordCol(int32_t aCol) const {
  int32_t result = -1;
  for (const auto& row : FList) {
    if (!row) continue;
    for (size_t i = 0; i < row->Count(); ++i)
      if (row->HasCell(i) && row->ColumnAt(i) >= aCol) result = std::max<int32_t>(result, row->ColumnAt(i));
  }
  return result;
}

// --- TCellList ----------------------------------------------------------------

namespace {

// Called when at least one of the two is already known to be out of range. The row is tested first
// and is the one reported if both are bad; if it is fine, the column must be at fault.
[[noreturn]] void RaiseBadRowCol(int32_t Row, int32_t Col) {
  if (Row < 0 || Row > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {static_cast<int64_t>(Row)});
  RaiseMsg(msg::ErrInvalidCol, {static_cast<int64_t>(Col)});
}

// Inline with the raising out of line: it runs for every cell stored.
inline void CheckRowCol(int32_t Row, int32_t Col) {
  // The unsigned casts cover both ends with one comparison each: -1 becomes 4294967295 and fails
  // the upper limit. The limits are inclusive, so Row == Max_Rows passes.
  if (static_cast<uint32_t>(Row) > static_cast<uint32_t>(Max_Rows) ||
      static_cast<uint32_t>(Col) > static_cast<uint32_t>(Max_Columns))
    RaiseBadRowCol(Row, Col);
}

// Selects the kinds stored as RK or NUMBER. A date is among them because a cell keeps it as a
// serial number and shows it as a date through its format. Booleans have a record of their own.
bool IsNumberKind(TVarType t) {
  switch (t) {
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Hands out the record object itself, or null for a missing cell. It does no CheckRowCol, so the
// numbers reach FindSlot as given. GetValueX2 and FindFormula deal with compact rows before making
// this kind of access.
TCellRecord* TCellList::FindCell(int32_t Row, int32_t Col) const {
  size_t index;
  TCellRecordList* cells = FindSlot(Row, Col, index);
  return cells != nullptr ? (*cells)[index] : nullptr;
}

TXlsCellValue TCellList::GetValue(int32_t Row, int32_t Col) const {
  TRTFRunList runs;
  return GetValueX2(Row, Col, runs);
}

// A position outside the sheet raises, while a missing cell gives a default-built value with no
// runs. The format of the row or column is not filled in for it; DefaultXF answers that question.
TXlsCellValue TCellList::GetValueX2(int32_t Row, int32_t Col, TRTFRunList& RTFRuns) const {
  CheckRowCol(Row, Col);
  RTFRuns.clear();
  TXlsCellValue result;
  size_t i;
  const TCellRecordList* cells = FindSlot(Row, Col, i);
  if (cells == nullptr) return result;
  result.XF = cells->XFAt(i);
  if (const TCompactCell* c = cells->CompactAt(i)) {
    // Straight from the stored value: no record, no type test.
    if (c->Kind == TCompactCell::Text) {
      const TSST* sst;
      int32_t entry;
      // A text cell without a reachable string still reads as text, namely as an empty string, so
      // that it can be told from an empty cell.
      if (cells->TextAt(i, sst, entry)) result.Value = TVariant(sst->GetSSTValue(entry, RTFRuns));
      else result.Value = TVariant(std::u16string());
    } else {
      result.Value = cells->ValueAt(i);
    }
    return result;
  }
  const TCellRecord* cell = (*cells)[i];
  result.IsFormula = cell->Id == xlr_FORMULA;
  // Each id has one class; the class test keeps a copy made under another id out.
  if (cell->Id == xlr_LABELSST && typeid(*cell) == typeid(TLabelSSTRecord)) {
    TRichString rs = static_cast<const TLabelSSTRecord*>(cell)->AsRichString();
    result.Value = TVariant(std::move(rs.Value));
    RTFRuns = std::move(rs.RTFRuns);
  } else if (cell->Id == xlr_RSTRING && typeid(*cell) == typeid(TRStringRecord)) {
    TRichString rs = static_cast<const TRStringRecord*>(cell)->GetAsRichString();
    result.Value = TVariant(std::move(rs.Value));
    RTFRuns = std::move(rs.RTFRuns);
  } else {
    result.Value = cell->GetValue();
  }
  return result;
}

// A formatted row takes precedence over the column, and the column over the general fallback.
// HasRow comes first because the index is used unchecked afterwards.
int32_t TCellList::DefaultXF(int32_t Row, int32_t Col) const {
  if (FRowRecordList->HasRow(Row)) {
    TRowRecord* row = (*FRowRecordList)[static_cast<size_t>(Row)];
    if (row->IsFormatted()) return row->GetXF();
  }
  return ColumnXF(Col);
}

// The fallback 15 applies both when no column list is attached and when the list has no entry for
// the column.
int32_t TCellList::ColumnXF(int32_t Col) const {
  if (FColInfoList != nullptr)
    if (TColInfo* column = FColInfoList->FindColumn(Col)) return column->XF;
  return 15;
}

void TCellList::SetValueX2(int32_t Row, int32_t Col, bool Options1904, const TRTFRunList& RTFRuns,
                           const TXlsCellValue& Value) {
  SetValueX2(Row, Col, Options1904, RTFRuns, Value.Value, Value.XF);
}

// The common path for storing, replacing and removing one cell. Make receives the format to use
// and the default one, and returns the new record or null if no cell should remain. It runs before
// the old cell is deleted, so an exception from it leaves the old cell in place. XF below zero
// means that the caller has no wish about the format.
template <class TMake>
void TCellList::AssignCell(int32_t Row, int32_t Col, int32_t XF, TMake&& Make) {
  CheckRowCol(Row, Col);
  // One lookup of the row serves its default format and the updates below.
  TRowRecord* rowRecord = static_cast<size_t>(Row) < FRowRecordList->Count()
                              ? (*FRowRecordList)[static_cast<size_t>(Row)]
                              : nullptr;
  // The ROW record must exist before Make runs, because its format decides the default.
  if (rowRecord == nullptr) {
    FRowRecordList->AddRow(Row);
    rowRecord = (*FRowRecordList)[static_cast<size_t>(Row)];
  }
  // The same precedence as DefaultXF, worked out from the row record already at hand.
  const int32_t defaultXF = rowRecord->IsFormatted() ? rowRecord->GetXF() : ColumnXF(Col);

  TCellRecordList* cells = this->Row(Row);
  int32_t index = 0;
  bool found = false;
  if (cells != nullptr) {
    // The shortcut needs a sorted row, as only there is the last cell the one with the highest
    // column. With cells in columns 0, 1 and 4, column 7 gets index 3 without a search. In other
    // cases Find supplies the insertion place.
    const size_t n = cells->Count();
    // Rows are mostly filled left to right: a column past the last cell needs no search.
    if (cells->Sorted && n > 0 && cells->HasCell(n - 1) && cells->ColumnAt(n - 1) < Col)
      index = static_cast<int32_t>(n);
    else found = cells->Find(Col, index);
  }
  const bool existing = found && cells->HasCell(static_cast<size_t>(index));
  // Read now, since the old cell is about to go. A format from the caller wins, then that of the
  // existing cell, then the default.
  int32_t xf = existing ? cells->XFAt(static_cast<size_t>(index)) : defaultXF;
  if (XF >= 0) xf = XF;

  std::unique_ptr<TCellRecord> newRecord = Make(static_cast<uint16_t>(xf), defaultXF);

  if (existing) {
    cells->Delete(static_cast<size_t>(index));
    // The row's column span is only narrowed when nothing replaces the old cell. The upper bound
    // is one past the last column: with cells in 2, 5 and 9, removing 9 leaves 2 and 6.
    if (!newRecord) {
      if (cells->Count() > 0) {
        rowRecord->SetMinCol(cells->ColumnAt(0));
        rowRecord->SetMaxCol(static_cast<uint16_t>(cells->ColumnAt(cells->Count() - 1) + 1));
      } else if (rowRecord->IsModified()) {
        // A modified ROW record has content of its own and outlives its last cell with an empty
        // span; an unmodified one is dropped in the branch below.
        rowRecord->SetMinCol(0);
        rowRecord->SetMaxCol(0);
      } else {
        FRowRecordList->SetItem(static_cast<size_t>(Row), nullptr);
        rowRecord = nullptr;
      }
    }
  }

  // Trailing rows that hold nothing go, so that the used range shrinks.
  for (size_t slot = FRowRecordList->Count(); slot > 0; --slot) {
    const int32_t i = static_cast<int32_t>(slot - 1);
    // A new record is not in the cell list yet, so its row could look empty to the test below.
    // Stopping at Row keeps it: storing in row 7 while 8 and 9 are empty and unmodified drops 9
    // and 8 and ends here. When a cell was removed, the loop may go on above Row.
    if (newRecord && i <= Row) break;
    TRowRecord* rr = (*FRowRecordList)[slot - 1];
    if ((rr != nullptr && rr->IsModified()) || RowHasRecords(i)) break;
    FRowRecordList->Delete(slot - 1);
    // Keeps the cell list in step: its last slot is cut off, and a slot with others behind it is
    // only emptied. If the cell list is already shorter, there is nothing to do.
    if (slot == Count()) Resize(slot - 1);
    else if (slot - 1 < Count()) SetItem(slot - 1, nullptr);
    // Reached only without a new record, because of the break above, so the function returns
    // before either row pointer is used again.
    if (i == Row) rowRecord = nullptr;
  }
  // Empty cell slots past the last row go too: FixRows would give the last one a
  // ROW record.
  while (Count() > FRowRecordList->Count() && !RowHasRecords(static_cast<int32_t>(Count()) - 1)) Resize(Count() - 1);

  if (!newRecord) return;
  // The span can only widen here. With bounds 2 and 6, a cell in column 8 moves the upper one to 9
  // and leaves the lower one at 2.
  if (rowRecord->GetMaxCol() < Col + 1) rowRecord->SetMaxCol(static_cast<uint16_t>(Col + 1));
  if (rowRecord->GetMinCol() > Col) rowRecord->SetMinCol(static_cast<uint16_t>(Col));
  // The row's list is untouched since the search: index is still the place.
  if (cells == nullptr) {
    // The row's list is created this late so that a failing Make does not leave an empty one
    // behind.
    cells = &EnsureCells(Row);
    cells->Find(Col, index);
  }
  cells->Insert(static_cast<size_t>(index), std::move(newRecord));
}

// Picks the record type from the kind of value and leaves the placing to AssignCell. Runs matter
// only for text; with other values they are ignored.
void TCellList::SetValueX2(int32_t Row, int32_t Col, bool Options1904, const TRTFRunList& RTFRuns,
                           const TVariant& Value, int32_t XF) {
  AssignCell(Row, Col, XF, [&](uint16_t x, int32_t defaultXF) {
    const int32_t xf = x;
    const uint16_t r = static_cast<uint16_t>(Row);
    const uint16_t c = static_cast<uint16_t>(Col);
    // The value is only copied when it must change (a date in the 1904 system).
    TVariant shifted;
    // Only a value typed as a date is shifted. A plain number is stored as given, even if the
    // caller means it as a date serial.
    const bool shift = Value.Type() == TVarType::Date && Options1904;
    if (shift) shifted = TVariant::Date(Value.AsDouble() - Date1904Diff);
    const TVariant& v = shift ? shifted : Value;

    // Built and given its value before the old cell goes, so that a failure
    // leaves the row as it was.
    std::unique_ptr<TCellRecord> newRecord;
    const bool isEmptyText = v.IsText() && v.AsText().empty();
    if (v.IsEmpty() || v.IsNull() || isEmptyText) {
      // A cell without content is worth a record only if its format differs from what row and
      // column give anyway. With default 15, format 21 makes a BLANK and format 15 makes nothing,
      // which removes an existing cell.
      if (xf != defaultXF) newRecord = TBlankRecord::CreateFromData(r, x, c);
    } else if (IsNumberKind(v.Type())) {
      const double d = v.ToDouble();
      int32_t rkValue;
      // RK holds a number in four bytes and NUMBER in eight, so the short form is tried first and
      // the full double is kept when it does not fit.
      if (EncodeRK(d, rkValue)) {
        auto rk = TRKRecord::CreateFromData(r, x, c);
        rk->SetRK(rkValue);
        newRecord = std::move(rk);
      } else {
        auto number = TNumberRecord::CreateFromData(r, x, c);
        number->SetAsNumber(d);
        newRecord = std::move(number);
      }
    } else if (v.Type() == TVarType::Boolean) {
      newRecord = TBoolErrRecord::CreateFromData(r, x, c);
      newRecord->SetValue(v);
    } else if (v.IsText()) {
      // Raised while the old cell is still in the row, so a missing string table costs no data.
      if (FSST == nullptr) RaiseMsg(msg::ErrSectionNotLoaded);
      auto label = std::make_unique<TLabelSSTRecord>(r, c, x, FSST);
      if (!RTFRuns.empty()) label->SetAsRichString(TRichString{v.AsText(), RTFRuns});
      else label->SetAsString(v.AsText());
      newRecord = std::move(label);
    }

    // Still null for an empty value in the default format and for a kind none of the branches
    // handles; AssignCell takes that as removing the cell.
    return newRecord;
  });
}

// Stores a text cell that takes over a reference to an existing string entry. It goes in two
// steps: a label without an entry is placed with the cell's present or default format, then the
// entry is bound to it by position.
void TCellList::AdoptTextEntry(int32_t Row, int32_t Col, int32_t aEntry) {
  if (FSST == nullptr) RaiseMsg(msg::ErrSectionNotLoaded);
  AssignCell(Row, Col, -1, [&](uint16_t x, int32_t) {
    return std::unique_ptr<TCellRecord>(
        std::make_unique<TLabelSSTRecord>(static_cast<uint16_t>(Row), static_cast<uint16_t>(Col), x, FSST));
  });
  // Bound only once it is in place: a cell dropped on failure must not
  // release a reference it never held. The row may keep it compact.
  TCellRecordList* cells = this->Row(Row);
  // The position is searched anew, because AssignCell does not report it and may have created the
  // row's list itself.
  int32_t index = 0;
  cells->Find(Col, index);
  cells->AdoptTextAt(static_cast<size_t>(index), aEntry);
}

// Returns null when the cell is missing or holds something else, but raises for a position outside
// the sheet. The compact test stands before the id test, and the id test before the cast that
// depends on it.
TFormulaRecord* TCellList::FindFormula(int32_t Row, int32_t Col) const {
  CheckRowCol(Row, Col);
  // Compact rows hold no formulas: asking leaves them compact.
  size_t i;
  TCellRecordList* cells = FindSlot(Row, Col, i);
  if (cells == nullptr || cells->IsCompact() || cells->IdAt(i) != xlr_FORMULA) return nullptr;
  return static_cast<TFormulaRecord*>((*cells)[i]);
}

// A cell without a formula gives an empty text before the globals are asked for, so they are
// needed only when there is something to print.
std::u16string TCellList::GetFormula(int32_t Row, int32_t Col, int32_t SheetIndex) {
  TFormulaRecord* f = FindFormula(Row, Col);
  if (f == nullptr) return {};
  if (FGlobals == nullptr) RaiseMsg(msg::ErrSectionNotLoaded);
  TSheetFormulaContext context(*FGlobals, SheetIndex, this);
  return RPNToString(f->Rpn(), TFormulaRecord::TokenOffset, context);
}

// Parses, measures and only then stores. The range check is made here as well as in AssignCell, so
// that a bad position is reported ahead of any error in the formula text.
void TCellList::AssignFormulaX(int32_t Row, int32_t Col, int32_t SheetIndex, bool Options1904, const TVariant& Value,
                               std::u16string_view Formula) {
  CheckRowCol(Row, Col);
  if (FGlobals == nullptr) RaiseMsg(msg::ErrSectionNotLoaded);
  TSheetFormulaContext context(*FGlobals, SheetIndex, this);
  // Parsed before the cell is touched: a formula that fails changes nothing.
  TParseString ps(Formula, context, fmValue);
  ps.Parse();
  const int32_t size = ps.TotalSize();
  AssignCell(Row, Col, -1, [&](uint16_t xf, int32_t) {
    // The record has a fixed part of 20 bytes, followed by the parser's output: a size of 9 makes
    // 29 bytes, with the copy starting at offset 20. The size may only be asked for after Parse.
    auto f = std::make_unique<TFormulaRecord>(xlr_FORMULA, Options1904, Value, xf, static_cast<uint16_t>(Col),
                                              static_cast<uint16_t>(Row), 20 + static_cast<size_t>(size));
    ps.CopyToPtr(f->Data.data(), 20);
    f->Data[14] |= 0x02;  // calculated when opened
    // FormulasPlain lets CheckCopy skip its trial run, so it has to drop as soon as one formula
    // does not walk plainly. This method never raises it again, and once it is down the walk is
    // saved too.
    if (FormulasPlain) {
      TReferences& refs = FGlobals->References();
      TSheetInfo info;
      info.GetSheet = [&refs](int32_t SheetRef) { return refs.GetSheet(SheetRef); };
      if (!f->WalksPlainly(info)) FormulasPlain = false;
    }
    return std::unique_ptr<TCellRecord>(std::move(f));
  });
}

// A trial run of a row or column copy that raises if some formula of the block could not be
// copied. It reads the sheet as it stands before the insertion and changes only scratch records,
// so a refusal comes before anything has moved.
void TCellList::CheckCopy(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                          const TSheetInfo& SheetInfo) const {
  // Plain formulas copy to anywhere (a reference off the sheet becomes #REF!).
  if (FormulasPlain || aCount <= 0 || Last < First || Dest < 0) return;
  const int32_t n = Last - First + 1;
  const int32_t inserted = n * aCount;
  // Every cell of the block moves by the same offset in one copy; the copy
  // offsets grow with the copy, so the first and the last copy bound them.
  const int32_t shift = First >= Dest ? inserted : 0;
  // Distances from the shifted source to the first and the last copy. For First 2, Last 3, Dest 1
  // and 3 copies: n = 2, inserted = 6 and shift = 6, giving -7 and -3. The source row 2 stands at
  // 8 after the shift and goes to 1 in the first copy and 5 in the last.
  const int32_t offsets[2] = {Dest - First - shift, Dest + n * (aCount - 1) - First - shift};
  auto check = [&](const TCellRecord& rec) {
    if (rec.Id != xlr_FORMULA) return;
    // A piece of an array or data table copied without the rest would stand
    // apart from the formula its first cell holds: refused, as a cut is.
    const uint8_t* d = rec.Data.data();
    // Looks for a formula made of one 5-byte token: its length stands at offset 20, the token at
    // 22, and the row and column of the cell that holds the real formula at 23 and 25. Together
    // that needs 20 + 2 + 5 = 27 bytes.
    if (rec.DataSize() >= 27 && GetWord(d, 20) == 5 && (d[22] == ptgExp || d[22] == ptgTbl)) {
      // If that first cell has no formula, or no array or table record hangs on it, range stays
      // null and the extent test is left out.
      const TFormulaRecord* first = FindFormula(GetWord(d, 23), d[25]);
      const TBaseRecord* range = first == nullptr ? nullptr
                                 : d[22] == ptgExp ? static_cast<const TBaseRecord*>(first->ArrayRecord())
                                                   : first->TableRecord();
      if (range != nullptr && range->DataSize() >= 6) {
        const uint8_t* b = range->Data.data();
        // The range starts with first and last row as words and goes on with first and last column
        // as single bytes, hence the minimum of 6 bytes. An array over rows 4..6 is refused when
        // rows 4..5 are copied, since its last row 6 lies past Last.
        const int32_t lo = UseCols ? b[4] : GetWord(b, 0), hi = UseCols ? b[5] : GetWord(b, 2);
        if (lo < First || hi > Last)
          RaiseMsg(msg::ErrBadFormula, {int64_t{rec.GetRow()} + 1, int64_t{rec.GetColumn()} + 1, int64_t{d[22]}});
      }
    }
    // The same two steps as the copy, on scratch records: the shift, then the move.
    std::unique_ptr<TCellRecord> moved = CopyRecord(&rec);
    if (UseCols) moved->ArrangeInsertRowsAndCols(0, 0, Dest, inserted, SheetInfo);
    else moved->ArrangeInsertRowsAndCols(Dest, inserted, 0, 0, SheetInfo);
    // The results are thrown away; the point is whether adjusting the references raises.
    for (int32_t offset : offsets) {
      std::unique_ptr<TCellRecord> copy = CopyRecord(moved.get());
      if (UseCols) copy->ArrangeCopyRowsAndCols(0, offset);
      else copy->ArrangeCopyRowsAndCols(offset, 0);
    }
  };
  const int32_t rows = static_cast<int32_t>(Count());
  // A column block crosses all stored rows and is filtered by column below, while a row block
  // visits First..Last, cut off at the last slot.
  for (int32_t r = UseCols ? 0 : First; r < rows && (UseCols || r <= Last); ++r) {
    const TCellRecordList* row = Row(r);
    if (row == nullptr) continue;
    for (size_t i = 0; i < row->Count(); ++i) {
      const TCellRecord* c = (*row)[i];
      if (c != nullptr && (!UseCols || (c->GetColumn() >= First && c->GetColumn() <= Last))) check(*c);
    }
  }
}

std::span<const uint8_t> TCellList::ArrayFormula(int32_t Row, int32_t Col) const {
  return AttachedRecord(Row, Col, true);
}

std::span<const uint8_t> TCellList::TableFormula(int32_t Row, int32_t Col) const {
  return AttachedRecord(Row, Col, false);
}

// Never returns an empty answer for a missing piece: a bad row, a bad column, no formula and no
// attached record each raise. The row is tested against the stored slots, the column against the
// sheet limit. The span points into the record's own data and must not be used after that record
// changes or goes.
std::span<const uint8_t> TCellList::AttachedRecord(int32_t Row, int32_t Col, bool Array) const {
  if (Row < 0 || static_cast<size_t>(Row) >= Count()) RaiseMsg(msg::ErrInvalidRow, {int64_t{Row}});
  if (Col < 0 || Col > Max_Columns) RaiseMsg(msg::ErrInvalidCol, {int64_t{Col}});
  TFormulaRecord* f = FindFormula(Row, Col);
  if (f == nullptr) RaiseMsg(msg::ErrShrFmlaNotFound);
  const TBaseRecord* r = Array ? static_cast<const TBaseRecord*>(f->ArrayRecord()) : f->TableRecord();
  if (r == nullptr) RaiseMsg(msg::ErrBadFormula, {int64_t{Row}, int64_t{Col}, int64_t{1}});
  return {r->Data.data(), r->DataSize()};
}

// --- TSheetFormulaContext -----------------------------------------------------------

std::u16string TSheetFormulaContext::GetSheetName(int32_t ExternSheet) {
  return FGlobals.References().GetSheetName(ExternSheet, FGlobals);
}

std::u16string TSheetFormulaContext::GetName(int32_t ExternSheet, int32_t NameIndex) {
  std::u16string text = FGlobals.References().GetName(ExternSheet, NameIndex, FGlobals);
  // A name local to another sheet reads with that sheet: alone, its text would
  // stand for the name this sheet sees.
  if (ExternSheet < 0 && NameIndex >= 0 && NameIndex < FGlobals.NameCount()) {
    // NameIndex counts from zero here, while FindName and FindSheetName return the position plus
    // one.
    const TNameRecord* name = FGlobals.Names()[static_cast<size_t>(NameIndex)];
    const int32_t sheet = name != nullptr ? name->RangeSheet() : -1;
    if (sheet >= 0 && sheet != FSheetIndex && sheet < FGlobals.GetSheetCount()) {
      // Quotes inside the sheet name are doubled: a name Total local to the sheet Bob's reads as
      // 'Bob''s'!Total.
      std::u16string quoted = u"'";
      for (char16_t c : FGlobals.GetSheetName(sheet)) {
        quoted += c;
        if (c == u'\'') quoted += c;
      }
      return quoted + u"'!" + text;
    }
  }
  return text;
}

// A context can be built without cells, in which case an array formula cannot be looked up and the
// request raises.
std::span<const uint8_t> TSheetFormulaContext::ArrayFormula(int32_t Row, int32_t Col) {
  if (FCells == nullptr) RaiseMsg(msg::ErrShrFmlaNotFound);
  return FCells->ArrayFormula(Row, Col);
}

std::span<const uint8_t> TSheetFormulaContext::TableFormula(int32_t Row, int32_t Col) {
  if (FCells == nullptr) RaiseMsg(msg::ErrShrFmlaNotFound);
  return FCells->TableFormula(Row, Col);
}

// Case is levelled by upper-casing both sides. No match gives -1, unlike the name searches below,
// which give 0.
int32_t TSheetFormulaContext::FindSheet(std::u16string_view SheetName) {
  const std::u16string upper = WideUpperCase98(SheetName);
  for (int32_t i = 0; i < FGlobals.GetSheetCount(); ++i)
    if (WideUpperCase98(FGlobals.GetSheetName(i)) == upper) return i;
  return -1;
}

int32_t TSheetFormulaContext::AddExternSheet(int32_t FirstSheet, int32_t LastSheet) {
  return FGlobals.References().AddSheet(FGlobals.GetSheetCount(), FirstSheet, LastSheet);
}

// A name local to this sheet wins over a global one, wherever it stands in the list, so a global
// hit is only remembered and the search goes on. With a global Rate at position 0 and a local one
// at 3 the result is 4; without the local one it is 1.
int32_t TSheetFormulaContext::FindName(std::u16string_view Name) {
  const TNameRecordList& names = FGlobals.Names();
  const std::u16string upper = WideUpperCase98(Name);
  int32_t global = 0;
  for (size_t i = 0; i < names.Count(); ++i) {
    const TNameRecord* n = names[i];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet != FSheetIndex && sheet != -1) continue;
    if (WideUpperCase98(n->Name()) != upper) continue;
    // A context with sheet index -1 has no local names; its matches are global and are remembered
    // by the next line.
    if (sheet == FSheetIndex && FSheetIndex >= 0) return static_cast<int32_t>(i) + 1;
    if (global == 0) global = static_cast<int32_t>(i) + 1;
  }
  return global;
}

// Accepts only a name bound to exactly this sheet, without falling back to a global one; 0 means
// none.
int32_t TSheetFormulaContext::FindSheetName(int32_t Sheet, std::u16string_view Name) {
  const TNameRecordList& names = FGlobals.Names();
  const std::u16string upper = WideUpperCase98(Name);
  for (size_t i = 0; i < names.Count(); ++i)
    if (const TNameRecord* n = names[i]; n != nullptr && n->RangeSheet() == Sheet && WideUpperCase98(n->Name()) == upper)
      return static_cast<int32_t>(i) + 1;
  return 0;
}

void TCellList::SetFormat(int32_t Row, int32_t Col, int32_t XF) {
  CheckRowCol(Row, Col);
  size_t index;
  if (TCellRecordList* cells = FindSlot(Row, Col, index)) {
    cells->SetXFAt(index, static_cast<uint16_t>(XF));
    return;
  }
  // A missing cell is given an empty value with the format, which SetValueX2 turns into a BLANK,
  // or into nothing if the format equals the default. An existing cell keeps its value, as the
  // branch above changes only the format.
  TXlsCellValue v;
  v.XF = XF;
  SetValueX2(Row, Col, false, {}, v);
}

// --- TCells -------------------------------------------------------------------

void TCells::AddCell(std::unique_ptr<TCellRecord> aRecord, int32_t aRow) {
  FCellList.AddRecord(std::move(aRecord), aRow);
}

void TCells::AddRow(std::unique_ptr<TRowRecord> aRecord) { FRowList.AddRecord(std::move(aRecord)); }

// Places a cell read from the file. Text cells come with an index whose string is bound later, so
// the attacher is told where each one sits. Positions in compact rows are pending until Flush and
// would be lost if the row changed form before that.
void TCells::AddLoadedCell(std::unique_ptr<TCellRecord> aRecord, int32_t aRow, TSSTAttacher& Attacher) {
  TCellRecordList& cells = FCellList.EnsureCells(aRow);
  if (aRecord->Id == xlr_LABELSST) {
    size_t pos;
    // When this is refused, aRecord still holds the record, and the object path below goes on with
    // it.
    if (cells.AddUnboundText(aRecord, pos)) {
      Attacher.Add(cells, pos);
      return;
    }
    const TCellRecord& record = *aRecord;  // typeid of a plain reference: no call to evaluate
    if (typeid(record) != typeid(TLabelSSTRecord)) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aRecord->Id}});
    // The compact cells waiting for their strings must be in place before the
    // row turns into objects.
    if (cells.IsCompact()) Attacher.Flush();
    // The attacher gets the record before ownership moves on. Moving the pointer does not move the
    // object, so the reference still fits once the list owns it.
    Attacher.Add(static_cast<TLabelSSTRecord&>(*aRecord));
    cells.Add(std::move(aRecord));
    return;
  }
  // A record that cannot be kept compact makes the whole row change form, so waiting strings are
  // bound first.
  if (cells.IsCompact() && !cells.Compactable(*aRecord)) Attacher.Flush();
  cells.Add(std::move(aRecord));
}

// The quick way for the common single-cell records: the body goes to a local buffer and, where
// possible, straight into the row without a record object. False is returned only before the body
// is read, so the caller can load the record in the general way with the same header.
bool TCells::LoadPlainCell(TOle2File& DataStream, TRecordHeader& RecordHeader, TSSTAttacher& Attacher) {
  const uint16_t id = RecordHeader.Id;
  uint16_t size;
  switch (id) {
    case xlr_BLANK: size = TBlankRecord::CellDataSize; break;
    case xlr_NUMBER: size = TNumberRecord::CellDataSize; break;
    case xlr_RK: size = TRKRecord::CellDataSize; break;
    case xlr_BOOLERR: size = TBoolErrRecord::CellDataSize; break;
    case xlr_LABELSST: size = 10; break;
    default: return false;
  }
  if (RecordHeader.Size != size) return false;
  uint8_t body[16];
  DataStream.ReadMem(body, size);
  // The header of the following record is read ahead, because a CONTINUE there means that this
  // body is not the whole record. On return RecordHeader describes the next record to load.
  ReadNextHeader(DataStream, RecordHeader);
  const int32_t row = GetWord(body, 0);
  size_t pos;
  if (RecordHeader.Id != xlr_CONTINUE && RecordHeader.Id != xlr_SCREENTIP) {
    TCellRecordList& cells = FCellList.EnsureCells(row);
    // The ROW record, read before its cells, tells how many will come.
    if (cells.Count() == 0 && FRowList.HasRow(row)) {
      const TRowRecord* r = FRowList[static_cast<size_t>(row)];
      // The upper bound is one past the last column, so bounds 2 and 7 reserve 5 places. The
      // comparison keeps an empty or inverted span from turning into a huge size.
      if (r->GetMaxCol() > r->GetMinCol()) cells.Reserve(static_cast<size_t>(r->GetMaxCol() - r->GetMinCol()));
    }
    // If the row cannot take the body directly, the same bytes are used below to build an object.
    if (cells.AddLoaded(id, body, pos)) {
      if (id == xlr_LABELSST) Attacher.Add(cells, pos);
      return true;
    }
  }
  // The way of every other record: an object, with what follows it.
  std::unique_ptr<TBaseRecord> r = CreateRecordById(id, TRecordData(body, size));
  if (RecordHeader.Id == xlr_CONTINUE) LoadContinues(DataStream, *r, RecordHeader);
  if (RecordHeader.Id == xlr_SCREENTIP) RaiseMsg(msg::ErrExcelInvalid);  // belongs to hyperlinks only
  // The ids let through by the switch are those of single cells, which is what the cast relies on.
  // Ownership passes from one pointer type to the other without a copy.
  AddLoadedCell(std::unique_ptr<TCellRecord>(static_cast<TCellRecord*>(r.release())), row, Attacher);
  return true;
}

// Splits a record that holds several cells of one row into single ones. As in AddLoadedCell,
// waiting strings are bound before the row loses its compact form; without an attacher nothing is
// waiting.
void TCells::AddMultipleCells(std::unique_ptr<TMultipleValueRecord> aRecord, TSSTAttacher* Attacher) {
  const int32_t row = aRecord->GetRow();
  TCellRecordList& cells = FCellList.EnsureCells(row);
  while (!aRecord->Eof()) {
    std::unique_ptr<TCellRecord> cell = aRecord->ExtractOneRecord();
    if (Attacher != nullptr && cells.IsCompact() && !cells.Compactable(*cell)) Attacher->Flush();
    cells.Add(std::move(cell));
  }
}

void TCells::FixRows() {
  // Loaded rows are mostly in column order already; the others are sorted now,
  // so that a cell written twice in the file is one cell from here on.
  for (size_t i = 0; i < FCellList.Count(); ++i) {
    TCellRecordList* cells = FCellList.Row(static_cast<int32_t>(i));
    if (cells == nullptr || cells->Sorted) continue;
    if (cells->IsInColumnOrder()) cells->Sorted = true;
    else cells->Sort();
  }
  // ROW records are added only when the cells reach past the last ROW slot. CalcUsedRange looks at
  // the cells as well, so rows without a record are still covered.
  if (FRowList.Count() >= FCellList.Count()) return;
  for (size_t i = 0; i < FCellList.Count(); ++i) {
    const int32_t r = static_cast<int32_t>(i);
    const bool last = i + 1 == FCellList.Count();
    // Empty rows get no record, except the last slot, which gets one in any case so that both
    // lists end at the same row.
    if (FRowList.HasRow(r) || (!last && !FCellList.RowHasRecords(r))) continue;
    FRowList.AddRow(r);
    // A row made here takes its columns from its cells, so that DIMENSIONS
    // covers them.
    if (TCellRecordList* cells = FCellList.Row(r); cells != nullptr && cells->Count() > 0) {
      cells->Sort();
      TRowRecord* row = FRowList[i];
      row->SetMinCol(cells->ColumnAt(0));
      row->SetMaxCol(static_cast<uint16_t>(cells->ColumnAt(cells->Count() - 1) + 1));
    }
  }
}

// Works the column span of each ROW record out again from its cells, so it has to run after the
// cells have moved. Cells in columns 3 and 8 give 3 and 9. Sorting comes first because only the
// first and last cell are read; rows without cells keep their record with an empty span.
void TCells::ArrangeCols() {
  for (size_t i = 0; i < FRowList.Count(); ++i) {
    TRowRecord* row = FRowList[i];
    if (row == nullptr) continue;
    TCellRecordList* cells = FCellList.Row(static_cast<int32_t>(i));
    if (cells == nullptr || cells->Count() == 0) {
      row->SetMinCol(0);
      row->SetMaxCol(0);
      continue;
    }
    if (!cells->Sorted) cells->Sort();
    row->SetMinCol(cells->ColumnAt(0));
    row->SetMaxCol(static_cast<uint16_t>(cells->ColumnAt(cells->Count() - 1) + 1));
  }
}

void TCells::CalcUsedRange(TXlsCellRange& aCellRange) const {
  // Cells count as well as ROW records: files from other writers may have rows
  // whose columns do not cover their cells, or cells without a ROW record, and
  // those cells must be written too.
  const int32_t rowCount = static_cast<int32_t>(FRowList.Count());
  const int32_t cellCount = static_cast<int32_t>(FCellList.Count());
  // right collects bounds that are one past the last column. If neither list has anything, Top
  // becomes the row count and Bottom one less, for instance 0 and -1, which later loops take as an
  // empty range.
  int32_t top = -1, bottom = rowCount - 1, right = 0;
  for (int32_t i = 0; i < std::max(rowCount, cellCount); ++i) {
    TRowRecord* row = i < rowCount ? FRowList[static_cast<size_t>(i)] : nullptr;
    TCellRecordList* cells = FCellList.Row(i);
    const bool hasCells = cells != nullptr && cells->Count() > 0;
    if (row == nullptr && !hasCells) continue;
    if (top < 0) top = i;
    if (row != nullptr) right = std::max<int32_t>(right, row->GetMaxCol());
    if (hasCells) {
      bottom = std::max(bottom, i);
      if (cells->Sorted) {
        right = std::max<int32_t>(right, cells->ColumnAt(cells->Count() - 1) + 1);
      } else {
        // An unsorted row may have its highest column anywhere and may hold empty places, so each
        // cell is looked at.
        for (size_t c = 0; c < cells->Count(); ++c)
          if (cells->HasCell(c)) right = std::max<int32_t>(right, cells->ColumnAt(c) + 1);
      }
    }
  }
  aCellRange.Top = top >= 0 ? top : rowCount;
  aCellRange.Bottom = bottom;
  aCellRange.Left = 0;
  // A ROW record may claim more columns than a sheet has, so the bound is cut before it is turned
  // into an inclusive one. With no columns at all it stays 0.
  right = std::min(right, Max_Columns + 1);
  aCellRange.Right = right > 0 ? right - 1 : right;
}

// The file wants bounds one past the last row and column: rows 2..9 and columns 0..4 are written
// as 2, 10, 0 and 5. Rows take four bytes and columns two, the size field leaves out the 4-byte
// header, and bytes not set remain zero.
void TCells::WriteDimensions(TOle2File& DataStream, const TXlsCellRange& aCellRange) {
  uint8_t d[DimensionsSize] = {};
  SetWord(d, 0, xlr_DIMENSIONS);
  SetWord(d, 2, static_cast<uint16_t>(DimensionsSize - 4));
  SetLongWord(d, 4, static_cast<uint32_t>(aCellRange.Top));
  SetLongWord(d, 8, static_cast<uint32_t>(aCellRange.Bottom + 1));
  SetWord(d, 12, static_cast<uint16_t>(aCellRange.Left));
  SetWord(d, 14, static_cast<uint16_t>(aCellRange.Right + 1));
  DataStream.WriteMem(d, DimensionsSize);
}

void TCells::SaveToStream(TOle2File& DataStream) {
  TXlsCellRange used;
  CalcUsedRange(used);
  SaveRangeToStream(DataStream, used);
}

namespace {
// Saving a text cell reads its string's entry for the index, and the entries of
// neighbouring cells lie anywhere in the table: fetching them a block ahead
// turns a cache miss per cell into memory traffic that overlaps the writing.
void PrefetchTextEntries(const TCellList& Cells, int32_t First, int32_t Last) {
  // Only a hint to the processor: leaving it out would change the speed and not the bytes written.
  for (int32_t r = First; r <= Last; ++r) {
    const TCellRecordList* cells = Cells.Row(r);
    if (cells == nullptr) continue;
    for (size_t i = 0; i < cells->Count(); ++i) {
      const TSST* sst;
      int32_t entry;
      if (cells->TextAt(i, sst, entry)) __builtin_prefetch(sst->GetEntry(entry));
    }
  }
}
}  // namespace

void TCells::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aCellRange) {
  WriteDimensions(DataStream, aCellRange);
  // DIMENSIONS has received the range as asked for, but the loop stops at the last slot that
  // exists.
  const int32_t bottom = std::min(aCellRange.Bottom, LastSlot());
  for (int32_t a = std::max(aCellRange.Top, 0); a <= bottom; a += 32) {
    // With bottom 70 the blocks are 0..31, 32..63 and 64..70. While the first is written, the
    // strings of rows 32..63 are already being fetched; the last block has nothing after it.
    if (a + 32 <= bottom) PrefetchTextEntries(FCellList, a + 32, std::min(a + 63, bottom));
    TXlsCellRange block = aCellRange;
    block.Top = a;
    block.Bottom = std::min(a + 31, bottom);
    // The ROW records of a block go before all of its cells, which is why the range is cut to the
    // block for both calls.
    FRowList.SaveRangeToStream(DataStream, block);
    for (int32_t r = block.Top; r <= block.Bottom; ++r)
      if (TCellRecordList* cells = FCellList.Row(r)) cells->SaveRangeToStream(DataStream, block);
  }
}

// Has to count exactly what SaveRangeToStream writes, so it limits the rows in the same way. A
// range that lies past the last slot still costs the DIMENSIONS record.
int64_t TCells::TotalRangeSize(const TXlsCellRange& aCellRange, bool NeedsRecalc) {
  int64_t size = DimensionsSize;
  const int32_t bottom = std::min(aCellRange.Bottom, LastSlot());
  if (bottom < aCellRange.Top) return size;
  TXlsCellRange rows = aCellRange;
  rows.Top = std::max(aCellRange.Top, 0);
  rows.Bottom = bottom;
  size += FRowList.TotalRangeSize(rows, NeedsRecalc);
  for (int32_t r = rows.Top; r <= rows.Bottom; ++r)
    if (TCellRecordList* cells = FCellList.Row(r)) size += cells->TotalRangeSize(rows, NeedsRecalc);
  return size;
}

// Takes its range from CalcUsedRange, as SaveToStream does, so that the size and the written data
// speak of the same rows and columns.
int64_t TCells::FixTotalSize(bool NeedsRecalc) {
  TXlsCellRange used;
  CalcUsedRange(used);
  return TotalRangeSize(used, NeedsRecalc);
}

void TCells::Clear() {
  FCellList.Clear();
  FRowList.Clear();
}

// The contents are cleared first, so aList must be another object. Rows are then copied slot by
// slot, and null slots stay null.
void TCells::CopyFrom(const TCells& aList) {
  Clear();
  FRowList.CopyFrom(&aList.FRowList);
  FCellList.Resize(aList.FCellList.Count());
  for (size_t i = 0; i < aList.FCellList.Count(); ++i) {
    TCellRecordList* src = aList.FCellList.Row(static_cast<int32_t>(i));
    if (src == nullptr) continue;
    TCellRecordList& dst = FCellList.EnsureCells(static_cast<int32_t>(i));
    // EnsureCells has numbered the new list by its slot; the source's own number replaces that
    // before the cells are copied in.
    dst.SetRowNumber(src->RowNumber());
    dst.CopyFrom(src);
    dst.Sorted = src->Sorted;
  }
}

// Both lists must receive the same insertion, since slot i stands for the same row in each. Note
// that the two calls take the destination and the count at different places.
void TCells::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                               bool OnlyFormulas, const TSheetInfo& SheetInfo) {
  // ROW records (heights, formats) are copied whatever OnlyFormulas says.
  FRowList.InsertAndCopyRows(FirstRow, LastRow, DestRow, aCount, SheetInfo);
  FCellList.InsertAndCopyRows(FirstRow, LastRow, OnlyFormulas, SheetInfo, aCount, DestRow);
}

void TCells::InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  FRowList.InsertRows(DestRow, aCount, SheetInfo);
  FCellList.InsertRows(DestRow, aCount, SheetInfo);
}

void TCells::InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount,
                               bool OnlyFormulas, const TSheetInfo& SheetInfo) {
  FCellList.InsertAndCopyCols(FirstCol, LastCol, OnlyFormulas, SheetInfo, aCount, DestCol);
  const int32_t inserted = (LastCol - FirstCol + 1) * aCount;
  if (TColInfoList* cols = FCellList.FColInfoList) {
    cols->ArrangeInsertCols(DestCol, inserted, SheetInfo);
    // The column info follows the same rule as the cells: sources at or after DestCol have just
    // been moved. Columns 4..5 copied once before column 4 give inserted = 2, so the copy is taken
    // from 6..7.
    const int32_t shift = FirstCol >= DestCol ? inserted : 0;
    cols->CopyCols(FirstCol + shift, LastCol + shift, SheetInfo, aCount, DestCol);
  }
  // The ROW records still carry the spans from before the insertion and are brought up to date
  // once the cells are in place.
  ArrangeCols();
}

void TCells::InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  FCellList.InsertCols(DestCol, aCount, SheetInfo);
  if (TColInfoList* cols = FCellList.FColInfoList) cols->ArrangeInsertCols(DestCol, aCount, SheetInfo);
  ArrangeCols();
}

void TCells::DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  FRowList.DeleteRows(aRow, aCount, SheetInfo);
  FCellList.DeleteRows(aRow, aCount, SheetInfo);
}

void TCells::DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo) {
  FCellList.DeleteCols(aCol, aCount, SheetInfo);
  ArrangeCols();
}

void TCells::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                      const TSheetInfo& SheetInfo) {
  // ROW records and column info move only on their own sheet, which moves them
  // through the operations above.
  FCellList.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

// Raises if an insertion would push stored content off the sheet, and changes nothing, so it
// belongs before the operation. If the last row is Max_Rows - 2, inserting 2 rows passes and 3
// raises. Rows before aRowPos do not move and do not count. The sums use 64 bits so that a large
// count cannot overflow.
void TCells::CheckInsert(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const {
  if (aRowCount > 0) {
    const int32_t last = std::max(FRowList.LastRow(), FCellList.LastRecordRow());
    if (last >= aRowPos && int64_t{last} + aRowCount > Max_Rows)
      RaiseMsg(msg::ErrTooManyEntries, {int64_t{last} + aRowCount, int64_t{Max_Rows}});
  }
  if (aColCount > 0) {
    // Looks only at cells from aColPos on; -1 means that nothing would move, so any count is
    // accepted.
    const int32_t last = FCellList.LastRecordCol(aColPos);
    if (last >= 0 && int64_t{last} + aColCount > Max_Columns)
      RaiseMsg(msg::ErrTooManyEntries, {int64_t{last} + aColCount, int64_t{Max_Columns}});
  }
}

// --- TRangeList -------------------------------------------------------------------

TRangeList::TRangeList() = default;
// Defined here, where TRangeEntry is a complete type, which deleting the owned blocks requires.
TRangeList::~TRangeList() = default;

void TRangeList::Add(std::unique_ptr<TRangeEntry> aEntry) { FList.push_back(std::move(aEntry)); }

void TRangeList::Clear() { FList.clear(); }

// Makes a deep copy, so the two lists share no block. The self test is needed because clearing
// first would otherwise empty the source.
void TRangeList::CopyFrom(const TRangeList& aList) {
  if (&aList == this) return;
  FList.clear();
  FList.reserve(aList.FList.size());
  for (const auto& e : aList.FList) FList.push_back(e->CopyTo());
}

// Each call writes the blocks of one kind in list order, so that the caller can place the kinds at
// different points of the file.
void TRangeList::SaveToStream(TOle2File& DataStream, TRangeKind aKind) {
  for (const auto& e : FList)
    if (e->Kind() == aKind) e->SaveToStream(DataStream);
}

void TRangeList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange, TRangeKind aKind) {
  for (const auto& e : FList)
    if (e->Kind() == aKind) e->SaveRangeToStream(DataStream, aRange);
}

// Adds up blocks of all kinds, so it matches the output of SaveToStream only when that has been
// called for each kind present.
int64_t TRangeList::TotalSize() const {
  int64_t n = 0;
  for (const auto& e : FList) n += e->TotalSize();
  return n;
}

int64_t TRangeList::TotalRangeSize(const TXlsCellRange& aRange) const {
  int64_t n = 0;
  for (const auto& e : FList) n += e->TotalRangeSize(aRange);
  return n;
}

void TRangeList::InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                         int32_t aCount, int32_t Dest) {
  for (const auto& e : FList) e->InsertAndCopyRowsOrCols(First, Last, UseCols, SheetInfo, aCount, Dest);
}

void TRangeList::DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  for (const auto& e : FList) e->DeleteRowsOrCols(aRow, aCount, UseCols, SheetInfo);
}

void TRangeList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                          const TSheetInfo& SheetInfo) {
  for (const auto& e : FList) e->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

}  // namespace rowvault
