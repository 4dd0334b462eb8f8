// The value cells of a worksheet (BLANK, NUMBER, RK, BOOLERR) and the multi-cell
// records MULRK and MULBLANK, which exist only while a file loads: the store keeps
// single cells and joins neighbours again when it writes them.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// RK numbers: 32 bits; bit 0 set means the number was multiplied by 100, bit 1
// set means bits 2..31 are a signed integer, otherwise they are the high 30 bits
// of a double whose other bits are 0.
// The RK form of Value, when it has one that gives the same number back.
bool EncodeRK(double Value, int32_t& RK);
bool IsRK(double Value);
double DecodeRK(int32_t RK);

class TBlankRecord final : public TCellRecord {
public:
  static constexpr uint16_t CellDataSize = 6;
  TBlankRecord(uint16_t aId, TRecordData aData);
  TBlankRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF) : TCellRecord(xlr_BLANK, aRow, aCol, aXF, CellDataSize) {}
  static std::unique_ptr<TBlankRecord> CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  bool CanJoinNext(TCellRecord* NextRecord, int32_t MaxCol) override;
  void SaveFirstMul(TOle2File& Workbook, int64_t JoinedRecordSize) override;
  void SaveMidMul(TOle2File& Workbook) override;
  void SaveLastMul(TOle2File& Workbook) override;
  int64_t TotalSizeFirst() override { return 10; }
  int64_t TotalSizeMid() override { return 2; }
  int64_t TotalSizeLast() override { return 4; }

private:
  // A cell with more bytes than its layout (or a CONTINUE) is written as itself,
  // so that nothing of it is lost in a joined record.
  bool Joinable() const { return DataSize() == CellDataSize && Continue() == nullptr; }
};

class TNumberRecord : public TCellRecord {
public:
  static constexpr uint16_t CellDataSize = 14;
  TNumberRecord(uint16_t aId, TRecordData aData);
  TNumberRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF) : TCellRecord(xlr_NUMBER, aRow, aCol, aXF, CellDataSize) {}
  static std::unique_ptr<TNumberRecord> CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  TVariant GetValue() const override;
  void SetValue(const TVariant& Value) override;
  double AsNumber() const { return GetDouble(Data.data(), 6); }
  void SetAsNumber(double Value) { SetDouble(Data.data(), 6, Value); }
};

class TRKRecord final : public TCellRecord {
public:
  static constexpr uint16_t CellDataSize = 10;
  TRKRecord(uint16_t aId, TRecordData aData);
  TRKRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF) : TCellRecord(xlr_RK, aRow, aCol, aXF, CellDataSize) {}
  static std::unique_ptr<TRKRecord> CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  TVariant GetValue() const override;
  // Raises "Invalid cell value" when the number has no RK form.
  void SetValue(const TVariant& Value) override;
  double AsNumber() const { return DecodeRK(static_cast<int32_t>(GetLongWord(Data.data(), 6))); }
  void SetAsNumber(double Value);
  void SetRK(int32_t RK) { SetLongWord(Data.data(), 6, static_cast<uint32_t>(RK)); }

  bool CanJoinNext(TCellRecord* NextRecord, int32_t MaxCol) override;
  void SaveFirstMul(TOle2File& Workbook, int64_t JoinedRecordSize) override;
  void SaveMidMul(TOle2File& Workbook) override;
  void SaveLastMul(TOle2File& Workbook) override;
  int64_t TotalSizeFirst() override { return 14; }
  int64_t TotalSizeMid() override { return 6; }
  int64_t TotalSizeLast() override { return 8; }

private:
  bool Joinable() const { return DataSize() == CellDataSize && Continue() == nullptr; }
};

class TBoolErrRecord : public TCellRecord {
public:
  static constexpr uint16_t CellDataSize = 8;
  TBoolErrRecord(uint16_t aId, TRecordData aData);
  TBoolErrRecord(uint16_t aRow, uint16_t aCol, uint16_t aXF)
      : TCellRecord(xlr_BOOLERR, aRow, aCol, aXF, CellDataSize) {}
  static std::unique_ptr<TBoolErrRecord> CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  // A boolean, or the text of the error ("#N/A", ...).
  TVariant GetValue() const override;
  // A boolean, or a text naming an error.
  void SetValue(const TVariant& Value) override;
  bool IsError() const { return Data[7] != 0; }
};

// The text of a cell error code; unknown codes read as "#NULL!".
const char16_t* ErrCodeToString(uint8_t aCode);
// The code of an error text; false when the text names no error.
bool StringToErrCode(const std::u16string& aText, uint8_t& aCode);

// MULRK and MULBLANK: row, first column, n values, last column. Split into single
// cells while loading and then freed.
class TMultipleValueRecord : public TBaseRecord {
public:
  // Refuses a body shorter than row, first and last column.
  TMultipleValueRecord(uint16_t aId, TRecordData aData);
  int32_t CurrentCol = 0;

  uint16_t GetRow() const { return GetWord(Data.data(), 0); }
  uint16_t GetFirstCol() const { return GetWord(Data.data(), 2); }
  // No more cells to extract (also when the next one would lie past column 65535).
  virtual bool Eof() const = 0;
  // The cell at CurrentCol, which then advances.
  virtual std::unique_ptr<TCellRecord> ExtractOneRecord() = 0;
};

class TMulRKRecord : public TMultipleValueRecord {
public:
  using TMultipleValueRecord::TMultipleValueRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  bool Eof() const override;
  std::unique_ptr<TCellRecord> ExtractOneRecord() override;
};

class TMulBlankRecord : public TMultipleValueRecord {
public:
  using TMultipleValueRecord::TMultipleValueRecord;
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  bool Eof() const override;
  std::unique_ptr<TCellRecord> ExtractOneRecord() override;
};

}  // namespace rowvault
