/*
 * Resolves a zero-based palette index to a colour, either from a workbook's PALETTE record or from
 * the built-in table. The record keeps no decoded copy: reads and writes go straight to its body,
 * whose size the constructor checks once so that later access needs only an index check.
 */
#include "styles/UXlsPalette.h"

namespace rowvault {

namespace {
// Colours repeat (positions 6 and 25 are equal), so a colour does not identify one index.
constexpr uint32_t StandardColors[StandardPaletteCount] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080, 0x008000,
    0x800000, 0x008080, 0x800080, 0x808000, 0xC0C0C0, 0x808080, 0xFF9999, 0x663399, 0xCCFFFF, 0xFFFFCC,
    0x660066, 0x8080FF, 0xCC6600, 0xFFCCCC, 0x800000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x800080, 0x000080,
    0x808000, 0xFF0000, 0xFFCC00, 0xFFFFCC, 0xCCFFCC, 0x99FFFF, 0xFFCC99, 0xCC99FF, 0xFF99CC, 0x99CCFF,
    0xFF6633, 0xCCCC33, 0x00CC99, 0x00CCFF, 0x0099FF, 0x0066FF, 0x996666, 0x969696, 0x663300, 0x669933,
    0x003300, 0x003333, 0x003399, 0x663399, 0x993333, 0x333333,
};
}  // namespace

uint32_t StandardPalette(int32_t Index) {
  if (Index < 0 || Index >= StandardPaletteCount)
    RaiseMsg(msg::ErrXlsIndexOutBounds,
             {int64_t{Index}, u"Palette index", int64_t{0}, int64_t{StandardPaletteCount - 1}});
  return StandardColors[Index];
}

TPaletteRecord::TPaletteRecord(uint16_t aId, TRecordData aData) : TBaseRecord(aId, std::move(aData)) {
  // The first test must come first, because Count() reads those two bytes. A count of 56 needs 2 +
  // 4 * 56 = 226 bytes; a longer body is accepted.
  if (DataSize() < 2 || DataSize() < 2 + 4 * Count()) RaiseMsg(msg::ErrInvalidRecordId, {int64_t{aId}});
}

std::unique_ptr<TPaletteRecord> TPaletteRecord::CreateStandard() {
  TRecordData d(2 + 4 * StandardPaletteCount);
  SetWord(d.data(), 0, StandardPaletteCount);
  for (int32_t i = 0; i < StandardPaletteCount; ++i) SetLongWord(d.data(), 2 + 4 * i, StandardColors[i]);
  return std::make_unique<TPaletteRecord>(xlr_PALETTE, std::move(d));
}

// Takes nothing from this record's colours; the new body passes the constructor's size check
// again.
std::unique_ptr<TBaseRecord> TPaletteRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TPaletteRecord>(aId, std::move(aData));
}

uint32_t TPaletteRecord::GetColor(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    RaiseMsg(msg::ErrXlsIndexOutBounds, {int64_t{Index}, u"Palette Color Index", int64_t{0}, int64_t{Count() - 1}});
  // The fourth byte is reserved: some writers fill it, and it is no part of the colour.
  return GetLongWord(Data.data(), 2 + 4 * static_cast<size_t>(Index)) & 0x00FFFFFF;
}

void TPaletteRecord::SetColor(int32_t Index, uint32_t Value) {
  // The record never grows here: an Index equal to Count() is refused.
  if (Index < 0 || Index >= Count()) RaiseMsg(msg::ErrTooManyEntries, {int64_t{Index}, int64_t{Count() - 1}});
  SetLongWord(Data.data(), 2 + 4 * static_cast<size_t>(Index), Value & 0x00FFFFFF);
}

uint32_t GetPaletteColor(const TPaletteRecord* aPalette, int32_t Index) {
  // A record with fewer than 56 colours raises for a higher index; it does not fall back to the
  // standard table.
  return aPalette != nullptr ? aPalette->GetColor(Index) : StandardPalette(Index);
}

}  // namespace rowvault
