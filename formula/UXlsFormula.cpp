/*
 * Keeps the records of formulas, array formulas, data tables, shared formulas and defined names as
 * the raw bytes of their file bodies and edits them in place when rows, columns or sheets are
 * inserted, deleted or copied. A formula's result lives either in its own bytes or, for text, in
 * the extras beside them, and FValueIn says which of the two counts. The extras also own the ARRAY
 * or TABLE record of the cell, so a move, copy, save or size request on the formula is passed on
 * to them. Token errors thrown below are caught here and raised again with the cell or the name
 * they belong to.
 */
#include "formula/UXlsFormula.h"

#include <algorithm>
#include <vector>

#include "formula/UXlsEncodeFormula.h"
#include "formula/UXlsTokenArray.h"
#include "records/UXlsWorkbookGlobals.h"
#include "sheet/UXlsCellRecords.h"

namespace rowvault {

// --- ARRAY and TABLE --------------------------------------------------------------

namespace {
// The checked add of a range field: rows that are 0xFFFF and columns that are 255
// stand for "to the end" and stay.
void MoveRangeField(uint8_t* d, size_t Ofs, bool IsRow, int32_t Pos, int32_t Count) {
  if (Count == 0) return;
  if (IsRow) {
    const int32_t v = GetWord(d, Ofs);
    if (v >= Pos && v != 0xFFFF) IncWord(d, Ofs, Count, Max_Rows);
  } else {
    const int32_t v = d[Ofs];
    if (v >= Pos && v != Max_Columns) IncByte(d, Ofs, Count, Max_Columns);
  }
}
}  // namespace

TRangeBodyRecord::TRangeBodyRecord(uint16_t aId, TRecordData aData, size_t MinSize)
    : TBaseRecord(aId, std::move(aData)) {
  // Later methods read fixed offsets without checking them, up to byte 15 in a data table, so the
  // size has to be settled here.
  RequireDataSize(MinSize);
}

// The body starts with the first and last row as words and the first and last column as bytes.
// Each end moves on its own, so an insertion inside the range stretches it: rows 2 to 5 with 3
// rows inserted at 4 become 2 to 8.
void TRangeBodyRecord::MoveRange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) {
  uint8_t* d = Data.data();
  MoveRangeField(d, 0, true, aRowPos, aRowCount);
  MoveRangeField(d, 2, true, aRowPos, aRowCount);
  MoveRangeField(d, 4, false, aColPos, aColCount);
  MoveRangeField(d, 5, false, aColPos, aColCount);
}

// Returns the offset just past the tokens. A body too short to hold tokens gives TokenOffset
// itself, which the callers take as nothing to do. The exception carries the first token byte, or
// 0 if there is none; it leaves here without a cell position, which the owning formula adds when
// it catches it.
int32_t TArrayRecord::TokenEnd() const {
  if (DataSize() < TokenOffset) return static_cast<int32_t>(TokenOffset);
  const size_t end = TokenOffset + GetWord(Data.data(), 12);
  if (end > DataSize()) throw ETokenException(DataSize() > TokenOffset ? Data[TokenOffset] : 0);
  return static_cast<int32_t>(end);
}

void TArrayRecord::ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                                  int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                                  const TSheetInfo& SheetInfo) {
  const int32_t end = TokenEnd();
  if (end == static_cast<int32_t>(TokenOffset)) return;
  UXlsTokenArray_ArrangeInsertRowsAndCols({Data.data(), DataSize()}, TokenOffset, end, InsRowPos, InsRowOffset,
                                          CopyRowOffset, InsColPos, InsColOffset, CopyColOffset, SheetInfo, true);
}

void TArrayRecord::ArrangeInsertSheet(const TSheetInfo& SheetInfo) {
  const int32_t end = TokenEnd();
  if (end == static_cast<int32_t>(TokenOffset)) return;
  UXlsTokenArray_ArrangeInsertSheets({Data.data(), DataSize()}, TokenOffset, end, SheetInfo);
}

namespace {
// Tells whether a change would split the span First to Last. Inserting at 2 moves the span 2 to 5
// whole, inserting at 3, 4 or 5 splits it, and inserting at 6 does not touch it.
bool CutsSpan(int32_t First, int32_t Last, int32_t Pos, int32_t Count) {
  if (Count > 0) return First < Pos && Pos <= Last;
  if (Count == 0) return false;
  // Count is negative for a deletion: Pos 4 and Count -2 remove 4 and 5, so end is 6. The span 2
  // to 5 loses a part and is cut; the span 4 to 5 disappears whole and is not.
  const int32_t end = Pos - Count;  // the first after the deleted block
  const bool meets = First < end && Last >= Pos;
  const bool inside = First >= Pos && Last < end;
  return meets && !inside;
}
}  // namespace

// Rows and columns are tested apart, and a cut in one direction is enough.
bool TRangeBodyRecord::CutBy(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const {
  const uint8_t* d = Data.data();
  return CutsSpan(GetWord(d, 0), GetWord(d, 2), aRowPos, aRowCount) ||
         CutsSpan(d[4], d[5], aColPos, aColCount);
}

TTableRecord::TTableRecord(uint16_t aId, TRecordData aData) : TRangeBodyRecord(aId, std::move(aData), 16) {}

std::unique_ptr<TBaseRecord> TTableRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TTableRecord>(aId, std::move(aData));
}

// Moves one input cell of the data table, stored as a row word at Ofs and a column byte two bytes
// later. A row of 0xFFFF stands for no cell and stays as it is, and so does a column equal to
// Max_Columns.
void TTableRecord::MoveInput(size_t Ofs, int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) {
  uint8_t* d = Data.data();
  int64_t row = GetWord(d, Ofs);
  int64_t col = d[Ofs + 2];
  if (row == 0xFFFF) return;
  if (row >= aRowPos) row += aRowCount;
  if (col >= aColPos && col != Max_Columns) col += aColCount;
  // The sums are made in 64 bits, so they can leave the sheet without wrapping. Row 3 moved by -5
  // gives -2, and the input becomes 0xFFFF in both words, which later moves then skip.
  if (row < 0 || row > Max_Rows || col < 0 || col > Max_Columns) {
    SetWord(d, Ofs, 0xFFFF);
    SetWord(d, Ofs + 2, 0xFFFF);
    return;
  }
  SetWord(d, Ofs, static_cast<uint16_t>(row));
  d[Ofs + 2] = static_cast<uint8_t>(col);
}

void TTableRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) {
  MoveRange(aRowPos, aRowCount, aColPos, aColCount);
  MoveInput(8, aRowPos, aRowCount, aColPos, aColCount);
  MoveInput(12, aRowPos, aRowCount, aColPos, aColCount);
}

void TTableRecord::ArrangeCopyRowsAndCols(int32_t DeltaRow, int32_t DeltaCol) {
  // A copy is an insertion at row 0 and column 0: no position lies before it, so the range and
  // both inputs shift by the full delta.
  ArrangeInsertRowsAndCols(0, DeltaRow, 0, DeltaCol);
}

// --- FORMULA -------------------------------------------------------------------------

TFormulaRecord::TFormulaRecord(uint16_t aId, TRecordData aData) : TCellRecord(aId, std::move(aData)) {
  RequireDataSize(TokenOffset);
  const uint8_t* d = Data.data();
  // The result takes bytes 6 to 13. A last word of 0xFFFF marks something other than a number, and
  // byte 6 then gives the kind: 0 text, 1 boolean, 2 error, 3 empty text. Text is not in these
  // bytes, so it starts as an empty string in the extras.
  if (GetWord(d, 12) != 0xFFFF) FValueIn = vi_Bytes;
  else if (d[6] == 0) SetFormulaValue(TVariant(std::u16string()));  // the STRING record that follows fills it
  else if (d[6] <= 3) FValueIn = vi_Bytes;
}

// Builds a formula with a known result but no tokens yet. The body gets at least TokenOffset
// bytes, even when DataSize asks for less, because the result fields written below lie before that
// offset.
TFormulaRecord::TFormulaRecord(uint16_t aId, bool Options1904, const TVariant& Value, uint16_t XF, uint16_t Col,
                               uint16_t Row, size_t DataSize)
    : TCellRecord(aId, Row, Col, XF, static_cast<uint16_t>(std::max(DataSize, TokenOffset))) {
  uint8_t* d = Data.data();
  switch (Value.Type()) {
    case TVarType::Empty:
    case TVarType::Null: break;
    case TVarType::Integer:
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Date: {
      double v = Value.ToDouble();
      // Dates are stored as day numbers of the workbook's own date system, so the distance between
      // the two systems is taken off for 1904.
      if (Value.Type() == TVarType::Date && Options1904) v -= Date1904Diff;
      SetDouble(d, 6, v);
      FValueIn = vi_Bytes;
      break;
    }
    case TVarType::Text:
      // Kind 0 and the 0xFFFF word must go together with a text in the extras: SaveStringRecord
      // writes the characters only when it finds all three.
      d[6] = 0;
      SetWord(d, 12, 0xFFFF);
      SetFormulaValue(Value);
      break;
    case TVarType::Boolean:
      d[6] = 1;
      d[7] = 0;
      d[8] = Value.AsBool() ? 1 : 0;
      SetWord(d, 12, 0xFFFF);
      FValueIn = vi_Bytes;
      break;
    default: break;
  }
}

// FValueIn decides before the bytes are looked at, because after ClearResult the bytes still read
// as an error although the formula has no value.
TVariant TFormulaRecord::GetValue() const {
  switch (FValueIn) {
    case vi_None: return TVariant();
    case vi_Extras: return FExtras->Value;
    case vi_Bytes: break;
  }
  const uint8_t* d = Data.data();
  if (GetWord(d, 12) != 0xFFFF) return TVariant(GetDouble(d, 6));
  switch (d[6]) {
    case 1: return TVariant(d[8] == 1);
    case 2: return TVariant(ErrCodeToString(d[8]));
    // Kind 3, the empty text, ends here.
    default: return TVariant(std::u16string());
  }
}

// Changes just the value in the extras and FValueIn; the marker bytes in the body are up to the
// caller. For an empty value the extras are kept, since they may also own the array or table
// record.
void TFormulaRecord::SetFormulaValue(TVariant v) {
  if (v.IsEmpty()) {
    FValueIn = vi_None;
    if (FExtras) FExtras->Value = TVariant();
    return;
  }
  Extras().Value = std::move(v);
  FValueIn = vi_Extras;
}

TFormulaRecord::~TFormulaRecord() = default;

std::unique_ptr<TBaseRecord> TFormulaRecord::CreateSame(uint16_t aId, TRecordData aData) const {
  return std::make_unique<TFormulaRecord>(aId, std::move(aData));
}

// Leaves the formula without a value: GetValue gives an empty variant, while the bytes hold kind 2
// with code 0, so no STRING record is written for it.
void TFormulaRecord::ClearResult() {
  uint8_t* d = Data.data();
  std::memset(d + 6, 0, 8);
  d[6] = 2;
  SetWord(d, 12, 0xFFFF);
  std::memset(d + 16, 0, 4);
  SetFormulaValue(TVariant());
}

// The last word of the result is the top of the double. A finite number cannot make it 0xFFFF, so
// it is read back as a number.
void TFormulaRecord::SetNumberResult(double v) {
  SetDouble(Data.data(), 6, v);
  // Drops a text left from an earlier result without touching the array or table record held in
  // the same extras.
  if (FExtras) FExtras->Value = TVariant();
  FValueIn = vi_Bytes;
}

void TFormulaRecord::SetTextResult(std::u16string s) {
  uint8_t* d = Data.data();
  std::memset(d + 6, 0, 8);
  SetWord(d, 12, 0xFFFF);
  // An empty text has a kind of its own, 3, which needs no STRING record. Other texts keep the 0
  // that the memset put in byte 6 and go to the extras.
  if (s.empty()) {
    d[6] = 3;
    if (FExtras) FExtras->Value = TVariant();
    FValueIn = vi_Bytes;
    return;
  }
  SetFormulaValue(TVariant(std::move(s)));
}

void TFormulaRecord::SetBoolResult(bool b) {
  uint8_t* d = Data.data();
  std::memset(d + 6, 0, 8);
  d[6] = 1;
  d[8] = b ? 1 : 0;
  SetWord(d, 12, 0xFFFF);
  if (FExtras) FExtras->Value = TVariant();
  FValueIn = vi_Bytes;
}

void TFormulaRecord::SetErrorResult(uint8_t Code) {
  uint8_t* d = Data.data();
  std::memset(d + 6, 0, 8);
  d[6] = 2;
  d[8] = Code;
  SetWord(d, 12, 0xFFFF);
  if (FExtras) FExtras->Value = TVariant();
  FValueIn = vi_Bytes;
}

// Recognizes a formula whose whole content is one ptgExp token: 22 bytes up to the tokens plus 5
// for the token make 27. Key joins the row and column the token points to, so row 9 and column 2
// give 9 + 2 * 65536 = 131081. Key is left alone when the answer is false.
bool TFormulaRecord::IsExp(uint32_t& Key) const {
  const uint8_t* d = Data.data();
  if (DataSize() != 27 || GetWord(d, 20) != 5 || d[TokenOffset] != ptgExp) return false;
  Key = GetWord(d, 23) + 65536u * GetWord(d, 25);
  return true;
}

int32_t TFormulaRecord::TokenEnd() const {
  const size_t end = TokenOffset + TokenLength();
  if (end > DataSize()) RaiseBadToken(ETokenException(end > TokenOffset ? Data[TokenOffset] : 0));
  return static_cast<int32_t>(end);
}

void TFormulaRecord::RaiseBadToken(const ETokenException& e) const {
  // Rows and columns count from 0 in the record and from 1 in the message.
  RaiseMsg(msg::ErrBadFormula, {int64_t{GetRow()} + 1, int64_t{GetColumn()} + 1, int64_t{e.Token}});
}

void TFormulaRecord::MixShared(const uint8_t* PData, size_t aDataSize) {
  // Mostly in place: the body grows by a few bytes.
  Data.Resize(aDataSize + 12);
  // The first 20 bytes, with the cell and its result, stay; what follows the 8 leading bytes of
  // the shared body, the length word and tokens, lands at offset 20. A shared body of 18 bytes
  // brings 10 bytes and makes a record of 30. aDataSize must be at least 8, or the subtraction
  // wraps.
  std::memcpy(Data.data() + 20, PData + 8, aDataSize - 8);
  ArrangeSharedTokens();
}

void TFormulaRecord::ArrangeSharedTokens() {
  try {
    // Shared tokens hold references relative to the cell that uses them, so this cell's row and
    // column are needed to make them its own.
    UXlsTokenArray_ArrangeSharedFormulas({Data.data(), DataSize()}, TokenOffset, TokenEnd(), GetRow(), GetColumn());
  } catch (const ETokenException& e) {
    RaiseBadToken(e);
  }
}

void TFormulaRecord::ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                                    int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                                    const TSheetInfo& SheetInfo) {
  try {
    UXlsTokenArray_ArrangeInsertRowsAndCols({Data.data(), DataSize()}, TokenOffset, TokenEnd(), InsRowPos,
                                            InsRowOffset, CopyRowOffset, InsColPos, InsColOffset, CopyColOffset,
                                            SheetInfo, true);
    // The array's tokens are walked inside the same try, so that an error in them is also reported
    // with this cell's position.
    if (TArrayRecord* a = ArrayRecord())
      a->ArrangeTokensInsertRowsAndCols(InsRowPos, InsRowOffset, CopyRowOffset, InsColPos, InsColOffset,
                                        CopyColOffset, SheetInfo);
  } catch (const ETokenException& e) {
    RaiseBadToken(e);
  }
}

void TFormulaRecord::ArrangeInsertSheet(const TSheetInfo& SheetInfo) {
  try {
    UXlsTokenArray_ArrangeInsertSheets({Data.data(), DataSize()}, TokenOffset, TokenEnd(), SheetInfo);
    if (TArrayRecord* a = ArrayRecord()) a->ArrangeInsertSheet(SheetInfo);
  } catch (const ETokenException& e) {
    RaiseBadToken(e);
  }
}

void TFormulaRecord::ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                              const TSheetInfo& SheetInfo) {
  TCellRecord::ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  ArrangeTokensInsertRowsAndCols(aRowPos, aRowCount, 0, aColPos, aColCount, 0, SheetInfo);
  // References may point to the changed sheet from elsewhere, so the tokens are arranged for every
  // sheet. The range of an array or table lies on the formula's own sheet and moves only when that
  // is the one that changed.
  if (SheetInfo.FormulaSheet != SheetInfo.InsSheet) return;
  if (TTableRecord* t = TableRecord()) t->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
  if (TArrayRecord* a = ArrayRecord()) a->ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount);
}

// Answers false where TokenEnd would raise, and for formulas tied to an array, table or shared
// formula, whose tokens do not stand for themselves.
bool TFormulaRecord::WalksPlainly(const TSheetInfo& SheetInfo) const {
  if (ArrayRecord() != nullptr || TableRecord() != nullptr) return false;
  const size_t end = TokenOffset + TokenLength();
  if (end > DataSize()) return false;
  if (end > TokenOffset && (Data[TokenOffset] == ptgExp || Data[TokenOffset] == ptgTbl)) return false;
  return UXlsTokenArray_Walkable({Data.data(), DataSize()}, TokenOffset, static_cast<int32_t>(end), SheetInfo);
}

void TFormulaRecord::CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                  const TSheetInfo& SheetInfo) {
  {
    // The check object lives for this one walk; the block ends it before the ranges are tested.
    TTokenWalkCheck check;
    ArrangeTokensInsertRowsAndCols(aRowPos, aRowCount, 0, aColPos, aColCount, 0, SheetInfo);
  }
  if (SheetInfo.FormulaSheet != SheetInfo.InsSheet) return;
  // An array formula or data table cannot be split, so a change that would cut its range is
  // refused with an error naming ptgExp or ptgTbl. The ranges are tested here, not moved.
  if (const TArrayRecord* a = ArrayRecord(); a != nullptr && a->CutBy(aRowPos, aRowCount, aColPos, aColCount))
    RaiseBadToken(ETokenException(ptgExp));
  if (const TTableRecord* t = TableRecord(); t != nullptr && t->CutBy(aRowPos, aRowCount, aColPos, aColCount))
    RaiseBadToken(ETokenException(ptgTbl));
}

void TFormulaRecord::ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) {
  static const TSheetInfo NoSheet;
  // Nothing is inserted, so the insertion positions and counts are 0 and just the copy offsets
  // work on the tokens.
  ArrangeTokensInsertRowsAndCols(0, 0, RowOffset, 0, 0, ColOffset, NoSheet);
  if (TTableRecord* t = TableRecord()) t->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
  if (TArrayRecord* a = ArrayRecord()) a->ArrangeCopyRowsAndCols(RowOffset, ColOffset);
  TCellRecord::ArrangeCopyRowsAndCols(RowOffset, ColOffset);
  // References that moved along may give another result, so the old one is dropped. A copy with
  // both offsets 0 keeps it.
  if (RowOffset != 0 || ColOffset != 0) ClearResult();
}

std::unique_ptr<TBaseRecord> TFormulaRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TCellRecord::DoCopyTo();
  auto* f = static_cast<TFormulaRecord*>(r.get());
  // The bytes cannot tell a cleared result from an error with code 0, nor do they hold a text, so
  // FValueIn and the extras are carried over by hand. The array and table records are duplicated,
  // since each formula owns its own.
  f->FValueIn = FValueIn;
  if (FExtras) {
    TExtras& e = f->Extras();
    e.Value = FExtras->Value;
    e.Array = CopyRecord(FExtras->Array.get());
    e.Table = CopyRecord(FExtras->Table.get());
  }
  return r;
}

namespace {
// Bytes of the first STRING record and of each CONTINUE after the option byte.
constexpr size_t StringFirstChunk = 8219;
// Both sizes leave an even number of character bytes, 8219 - 3 = 8216 and 8218, so a 16-bit
// character is not split between two records.
constexpr size_t StringNextChunk = 8218;
}  // namespace

// Writes the text result as a STRING record with as many CONTINUE records as it needs and returns
// their size. With a null Workbook it just measures, so that size and output come from the same
// arithmetic.
int64_t TFormulaRecord::SaveStringRecord(TOle2File* Workbook, bool IncludeHeaders) const {
  const uint8_t* d = Data.data();
  if (FValueIn != vi_Extras || GetWord(d, 12) != 0xFFFF || d[6] != 0 || !FExtras->Value.IsText()) return 0;
  const std::u16string& text = FExtras->Value.AsText();
  const size_t total = BiffStringSize(text, 2);
  // Rounds the rest up to whole CONTINUE records. With a total of 20003 bytes, 11784 remain after
  // the first, which makes 2 more and 3 records in all; the size is 20003 + 2 option bytes + 12
  // header bytes = 20017.
  const size_t records = total <= StringFirstChunk ? 1 : 1 + (total - StringFirstChunk + StringNextChunk - 1) / StringNextChunk;
  const int64_t size = static_cast<int64_t>(total + (records - 1)) + (IncludeHeaders ? 4 * static_cast<int64_t>(records) : 0);
  if (Workbook == nullptr) return size;
  std::vector<uint8_t> bytes(total);
  WriteBiffString(bytes.data(), text, 2);
  size_t n = std::min(total, StringFirstChunk);
  Workbook->WriteRecord(xlr_STRING, static_cast<uint16_t>(n), bytes.data());
  const uint8_t option = bytes[2];
  // n still holds the length just written when pos advances, and is set anew inside the loop. The
  // option byte is repeated at the start of each CONTINUE, hence the length n + 1.
  for (size_t pos = n; pos < total; pos += n) {
    n = std::min(total - pos, StringNextChunk);
    Workbook->WriteHeader(xlr_CONTINUE, static_cast<uint16_t>(n + 1));
    Workbook->WriteMem(&option, 1);
    Workbook->WriteMem(bytes.data() + pos, static_cast<int64_t>(n));
  }
  return size;
}

void TFormulaRecord::SaveToStream(TOle2File& Workbook) {
  TCellRecord::SaveToStream(Workbook);
  if (!FExtras) return;
  // The order belongs to the format: the array or table record follows its formula directly, and
  // the STRING record with the result comes after it.
  if (FExtras->Array) FExtras->Array->SaveToStream(Workbook);
  if (FExtras->Table) FExtras->Table->SaveToStream(Workbook);
  SaveStringRecord(&Workbook, true);
}

// Must add up exactly what SaveToStream writes, record headers included; a new kind of attached
// record has to be added in both, and in TotalSizeNoHeaders.
int64_t TFormulaRecord::TotalSize() {
  int64_t r = TCellRecord::TotalSize();
  if (!FExtras) return r;
  r += SaveStringRecord(nullptr, true);
  if (FExtras->Array) r += FExtras->Array->TotalSize();
  if (FExtras->Table) r += FExtras->Table->TotalSize();
  return r;
}

int64_t TFormulaRecord::TotalSizeNoHeaders() {
  int64_t r = TCellRecord::TotalSizeNoHeaders();
  if (!FExtras) return r;
  r += SaveStringRecord(nullptr, false);
  if (FExtras->Array) r += FExtras->Array->TotalSizeNoHeaders();
  if (FExtras->Table) r += FExtras->Table->TotalSizeNoHeaders();
  return r;
}

int64_t TFormulaRecord::FixTotalSize(bool NeedsRecalc) {
  // The result is cleared before measuring, because a text result that goes away takes the size of
  // its STRING record with it.
  if (NeedsRecalc) ClearResult();
  return TotalSize();
}

// --- SHRFMLA -------------------------------------------------------------------------

TShrFmlaRecord::TShrFmlaRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  // The 8 bytes before the formula and its length word, which is what MixShared skips and then
  // copies.
  RequireDataSize(10);
}

std::unique_ptr<TBaseRecord> TShrFmlaRecord::DoCopyTo() const {
  std::unique_ptr<TBaseRecord> r = TRecordOf::DoCopyTo();
  // Key is a field beside the record's bytes, so it is copied separately.
  static_cast<TShrFmlaRecord*>(r.get())->Key = Key;
  return r;
}

// --- NAME ----------------------------------------------------------------------------

namespace {
// First-token ids of the 3D references, in their three classes.
bool IsRef3d(uint8_t Id) { return Id == 0x3A || Id == 0x5A || Id == 0x7A; }
// In each class the area id is one above the cell id, 0x3A and 0x3B for instance; ChangeRefToArea
// counts on it.
bool IsArea3d(uint8_t Id) { return Id == 0x3B || Id == 0x5B || Id == 0x7B; }
constexpr size_t Ref3dSize = 7;    // id, sheet reference, row, column
constexpr size_t Area3dSize = 11;  // id, sheet reference, two rows, two columns
}  // namespace

TNameRecord::TNameRecord(uint16_t aId, TRecordData aData) : TRecordOf(aId, std::move(aData)) {
  // The fixed part must be there before TokenPos can work from it; the second check then covers
  // the characters, so Name reads them without a test of its own. The tokens are not checked here
  // but in FirstTokenKind and TokenEnd.
  RequireDataSize(NameOffset + 1);
  RequireDataSize(TokenPos());
}

std::u16string TNameRecord::Name() const {
  const size_t n = NameLength();
  const uint8_t* p = Data.data() + NameOffset + 1;
  std::u16string s(n, u'\0');
  // Bit 0 of the option byte means two bytes for a character; otherwise each byte is widened to
  // one.
  if (NameOptionFlags() & 1) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(GetWord(p, 2 * i));
  } else {
    for (size_t i = 0; i < n; ++i) s[i] = p[i];
  }
  return s;
}

// Gives 1 for an area, 0 for a single cell and -1 for anything else, including a token cut off by
// the end of the record. Just the first token is looked at; what follows it does not change the
// answer.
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

// Returns one edge of the range, or -1 when the name does not start with a 3D reference. A single
// cell ignores Last, so its first and last corners agree. Columns are read as the low byte of
// their word.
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

// The token holds a sheet reference and not a sheet index; GetSheet translates it.
int32_t TNameRecord::RefersToSheet(const std::function<int32_t(int32_t)>& GetSheet) const {
  if (FirstTokenKind() < 0 || !GetSheet) return -1;
  return GetSheet(GetWord(Data.data(), TokenPos() + 1));
}

// Turns a single cell into an area with two equal corners, so that these can then be set apart.
// The token grows from 7 to 11 bytes, and whatever follows it moves up by 4.
void TNameRecord::ChangeRefToArea() {
  if (FirstTokenKind() != 0) return;
  const size_t pos = TokenPos();
  const size_t oldSize = DataSize();
  TRecordData d(oldSize + 4);
  uint8_t* p = d.data();
  const uint8_t* o = Data.data();
  std::memcpy(p, o, pos);
  // The next id is the area of the same class.
  p[pos] = static_cast<uint8_t>(o[pos] + 1);
  SetWord(p, pos + 1, GetWord(o, pos + 1));  // sheet reference
  SetWord(p, pos + 3, GetWord(o, pos + 3));  // first row
  SetWord(p, pos + 5, GetWord(o, pos + 3));  // last row
  SetWord(p, pos + 7, GetWord(o, pos + 5));  // first column
  SetWord(p, pos + 9, GetWord(o, pos + 5));  // last column
  std::memcpy(p + pos + Area3dSize, o + pos + Ref3dSize, oldSize - pos - Ref3dSize);
  // The token length in the head must grow with the token, or the last 4 bytes would fall outside
  // the formula.
  SetWord(p, 4, static_cast<uint16_t>(GetWord(o, 4) + 4));
  Data = std::move(d);
}

void TNameRecord::SetCorner(bool Row, bool Last, int32_t Value) {
  if (TokenLength() == 0) return;
  // A single cell has no second corner to write, so it becomes an area first. The kind is then
  // asked again, and names that refer to something else stay unchanged.
  if (FirstTokenKind() == 0) ChangeRefToArea();
  if (FirstTokenKind() != 1) return;
  const size_t pos = TokenPos() + 3;
  if (Row) {
    SetWord(Data.data(), pos + (Last ? 2 : 0), static_cast<uint16_t>(Value));
  } else {
    const size_t c = pos + 4 + (Last ? 2 : 0);
    Data[c] = static_cast<uint8_t>(Value);
    // The high byte of the column word holds the relative flags, so clearing it makes this corner
    // absolute.
    Data[c + 1] = 0;
  }
}

void TNameRecord::SetR1(int32_t Value) { SetCorner(true, false, Value); }
void TNameRecord::SetR2(int32_t Value) { SetCorner(true, true, Value); }
void TNameRecord::SetC1(int32_t Value) { SetCorner(false, false, Value); }
void TNameRecord::SetC2(int32_t Value) { SetCorner(false, true, Value); }

void TNameRecord::ArrangeInsertSheets(int32_t FirstSheet, int32_t SheetCount) {
  const int32_t sheet = RangeSheet();
  // Word 8 holds the sheet index plus 1, with 0 for a name of the whole workbook, which has no
  // sheet to move. A name of sheet 2 stores 3, and one sheet inserted at 1 makes it 4.
  if (sheet >= 0 && sheet >= FirstSheet) IncWord(Data.data(), 8, SheetCount, MaxSheets + 1);
}

int32_t TNameRecord::TokenEnd() const {
  const size_t pos = TokenPos();
  const size_t end = pos + TokenLength();
  if (end > DataSize()) RaiseBadToken(ETokenException(pos < DataSize() ? Data[pos] : 0));
  return static_cast<int32_t>(end);
}

void TNameRecord::RaiseBadToken(const ETokenException& e) const {
  RaiseMsg(msg::ErrBadName, {Name(), int64_t{e.Token}});
}

void TNameRecord::ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                                 int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                                 const TSheetInfo& SheetInfo) {
  try {
    UXlsTokenArray_ArrangeInsertRowsAndCols({Data.data(), DataSize()}, static_cast<int32_t>(TokenPos()), TokenEnd(),
                                            InsRowPos, InsRowOffset, CopyRowOffset, InsColPos, InsColOffset,
                                            CopyColOffset, SheetInfo, true);
  } catch (const ETokenException& e) {
    RaiseBadToken(e);
  }
}

// Adapts this record itself and returns it, so no new object changes hands. It ends up as a name
// local to the inserted sheet, whatever its scope was before.
TNameRecord* TNameRecord::ArrangeCopySheet(const TSheetInfo& SheetInfo) {
  try {
    UXlsTokenArray_ArrangeInsertSheets({Data.data(), DataSize()}, static_cast<int32_t>(TokenPos()), TokenEnd(),
                                       SheetInfo);
  } catch (const ETokenException& e) {
    RaiseBadToken(e);
  }
  SetWord(Data.data(), 8, static_cast<uint16_t>(SheetInfo.InsSheet + 1));
  return this;
}

std::unique_ptr<TNameRecord> TNameRecord::CreateFromRange(const TXlsNamedRange& Range, TWorkbookGlobals& Globals,
                                                          TFormulaContext& Context) {
  size_t first = 0, last = Range.RangeFormula.size();
  while (first < last && Range.RangeFormula[first] <= u' ') ++first;
  while (last > first && Range.RangeFormula[last - 1] <= u' ') --last;
  // A view into Range.RangeFormula without the blanks and control characters at its ends; Range
  // must stay unchanged while it is parsed.
  const std::u16string_view formula(Range.RangeFormula.data() + first, last - first);

  std::vector<uint8_t> tokens;
  if (!formula.empty()) {
    // A name of the whole workbook has no sheet of its own, so the parser gets the name of the
    // first one.
    const int32_t sheet = Range.NameSheetIndex >= 0 ? Range.NameSheetIndex : 0;
    const std::u16string sheetName = Globals.GetSheetName(sheet);
    TParseString ps(formula, Context, true, sheetName, fmRef);
    ps.Parse();
    // The parser counts the 2 bytes of the length word, which a NAME keeps in its head at offset 4
    // and not before the tokens.
    tokens.resize(static_cast<size_t>(ps.TotalSize() - 2));
    if (!tokens.empty()) ps.CopyToPtrNoLen(tokens.data(), 0);
  }
  // The characters are stored as the string of a NAME: an 8-bit count, the
  // option byte and the characters.
  const size_t nameBytes = BiffStringSize(Range.Name, 1);
  // The head takes 14 bytes, but the count byte of the string overlaps its last one, hence 13. A
  // name of 5 one-byte characters takes 7 bytes, and with 11 bytes of tokens the record has 31:
  // option byte at 14, characters from 15, tokens from 20.
  const size_t size = nameBytes + tokens.size() + 13;
  if (size > static_cast<size_t>(MaxRecordDataSize) + 1) RaiseMsg(msg::ErrInvalidNamedRange, {Range.Name});
  TRecordData d(size);
  uint8_t* p = d.data();
  SetWord(p, 0, static_cast<uint16_t>(Range.OptionFlags));
  p[3] = static_cast<uint8_t>(Range.Name.size());
  SetWord(p, 4, static_cast<uint16_t>(tokens.size()));
  // For a name of the whole workbook both sheet words keep the 0 they start with.
  if (Range.NameSheetIndex >= 0) {
    SetWord(p, 6, static_cast<uint16_t>(Range.NameSheetIndex + 1));
    SetWord(p, 8, static_cast<uint16_t>(Range.NameSheetIndex + 1));
  }
  // WriteBiffString puts the count first: the count byte lands on offset 13
  // (the status text length, 0 before), which is then cleared again.
  WriteBiffString(p + NameOffset - 1, Range.Name, 1);
  p[NameOffset - 1] = 0;
  if (!tokens.empty()) std::memcpy(p + NameOffset + (nameBytes - 1), tokens.data(), tokens.size());
  return std::make_unique<TNameRecord>(xlr_NAME, std::move(d));
}

}  // namespace rowvault
