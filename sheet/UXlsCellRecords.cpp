/*
 * Converts cell records between their bytes and values, and packs neighbouring blank or RK cells
 * into one record. A single cell keeps row, column and XF in the first six bytes of Data and its
 * value, if it has one, from byte 6. While loading, a multi-cell record is emptied by calling
 * ExtractOneRecord until Eof says stop. While saving, CanJoinNext decides whether two neighbours
 * may share a record; SaveFirstMul, SaveMidMul and SaveLastMul must then run in column order,
 * because together they write a single body. Setters convert the value first and raise before they
 * change a byte.
 */
#include "sheet/UXlsCellRecords.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "util/UQurMessages.h"
#include "util/XlsMessages.h"

namespace rowvault {

// --- RK numbers -----------------------------------------------------------------

double DecodeRK(int32_t RK) {
  double d;
  if (RK & 0x02) {
    d = static_cast<double>(RK >> 2);  // arithmetic shift: a signed 30-bit integer
  } else {
    // The mask clears the two flag bits, and the widening to 64 bits must come before the shift,
    // as a 32-bit value cannot be shifted by 32. For example 0x3FF00000 gives 1.0.
    uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(RK) & 0xFFFFFFFCu) << 32;
    std::memcpy(&d, &bits, sizeof d);
  }
  // The division applies to both forms: 0x3FF00001 is 1.0 / 100 = 0.01, and 4938271 is the integer
  // 1234567 / 100 = 12345.67.
  if (RK & 0x01) d /= 100;
  return d;
}

// Tries Value itself and then Value * 100, each first as the high bits of a double and then as an
// integer. RK is written only on success.
bool EncodeRK(double Value, int32_t& RK) {
  for (int i = 0; i <= 1; ++i) {
    const double d = Value * (1 + 99 * i);
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const uint32_t lo = static_cast<uint32_t>(bits);
    const uint32_t hi = static_cast<uint32_t>(bits >> 32);
    int32_t candidate;
    // The double form fits only when the low 34 bits are zero; the two lowest bits of hi are then
    // free for the flags, and i becomes the "times 100" flag.
    if (lo == 0 && (hi & 0x03) == 0) {
      // The limits are those of a signed 30-bit integer, so d * 4 + 3 still fits 32 bits. For
      // example 1234567 has no double form here and becomes 1234567 * 4 + 2 = 4938270.
      candidate = static_cast<int32_t>(hi + static_cast<uint32_t>(i));
    } else if (std::isfinite(d) && d == std::floor(d) && d >= -536870912.0 && d <= 536870911.0) {
      candidate = static_cast<int32_t>(static_cast<int64_t>(d) * 4 + 2 + i);
    } else {
      continue;
    }
    // A scaled form can land on a neighbour of Value (v * 100 rounds to a whole
    // number that / 100 is not v): such a number must stay a NUMBER.
    if (DecodeRK(candidate) == Value) {
      RK = candidate;
      return true;
    }
  }
  return false;
}

// True exactly when TRKRecord::SetAsNumber would accept the number without raising.
bool IsRK(double Value) {
  int32_t rk;
  return EncodeRK(Value, rk);
}

namespace {

void CheckSize(uint16_t aId, const TRecordData& aData, uint16_t aMinSize) {
  if (aData.size() < aMinSize) RaiseMsg(msg::ErrInvalidRecordId, {static_cast<int64_t>(aId)});
}

// Lets a constructor check the body before the base class takes it over, so a short body raises
// early and the accessors can read fixed offsets without checks. A longer body passes.
TRecordData Checked(uint16_t aId, TRecordData aData, uint16_t aMinSize) {
  CheckSize(aId, aData, aMinSize);
  return aData;
}

// A variant as a number, for the cells that hold one.
double VariantToNumber(const TVariant& Value) {
  switch (Value.Type()) {
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date:
      return Value.ToDouble();
    case TVarType::Text: {
      std::string s = Utf16ToUtf8(Value.AsText());
      size_t b = s.find_first_not_of(" \t");
      size_t e = s.find_last_not_of(" \t");
      // Text of only spaces and tabs is not taken as 0; it falls through to the error.
      if (b != std::string::npos) {
        double d = 0;
        const char* first = s.data() + b;
        const char* last = s.data() + e + 1;
        // std::from_chars accepts a minus sign but no leading plus.
        if (*first == '+') ++first;
        auto r = std::from_chars(first, last, d);
        // The whole trimmed text must be used up: "1.5" passes, while "1,5" stops at the comma
        // whatever the locale, and a number out of range fails through r.ec.
        if (r.ec == std::errc() && r.ptr == last) return d;
      }
      break;
    }
    default:
      break;
  }
  RaiseMsg(msg::ErrInvalidCellValue, {VariantToString(Value)});
}

struct TErrCodeText {
  uint8_t Code;
  const char16_t* Text;
};

// Both lookups below search this one table, so an entry added here works in both directions.
constexpr TErrCodeText ErrCodes[] = {
    {xlerrcode_Null, msg::ErrcodeNull}, {xlerrcode_Div0, msg::ErrcodeDiv0}, {xlerrcode_Value, msg::ErrcodeValue},
    {xlerrcode_Ref, msg::ErrcodeRef},   {xlerrcode_Name, msg::ErrcodeName}, {xlerrcode_Num, msg::ErrcodeNum},
    {xlerrcode_NA, msg::ErrcodeNA},
};

}  // namespace

const char16_t* ErrCodeToString(uint8_t aCode) {
  for (const TErrCodeText& e : ErrCodes)
    if (e.Code == aCode) return e.Text;
  return msg::ErrcodeNull;
}

// The comparison is exact, including case, and aCode stays untouched when nothing matches.
bool StringToErrCode(const std::u16string& aText, uint8_t& aCode) {
  for (const TErrCodeText& e : ErrCodes) {
    if (aText == e.Text) {
      aCode = e.Code;
      return true;
    }
  }
  return false;
}

// --- BLANK ---------------------------------------------------------------------

TBlankRecord::TBlankRecord(uint16_t aId, TRecordData aData) : TCellRecord(aId, std::move(aData)) {}

// The order here is row, XF, column, but the constructor takes row, column, XF. All are uint16_t,
// so the compiler will not notice a swap.
std::unique_ptr<TBlankRecord> TBlankRecord::CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol) {
  return std::make_unique<TBlankRecord>(aRow, aCol, aXF);
}

std::unique_ptr<TBaseRecord> TBlankRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TBlankRecord>(aId, std::move(aData));
}

// Rows are not compared: the caller must offer only cells of the same row, because the joined
// record stores the row of the first cell alone.
bool TBlankRecord::CanJoinNext(TCellRecord* NextRecord, int32_t MaxCol) {
  // The id first: the exact class check runs only for neighbouring blanks.
  if (NextRecord == nullptr || NextRecord->Id != xlr_BLANK || !Joinable() ||
      typeid(*NextRecord) != typeid(TBlankRecord))
    return false;
  auto* next = static_cast<TBlankRecord*>(NextRecord);
  return next->Joinable() && next->GetColumn() == GetColumn() + 1 && next->GetColumn() <= MaxCol;
}

// JoinedRecordSize includes the 4 header bytes, which the length field leaves out. Three blanks
// give 10 + 2 + 4 = 16, so the length is 12: row, first column, three XFs and last column.
void TBlankRecord::SaveFirstMul(TOle2File& Workbook, int64_t JoinedRecordSize) {
  Workbook.WriteHeader(xlr_MULBLANK, static_cast<uint16_t>(JoinedRecordSize - 4));
  Workbook.WriteMem(Data.data(), 6);  // row, first column, XF
}

void TBlankRecord::SaveMidMul(TOle2File& Workbook) { Workbook.WriteMem(Data.data() + 4, 2); }

// Closes the body with the last column, which is this cell's own, so it must be called on the
// final cell of the run.
void TBlankRecord::SaveLastMul(TOle2File& Workbook) {
  Workbook.WriteMem(Data.data() + 4, 2);
  Workbook.Write16(GetColumn());
}

// --- NUMBER --------------------------------------------------------------------

TNumberRecord::TNumberRecord(uint16_t aId, TRecordData aData)
    : TCellRecord(aId, Checked(aId, std::move(aData), CellDataSize)) {}

std::unique_ptr<TNumberRecord> TNumberRecord::CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol) {
  return std::make_unique<TNumberRecord>(aRow, aCol, aXF);
}

std::unique_ptr<TBaseRecord> TNumberRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TNumberRecord>(aId, std::move(aData));
}

TVariant TNumberRecord::GetValue() const { return TVariant(AsNumber()); }

void TNumberRecord::SetValue(const TVariant& Value) { SetAsNumber(VariantToNumber(Value)); }

// --- RK ------------------------------------------------------------------------

TRKRecord::TRKRecord(uint16_t aId, TRecordData aData)
    : TCellRecord(aId, Checked(aId, std::move(aData), CellDataSize)) {}

std::unique_ptr<TRKRecord> TRKRecord::CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol) {
  return std::make_unique<TRKRecord>(aRow, aCol, aXF);
}

std::unique_ptr<TBaseRecord> TRKRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TRKRecord>(aId, std::move(aData));
}

TVariant TRKRecord::GetValue() const { return TVariant(AsNumber()); }

void TRKRecord::SetAsNumber(double Value) {
  int32_t rk;
  // Raising before the write leaves the old number in place.
  if (!EncodeRK(Value, rk)) RaiseMsg(msg::ErrInvalidCellValue, {VariantToString(TVariant(Value))});
  SetLongWord(Data.data(), 6, static_cast<uint32_t>(rk));
}

void TRKRecord::SetValue(const TVariant& Value) { SetAsNumber(VariantToNumber(Value)); }

bool TRKRecord::CanJoinNext(TCellRecord* NextRecord, int32_t MaxCol) {
  if (NextRecord == nullptr || NextRecord->Id != xlr_RK || !Joinable() || typeid(*NextRecord) != typeid(TRKRecord))
    return false;
  auto* next = static_cast<TRKRecord*>(NextRecord);
  return next->Joinable() && next->GetColumn() == GetColumn() + 1 && next->GetColumn() <= MaxCol;
}

// Same scheme as for blanks, with six bytes of XF and RK per cell: three cells give 14 + 6 + 8 =
// 28 and a length of 24.
void TRKRecord::SaveFirstMul(TOle2File& Workbook, int64_t JoinedRecordSize) {
  Workbook.WriteHeader(xlr_MULRK, static_cast<uint16_t>(JoinedRecordSize - 4));
  Workbook.WriteMem(Data.data(), 10);  // row, first column, XF, RK
}

void TRKRecord::SaveMidMul(TOle2File& Workbook) { Workbook.WriteMem(Data.data() + 4, 6); }

void TRKRecord::SaveLastMul(TOle2File& Workbook) {
  Workbook.WriteMem(Data.data() + 4, 6);
  Workbook.Write16(GetColumn());
}

// --- BOOLERR -------------------------------------------------------------------

TBoolErrRecord::TBoolErrRecord(uint16_t aId, TRecordData aData)
    : TCellRecord(aId, Checked(aId, std::move(aData), CellDataSize)) {}

std::unique_ptr<TBoolErrRecord> TBoolErrRecord::CreateFromData(uint16_t aRow, uint16_t aXF, uint16_t aCol) {
  return std::make_unique<TBoolErrRecord>(aRow, aCol, aXF);
}

std::unique_ptr<TBaseRecord> TBoolErrRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TBoolErrRecord>(aId, std::move(aData));
}

TVariant TBoolErrRecord::GetValue() const {
  // Byte 7 tells how to read byte 6: as an error code when it is not zero, otherwise as a boolean.
  if (IsError()) return TVariant(std::u16string(ErrCodeToString(Data[6])));
  return TVariant(Data[6] != 0);
}

// Numbers are refused rather than converted, so an integer 1 raises instead of becoming true.
void TBoolErrRecord::SetValue(const TVariant& Value) {
  switch (Value.Type()) {
    case TVarType::Boolean:
      Data[6] = Value.AsBool() ? 1 : 0;
      Data[7] = 0;
      return;
    case TVarType::Text: {
      uint8_t code;
      if (!StringToErrCode(Value.AsText(), code)) RaiseMsg(msg::ErrInvalidErrorCode, {Value.AsText()});
      Data[6] = code;
      Data[7] = 1;
      return;
    }
    case TVarType::Null:
      RaiseMsg(msg::ErrInvalidCellValue, {std::u16string()});
    default:
      RaiseMsg(msg::ErrInvalidCellValue, {VariantToString(Value)});
  }
}

// --- MULRK, MULBLANK -----------------------------------------------------------

TMultipleValueRecord::TMultipleValueRecord(uint16_t aId, TRecordData aData)
    : TBaseRecord(aId, Checked(aId, std::move(aData), 6)) {}

// The new record starts with CurrentCol at 0, however far this one has been extracted.
std::unique_ptr<TBaseRecord> TMulRKRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TMulRKRecord>(aId, std::move(aData));
}

bool TMulRKRecord::Eof() const {
  // The cell count comes from the body size, not from the stored last column. With 24 bytes, cell
  // 2 ends at 22 and is extracted, while cell 3 would end at 28 and stops the loop. The second
  // test keeps the column from wrapping in 16 bits.
  return static_cast<int64_t>(CurrentCol) * 6 + 10 >= DataSize() || GetFirstCol() + CurrentCol > 0xFFFF;
}

// Call only while Eof is false; the copy below does not check the bounds itself.
std::unique_ptr<TCellRecord> TMulRKRecord::ExtractOneRecord() {
  // The XF of 0 is a placeholder that the next line overwrites together with the RK.
  auto r = std::make_unique<TRKRecord>(GetRow(), static_cast<uint16_t>(GetFirstCol() + CurrentCol), 0);
  std::memcpy(r->Data.data() + 4, Data.data() + 4 + 6 * CurrentCol, 6);  // XF and RK
  ++CurrentCol;
  return r;
}

std::unique_ptr<TBaseRecord> TMulBlankRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TMulBlankRecord>(aId, std::move(aData));
}

bool TMulBlankRecord::Eof() const {
  // As for MULRK, but with two bytes per cell: a 12-byte body holds cells 0 to 2.
  return static_cast<int64_t>(CurrentCol) * 2 + 6 >= DataSize() || GetFirstCol() + CurrentCol > 0xFFFF;
}

std::unique_ptr<TCellRecord> TMulBlankRecord::ExtractOneRecord() {
  auto r = std::make_unique<TBlankRecord>(GetRow(), static_cast<uint16_t>(GetFirstCol() + CurrentCol),
                                          GetWord(Data.data(), 4 + 2 * CurrentCol));
  ++CurrentCol;
  return r;
}

}  // namespace rowvault
