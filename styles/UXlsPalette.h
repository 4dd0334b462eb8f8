// The PALETTE record and the standard 56-colour palette that stands for it in a
// workbook without one.
#pragma once

#include <cstdint>
#include <memory>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// Colours are 0x00BBGGRR.
inline constexpr int32_t StandardPaletteCount = 56;

// The colour of BIFF colour index Index + 8 in a workbook without a PALETTE record.
uint32_t StandardPalette(int32_t Index);

class TPaletteRecord : public TBaseRecord {
public:
  // Refuses a body that does not hold the count and every colour it announces.
  TPaletteRecord(uint16_t aId, TRecordData aData);
  // A PALETTE record holding the standard palette.
  static std::unique_ptr<TPaletteRecord> CreateStandard();
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;

  int32_t Count() const { return GetWord(Data.data(), 0); }
  // Index counts from 0 (BIFF colour index 8). The reserved fourth byte of a
  // colour is ignored when read and written as 0.
  uint32_t GetColor(int32_t Index) const;
  void SetColor(int32_t Index, uint32_t Value);
};

// A colour of the workbook: from its PALETTE record, or from the standard
// palette when it has none (aPalette null).
uint32_t GetPaletteColor(const TPaletteRecord* aPalette, int32_t Index);

}  // namespace rowvault
