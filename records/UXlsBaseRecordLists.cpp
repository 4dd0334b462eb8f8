#include "records/UXlsBaseRecordLists.h"

#include <algorithm>

#include "formula/UXlsFormula.h"
#include "records/UXlsOtherRecords.h"

namespace rowvault {

// --- TBaseRecordList --------------------------------------------------------------

void TBaseRecordList::SaveToStream(TOle2File& DataStream) {
  for (const std::unique_ptr<TBaseRecord>& r : FList)
    if (r) r->SaveToStream(DataStream);
}

void TBaseRecordList::CopyFrom(const TBaseRecordList* aBaseRecordList) {
  if (aBaseRecordList == nullptr) return;
  // Copying a list into itself copies what it held before.
  const size_t n = aBaseRecordList->Count();
  FList.reserve(FList.size() + n);
  for (size_t i = 0; i < n; ++i) {
    const TBaseRecord* r = aBaseRecordList->FList[i].get();
    Add(r != nullptr ? r->CopyTo() : nullptr);
  }
}

// --- TBaseRowColRecordList --------------------------------------------------------

namespace {
// Empty slots sort after every column.
int32_t ColumnKey(const TBaseRecord* r) {
  return r != nullptr ? static_cast<const TBaseRowColRecord*>(r)->GetColumn() : 0x10000;
}

bool InRange(const TBaseRowColRecord* r, const TXlsCellRange& aRange) {
  const int32_t row = r->GetRow();
  const int32_t col = r->GetColumn();
  return row >= aRange.Top && row <= aRange.Bottom && col >= aRange.Left && col <= aRange.Right;
}
}  // namespace

void TBaseRowColRecordList::Sort() {
  std::stable_sort(FList.begin(), FList.end(),
                   [](const std::unique_ptr<TBaseRecord>& a, const std::unique_ptr<TBaseRecord>& b) {
                     return ColumnKey(a.get()) < ColumnKey(b.get());
                   });
  // A file may hold two records for one cell (a MULBLANK, then a text over one
  // of its blanks): the one read last stands, as other readers show it.
  size_t kept = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    const bool overwritten = FList[i] != nullptr && i + 1 < FList.size() && FList[i + 1] != nullptr &&
                             ColumnKey(FList[i].get()) == ColumnKey(FList[i + 1].get());
    if (overwritten) {
      Release(i);
      continue;
    }
    if (kept != i) FList[kept] = std::move(FList[i]);
    ++kept;
  }
  if (kept != FList.size()) Resize(kept);
  Sorted = true;
}

bool TBaseRowColRecordList::IsInColumnOrder() const {
  for (size_t i = 1; i < FList.size(); ++i)
    if (FList[i] == nullptr || ColumnKey(FList[i - 1].get()) >= ColumnKey(FList[i].get())) return false;
  return true;
}

bool TBaseRowColRecordList::Find(int32_t aItem, int32_t& Index) {
  if (!Sorted) Sort();
  // Rows are mostly filled left to right: a column past the last one goes at the end.
  if (!FList.empty() && ColumnKey(FList.back().get()) < aItem) {
    Index = static_cast<int32_t>(FList.size());
    return false;
  }
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(FList.size()) - 1;
  bool found = false;
  while (hi >= lo) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t key = ColumnKey(FList[static_cast<size_t>(mid)].get());
    if (key < aItem) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (key == aItem) {
        lo = mid;
        found = true;
        break;
      }
    }
  }
  Index = lo;
  return found;
}

void TBaseRowColRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                     int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TBaseRowColRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TBaseRowColRecordList::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TBaseRowColRecord* r = (*this)[i]) r->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
}

void TBaseRowColRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  for (size_t i = 0; i < FList.size(); ++i) {
    TBaseRowColRecord* r = (*this)[i];
    if (r != nullptr && InRange(r, aRange)) r->SaveToStream(DataStream);
  }
}

int64_t TBaseRowColRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  int64_t result = 0;
  for (size_t i = 0; i < FList.size(); ++i) {
    TBaseRowColRecord* r = (*this)[i];
    if (r != nullptr && InRange(r, aRange)) result += r->FixTotalSize(NeedsRecalc);
  }
  return result;
}

// --- TCellRecordList --------------------------------------------------------------

namespace {
// Writes (Save) and/or measures (Measure) the cells of one row inside the
// range. The loop runs once per cell of every save, so it walks the slots
// directly and does only what the caller needs.
template <bool Save, bool Measure>
int64_t SaveOrMeasureCells(const std::vector<std::unique_ptr<TBaseRecord>>& aList, TOle2File* DataStream,
                           const TXlsCellRange& aRange, bool NeedsRecalc) {
  const std::unique_ptr<TBaseRecord>* const slots = aList.data();
  const size_t count = aList.size();
  auto cellAt = [slots](size_t i) { return static_cast<TCellRecord*>(slots[i].get()); };
  // Next non-empty slot from i on, or count.
  auto nextCell = [slots, count](size_t i) {
    while (i < count && !slots[i]) ++i;
    return i;
  };
  size_t cur = nextCell(0);
  if (cur == count) return 0;
  const int32_t row = cellAt(cur)->GetRow();
  if (row < aRange.Top || row > aRange.Bottom) return 0;
  // Locals: the virtual calls below could change what a reference points to.
  const int32_t left = aRange.Left, right = aRange.Right;

  int64_t result = 0;
  while (cur < count) {
    TCellRecord* c = cellAt(cur);
    const size_t next = nextCell(cur + 1);
    const int32_t col = c->GetColumn();
    if (col < left || col > right) {
      cur = next;
      continue;
    }
    TCellRecord* n = next < count ? cellAt(next) : nullptr;
    if (!c->CanJoinNext(n, right)) {
      if constexpr (Save) c->SaveToStream(*DataStream);
      if constexpr (Measure) result += c->FixTotalSize(NeedsRecalc);
      cur = next;
      continue;
    }
    // A run: measure it first, the first cell's header carries its size.
    int64_t size = c->TotalSizeFirst();
    size_t last = next;
    for (;;) {
      const size_t after = nextCell(last + 1);
      TCellRecord* a = after < count ? cellAt(after) : nullptr;
      if (!cellAt(last)->CanJoinNext(a, right)) break;
      size += cellAt(last)->TotalSizeMid();
      last = after;
    }
    size += cellAt(last)->TotalSizeLast();
    result += size;
    if constexpr (Save) {
      c->SaveFirstMul(*DataStream, size);
      for (size_t m = next; m != last; m = nextCell(m + 1)) cellAt(m)->SaveMidMul(*DataStream);
      cellAt(last)->SaveLastMul(*DataStream);
    }
    cur = nextCell(last + 1);
  }
  return result;
}
}  // namespace

int64_t TCellRecordList::SaveAndCalcRange(TOle2File* DataStream, const TXlsCellRange& aRange, bool NeedsRecalc) {
  if (DataStream == nullptr) return SaveOrMeasureCells<false, true>(FList, nullptr, aRange, NeedsRecalc);
  return SaveOrMeasureCells<true, true>(FList, DataStream, aRange, NeedsRecalc);
}

int64_t TCellRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  return SaveOrMeasureCells<false, true>(FList, nullptr, aRange, NeedsRecalc);
}

void TCellRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  SaveOrMeasureCells<true, false>(FList, &DataStream, aRange, false);
}

// --- TRowRecordList ---------------------------------------------------------------

namespace {
void CheckRow(int32_t aRow) {
  if (aRow < 0 || aRow > Max_Rows) RaiseMsg(msg::ErrInvalidRow, {int64_t{aRow}});
}
}  // namespace

size_t TRowRecordList::AddRecord(std::unique_ptr<TRowRecord> aRecord) {
  const size_t row = aRecord->GetRow();
  if (row < FList.size()) {
    if (FList[row]) RaiseMsg(msg::ErrDupRow);
  } else {
    Resize(row + 1);
  }
  TBaseRowColRecordList::SetItem(row, std::move(aRecord));
  return row;
}

TRowRecord* TRowRecordList::GetItems(int32_t Index) const {
  if (!HasRow(Index)) RaiseMsg(msg::ErrMissingRow, {int64_t{Index}});
  return (*this)[static_cast<size_t>(Index)];
}

bool TRowRecordList::HasRow(int32_t Index) const {
  return Index >= 0 && static_cast<size_t>(Index) < FList.size() && FList[static_cast<size_t>(Index)] != nullptr;
}

void TRowRecordList::AddRow(int32_t Index) {
  if (HasRow(Index)) return;
  CheckRow(Index);
  AddRecord(std::make_unique<TRowRecord>(static_cast<uint16_t>(Index)));
}

int32_t TRowRecordList::RowHeight(int32_t aRow) const { return HasRow(aRow) ? GetItems(aRow)->GetHeight() : 0; }

void TRowRecordList::SetRowHeight(int32_t aRow, int32_t Height) {
  AddRow(aRow);
  TRowRecord* r = GetItems(aRow);
  r->SetHeight(static_cast<uint16_t>(Height));
  r->ManualHeight();
}

void TRowRecordList::AutoRowHeight(int32_t aRow, bool Value) {
  if (!HasRow(aRow)) return;
  if (Value) GetItems(aRow)->AutoHeight();
  else GetItems(aRow)->ManualHeight();
}

bool TRowRecordList::IsAutoRowHeight(int32_t aRow) const {
  return !HasRow(aRow) || GetItems(aRow)->IsAutoHeight();
}

void TRowRecordList::DeleteRows(int32_t aRow, int32_t aRowCount, const TSheetInfo& SheetInfo) {
  if (aRow < 0 || aRowCount <= 0) return;
  DeleteBlock(static_cast<size_t>(aRow), static_cast<size_t>(aRow) + static_cast<size_t>(aRowCount));
  for (size_t i = static_cast<size_t>(aRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(aRow, -aRowCount, 0, 0, SheetInfo);
}

void TRowRecordList::InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo) {
  if (DestRow < 0 || aCount <= 0) return;
  for (size_t i = static_cast<size_t>(DestRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(DestRow, aCount, 0, 0, SheetInfo);
  InsertBlock(static_cast<size_t>(DestRow), std::vector<std::unique_ptr<TBaseRecord>>(static_cast<size_t>(aCount)));
}

void TRowRecordList::InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                                       const TSheetInfo& SheetInfo) {
  if (DestRow < 0) return;
  const int32_t n = LastRow - FirstRow + 1;
  for (size_t i = static_cast<size_t>(DestRow); i < FList.size(); ++i)
    if (TRowRecord* r = (*this)[i]) r->ArrangeInsertRowsAndCols(DestRow, n * aCount, 0, 0, SheetInfo);
  if (n <= 0 || aCount <= 0 || FirstRow < 0) return;

  // The copies are built from the rows as they stand and inserted as one block:
  // one move of the later slots instead of one per inserted row.
  std::vector<std::unique_ptr<TBaseRecord>> block;
  block.reserve(static_cast<size_t>(n) * static_cast<size_t>(aCount));
  int32_t Index = DestRow;
  for (int32_t k = 0; k < aCount; ++k) {
    for (int32_t r = FirstRow; r <= LastRow; ++r, ++Index) {
      std::unique_ptr<TBaseRecord> copy;
      if (HasRow(r)) {
        copy = (*this)[static_cast<size_t>(r)]->CopyTo();
        auto* row = static_cast<TRowRecord*>(copy.get());
        row->ArrangeCopyRowsAndCols(Index - row->GetRow(), 0);
      }
      block.push_back(std::move(copy));
    }
  }
  InsertBlock(static_cast<size_t>(DestRow), std::move(block));
}

int32_t TRowRecordList::LastRow() const {
  for (size_t i = FList.size(); i > 0; --i)
    if (FList[i - 1]) return static_cast<int32_t>(i - 1);
  return -1;
}

int64_t TRowRecordList::TotalRangeSize(const TXlsCellRange& aRange, bool NeedsRecalc) {
  int64_t result = 0;
  const int64_t last = std::min<int64_t>(aRange.Bottom, static_cast<int64_t>(FList.size()) - 1);
  for (int64_t i = std::max(aRange.Top, 0); i <= last; ++i)
    if (TRowRecord* r = (*this)[static_cast<size_t>(i)]) result += r->FixTotalSize(NeedsRecalc);
  return result;
}

void TRowRecordList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  const int64_t last = std::min<int64_t>(aRange.Bottom, static_cast<int64_t>(FList.size()) - 1);
  for (int64_t i = std::max(aRange.Top, 0); i <= last; ++i)
    if (TRowRecord* r = (*this)[static_cast<size_t>(i)]) r->SaveRangeToStream(DataStream, aRange.Left, aRange.Right);
}

void TRowRecordList::CalcGuts(TGutsRecord& Guts) const {
  int32_t level = 0;
  for (size_t i = 0; i < FList.size(); ++i)
    if (const TRowRecord* r = (*this)[i]) level = std::max<int32_t>(level, r->GetRowOutlineLevel());
  Guts.SetRowLevel(level);
}

// --- TNameRecordList --------------------------------------------------------------

TNameRecord* TNameRecordList::operator[](size_t i) const { return static_cast<TNameRecord*>(FList.at(i).get()); }

size_t TNameRecordList::Add(std::unique_ptr<TNameRecord> aRecord) { return TBaseRecordList::Add(std::move(aRecord)); }

void TNameRecordList::CheckDeleteSheets(int32_t SheetIndex, int32_t SheetCount) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    const TNameRecord* n = (*this)[i];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet >= SheetIndex && sheet < SheetIndex + SheetCount) continue;
    std::unique_ptr<TBaseRecord> probe = n->CopyTo();
    static_cast<TNameRecord*>(probe.get())->ArrangeInsertSheets(SheetIndex, -SheetCount);
  }
}

void TNameRecordList::DeleteSheets(int32_t SheetIndex, int32_t SheetCount) {
  for (size_t i = FList.size(); i > 0; --i) {
    TNameRecord* n = (*this)[i - 1];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet >= SheetIndex && sheet < SheetIndex + SheetCount) Delete(i - 1);
    else n->ArrangeInsertSheets(SheetIndex, -SheetCount);
  }
}

void TNameRecordList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                               int32_t aColCount, const TSheetInfo& SheetInfo) {
  for (size_t i = 0; i < FList.size(); ++i)
    if (TNameRecord* n = (*this)[i]) n->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
}

void TNameRecordList::InsertSheets(int32_t CopyFrom, int32_t BeforeSheet, int32_t SheetCount, TSheetInfo SheetInfo) {
  if (CopyFrom < 0) return;
  const size_t count = FList.size();  // the copies are not visited again
  for (size_t i = 0; i < count; ++i) {
    const TNameRecord* n = (*this)[i];
    if (n == nullptr) continue;
    const int32_t sheet = n->RangeSheet();
    if (sheet != CopyFrom && (sheet >= 0 || n->RefersToSheet(SheetInfo.GetSheet) != CopyFrom)) continue;
    for (int32_t k = 0; k < SheetCount; ++k) {
      SheetInfo.InsSheet = BeforeSheet + k;
      std::unique_ptr<TNameRecord> c = CopyRecord(n);
      c->ArrangeCopySheet(SheetInfo);
      Add(std::move(c));
    }
  }
}

// --- TBoundSheetRecordList --------------------------------------------------------

TBoundSheetRecord* TBoundSheetRecordList::operator[](size_t i) const {
  return static_cast<TBoundSheetRecord*>(FList.at(i).get());
}

size_t TBoundSheetRecordList::Add(std::unique_ptr<TBoundSheetRecord> aRecord) {
  return TBaseRecordList::Add(std::move(aRecord));
}

void TBoundSheetRecordList::Insert(size_t Index, std::unique_ptr<TBoundSheetRecord> aRecord) {
  TBaseRecordList::Insert(Index, std::move(aRecord));
}

std::u16string TBoundSheetRecordList::GetSheetName(size_t Index) const { return (*this)[Index]->GetSheetName(); }

void TBoundSheetRecordList::SetSheetName(size_t Index, std::u16string_view Value) {
  TBoundSheetRecord* r = (*this)[Index];
  const int64_t before = r->TotalSize();
  r->SetSheetName(Value);
  AdaptSize(r->TotalSize() - before);
}

TXlsSheetVisible TBoundSheetRecordList::GetSheetVisible(size_t Index) const {
  switch ((*this)[Index]->GetOptionFlags() & 0x03) {
    case 1: return sv_Hidden;
    case 2: return sv_VeryHidden;
    default: return sv_Visible;
  }
}

void TBoundSheetRecordList::SetSheetVisible(size_t Index, TXlsSheetVisible Value) {
  TBoundSheetRecord* r = (*this)[Index];
  const uint16_t bits = Value == sv_Hidden ? 1 : (Value == sv_VeryHidden ? 2 : 0);
  r->SetOptionFlags(static_cast<uint16_t>((r->GetOptionFlags() & ~0x03) | bits));
}

}  // namespace rowvault
