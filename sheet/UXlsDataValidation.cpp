/*
 * Finds the parts of a DV record's body and rewrites it when rows or columns are inserted, copied
 * or deleted. Layout walks the variable-length strings and formulas to locate the formulas and the
 * range list, and a body it rejects is left untouched by the edits. The three edits differ only in
 * the function they hand to Change, which applies it to the ranges, shifts the formulas and builds
 * a new body.
 */
#include "sheet/UXlsDataValidation.h"

#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "formula/UXlsTokenArray.h"
#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

bool TDVRecord::Layout(TLayout& L) const {
  if (Continue() != nullptr) return false;
  const size_t size = DataSize();
  const uint8_t* d = Data.data();
  // Skips the flags, then steps over each part by its own length. With four empty strings and two
  // empty formulas, p goes from 4 to 16, then 20 and 24, so RangesAt is 24 and one range needs a
  // body of 34 bytes.
  size_t p = 4;
  for (int i = 0; i < 4; ++i) {
    if (p + 3 > size) return false;
    // The count is in characters, and bit 0 of the flags byte makes them two bytes wide: 3 wide
    // characters take 3 + 6 = 9 bytes.
    p += 3 + size_t{GetWord(d, p)} * ((d[p + 2] & 1) != 0 ? 2 : 1);
  }
  for (size_t* f : {&L.Formula1, &L.Formula2}) {
    if (p + 4 > size) return false;
    const size_t cce = GetWord(d, p);
    *f = p + 4;
    (f == &L.Formula1 ? L.Cce1 : L.Cce2) = cce;
    p += 4 + cce;
  }
  if (p + 2 > size) return false;
  L.RangesAt = p;
  // Demanding an exact fit is what lets Ranges read all n ranges without further checks.
  return p + 2 + 8 * size_t{GetWord(d, p)} == size;
}

bool TDVRecord::Readable() const {
  TLayout L;
  return Layout(L);
}

std::vector<TExcelRange> TDVRecord::Ranges() const {
  std::vector<TExcelRange> r;
  TLayout L;
  if (!Layout(L)) return r;
  const uint8_t* d = Data.data();
  const size_t n = GetWord(d, L.RangesAt);
  r.reserve(n);
  for (size_t i = 0, p = L.RangesAt + 2; i < n; ++i, p += 8)
    r.push_back({GetWord(d, p), GetWord(d, p + 2), GetWord(d, p + 4), GetWord(d, p + 6)});
  return r;
}

template <class TOnRanges>
void TDVRecord::Change(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                       const TSheetInfo& SheetInfo, TOnRanges&& OnRanges) {
  TLayout L;
  if (!Layout(L)) return;
  // The huge limit per record keeps the list from dividing the ranges; the room in a single record
  // is passed to OnRanges instead.
  TRangeValuesList ranges(std::numeric_limits<int32_t>::max(), 0);
  for (const TExcelRange& r : Ranges()) ranges.Add(r);
  // One rule is one record, which no CONTINUE may extend.
  const size_t room = (static_cast<size_t>(MaxRecordDataSize) + 1 - L.RangesAt - 2) / 8;
  OnRanges(ranges, room);

  std::vector<uint8_t> head(Data.data(), Data.data() + L.RangesAt);
  if (aRowCount != 0 || aColCount != 0) {
    // The shift works on a copy that replaces head only after both formulas passed, so a failure
    // in the second cannot leave the first one moved.
    std::vector<uint8_t> moved(head);
    const std::span<uint8_t> d(moved);
    try {
      for (const auto& [at, cce] : {std::pair{L.Formula1, L.Cce1}, std::pair{L.Formula2, L.Cce2}})
        UXlsTokenArray_ArrangeInsertRowsAndCols(d, static_cast<int32_t>(at), static_cast<int32_t>(at + cce), aRowPos,
                                                aRowCount, 0, aColPos, aColCount, 0, SheetInfo, true);
      head.swap(moved);
    } catch (const EExcelException&) {
      // A token the walk does not know: the conditions stay as they were, as
      // they did before rules followed reshapes; the ranges still follow.
    }
  }

  const size_t n = ranges.Count();
  TRecordData body(L.RangesAt + 2 + 8 * n);
  uint8_t* out = body.data();
  std::memcpy(out, head.data(), head.size());
  SetWord(out, L.RangesAt, static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const size_t p = L.RangesAt + 2 + 8 * i;
    SetWord(out, p, ranges[i].R1);
    SetWord(out, p + 2, ranges[i].R2);
    SetWord(out, p + 4, ranges[i].C1);
    SetWord(out, p + 6, ranges[i].C2);
  }
  // Data is replaced last, so an exception from OnRanges leaves the record as it was.
  Data = std::move(body);
}

void TDVRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                         const TSheetInfo& SheetInfo) {
  if (aRowCount == 0 && aColCount == 0) return;
  Change(aRowPos, aRowCount, aColPos, aColCount, SheetInfo, [&](TRangeValuesList& r, size_t) {
    r.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
  });
}

void TDVRecord::InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                        int32_t aCount, int32_t Dest) {
  if (aCount <= 0 || Last < First) return;
  // Rows 2 to 4 copied twice insert 2 * 3 = 6 rows. The axis not in use gets position 0 and count
  // 0.
  const int32_t a = aCount * (Last - First + 1);
  const int32_t rowPos = UseCols ? 0 : Dest, rowCount = UseCols ? 0 : a;
  const int32_t colPos = UseCols ? Dest : 0, colCount = UseCols ? a : 0;
  Change(rowPos, rowCount, colPos, colCount, SheetInfo, [&](TRangeValuesList& r, size_t Room) {
    r.ArrangeInsertRowsAndCols(rowPos, rowCount, colPos, colCount);
    // Taken after the shift and before the copying, so that falling back to it still leaves the
    // ranges in their new places.
    TRangeValuesList shifted(r.MaxRangesPerRecord, 0);
    shifted.CopyFrom(r);
    int32_t minFirst = 0, maxLast = 0;  // a rule has no bounding box to keep
    r.CopyRowsInclusive(First, Last, UseCols, maxLast, minFirst, aCount, Dest);
    // Copies past what one record holds: the copied cells go without the rule.
    if (r.Count() > Room) r.CopyFrom(shifted);
  });
}

void TDVRecord::DeleteRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
  if (aCount <= 0) return;
  const int32_t rowPos = UseCols ? 0 : aPos, rowCount = UseCols ? 0 : -aCount;
  const int32_t colPos = UseCols ? aPos : 0, colCount = UseCols ? -aCount : 0;
  Change(rowPos, rowCount, colPos, colCount, SheetInfo, [&](TRangeValuesList& r, size_t) {
    // Ranges are dropped by their old positions first; shifting before that would make aPos and
    // aCount select other cells.
    r.DeleteRows(aPos, aCount, UseCols, true);
    r.ArrangeInsertRowsAndCols(rowPos, rowCount, colPos, colCount);
  });
}

}  // namespace rowvault
