// Manual page breaks of a worksheet: horizontal breaks before a row
// (HORIZONTALPAGEBREAKS) and vertical breaks before a column
// (VERTICALPAGEBREAKS), each kind a sorted list written as one record, moving
// with inserted and deleted rows or columns.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "records/UXlsBaseRecords.h"
#include "util/XlsMessages.h"

namespace rowvault {

// One break: before Pos (a row for a horizontal break, a column for a vertical
// one), spanning First..Last of the other dimension. Stored in this order.
struct TBreakData {
  uint16_t Pos = 0;
  uint16_t First = 0;
  uint16_t Last = 0;
  bool operator==(const TBreakData&) const = default;
};

// A page-break record as loaded: a count and that many 6-byte entries.
class TPageBreakRecord : public TBaseRecord {
public:
  using TBaseRecord::TBaseRecord;
  // The count word; 0 for a body too short to hold it.
  int32_t Count() const { return DataSize() >= 2 ? GetWord(Data.data(), 0) : 0; }
  // Entry i, read across CONTINUE records; one the record does not hold raises
  // "Error reading record".
  TBreakData BreakData(int32_t Index) const;
};

class THPageBreakRecord : public TRecordOf<THPageBreakRecord, TPageBreakRecord> {
public:
  using TRecordOf::TRecordOf;
};

class TVPageBreakRecord : public TRecordOf<TVPageBreakRecord, TPageBreakRecord> {
public:
  using TRecordOf::TRecordOf;
};

// The breaks of one kind, sorted by position, at most one per position.
class TPageBreakList {
public:
  // The most breaks AddBreak lets a list hold.
  static constexpr size_t MaxAddedBreaks = 1026;
  // The most entries one record holds; a file that brings more keeps the first.
  static constexpr size_t MaxSavedBreaks = (MaxRecordDataSize + 1 - 2) / 6;

  size_t Count() const { return FBreaks.size(); }
  const TBreakData& operator[](size_t i) const { return FBreaks.at(i); }

  // Loading: every entry at its sorted place unless its position has a break.
  void AddRecord(std::unique_ptr<TBaseRecord> aRecord);
  bool HasPageBreak(int32_t aPos) const;
  // A break over the whole width of the sheet, unless one is there. Raises "Too
  // many manual Page breaks for this sheet" when the list is full.
  void AddBreak(int32_t aPos);
  void DeleteBreak(int32_t aPos);

  // Breaks at or after aPos move by aCount; one pushed past the sheet raises
  // "Too many entries..." and nothing moves. Breaks a file placed beyond the
  // sheet stay where they are, here and when deleting.
  void InsertAt(int32_t aPos, int32_t aCount);
  // Raises what InsertAt would raise, and changes nothing.
  void CheckInsertAt(int32_t aPos, int32_t aCount) const;
  // Breaks in aPos..aPos+aCount-1 go, later ones move back by aCount.
  void DeleteAt(int32_t aPos, int32_t aCount);

  void SaveToStream(TOle2File& DataStream) const { SaveRange(DataStream, 0, 0xFFFF); }
  // The breaks whose position lies in aFirst..aLast.
  void SaveRange(TOle2File& DataStream, int32_t aFirst, int32_t aLast) const;
  int64_t TotalSize() const { return RangeSize(0, 0xFFFF); }
  int64_t RangeSize(int32_t aFirst, int32_t aLast) const;
  void CopyFrom(const TPageBreakList& aList);
  void Clear() { FBreaks.clear(); }

protected:
  TPageBreakList(uint16_t aRecordId, int32_t aMaxPos, uint16_t aFullSpan)
      : FRecordId(aRecordId), FMaxPos(aMaxPos), FFullSpan(aFullSpan) {}

private:
  // The end of the breaks that lie on the sheet.
  size_t OnSheetEnd() const;
  // The index of the first break at or after aPos.
  size_t LowerBound(int32_t aPos) const;
  // Breaks [Begin, End) of those in aFirst..aLast, capped at one record.
  void Bounds(int32_t aFirst, int32_t aLast, size_t& Begin, size_t& End) const;

  std::vector<TBreakData> FBreaks;
  uint16_t FRecordId;
  int32_t FMaxPos;
  uint16_t FFullSpan;
};

// Breaks before rows, spanning columns.
class THPageBreakList : public TPageBreakList {
public:
  THPageBreakList() : TPageBreakList(xlr_HORIZONTALPAGEBREAKS, Max_Rows, Max_Columns) {}
  void InsertRows(int32_t DestRow, int32_t aCount) { InsertAt(DestRow, aCount); }
  void DeleteRows(int32_t DestRow, int32_t aCount) { DeleteAt(DestRow, aCount); }
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) const {
    SaveRange(DataStream, aRange.Top, aRange.Bottom);
  }
  int64_t TotalRangeSize(const TXlsCellRange& aRange) const { return RangeSize(aRange.Top, aRange.Bottom); }
};

// Breaks before columns, spanning rows.
class TVPageBreakList : public TPageBreakList {
public:
  TVPageBreakList() : TPageBreakList(xlr_VERTICALPAGEBREAKS, Max_Columns, Max_Rows) {}
  void InsertCols(int32_t DestCol, int32_t aCount) { InsertAt(DestCol, aCount); }
  void DeleteCols(int32_t DestCol, int32_t aCount) { DeleteAt(DestCol, aCount); }
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) const {
    SaveRange(DataStream, aRange.Left, aRange.Right);
  }
  int64_t TotalRangeSize(const TXlsCellRange& aRange) const { return RangeSize(aRange.Left, aRange.Right); }
};

}  // namespace rowvault
