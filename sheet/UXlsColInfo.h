// Column widths, formats, hidden flags and outline levels: COLINFO records cover
// runs of columns, held here one entry per column so that any column can change,
// and joined into runs again when saved.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

// The body of a COLINFO record.
struct TColInfoDat {
  uint16_t FirstColumn = 0;
  uint16_t LastColumn = 0;
  uint16_t Width = 0;
  uint16_t XF = 0;
  uint16_t Options = 0;
  uint16_t Reserved = 0;
};

// COLINFO (0x007D). Only read: the list rebuilds the records when saving.
class TColInfoRecord : public TBaseRecord {
public:
  static constexpr uint16_t RecordDataSize = 12;
  // Refuses a body shorter than the five words in use; writers that leave out the
  // reserved word (an 11-byte body) are common.
  TColInfoRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  // Reserved reads 0 when the body is too short to hold it.
  TColInfoDat GetColInfo() const;
};

// One column: width in 1/256 of a character of the default font; options bit 0
// hidden, bits 8 to 10 the outline level, other bits kept as read.
class TColInfo {
public:
  TColInfo(uint16_t aColumn, uint16_t aWidth, uint16_t aXF, uint16_t aOptions)
      : Column(aColumn), Width(aWidth), XF(aXF), Options(aOptions) {}
  uint16_t Column;
  uint16_t Width;
  uint16_t XF;
  uint16_t Options;

  // Same width, XF and options.
  bool IsEqual(const TColInfo& aColInfo) const {
    return Width == aColInfo.Width && XF == aColInfo.XF && Options == aColInfo.Options;
  }
  bool IsHidden() const { return (Options & 1) != 0; }
  int32_t GetColOutlineLevel() const { return (Options >> 8) & 7; }
  // The low three bits of Level; the other option bits stay.
  void SetColOutlineLevel(int32_t Level) {
    Options = static_cast<uint16_t>((Options & ~0x0700u) | ((static_cast<uint32_t>(Level) & 7u) << 8));
  }
};

// The column entries of a sheet, at most one per column, sorted lazily by column.
class TColInfoList : public TBaseList<TColInfo> {
public:
  // Column 256 is the last one a COLINFO record may name; entries beyond it are
  // never written, so they are not kept.
  static constexpr int32_t MaxColInfoColumn = 256;

  bool Sorted = true;

  // Appending leaves the list unsorted; inserting keeps the mark, and so does
  // replacing an entry by one of the same column.
  size_t Add(std::unique_ptr<TColInfo> aItem);
  void Insert(size_t Index, std::unique_ptr<TColInfo> aItem);
  void SetItem(size_t Index, std::unique_ptr<TColInfo> aItem);
  // The emptied slot is dropped by the next search.
  std::unique_ptr<TColInfo> Extract(size_t Index);

  // Expands a COLINFO record into one entry per column; the record is freed. When
  // records overlap, the later one wins.
  void AddRecord(std::unique_ptr<TBaseRecord> R);
  // Sorts by column; of entries for the same column only the last added stays.
  void Sort();
  // Binary search by column: true with the entry's index, or false with the
  // index where it would be inserted.
  bool Find(int32_t aColumn, size_t& Index);
  // The entry of a column, or null. Inline for the common sheet without column
  // entries: every new cell asks.
  TColInfo* FindColumn(int32_t aColumn) { return FList.empty() ? nullptr : FindEntry(aColumn); }

  void SaveToStream(TOle2File& DataStream);
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& CellRange);
  int64_t TotalSize();
  int64_t TotalRangeSize(const TXlsCellRange& CellRange);

  // The highest outline level of all entries.
  int32_t MaxOutlineLevel() const;
  // Gives that level to the GUTS record as its column level.
  template <class TGuts>
  void CalcGuts(TGuts& Guts) const {
    Guts.SetColLevel(MaxOutlineLevel());
  }

  // Columns inserted at DestCol on this list's sheet move right by aColCount.
  void ArrangeInsertCols(int32_t DestCol, int32_t aColCount, const TSheetInfo& SheetInfo);
  // aColCount copies of columns FirstCol..LastCol (already at their shifted place)
  // put at DestCol, replacing the entries there.
  void CopyCols(int32_t FirstCol, int32_t LastCol, const TSheetInfo& SheetInfo, int32_t aColCount, int32_t DestCol);
  // Replaces the contents by copies of aList's.
  void CopyFrom(const TColInfoList& aList);

private:
  TColInfo* FindEntry(int32_t aColumn);
  // Writes (or, without a stream, only counts) the records for entries
  // [First, Last) of the sorted list; returns the bytes.
  int64_t SaveRuns(TOle2File* DataStream, size_t First, size_t Last) const;
  // The entries inside the columns of CellRange, as [First, Last).
  void RangeBounds(const TXlsCellRange& CellRange, size_t& First, size_t& Last);
};

}  // namespace rowvault
