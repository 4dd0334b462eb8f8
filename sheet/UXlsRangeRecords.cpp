/*
 * Keeps lists of 16-bit cell rectangles in step with a worksheet: it loads them, splits them over
 * records, shifts, shrinks and copies them as rows or columns come and go, and absorbs overlaps
 * before a merge. One set of routines serves both directions through member pointers picked by a
 * flag. The list changes made here advance a version number, which the merged-cell code compares
 * to tell whether its tile index still describes the list. PreMerge removes overlapped ranges and
 * widens the caller's bounds, which MergeCells can then append. Insertion shifts before it copies,
 * while deletion drops ranges before it shifts.
 */
#include "sheet/UXlsRangeRecords.h"

#include <algorithm>

#include "util/XlsMessages.h"

namespace rowvault {

namespace {

// The bounds a row (or column) operation works on, and the other pair.
struct TAxis {
  uint16_t TExcelRange::*First;
  uint16_t TExcelRange::*Last;
  uint16_t TExcelRange::*CrossFirst;
  uint16_t TExcelRange::*CrossLast;
  // The highest index allowed, not a count: IsValid and CheckedPos both accept a position equal to
  // it.
  int32_t Max;
};

TAxis Axis(bool UseCols) {
  if (UseCols) return {&TExcelRange::C1, &TExcelRange::C2, &TExcelRange::R1, &TExcelRange::R2, Max_Columns};
  return {&TExcelRange::R1, &TExcelRange::R2, &TExcelRange::C1, &TExcelRange::C2, Max_Rows};
}

// When lo exceeds hi, hi wins, because the upper bound is applied last.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::min(std::max(v, lo), hi)); }

// One pair of bounds after inserting (Count > 0) or deleting (Count < 0) at Pos.
// A last bound inside deleted lines ends before them: a range across the
// deletion's start keeps the lines it still has.
void ShiftPair(uint16_t& First, uint16_t& Last, int32_t Pos, int32_t Count, int32_t Max) {
  // Without this return, the clamps below would pull in a bound beyond Max even though nothing
  // moves on this axis.
  if (Count == 0) return;
  int32_t f = First, l = Last;
  // Deleting 4 lines at 3 takes a first bound of 5 to 1, which the clamp lifts to 3, the first
  // line after the deletion. An insertion that overshoots stops at Max instead of raising.
  if (First >= Pos) f = Clamp(int64_t{First} + Count, Pos, Max);
  if (Last >= Pos) {
    const int64_t moved = Count < 0 && Last < int64_t{Pos} - Count ? int64_t{Pos} - 1 : int64_t{Last} + Count;
    // The lower limit f keeps the pair ordered. A pair wholly inside the deletion would collapse
    // to one line here, so callers that want it gone must remove it beforehand.
    l = Clamp(moved, f, Max);
  }
  First = static_cast<uint16_t>(f);
  Last = static_cast<uint16_t>(l);
}

// Mind the parameter order: both columns stand between the two rows, as in AddNewRange, while
// PreMerge and MergeCells take R1, C1, R2, C2.
bool IsValid(int32_t R1, int32_t C1, int32_t C2, int32_t R2) {
  return R1 >= 0 && R1 <= R2 && R2 <= Max_Rows && C1 >= 0 && C1 <= C2 && C2 <= Max_Columns;
}

bool Inside(const TExcelRange& r, const TXlsCellRange& aRange) {
  return r.R1 >= aRange.Top && r.R2 <= aRange.Bottom && r.C1 >= aRange.Left && r.C2 <= aRange.Right;
}

// Raises instead of letting the 16-bit cast wrap a position around to the top of the sheet.
uint16_t CheckedPos(int64_t v, int32_t Max) {
  if (v < 0 || v > Max) RaiseMsg(msg::ErrTooManyEntries, {v, int64_t{Max}});
  return static_cast<uint16_t>(v);
}

// Writes the count and then 8 bytes per range in the word order Load reads. n must not exceed
// MaxRangesPerRecord, since the stack buffer holds no more.
void WriteRanges(TOle2File& DataStream, const TExcelRange* p, size_t n) {
  uint8_t buf[2 + 8 * TRangeEntry::MaxRangesPerRecord];
  SetWord(buf, 0, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    SetWord(buf, 2 + 8 * i, p[i].R1);
    SetWord(buf, 4 + 8 * i, p[i].R2);
    SetWord(buf, 6 + 8 * i, p[i].C1);
    SetWord(buf, 8 + 8 * i, p[i].C2);
  }
  DataStream.WriteMem(buf, static_cast<int64_t>(2 + 8 * n));
}

}  // namespace

// --- TRangeValuesList -------------------------------------------------------------

void TRangeValuesList::Load(const TBaseRecord* aRecord, int32_t aPos) {
  const TBaseRecord* r = aRecord;
  int32_t pos = 0;
  ReadMem(r, pos, aPos, nullptr);
  uint8_t w[8];
  ReadMem(r, pos, 2, w);
  const int32_t n = GetWord(w, 0);
  FList.reserve(FList.size() + static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ReadMem(r, pos, 8, w);
    FList.push_back(TExcelRange{GetWord(w, 0), GetWord(w, 2), GetWord(w, 4), GetWord(w, 6)});
  }
  ++FVersion;
}

// Invalid bounds and single cells are ignored without an error. An accepted range goes to the end
// of the list, and MergeCells relies on that place to find it.
void TRangeValuesList::AddNewRange(int32_t FirstRow, int32_t FirstCol, int32_t LastCol, int32_t LastRow) {
  if (!IsValid(FirstRow, FirstCol, LastCol, LastRow)) return;
  if (FirstRow == LastRow && FirstCol == LastCol) return;
  FList.push_back(TExcelRange{static_cast<uint16_t>(FirstRow), static_cast<uint16_t>(LastRow),
                              static_cast<uint16_t>(FirstCol), static_cast<uint16_t>(LastCol)});
  ++FVersion;
}

// Makes one pass and widens the bounds as it absorbs ranges. A range already passed that only the
// widened bounds reach stays in the list, so a caller that must absorb everything repeats the call
// until it returns false.
bool TRangeValuesList::PreAddNewRange(int32_t& R1, int32_t& C1, int32_t& C2, int32_t& R2) {
  if (!IsValid(R1, C1, C2, R2) || (R1 == R2 && C1 == C2)) return false;
  bool changed = false;
  // Walking backwards means an erase moves only entries that were already visited.
  for (size_t i = FList.size(); i > 0; --i) {
    const TExcelRange r = FList[i - 1];
    if (r.R1 > R2 || r.R2 < R1 || r.C1 > C2 || r.C2 < C1) continue;
    R1 = std::min<int32_t>(R1, r.R1);
    R2 = std::max<int32_t>(R2, r.R2);
    C1 = std::min<int32_t>(C1, r.C1);
    C2 = std::max<int32_t>(C2, r.C2);
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i - 1));
    changed = true;
  }
  if (changed) ++FVersion;
  return changed;
}

// Removes each entry with exactly these bounds, duplicates included; a mere overlap does not
// count.
void TRangeValuesList::RemoveRange(const TExcelRange& aRange) {
  FList.erase(std::remove(FList.begin(), FList.end(), aRange), FList.end());
  ++FVersion;
}

void TRangeValuesList::RemoveOverlapping(const TExcelRange& aRect, size_t aCount, std::vector<TExcelRange>& Removed) {
  auto overlaps = [&](const TExcelRange& r) {
    return !(r.R1 > aRect.R2 || r.R2 < aRect.R1 || r.C1 > aRect.C2 || r.C2 < aRect.C1);
  };
  // Searches back from the end until aCount overlaps are found, so the erase below leaves the part
  // of the list before them untouched. With an aCount below the true number, the earliest overlaps
  // would stay.
  size_t from = FList.size();
  for (size_t found = 0; from > 0 && found < aCount;)
    if (overlaps(FList[--from])) ++found;
  auto gone = [&](const TExcelRange& r) {
    if (!overlaps(r)) return false;
    Removed.push_back(r);
    return true;
  };
  const auto first = FList.begin() + static_cast<std::ptrdiff_t>(from);
  FList.erase(std::remove_if(first, FList.end(), gone), FList.end());
  ++FVersion;
}

// Only removes ranges and leaves the survivors where they were, so it has to run before the shift,
// while positions still match aRow and aCount.
void TRangeValuesList::DeleteRows(int32_t aRow, int32_t aCount, bool UseCols, bool Allow1Cell) {
  if (aCount <= 0) return;
  const TAxis ax = Axis(UseCols);
  const int64_t end = int64_t{aRow} + aCount;
  auto gone = [&](const TExcelRange& r) {
    if (r.*ax.First >= aRow && r.*ax.Last < end) return true;
    if (Allow1Cell || r.*ax.CrossFirst != r.*ax.CrossLast || r.*ax.First == r.*ax.Last) return false;
    // One wide, taller than one cell now: does the deletion leave a single cell?
    uint16_t f = r.*ax.First, l = r.*ax.Last;
    ShiftPair(f, l, aRow, -aCount, ax.Max);
    return f == l;
  };
  FList.erase(std::remove_if(FList.begin(), FList.end(), gone), FList.end());
  ++FVersion;
}

// Copies only ranges lying wholly inside the source, and expects the list to be shifted for the
// insertion already.
void TRangeValuesList::CopyRowsExclusive(int32_t First, int32_t Last, bool UseCols, int32_t aCount, int32_t Dest) {
  if (aCount <= 0 || Last < First) return;
  const TAxis ax = Axis(UseCols);
  const int32_t n = Last - First + 1;
  const int64_t a = int64_t{aCount} * n;
  // A source at or after Dest was pushed down by the insertion: rows 2..3 copied once before row 2
  // are now found at 4..5.
  const int64_t sf = First < Dest ? First : First + a;
  const int64_t sl = sf + n - 1;
  // The count is taken before the loop so that the copies appended below are not copied again.
  const size_t count = FList.size();
  for (size_t i = 0; i < count; ++i) {
    const TExcelRange r = FList[i];
    if (r.*ax.First < sf || r.*ax.Last > sl) continue;
    for (int32_t k = 0; k < aCount; ++k) {
      // With source 2..3, Dest 10 and two copies, the offsets are 8 and 10, so a range over 2..3
      // is repeated at 10..11 and 12..13.
      const int64_t ofs = Dest + int64_t{n} * k - sf;
      TExcelRange c = r;
      c.*ax.First = CheckedPos(r.*ax.First + ofs, ax.Max);
      c.*ax.Last = CheckedPos(r.*ax.Last + ofs, ax.Max);
      FList.push_back(c);
    }
  }
  ++FVersion;
}

// Also copies ranges that only partly overlap the source, clipped to it. It too counts on
// positions after the insertion. MinR1 and MaxR2 are only ever widened, so the caller must give
// them starting values.
void TRangeValuesList::CopyRowsInclusive(int32_t First, int32_t Last, bool UseCols, int32_t& MaxR2, int32_t& MinR1,
                                         int32_t aCount, int32_t Dest) {
  if (aCount <= 0 || Last < First) return;
  ++FVersion;
  const TAxis ax = Axis(UseCols);
  const int64_t a = int64_t{aCount} * (Last - First + 1);
  const bool before = First < Dest;
  const int64_t F = before ? First : First + a;
  const int64_t L = Last >= Dest ? Last + a : Last;
  const int64_t h = L - F + 1;
  auto takeIn = [&](const TExcelRange& r) {
    MinR1 = std::min<int32_t>(MinR1, r.*ax.First);
    MaxR2 = std::max<int32_t>(MaxR2, r.*ax.Last);
  };
  auto addCopies = [&](const TExcelRange& r) {
    // A range that covers the whole source needs just one new range across all copies: source 2..5
    // copied twice to 10 gives 10..17.
    if (r.*ax.First <= F && r.*ax.Last >= L) {
      TExcelRange c = r;
      c.*ax.First = CheckedPos(Dest, ax.Max);
      c.*ax.Last = CheckedPos(Dest + int64_t{aCount} * h - 1, ax.Max);
      FList.push_back(c);
      takeIn(c);
      return;
    }
    for (int32_t d = 0; d < aCount; ++d) {
      // Each copy starts as a full block and is trimmed by what the range lacks at either end. For
      // source 2..5, Dest 10 and two copies, a range over 3..4 gives 11..12 and 15..16.
      int64_t f = Dest + h * d, l = Dest + h * (d + 1) - 1;
      if (r.*ax.First > F) f += r.*ax.First - F;
      if (r.*ax.Last < L) l -= L - r.*ax.Last;
      TExcelRange c = r;
      c.*ax.First = CheckedPos(f, ax.Max);
      c.*ax.Last = CheckedPos(l, ax.Max);
      FList.push_back(c);
      takeIn(c);
    }
  };
  const size_t count = FList.size();
  for (size_t i = 0; i < count; ++i) {
    TExcelRange& r = FList[i];
    if (r.*ax.Last < F || r.*ax.First > L) continue;
    // A range with Dest strictly inside it falls through both branches, because the insertion has
    // already stretched it over the new lines.
    if (before && r.*ax.Last < Dest) {
      // A range that covers the source and ends right before Dest is lengthened instead of copied:
      // with source 2..3 copied twice to 4, a range over 2..3 becomes 2..7.
      if (r.*ax.Last == Dest - 1 && r.*ax.First <= F) {
        r.*ax.Last = CheckedPos(r.*ax.Last + a, ax.Max);
        MaxR2 = std::max<int32_t>(MaxR2, r.*ax.Last);
      } else {
        // The temporary copy is needed because addCopies appends to FList, which may reallocate
        // and leave r dangling.
        addCopies(TExcelRange(r));
      }
    } else if (!before && r.*ax.First >= Dest + a) {
      // The mirror case: the range starts right after the inserted lines and reaches the source's
      // end, so it is stretched back over the copies.
      if (r.*ax.First == Dest + a && r.*ax.Last >= L) {
        r.*ax.First = CheckedPos(r.*ax.First - a, ax.Max);
        MinR1 = std::min<int32_t>(MinR1, r.*ax.First);
      } else {
        addCopies(TExcelRange(r));
      }
    }
  }
}

void TRangeValuesList::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos,
                                                int32_t aColCount) {
  if (aRowCount == 0 && aColCount == 0) return;
  ++FVersion;
  for (TExcelRange& r : FList) {
    ShiftPair(r.R1, r.R2, aRowPos, aRowCount, Max_Rows);
    ShiftPair(r.C1, r.C2, aColPos, aColCount, Max_Columns);
  }
}

// Rounds up, and gives 1 for an empty list, so callers that want no record at all must test for
// zero themselves.
int32_t TRangeValuesList::RepeatCountR(int32_t aCount) const {
  return aCount <= 0 ? 1 : (aCount - 1) / MaxRangesPerRecord + 1;
}

// The size of the body only, without the record header: other data, the count word and 8 bytes for
// each range on this line.
int32_t TRangeValuesList::RecordSizeR(int32_t Line, int32_t aCount) const {
  const int32_t inLine = std::clamp(aCount - Line * MaxRangesPerRecord, 0, MaxRangesPerRecord);
  return FOtherDataLen + 2 + 8 * inLine;
}

int64_t TRangeValuesList::TotalSizeR(int32_t aCount) const {
  // The 6 is the 4-byte record header plus the count word, repeated for each record.
  return int64_t{RepeatCountR(aCount)} * (FOtherDataLen + 6) + 8 * int64_t{aCount};
}

// Writes only the count and the ranges; the header and any other data must already be in the
// stream.
void TRangeValuesList::SaveToStreamR(TOle2File& DataStream, int32_t Line) const {
  const size_t from = static_cast<size_t>(Line) * static_cast<size_t>(MaxRangesPerRecord);
  const size_t n = from < FList.size() ? std::min(FList.size() - from, static_cast<size_t>(MaxRangesPerRecord)) : 0;
  WriteRanges(DataStream, FList.data() + from, n);
}

// aCount must be what CountRangeRecords returns for the same aRange, since the header is sized
// from it and a different number would not match the ranges written.
void TRangeValuesList::SaveRangeToStreamR(TOle2File& DataStream, int32_t Line, int32_t aCount,
                                          const TXlsCellRange& aRange) const {
  // Ranges inside, Line * MaxRangesPerRecord of them skipped.
  TExcelRange buf[TRangeEntry::MaxRangesPerRecord];
  const int32_t want = std::clamp(aCount - Line * MaxRangesPerRecord, 0, MaxRangesPerRecord);
  int32_t skip = Line * MaxRangesPerRecord;
  int32_t n = 0;
  for (size_t i = 0; i < FList.size() && n < want; ++i) {
    if (!Inside(FList[i], aRange)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    buf[n++] = FList[i];
  }
  WriteRanges(DataStream, buf, static_cast<size_t>(n));
}

int32_t TRangeValuesList::CountRangeRecords(const TXlsCellRange& aRange) const {
  int32_t n = 0;
  for (const TExcelRange& r : FList)
    if (Inside(r, aRange)) ++n;
  return n;
}

// Start with k = -1 and pass each result back in; -1 marks the end.
int32_t TRangeValuesList::NextInRange(const TXlsCellRange& aRange, int32_t k) const {
  for (size_t i = static_cast<size_t>(std::max(k + 1, 0)); i < FList.size(); ++i)
    if (Inside(FList[i], aRange)) return static_cast<int32_t>(i);
  return -1;
}

// --- TRangeTileIndex -------------------------------------------------------------

void TRangeTileIndex::Add(const TExcelRange& aRange) {
  for (uint32_t rt = aRange.R1 >> TileShift; rt <= uint32_t{aRange.R2} >> TileShift; ++rt)
    for (uint32_t ct = aRange.C1 >> TileShift; ct <= uint32_t{aRange.C2} >> TileShift; ++ct)
      FTiles[TileKey(rt, ct)].push_back(aRange);
}

void TRangeTileIndex::Remove(const TExcelRange& aRange) {
  for (uint32_t rt = aRange.R1 >> TileShift; rt <= uint32_t{aRange.R2} >> TileShift; ++rt)
    for (uint32_t ct = aRange.C1 >> TileShift; ct <= uint32_t{aRange.C2} >> TileShift; ++ct) {
      auto it = FTiles.find(TileKey(rt, ct));
      if (it == FTiles.end()) continue;
      std::vector<TExcelRange>& tile = it->second;
      // Takes out one copy per tile, so a range added twice has to be removed twice. The bounds
      // must equal those given to Add, or other tiles would be visited.
      if (auto at = std::find(tile.begin(), tile.end(), aRange); at != tile.end()) tile.erase(at);
      if (tile.empty()) FTiles.erase(it);
    }
}

// Found receives a reference into a tile's vector and must not add to or remove from the index
// during the walk.
template <class F>
void TRangeTileIndex::ForEachOverlap(const TExcelRange& aRect, F&& Found) const {
  for (uint32_t rt = aRect.R1 >> TileShift; rt <= uint32_t{aRect.R2} >> TileShift; ++rt)
    for (uint32_t ct = aRect.C1 >> TileShift; ct <= uint32_t{aRect.C2} >> TileShift; ++ct) {
      auto it = FTiles.find(TileKey(rt, ct));
      if (it == FTiles.end()) continue;
      // A range reaches every tile it touches: it counts in the first tile of
      // its overlap with the rectangle only.
      for (const TExcelRange& r : it->second)
        if (r.R1 <= aRect.R2 && r.R2 >= aRect.R1 && r.C1 <= aRect.C2 && r.C2 >= aRect.C1 &&
            uint32_t{std::max(r.R1, aRect.R1)} >> TileShift == rt && uint32_t{std::max(r.C1, aRect.C1)} >> TileShift == ct)
          Found(r);
    }
}

// --- TRangeEntry ------------------------------------------------------------------

std::unique_ptr<TRangeEntry> TRangeEntry::DoCopyTo() const {
  std::unique_ptr<TRangeEntry> r = Create();
  r->RangeValuesList.CopyFrom(RangeValuesList);
  return r;
}

void TRangeEntry::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                           const TSheetInfo& /*SheetInfo*/) {
  RangeValuesList.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
}

// Only makes room by shifting; copying the source's ranges is left to derived entries. Two copies
// of three rows shift by 6.
void TRangeEntry::InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                          int32_t aCount, int32_t Dest) {
  if (aCount <= 0 || Last < First) return;
  ArrangeOne(Dest, aCount * (Last - First + 1), UseCols, SheetInfo);
}

void TRangeEntry::DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  if (aCount <= 0) return;
  ArrangeOne(aRow, -aCount, UseCols, SheetInfo);
}

// --- TMergedCells -----------------------------------------------------------------

void TMergedCells::LoadFromStream(const TBaseRecord& aRecord) { RangeValuesList.Load(&aRecord, 0); }

void TMergedCells::SaveToStream(TOle2File& DataStream) {
  const int32_t count = MergedCount();
  // RepeatCountR answers 1 for zero ranges, so without this test an empty record would be written.
  if (count == 0) return;
  for (int32_t line = 0; line < RangeValuesList.RepeatCountR(count); ++line) {
    DataStream.WriteHeader(xlr_CELLMERGING, static_cast<uint16_t>(RangeValuesList.RecordSizeR(line, count)));
    RangeValuesList.SaveToStreamR(DataStream, line);
  }
}

void TMergedCells::SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) {
  const int32_t count = RangeValuesList.CountRangeRecords(aRange);
  if (count == 0) return;
  for (int32_t line = 0; line < RangeValuesList.RepeatCountR(count); ++line) {
    DataStream.WriteHeader(xlr_CELLMERGING, static_cast<uint16_t>(RangeValuesList.RecordSizeR(line, count)));
    RangeValuesList.SaveRangeToStreamR(DataStream, line, count, aRange);
  }
}

int64_t TMergedCells::TotalSize() {
  const int32_t count = MergedCount();
  return count == 0 ? 0 : RangeValuesList.TotalSizeR(count);
}

int64_t TMergedCells::TotalRangeSize(const TXlsCellRange& aRange) {
  const int32_t count = RangeValuesList.CountRangeRecords(aRange);
  return count == 0 ? 0 : RangeValuesList.TotalSizeR(count);
}

// Scans the list in order and reports the first range holding the cell. CellBounds is left
// untouched when there is none.
bool TMergedCells::CheckCell(int32_t aRow, int32_t aCol, TXlsCellRange& CellBounds) const {
  for (size_t i = 0; i < RangeValuesList.Count(); ++i) {
    const TExcelRange& r = RangeValuesList[i];
    if (aRow >= r.R1 && aRow <= r.R2 && aCol >= r.C1 && aCol <= r.C2) {
      CellBounds = TXlsCellRange{r.C1, r.R1, r.C2, r.R2};
      return true;
    }
  }
  return false;
}

// Rebuilds the index only if the list's version has moved on since it was built. PreMerge and
// MergeCells update index and version together to avoid that rebuild.
TRangeTileIndex& TMergedCells::Index() {
  if (!FIndex || FIndexVersion != RangeValuesList.Version()) {
    FIndex = std::make_unique<TRangeTileIndex>();
    for (size_t i = 0; i < RangeValuesList.Count(); ++i) FIndex->Add(RangeValuesList[i]);
    FIndexVersion = RangeValuesList.Version();
  }
  return *FIndex;
}

// Removes the ranges in the way and widens the bounds to cover them, but does not add the merged
// range. On false, both the list and the bounds are unchanged.
bool TMergedCells::PreMerge(int32_t& R1, int32_t& C1, int32_t& R2, int32_t& C2) {
  if (!IsValid(R1, C1, C2, R2) || (R1 == R2 && C1 == C2)) return false;
  TRangeTileIndex& index = Index();
  TExcelRange rect{static_cast<uint16_t>(R1), static_cast<uint16_t>(R2), static_cast<uint16_t>(C1),
                   static_cast<uint16_t>(C2)};
  // Grow over the overlapping ranges until the rectangle takes in every range
  // it overlaps; those are then exactly the ranges to remove.
  size_t found = 0;
  for (bool grew = true; grew;) {
    // Growth is gathered in box because ForEachOverlap refers to rect during its walk; changing
    // rect there would move its loop limits.
    TExcelRange box = rect;
    // Reset for each pass, so the final count comes from the pass that no longer grew and matches
    // the finished rectangle.
    found = 0;
    index.ForEachOverlap(rect, [&](const TExcelRange& r) {
      ++found;
      box.R1 = std::min(box.R1, r.R1);
      box.R2 = std::max(box.R2, r.R2);
      box.C1 = std::min(box.C1, r.C1);
      box.C2 = std::max(box.C2, r.C2);
    });
    grew = !(box == rect);
    rect = box;
  }
  if (found == 0) return false;
  std::vector<TExcelRange> removed;
  RangeValuesList.RemoveOverlapping(rect, found, removed);
  for (const TExcelRange& r : removed) index.Remove(r);
  // The index has just lost the same ranges as the list, so it may take over the new version
  // without a rebuild.
  FIndexVersion = RangeValuesList.Version();
  R1 = rect.R1;
  R2 = rect.R2;
  C1 = rect.C1;
  C2 = rect.C2;
  return true;
}

// Overlapping ranges are not looked for here; PreMerge has to deal with them first.
void TMergedCells::MergeCells(int32_t R1, int32_t C1, int32_t R2, int32_t C2) {
  const size_t before = RangeValuesList.Count();
  // Must be tested before the range is added, because adding it advances the version and would
  // make a current index look stale.
  const bool indexed = FIndex && FIndexVersion == RangeValuesList.Version();
  RangeValuesList.AddNewRange(R1, C1, C2, R2);
  // An unchanged count means AddNewRange refused the range, and then there is nothing to index.
  if (indexed && RangeValuesList.Count() > before) {
    FIndex->Add(RangeValuesList[before]);
    FIndexVersion = RangeValuesList.Version();
  }
}

// Works only for the exact bounds of a merged range. The index is not updated, but the version
// moves on, so the next PreMerge rebuilds it.
void TMergedCells::UnMergeCells(int32_t R1, int32_t C1, int32_t R2, int32_t C2) {
  if (!IsValid(R1, C1, C2, R2)) return;
  RangeValuesList.RemoveRange(TExcelRange{static_cast<uint16_t>(R1), static_cast<uint16_t>(R2),
                                          static_cast<uint16_t>(C1), static_cast<uint16_t>(C2)});
}

// An index out of range yields a default range instead of an error.
TXlsCellRange TMergedCells::MergedCell(int32_t i) const {
  if (i < 0 || i >= MergedCount()) return TXlsCellRange{};
  const TExcelRange& r = RangeValuesList[static_cast<size_t>(i)];
  return TXlsCellRange{r.C1, r.R1, r.C2, r.R2};
}

// The shift has to come first, since CopyRowsExclusive computes where the source lies after the
// insertion.
void TMergedCells::InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                           int32_t aCount, int32_t Dest) {
  TRangeEntry::InsertAndCopyRowsOrCols(First, Last, UseCols, SheetInfo, aCount, Dest);
  RangeValuesList.CopyRowsExclusive(First, Last, UseCols, aCount, Dest);
}

// Removal comes first because it judges ranges by their old positions. Passing false for
// Allow1Cell also drops merges that the deletion would cut down to one cell.
void TMergedCells::DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  RangeValuesList.DeleteRows(aRow, aCount, UseCols, false);
  TRangeEntry::DeleteRowsOrCols(aRow, aCount, UseCols, SheetInfo);
}

}  // namespace rowvault
