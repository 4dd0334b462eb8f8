// Blocks of cell rectangles kept by a worksheet: the rectangle list shared by
// merged cells and conditional formats, the block base and the merged-cell
// block. Long lists are split over several records when saved; rectangles move
// and are copied with inserted, deleted and copied rows and columns.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

// First row, last row, first column, last column (inclusive); also the 8-byte
// form in the records, little-endian in this order.
struct TExcelRange {
  uint16_t R1 = 0;
  uint16_t R2 = 0;
  uint16_t C1 = 0;
  uint16_t C2 = 0;
  bool operator==(const TExcelRange&) const = default;
};

// MERGEDCELLS (0x00E5) as loaded: a count and that many ranges.
class TCellMergingRecord : public TRecordOf<TCellMergingRecord> {
public:
  using TRecordOf::TRecordOf;
};

class TRangeValuesList {
public:
  TRangeValuesList(int32_t aMaxRangesPerRecord, uint16_t aOtherDataLen)
      : MaxRangesPerRecord(aMaxRangesPerRecord), FOtherDataLen(aOtherDataLen) {}

  const int32_t MaxRangesPerRecord;

  size_t Count() const { return FList.size(); }
  const TExcelRange& operator[](size_t i) const { return FList.at(i); }
  void Delete(size_t i) {
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    ++FVersion;
  }
  void Clear() {
    FList.clear();
    ++FVersion;
  }
  void CopyFrom(const TRangeValuesList& aList) {
    FList = aList.FList;
    ++FVersion;
  }
  // Changes with every change of the list, so that an index over it knows
  // when it is out of date.
  uint64_t Version() const { return FVersion; }

  // A 16-bit count and that many ranges from data offset aPos, read across the
  // CONTINUE records; a count the record does not hold raises "Error reading record".
  void Load(const TBaseRecord* aRecord, int32_t aPos);
  // Appends the rectangle unless it is invalid (outside the sheet or inverted)
  // or a single cell.
  void AddNewRange(int32_t FirstRow, int32_t FirstCol, int32_t LastCol, int32_t LastRow);
  // Unless the rectangle is invalid or a single cell: removes every range that
  // overlaps it and grows it to cover them. True when something was removed.
  bool PreAddNewRange(int32_t& R1, int32_t& C1, int32_t& C2, int32_t& R2);
  // Removes every range equal to the rectangle.
  void RemoveRange(const TExcelRange& aRange);
  // Removes the ranges that overlap the rectangle, appending them to Removed;
  // aCount of them are there, searched from the end, so that removing recent
  // ranges moves only those after them.
  void RemoveOverlapping(const TExcelRange& aRect, size_t aCount, std::vector<TExcelRange>& Removed);
  void Add(const TExcelRange& aRange) {
    FList.push_back(aRange);
    ++FVersion;
  }

  // Removes the ranges that deleting aCount rows (columns) at aRow swallows,
  // and, without Allow1Cell, those the deletion leaves as a single cell.
  void DeleteRows(int32_t aRow, int32_t aCount, bool UseCols, bool Allow1Cell);
  // Ranges inside the source block get aCount copies at Dest (after the shift).
  void CopyRowsExclusive(int32_t First, int32_t Last, bool UseCols, int32_t aCount, int32_t Dest);
  // Ranges that touch the source block grow over the copies or get copies;
  // MinR1..MaxR2 take in every change.
  void CopyRowsInclusive(int32_t First, int32_t Last, bool UseCols, int32_t& MaxR2, int32_t& MinR1, int32_t aCount,
                         int32_t Dest);
  // Shifts every bound at or after the position by the count (negative
  // deletes), clamped to the position and the sheet; ranges are never refused.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount);

  // Records needed for aCount ranges.
  int32_t RepeatCountR(int32_t aCount) const;
  // Data size of record Line of aCount ranges.
  int32_t RecordSizeR(int32_t Line, int32_t aCount) const;
  // Bytes of all records of aCount ranges, headers included.
  int64_t TotalSizeR(int32_t aCount) const;
  // The count word and the ranges of record Line.
  void SaveToStreamR(TOle2File& DataStream, int32_t Line) const;
  // The same over the ranges inside aRange (aCount of them).
  void SaveRangeToStreamR(TOle2File& DataStream, int32_t Line, int32_t aCount, const TXlsCellRange& aRange) const;
  // Ranges lying entirely inside aRange.
  int32_t CountRangeRecords(const TXlsCellRange& aRange) const;
  // The index of the next such range after k (-1 starts), or -1.
  int32_t NextInRange(const TXlsCellRange& aRange, int32_t k) const;

private:
  uint16_t FOtherDataLen;
  std::vector<TExcelRange> FList;
  uint64_t FVersion = 0;
};

// The ranges that touch each 16 x 16 tile of the sheet. Finding the ranges a
// rectangle overlaps looks only at the tiles it covers, so that merging n
// ranges one at a time costs n lookups, not n scans of every range.
class TRangeTileIndex {
public:
  void Add(const TExcelRange& aRange);
  void Remove(const TExcelRange& aRange);
  // Calls Found for every indexed range that overlaps aRect, once per range of
  // the list it stands for.
  template <class F>
  void ForEachOverlap(const TExcelRange& aRect, F&& Found) const;

private:
  static constexpr int TileShift = 4;
  // A tile: row tile in the high bits, column tile in the low four.
  static uint32_t TileKey(uint32_t RowTile, uint32_t ColTile) { return RowTile << 4 | ColTile; }
  std::unordered_map<uint32_t, std::vector<TExcelRange>> FTiles;
};

// The kinds of range blocks, which the file keeps at different places.
enum TRangeKind : uint8_t { rk_MergedCells, rk_CondFmt };

class TRangeEntry {
public:
  explicit TRangeEntry(uint16_t aOtherDataLen) : RangeValuesList(MaxRangesPerRecord, aOtherDataLen) {}
  virtual ~TRangeEntry() = default;
  TRangeEntry(const TRangeEntry&) = delete;
  TRangeEntry& operator=(const TRangeEntry&) = delete;

  static constexpr int32_t MaxRangesPerRecord = 513;
  TRangeValuesList RangeValuesList;

  virtual TRangeKind Kind() const = 0;
  std::unique_ptr<TRangeEntry> CopyTo() const { return DoCopyTo(); }
  // A new empty block of the same class.
  virtual std::unique_ptr<TRangeEntry> Create() const = 0;
  virtual void SaveToStream(TOle2File& DataStream) = 0;
  virtual void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) = 0;
  virtual int64_t TotalSize() = 0;
  virtual int64_t TotalRangeSize(const TXlsCellRange& aRange) = 0;
  // Shift: counts insert when positive, delete when negative.
  virtual void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                        const TSheetInfo& SheetInfo);
  // aCount copies of rows (columns) First..Last inserted before Dest.
  virtual void InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                                       int32_t aCount, int32_t Dest);
  virtual void DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);

protected:
  virtual std::unique_ptr<TRangeEntry> DoCopyTo() const;
  // Arranges with aCount rows (columns) inserted or deleted at aPos.
  void ArrangeOne(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) {
    if (UseCols) ArrangeInsertRowsAndCols(0, 0, aPos, aCount, SheetInfo);
    else ArrangeInsertRowsAndCols(aPos, aCount, 0, 0, SheetInfo);
  }
};

// Merged cell areas; one MERGEDCELLS record per 513 ranges.
class TMergedCells : public TRangeEntry {
public:
  TMergedCells() : TRangeEntry(0) {}

  TRangeKind Kind() const override { return rk_MergedCells; }
  std::unique_ptr<TRangeEntry> Create() const override { return std::make_unique<TMergedCells>(); }
  // The ranges of a MERGEDCELLS record; the record is not kept.
  void LoadFromStream(const TBaseRecord& aRecord);
  void SaveToStream(TOle2File& DataStream) override;
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) override;
  int64_t TotalSize() override;
  int64_t TotalRangeSize(const TXlsCellRange& aRange) override;

  // True with the bounds of the first range that holds the cell.
  bool CheckCell(int32_t aRow, int32_t aCol, TXlsCellRange& CellBounds) const;
  // Unless the rectangle is invalid or a single cell: removes every range that
  // overlaps it, growing it to cover them until none is left. True when
  // something was removed.
  bool PreMerge(int32_t& R1, int32_t& C1, int32_t& R2, int32_t& C2);
  // Appends the rectangle unless it is invalid or a single cell.
  void MergeCells(int32_t R1, int32_t C1, int32_t R2, int32_t C2);
  // Removes the ranges equal to the rectangle.
  void UnMergeCells(int32_t R1, int32_t C1, int32_t R2, int32_t C2);
  int32_t MergedCount() const { return static_cast<int32_t>(RangeValuesList.Count()); }
  TXlsCellRange MergedCell(int32_t i) const;
  void Clear() { RangeValuesList.Clear(); }

  void InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                               int32_t aCount, int32_t Dest) override;
  void DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) override;

private:
  // The tile index of the ranges, built again when the list changed behind it.
  TRangeTileIndex& Index();
  std::unique_ptr<TRangeTileIndex> FIndex;
  uint64_t FIndexVersion = 0;
};

}  // namespace rowvault
