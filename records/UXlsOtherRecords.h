// The records that frame and describe sections: BOF, EOF, BOUNDSHEET, CODENAME,
// TEMPLATE, OBPROJ and DIMENSIONS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

class TBOFRecord : public TRecordOf<TBOFRecord> {
public:
  // Only BIFF8 (version 0x0600) is accepted.
  TBOFRecord(uint16_t aId, TRecordData aData);
  uint16_t GetBOFType() const { return GetWord(Data.data(), 2); }
};

class TEOFRecord : public TRecordOf<TEOFRecord> {
public:
  using TRecordOf::TRecordOf;
};

// Stream offset of a sheet's BOF (32-bit), option flags (visibility in bits 0
// and 1, sheet type in the high byte), sheet name with an 8-bit count.
class TBoundSheetRecord : public TRecordOf<TBoundSheetRecord> {
public:
  TBoundSheetRecord(uint16_t aId, TRecordData aData);
  static std::unique_ptr<TBoundSheetRecord> CreateNew(uint16_t aOptionFlags, std::u16string_view aName);

  std::u16string GetSheetName() const;
  // Rebuilds the body; the owner adapts its list size.
  void SetSheetName(std::u16string_view Value);
  uint16_t GetOptionFlags() const { return GetWord(Data.data(), 4); }
  void SetOptionFlags(uint16_t v) { SetWord(Data.data(), 4, v); }
  uint32_t GetOffset() const { return GetLongWord(Data.data(), 0); }
  void SetOffset(uint32_t v) { SetLongWord(Data.data(), 0, v); }
};

// The VBA code name of the workbook or of a sheet, with a 16-bit count.
class TCodeNameRecord : public TRecordOf<TCodeNameRecord> {
public:
  TCodeNameRecord(uint16_t aId, TRecordData aData);
  static std::unique_ptr<TCodeNameRecord> CreateNew(std::u16string_view aName);
  std::u16string GetSheetName() const;
  void SetSheetName(std::u16string_view Value);
};

// Marks a template workbook; the globals write their own when needed.
class TTemplateRecord : public TRecordOf<TTemplateRecord> {
public:
  using TRecordOf::TRecordOf;
  static int64_t GetSize(bool HasTemplate) { return HasTemplate ? 4 : 0; }
  static void SaveNewRecord(TOle2File& Workbook);
};

// Its presence marks a workbook with macros.
class TObProjRecord : public TRecordOf<TObProjRecord> {
public:
  using TRecordOf::TRecordOf;
};

struct TDimensionsRec {
  uint32_t FirstRow = 0;
  uint32_t LastRow = 0;  // last row + 1
  uint16_t FirstCol = 0;
  uint16_t LastCol = 0;  // last column + 1
  uint16_t Extra = 0;
};

class TDimensionsRecord : public TRecordOf<TDimensionsRecord> {
public:
  static constexpr size_t DimensionsSize = 14;
  TDimensionsRecord(uint16_t aId, TRecordData aData);
  TDimensionsRec Dim() const;
};

}  // namespace rowvault
