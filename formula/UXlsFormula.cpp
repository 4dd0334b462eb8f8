#include "formula/UXlsFormula.h"

#include <algorithm>

namespace rowvault {

namespace {
// First-token ids of the 3D references, in their three classes.
bool IsRef3d(uint8_t Id) { return Id == 0x3A || Id == 0x5A || Id == 0x7A; }
bool IsArea3d(uint8_t Id) { return Id == 0x3B || Id == 0x5B || Id == 0x7B; }
constexpr size_t Ref3dSize = 7;    // id, sheet reference, row, column
constexpr size_t Area3dSize = 11;  // id, sheet reference, two rows, two columns
}  // namespace

TNameRecord::TNameRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  RequireDataSize(NameOffset + 1);
  RequireDataSize(TokenPos());
}

std::u16string TNameRecord::Name() const {
  const size_t n = NameLength();
  const uint8_t* p = Data.data() + NameOffset + 1;
  std::u16string s(n, u'\0');
  if (NameOptionFlags() & 1) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(GetWord(p, 2 * i));
  } else {
    for (size_t i = 0; i < n; ++i) s[i] = p[i];
  }
  return s;
}

int32_t TNameRecord::FirstTokenKind() const {
  const size_t pos = TokenPos();
  const size_t cce = TokenLength();
  if (cce == 0 || pos >= DataSize()) return -1;
  const size_t avail = std::min<size_t>(cce, DataSize() - pos);
  const uint8_t id = Data[pos];
  if (IsArea3d(id) && avail >= Area3dSize) return 1;
  if (IsRef3d(id) && avail >= Ref3dSize) return 0;
  return -1;
}

int32_t TNameRecord::GetCorner(bool Row, bool Last) const {
  const int32_t kind = FirstTokenKind();
  if (kind < 0) return -1;
  const size_t pos = TokenPos() + 3;  // past the id and the sheet reference
  if (kind == 0) return Row ? GetWord(Data.data(), pos) : Data[pos + 2];
  if (Row) return GetWord(Data.data(), pos + (Last ? 2 : 0));
  return Data[pos + 4 + (Last ? 2 : 0)];
}

int32_t TNameRecord::GetR1() const { return GetCorner(true, false); }
int32_t TNameRecord::GetR2() const { return GetCorner(true, true); }
int32_t TNameRecord::GetC1() const { return GetCorner(false, false); }
int32_t TNameRecord::GetC2() const { return GetCorner(false, true); }

int32_t TNameRecord::RefersToSheet(const std::function<int32_t(int32_t)>& GetSheet) const {
  if (FirstTokenKind() < 0 || !GetSheet) return -1;
  return GetSheet(GetWord(Data.data(), TokenPos() + 1));
}

void TNameRecord::ChangeRefToArea() {
  if (FirstTokenKind() != 0) return;
  const size_t pos = TokenPos();
  const size_t oldSize = DataSize();
  TRecordData d(oldSize + 4);
  uint8_t* p = d.data();
  const uint8_t* o = Data.data();
  std::memcpy(p, o, pos);
  p[pos] = static_cast<uint8_t>(o[pos] + 1);
  SetWord(p, pos + 1, GetWord(o, pos + 1));  // sheet reference
  SetWord(p, pos + 3, GetWord(o, pos + 3));  // first row
  SetWord(p, pos + 5, GetWord(o, pos + 3));  // last row
  SetWord(p, pos + 7, GetWord(o, pos + 5));  // first column
  SetWord(p, pos + 9, GetWord(o, pos + 5));  // last column
  std::memcpy(p + pos + Area3dSize, o + pos + Ref3dSize, oldSize - pos - Ref3dSize);
  SetWord(p, 4, static_cast<uint16_t>(GetWord(o, 4) + 4));
  Data = std::move(d);
}

void TNameRecord::SetCorner(bool Row, bool Last, int32_t Value) {
  if (TokenLength() == 0) return;
  if (FirstTokenKind() == 0) ChangeRefToArea();
  if (FirstTokenKind() != 1) return;
  const size_t pos = TokenPos() + 3;
  if (Row) {
    SetWord(Data.data(), pos + (Last ? 2 : 0), static_cast<uint16_t>(Value));
  } else {
    const size_t c = pos + 4 + (Last ? 2 : 0);
    Data[c] = static_cast<uint8_t>(Value);
    Data[c + 1] = 0;
  }
}

void TNameRecord::SetR1(int32_t Value) { SetCorner(true, false, Value); }
void TNameRecord::SetR2(int32_t Value) { SetCorner(true, true, Value); }
void TNameRecord::SetC1(int32_t Value) { SetCorner(false, false, Value); }
void TNameRecord::SetC2(int32_t Value) { SetCorner(false, true, Value); }

void TNameRecord::ArrangeInsertSheets(int32_t FirstSheet, int32_t SheetCount) {
  const int32_t sheet = RangeSheet();
  if (sheet >= 0 && sheet >= FirstSheet) IncWord(Data.data(), 8, SheetCount, MaxSheets + 1);
}

}  // namespace rowvault
