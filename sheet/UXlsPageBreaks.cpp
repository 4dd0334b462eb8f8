/*
 * Keeps the manual page breaks of one direction as a vector sorted by position, with no position
 * twice. Lookups and edits go through one binary search, LowerBound, so each change has to
 * preserve that order. Breaks that a file placed beyond the sheet form the tail of the vector, and
 * inserting or deleting leaves them in place. Saving and measuring share Bounds, which keeps the
 * announced size equal to the bytes written.
 */
#include "sheet/UXlsPageBreaks.h"

#include <algorithm>

#include "util/UQurMessages.h"

namespace rowvault {

TBreakData TPageBreakRecord::BreakData(int32_t Index) const {
  if (Index < 0) RaiseMsg(msg::ErrReadingRecord);
  const TBaseRecord* r = this;
  // The entries follow the count word: entry 0 starts at byte 2, entry 2 at byte 14.
  int32_t pos = 2 + 6 * Index;
  uint8_t b[6];
  // Skips to the entry, which may lie in a CONTINUE record.
  int32_t skip = pos;
  pos = 0;
  // A null target only moves r and pos forward, so the next read goes on from there, in a CONTINUE
  // record if need be.
  ReadMem(r, pos, skip, nullptr);
  ReadMem(r, pos, 6, b);
  return TBreakData{GetWord(b, 0), GetWord(b, 2), GetWord(b, 4)};
}

// Returns Count() when no break lies at or after aPos. Positions are compared as int, so an aPos
// of 65536 is valid and lies past every stored one.
size_t TPageBreakList::LowerBound(int32_t aPos) const {
  return static_cast<size_t>(
      std::lower_bound(FBreaks.begin(), FBreaks.end(), aPos, [](const TBreakData& b, int32_t p) { return b.Pos < p; }) -
      FBreaks.begin());
}

void TPageBreakList::AddRecord(std::unique_ptr<TBaseRecord> aRecord) {
  const TBaseRecord* r = aRecord.get();
  int32_t pos = 0;
  uint8_t w[2];
  ReadMem(r, pos, 2, w);
  const int32_t n = GetWord(w, 0);
  FBreaks.reserve(FBreaks.size() + static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    uint8_t b[6];
    ReadMem(r, pos, 6, b);
    const TBreakData d{GetWord(b, 0), GetWord(b, 2), GetWord(b, 4)};
    // Files keep their breaks in order: appending is the common case.
    if (FBreaks.empty() || FBreaks.back().Pos < d.Pos) {
      FBreaks.push_back(d);
      continue;
    }
    // The last break is at or after d.Pos here, so the index is within the vector. Entries 5, 9,
    // 7, 9 end as 5, 7, 9, and the earlier 9 keeps its span.
    const size_t at = LowerBound(d.Pos);
    if (FBreaks[at].Pos != d.Pos) FBreaks.insert(FBreaks.begin() + static_cast<std::ptrdiff_t>(at), d);
  }
}

bool TPageBreakList::HasPageBreak(int32_t aPos) const {
  const size_t at = LowerBound(aPos);
  return at < FBreaks.size() && FBreaks[at].Pos == aPos;
}

void TPageBreakList::AddBreak(int32_t aPos) {
  // Tested before the search, so a full list raises even for a position that already has a break.
  if (FBreaks.size() >= MaxAddedBreaks) RaiseMsg(msg::ErrTooManyPageBreaks);
  if (aPos < 0 || aPos > FMaxPos) RaiseMsg(msg::ErrTooManyEntries, {int64_t{aPos}, int64_t{FMaxPos}});
  const size_t at = LowerBound(aPos);
  if (at < FBreaks.size() && FBreaks[at].Pos == aPos) return;
  FBreaks.insert(FBreaks.begin() + static_cast<std::ptrdiff_t>(at),
                 TBreakData{static_cast<uint16_t>(aPos), 0, FFullSpan});
}

void TPageBreakList::DeleteBreak(int32_t aPos) {
  const size_t at = LowerBound(aPos);
  if (at < FBreaks.size() && FBreaks[at].Pos == aPos) FBreaks.erase(FBreaks.begin() + static_cast<std::ptrdiff_t>(at));
}

// The vector is sorted, so the breaks on the sheet are a prefix and this is its length.
size_t TPageBreakList::OnSheetEnd() const { return LowerBound(FMaxPos + 1); }

void TPageBreakList::CheckInsertAt(int32_t aPos, int32_t aCount) const {
  const size_t end = OnSheetEnd();
  if (aCount <= 0 || end == 0 || FBreaks[end - 1].Pos < aPos) return;
  // The last break on the sheet moves furthest.
  const int64_t last = int64_t{FBreaks[end - 1].Pos} + aCount;
  if (last > FMaxPos) RaiseMsg(msg::ErrTooManyEntries, {last, int64_t{FMaxPos}});
}

void TPageBreakList::InsertAt(int32_t aPos, int32_t aCount) {
  // Raises before the loop touches anything, so a refused insertion leaves the list whole.
  CheckInsertAt(aPos, aCount);
  if (aCount <= 0) return;
  const size_t end = OnSheetEnd();
  // Equal shifts keep the order, and the check above keeps each moved break at or below FMaxPos,
  // ahead of the tail beyond the sheet.
  for (size_t i = LowerBound(aPos); i < end; ++i) FBreaks[i].Pos = static_cast<uint16_t>(FBreaks[i].Pos + aCount);
}

void TPageBreakList::DeleteAt(int32_t aPos, int32_t aCount) {
  if (aCount <= 0) return;
  const size_t from = LowerBound(aPos);
  const int64_t end = int64_t{aPos} + aCount;
  // Survivors are packed in place. With breaks 3, 5, 8 and a deletion of 3 at 4, end is 7: 5 goes,
  // 8 becomes 5, and the result is 3, 5.
  size_t out = from;
  for (size_t i = from; i < FBreaks.size(); ++i) {
    TBreakData d = FBreaks[i];
    if (d.Pos <= FMaxPos) {
      if (d.Pos < end) continue;
      d.Pos = static_cast<uint16_t>(d.Pos - aCount);
    }
    FBreaks[out++] = d;
  }
  FBreaks.resize(out);
}

void TPageBreakList::Bounds(int32_t aFirst, int32_t aLast, size_t& Begin, size_t& End) const {
  Begin = LowerBound(aFirst);
  End = aLast < aFirst ? Begin : LowerBound(aLast + 1);
  // Keeps the record within its size limit, so the 16-bit count and length in SaveRange hold their
  // values.
  End = std::min(End, Begin + MaxSavedBreaks);
}

int64_t TPageBreakList::RangeSize(int32_t aFirst, int32_t aLast) const {
  size_t b, e;
  Bounds(aFirst, aLast, b, e);
  // Four bytes of record header, two of count and six per break: two breaks make 18. An empty
  // range writes no record and counts 0.
  return e == b ? 0 : 6 + 6 * static_cast<int64_t>(e - b);
}

void TPageBreakList::SaveRange(TOle2File& DataStream, int32_t aFirst, int32_t aLast) const {
  size_t b, e;
  Bounds(aFirst, aLast, b, e);
  if (e == b) return;
  const size_t n = e - b;
  std::vector<uint8_t> body(2 + 6 * n);
  SetWord(body.data(), 0, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TBreakData& d = FBreaks[b + i];
    SetWord(body.data(), 2 + 6 * i, d.Pos);
    SetWord(body.data(), 4 + 6 * i, d.First);
    SetWord(body.data(), 6 + 6 * i, d.Last);
  }
  DataStream.WriteRecord(FRecordId, static_cast<uint16_t>(body.size()), body.data());
}

void TPageBreakList::CopyFrom(const TPageBreakList& aList) {
  if (&aList == this) return;
  // Just the breaks are copied; record id, last position and span belong to the kind of list.
  FBreaks = aList.FBreaks;
}

}  // namespace rowvault
