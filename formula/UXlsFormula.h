// Records that carry formulas: the defined name (NAME).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "records/UXlsBaseRecords.h"

namespace rowvault {

// A defined name. Body: option flags (2), shortcut (1), name length in
// characters (1), token length (2), reserved (2), sheet + 1 or 0 for a
// workbook-level name (2), four text lengths (4), the name's option byte (1),
// the characters, then the tokens.
class TNameRecord : public TRecordOf<TNameRecord> {
public:
  static constexpr size_t NameOffset = 14;  // the name's option byte

  // Refuses a body that does not hold its header and name characters.
  TNameRecord(uint16_t aId, TRecordData aData);

  uint16_t GetOptionFlags() const { return GetWord(Data.data(), 0); }
  uint8_t NameLength() const { return Data[3]; }
  uint8_t NameOptionFlags() const { return Data[NameOffset]; }
  // The option byte and the characters.
  int32_t NameSize() const { return 1 + NameLength() * ((NameOptionFlags() & 1) ? 2 : 1); }
  uint16_t TokenLength() const { return GetWord(Data.data(), 4); }
  std::u16string Name() const;
  // -1 for a workbook-level name.
  int32_t RangeSheet() const { return static_cast<int32_t>(GetWord(Data.data(), 8)) - 1; }

  // Corners of the range when the first token is a 3D area or reference, else -1.
  int32_t GetR1() const;
  int32_t GetR2() const;
  int32_t GetC1() const;
  int32_t GetC2() const;
  // The sheet the first 3D token refers to, through the reference lookup; -1 for
  // any other formula.
  int32_t RefersToSheet(const std::function<int32_t(int32_t)>& GetSheet) const;
  // A 3D reference first becomes a 3D area (4 bytes more: the owner adapts its
  // list size); the column written becomes absolute.
  void SetR1(int32_t Value);
  void SetR2(int32_t Value);
  void SetC1(int32_t Value);
  void SetC2(int32_t Value);
  void ChangeRefToArea();

  // A sheet-local name at FirstSheet or later moves by SheetCount sheets.
  void ArrangeInsertSheets(int32_t FirstSheet, int32_t SheetCount);

private:
  size_t TokenPos() const { return NameOffset + static_cast<size_t>(NameSize()); }
  // The id of the first token when it is a whole 3D area (1) or 3D reference (0)
  // inside the body; -1 otherwise.
  int32_t FirstTokenKind() const;
  int32_t GetCorner(bool Row, bool Last) const;
  void SetCorner(bool Row, bool Last, int32_t Value);
};

}  // namespace rowvault
