/*
 * Record bodies stay as raw bytes in Data, and the getters decode their fields from fixed offsets
 * on each call. The constructors check the size first, since the getters rely on it. The name
 * setters encode a whole new body and only then move it into Data, so an exception on the way
 * leaves the old record intact.
 */
#include "records/UXlsOtherRecords.h"

namespace rowvault {

TBOFRecord::TBOFRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  // Covers the version word at 0 and the type word at 2, which GetBOFType reads without a check.
  RequireDataSize(4);
  if (GetWord(Data.data(), 0) != xlr_BofVersion) RaiseMsg(msg::ErrInvalidVersion);
}

namespace {
// The 4-byte stream offset and the 2-byte option flags come first: 4 + 2 = 6.
constexpr size_t SheetNamePos = 6;
}  // namespace

TBoundSheetRecord::TBoundSheetRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(SheetNamePos + 2);
  // The name is read here once, so that a damaged one fails the load.
  GetSheetName();
}

std::unique_ptr<TBoundSheetRecord> TBoundSheetRecord::CreateNew(uint16_t aOptionFlags, std::u16string_view aName) {
  TRecordData d(SheetNamePos + BiffStringSize(aName, 1));
  // Bytes 0 to 3, the stream offset, are left for SetOffset.
  SetWord(d.data(), 4, aOptionFlags);
  WriteBiffString(d.data() + SheetNamePos, aName, 1);
  return std::make_unique<TBoundSheetRecord>(xlr_BOUNDSHEET, std::move(d));
}

std::u16string TBoundSheetRecord::GetSheetName() const { return ReadBiffString(Data, SheetNamePos, 1); }

void TBoundSheetRecord::SetSheetName(std::u16string_view Value) {
  TRecordData d(SheetNamePos + BiffStringSize(Value, 1));
  // Carries the offset and option flags over before the old body is replaced.
  std::memcpy(d.data(), Data.data(), SheetNamePos);
  WriteBiffString(d.data() + SheetNamePos, Value, 1);
  Data = std::move(d);
}

TCodeNameRecord::TCodeNameRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(3);
  GetSheetName();
}

std::unique_ptr<TCodeNameRecord> TCodeNameRecord::CreateNew(std::u16string_view aName) {
  // The constructor already reads a name, so it gets a minimal 3-byte body, which SetSheetName
  // then replaces.
  auto r = std::make_unique<TCodeNameRecord>(xlr_CODENAME, TRecordData(3));
  r->SetSheetName(aName);
  return r;
}

std::u16string TCodeNameRecord::GetSheetName() const { return ReadBiffString(Data, 0, 2); }

void TCodeNameRecord::SetSheetName(std::u16string_view Value) {
  const size_t size = BiffStringSize(Value, 2);
  if (size > static_cast<size_t>(MaxRecordDataSize) + 1) RaiseMsg(msg::ErrInvalidStringRecord);
  TRecordData d(size);
  WriteBiffString(d.data(), Value, 2);
  Data = std::move(d);
}

// A bare header without a body, matching the 4 bytes GetSize reports.
void TTemplateRecord::SaveNewRecord(TOle2File& Workbook) { Workbook.WriteHeader(xlr_TEMPLATE, 0); }

TDimensionsRecord::TDimensionsRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(DimensionsSize);
}

// The fields fill the checked size exactly: 4 + 4 + 2 + 2 + 2 = 14.
TDimensionsRec TDimensionsRecord::Dim() const {
  const uint8_t* p = Data.data();
  TDimensionsRec r;
  r.FirstRow = GetLongWord(p, 0);
  r.LastRow = GetLongWord(p, 4);
  r.FirstCol = GetWord(p, 8);
  r.LastCol = GetWord(p, 10);
  r.Extra = GetWord(p, 12);
  return r;
}

}  // namespace rowvault
