/*
 * Expands COLINFO records into one entry per column and joins equal neighbours into runs again
 * when saving. AddRecord only appends and clears Sorted; the sort, which also removes duplicates
 * and empty slots, waits until a search, save or column change needs it. Code that indexes FList
 * by column order or dereferences its slots unchecked relies on Sort having run first. Size totals
 * and written bytes come from the same SaveRuns loop, so they agree.
 */
#include "sheet/UXlsColInfo.h"

#include <algorithm>

#include "util/XlsMessages.h"

namespace rowvault {

namespace {

constexpr uint16_t UsedDataSize = 10;  // first and last column, width, XF, options
constexpr int64_t ColInfoRecordSize = 4 + TColInfoRecord::RecordDataSize;

// Takes any record and so checks the size itself, before the fixed offsets are read.
TColInfoDat ReadColInfo(const TBaseRecord& R) {
  if (R.DataSize() < UsedDataSize) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{R.Id}});
  const uint8_t* d = R.Data.data();
  TColInfoDat c;
  c.FirstColumn = GetWord(d, 0);
  c.LastColumn = GetWord(d, 2);
  c.Width = GetWord(d, 4);
  c.XF = GetWord(d, 6);
  c.Options = GetWord(d, 8);
  // An 11-byte body passes the check above but does not hold the whole word, so it reads as 0.
  c.Reserved = R.DataSize() >= TColInfoRecord::RecordDataSize ? GetWord(d, 10) : 0;
  return c;
}

}  // namespace

// --- TColInfoRecord ----------------------------------------------------------

TColInfoRecord::TColInfoRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  if (DataSize() < UsedDataSize) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{Id}});
}

std::unique_ptr<TBaseRecord> TColInfoRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TColInfoRecord>(aId, std::move(aData));
}

TColInfoDat TColInfoRecord::GetColInfo() const { return ReadColInfo(*this); }

// --- TColInfoList ------------------------------------------------------------

size_t TColInfoList::Add(std::unique_ptr<TColInfo> aItem) {
  Sorted = false;
  return TBaseList<TColInfo>::Add(std::move(aItem));
}

// The position is not checked and Sorted is kept, so on a sorted list Index must come from Find
// for the same column; otherwise later binary searches can miss entries.
void TColInfoList::Insert(size_t Index, std::unique_ptr<TColInfo> aItem) {
  TBaseList<TColInfo>::Insert(Index, std::move(aItem));
}

void TColInfoList::SetItem(size_t Index, std::unique_ptr<TColInfo> aItem) {
  // The old entry has to be looked at before the base call replaces it.
  const TColInfo* old = Items(Index);
  if (old == nullptr || aItem == nullptr || old->Column != aItem->Column) Sorted = false;
  TBaseList<TColInfo>::SetItem(Index, std::move(aItem));
}

std::unique_ptr<TColInfo> TColInfoList::Extract(size_t Index) {
  // Clearing the mark makes Sort run, and drop the empty slot, before Find can dereference it.
  Sorted = false;
  return TBaseList<TColInfo>::Extract(Index);
}

void TColInfoList::AddRecord(std::unique_ptr<TBaseRecord> R) {
  const TColInfoDat c = ReadColInfo(*R);
  R.reset();
  // Capping the end also bounds the work for a record that names columns up to 65535. A first
  // column beyond the last adds nothing.
  const int32_t last = std::min<int32_t>(c.LastColumn, MaxColInfoColumn);
  for (int32_t col = c.FirstColumn; col <= last; ++col) {
    Add(std::make_unique<TColInfo>(static_cast<uint16_t>(col), c.Width, c.XF, c.Options));
  }
}

void TColInfoList::Sort() {
  if (Sorted) return;
  // The sort must be stable: equal columns keep the order in which they were added, and the loop
  // below depends on that to let the later one win.
  std::stable_sort(FList.begin(), FList.end(), [](const std::unique_ptr<TColInfo>& a, const std::unique_ptr<TColInfo>& b) {
    if (!a || !b) return a != nullptr && b == nullptr;  // empty slots go last
    return a->Column < b->Column;
  });
  // One entry per column: of equal columns the one added last stays.
  size_t w = 0;
  for (size_t i = 0; i < FList.size() && FList[i]; ++i) {
    if (w > 0 && FList[w - 1]->Column == FList[i]->Column) {
      // For entries added as 3, 1, 3 the sorted order is 1, 3, 3, and the second 3 replaces the
      // first, leaving two entries.
      FList[w - 1] = std::move(FList[i]);
    } else {
      if (w != i) FList[w] = std::move(FList[i]);
      ++w;
    }
  }
  // Cuts off the moved-out slots and the empty ones sorted to the end, so no null remains.
  FList.resize(w);
  Sorted = true;
}

bool TColInfoList::Find(int32_t aColumn, size_t& Index) {
  Sort();
  int64_t lo = 0;
  // Signed, because an empty list gives -1 and the loop must then not run.
  int64_t hi = static_cast<int64_t>(FList.size()) - 1;
  bool found = false;
  while (hi >= lo) {
    const int64_t mid = (lo + hi) / 2;
    const int32_t c = FList[static_cast<size_t>(mid)]->Column;
    if (c < aColumn) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == aColumn) {
        lo = mid;
        found = true;
        break;
      }
    }
  }
  // Without a match lo is the insertion point: in columns 2, 5, 9 a search for 6 ends with lo = 2,
  // just before 9.
  Index = static_cast<size_t>(lo);
  return found;
}

TColInfo* TColInfoList::FindEntry(int32_t aColumn) {
  size_t i = 0;
  return Find(aColumn, i) ? FList[i].get() : nullptr;
}

// The list must be sorted and free of empty slots. Equal columns 2, 3, 4 and 6 give two records, 2
// to 4 and 6 to 6, because a gap ends a run; that is 32 bytes.
int64_t TColInfoList::SaveRuns(TOle2File* DataStream, size_t First, size_t Last) const {
  int64_t size = 0;
  size_t i = First;
  while (i < Last) {
    const TColInfo& a = *FList[i];
    if (a.Column >= MaxColInfoColumn) break;
    size_t j = i;
    while (j + 1 < Last && FList[j + 1]->IsEqual(a) && FList[j + 1]->Column == FList[j]->Column + 1) ++j;
    if (DataStream != nullptr) {
      // Zeroed first, so the reserved word is written as 0 whatever was read.
      uint8_t d[TColInfoRecord::RecordDataSize] = {};
      SetWord(d, 0, a.Column);
      SetWord(d, 2, static_cast<uint16_t>(std::min<int32_t>(FList[j]->Column, MaxColInfoColumn)));
      SetWord(d, 4, a.Width);
      SetWord(d, 6, a.XF);
      SetWord(d, 8, a.Options);
      DataStream->WriteHeader(xlr_COLINFO, TColInfoRecord::RecordDataSize);
      DataStream->WriteMem(d, TColInfoRecord::RecordDataSize);
    }
    size += ColInfoRecordSize;
    i = j + 1;
  }
  return size;
}

// For columns 2, 5, 9 and a range of 3 to 9 the result is [1, 3). A run that crosses the edge of
// the range is cut there, as SaveRuns sees only these entries.
void TColInfoList::RangeBounds(const TXlsCellRange& CellRange, size_t& First, size_t& Last) {
  Sort();
  auto lo = std::lower_bound(FList.begin(), FList.end(), CellRange.Left,
                             [](const std::unique_ptr<TColInfo>& e, int32_t c) { return e->Column < c; });
  auto hi = std::upper_bound(FList.begin(), FList.end(), CellRange.Right,
                             [](int32_t c, const std::unique_ptr<TColInfo>& e) { return c < e->Column; });
  First = static_cast<size_t>(lo - FList.begin());
  Last = static_cast<size_t>(hi - FList.begin());
  // A range whose right lies before its left becomes empty instead of reversed.
  if (Last < First) Last = First;
}

void TColInfoList::SaveToStream(TOle2File& DataStream) {
  Sort();
  SaveRuns(&DataStream, 0, FList.size());
}

int64_t TColInfoList::TotalSize() {
  Sort();
  return SaveRuns(nullptr, 0, FList.size());
}

void TColInfoList::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& CellRange) {
  size_t first = 0;
  size_t last = 0;
  RangeBounds(CellRange, first, last);
  SaveRuns(&DataStream, first, last);
}

int64_t TColInfoList::TotalRangeSize(const TXlsCellRange& CellRange) {
  size_t first = 0;
  size_t last = 0;
  RangeBounds(CellRange, first, last);
  return SaveRuns(nullptr, first, last);
}

int32_t TColInfoList::MaxOutlineLevel() const {
  int32_t level = 0;
  for (const auto& e : FList) {
    // Runs without sorting, so empty slots can still be present.
    if (e) level = std::max(level, e->GetColOutlineLevel());
  }
  return level;
}

void TColInfoList::ArrangeInsertCols(int32_t DestCol, int32_t aColCount, const TSheetInfo& SheetInfo) {
  // Only an insertion on this list's own sheet moves columns; a negative sheet index means there
  // is nothing to do.
  if (SheetInfo.InsSheet < 0 || SheetInfo.FormulaSheet != SheetInfo.InsSheet || aColCount <= 0) return;
  Sort();
  // The shift keeps the order; what passes the last column sits at the end.
  size_t keep = FList.size();
  for (size_t i = 0; i < FList.size(); ++i) {
    TColInfo& e = *FList[i];
    if (e.Column < DestCol) continue;
    const int64_t c = static_cast<int64_t>(e.Column) + aColCount;
    if (c > MaxColInfoColumn) {
      // The first entry pushed out marks the cut, and all later ones are pushed out too. Inserting
      // 5 columns at 250 moves 251 to 256, which stays, and 252 to 257, which is dropped.
      keep = std::min(keep, i);
      continue;
    }
    e.Column = static_cast<uint16_t>(c);
  }
  FList.resize(keep);
}

void TColInfoList::CopyCols(int32_t FirstCol, int32_t LastCol, const TSheetInfo& /*SheetInfo*/, int32_t aColCount,
                            int32_t DestCol) {
  if (LastCol < FirstCol || aColCount <= 0) return;
  Sort();
  // Copied by value, since the inserts and replacements below shift and free entries of FList.
  std::vector<TColInfo> sources;
  size_t i = 0;
  // The result is ignored on purpose: found or not, i is the first entry at or after FirstCol.
  Find(FirstCol, i);
  for (; i < FList.size() && FList[i]->Column <= LastCol; ++i) sources.push_back(*FList[i]);
  const int64_t blockWidth = static_cast<int64_t>(LastCol) - FirstCol + 1;
  for (int32_t k = 0; k < aColCount; ++k) {
    for (const TColInfo& src : sources) {
      // Copy k lies k block widths further on: with columns 2 to 4 copied to 10, column 3 lands on
      // 11 and then on 14.
      const int64_t col = static_cast<int64_t>(DestCol) + (src.Column - FirstCol) + blockWidth * k;
      if (col < 0 || col > MaxColInfoColumn || col == src.Column) continue;
      size_t at = 0;
      auto copy = std::make_unique<TColInfo>(static_cast<uint16_t>(col), src.Width, src.XF, src.Options);
      // Searching anew for each copy keeps the list sorted, as both branches preserve the mark.
      if (Find(static_cast<int32_t>(col), at)) {
        SetItem(at, std::move(copy));
      } else {
        Insert(at, std::move(copy));
      }
    }
  }
}

void TColInfoList::CopyFrom(const TColInfoList& aList) {
  // Clear would otherwise empty the source before it is copied.
  if (&aList == this) return;
  Clear();
  FList.reserve(aList.FList.size());
  for (const auto& e : aList.FList) {
    if (e) FList.push_back(std::make_unique<TColInfo>(*e));
  }
  // Leaving out empty slots does not change the order, so the source's mark still holds.
  Sorted = aList.Sorted;
}

}  // namespace rowvault
