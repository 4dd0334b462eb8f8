// Conditional formats: a CONDFMT record (the rectangles and their bounding box)
// followed by its CF records (the conditions, with up to two formulas each).
// The rectangles move and are copied with rows and columns, and the formulas'
// references move with them.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"
#include "sheet/UXlsRangeRecords.h"

namespace rowvault {

// CONDFMT (0x01B0) as loaded; the block reads it and lets it go.
class TCondFmtRecord : public TRecordOf<TCondFmtRecord> {
public:
  using TRecordOf::TRecordOf;
};

// CF (0x01B1): type, operator, the sizes of the two formulas, the format, and
// the two formulas' tokens at the end of the body.
class TCFRecord : public TRecordOf<TCFRecord> {
public:
  using TRecordOf::TRecordOf;
  uint8_t CfType() const { return DataSize() > 0 ? Data[0] : 0; }
  uint8_t Op() const { return DataSize() > 1 ? Data[1] : 0; }
  uint16_t Cce1() const { return DataSize() >= 6 ? GetWord(Data.data(), 2) : 0; }
  uint16_t Cce2() const { return DataSize() >= 6 ? GetWord(Data.data(), 4) : 0; }
  // Moves the references of both formulas. A body whose formula sizes do not
  // fit it, or one continued in CONTINUE records, holds no formula this can
  // read and is left alone. A token the walker refuses raises "Bad
  // Conditional format. Token Id: 0x%2x".
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
};

class TCFRecordList : public TBaseRecordList {
public:
  TCFRecord* operator[](size_t i) const { return static_cast<TCFRecord*>(FList.at(i).get()); }
  size_t Add(std::unique_ptr<TCFRecord> aRecord) { return TBaseRecordList::Add(std::move(aRecord)); }
};

class TCondFmt : public TRangeEntry {
public:
  // Count of CF records, flags and bounding box, before the range count.
  static constexpr uint16_t HeadSize = 12;
  TCondFmt() : TRangeEntry(HeadSize) {}

  uint16_t Flag = 0;
  TExcelRange AllRange;
  TCFRecordList CFs;

  TRangeKind Kind() const override { return rk_CondFmt; }
  std::unique_ptr<TRangeEntry> Create() const override { return std::make_unique<TCondFmt>(); }
  // From the CONDFMT record First, then exactly as many CF records as it
  // names, read from the stream; anything else there raises "Invalid
  // conditional format record".
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, const TBaseRecord& First);
  // One CONDFMT per 513 ranges, each followed by all the CF records; nothing
  // without ranges.
  void SaveToStream(TOle2File& DataStream) override;
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange) override;
  int64_t TotalSize() override;
  int64_t TotalRangeSize(const TXlsCellRange& aRange) override;
  void Clear();

  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) override;
  void InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                               int32_t aCount, int32_t Dest) override;
  void DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo) override;

protected:
  std::unique_ptr<TRangeEntry> DoCopyTo() const override;

private:
  // Writes records of aCount ranges; Inside limits them to a cell range.
  void SaveLines(TOle2File& DataStream, int32_t aCount, const TXlsCellRange* Inside);
  void WriteHead(TOle2File& DataStream, int32_t Line, int32_t aCount);
};

}  // namespace rowvault
