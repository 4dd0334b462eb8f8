// Records that carry formulas: the cell formula (FORMULA) with the ARRAY, TABLE
// and STRING records that follow it, the shared formula (SHRFMLA) and the
// defined name (NAME).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "formula/XlsFormulaMessages.h"
#include "records/UXlsBaseRecords.h"
#include "util/UQurMessages.h"

namespace rowvault {

class TWorkbookGlobals;

// The range of an ARRAY or TABLE record: first row, last row, first column,
// last column (bytes) at offsets 0, 2, 4, 5.
class TRangeBodyRecord : public TBaseRecord {
public:
  // Inserting inside the range, or deleting a part of it that is not all of it
  // (counts < 0 delete), would leave cells of the array or table without it.
  bool CutBy(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const;
  // Refuses a body shorter than MinSize.
  TRangeBodyRecord(uint16_t aId, TRecordData aData, size_t MinSize);
  // Rows at aRowPos or later (columns at aColPos or later) move by the counts;
  // 0xFFFF rows and column 255 stay. Beyond the sheet raises "Too many entries".
  void MoveRange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount);
};

// The range and the formula of an array formula; moves with its formula.
class TArrayRecord : public TRangeBodyRecord {
public:
  TArrayRecord(uint16_t aId, TRecordData aData) : TRangeBodyRecord(aId, std::move(aData), 6) {}
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override {
    return std::make_unique<TArrayRecord>(aId, std::move(aData));
  }
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) {
    MoveRange(aRowPos, aRowCount, aColPos, aColCount);
  }
  void ArrangeCopyRowsAndCols(int32_t DeltaRow, int32_t DeltaCol) { MoveRange(0, DeltaRow, 0, DeltaCol); }
  // The array's own formula (length word at 12, tokens from 14) follows the
  // cells as a cell formula does. A body too short for tokens has none; a
  // length past the body raises ETokenException, which the formula cell reports.
  void ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                      int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                      const TSheetInfo& SheetInfo);
  void ArrangeInsertSheet(const TSheetInfo& SheetInfo);

private:
  static constexpr size_t TokenOffset = 14;
  // The end of the tokens; TokenOffset when there are none.
  int32_t TokenEnd() const;
};

// A data table: its range, option flags, and up to two input cells (row word
// at 8 / column at 10, row word at 12 / column at 14; a row of 0xFFFF: none).
class TTableRecord : public TRangeBodyRecord {
public:
  // Refuses a body shorter than 16 bytes.
  TTableRecord(uint16_t aId, TRecordData aData);
  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount);
  void ArrangeCopyRowsAndCols(int32_t DeltaRow, int32_t DeltaCol);

private:
  // An input cell pushed off the sheet is dropped (both words 0xFFFF).
  void MoveInput(size_t Ofs, int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount);
};

// A cell formula. Body: row, column, XF, cached result (8), option flags (2),
// reserved (4), token length (2) at 20, tokens from 22, then array constants.
class TFormulaRecord : public TCellRecord {
public:
  static constexpr size_t TokenOffset = 22;

  // Loading: the cached result becomes the value. Refuses a body shorter than
  // 22 bytes. (The worksheet loader marks it to be calculated on load.)
  TFormulaRecord(uint16_t aId, TRecordData aData);
  // A new formula of DataSize bytes with Value as its cached result (empty:
  // none); the caller writes the token length and tokens at offset 20.
  TFormulaRecord(uint16_t aId, bool Options1904, const TVariant& Value, uint16_t XF, uint16_t Col, uint16_t Row,
                 size_t DataSize);
  ~TFormulaRecord() override;

  std::unique_ptr<TBaseRecord> CreateSame(uint16_t aId, TRecordData aData) const override;
  // The cached result: none, a number, a boolean, an error text or a text.
  TVariant GetValue() const override;
  // Replaces the value (the text of the STRING that follows a text result);
  // the result bytes stay as they are.
  void SetFormulaValue(TVariant v);
  // The cached result becomes error 0 and no value.
  void ClearResult();
  // A computed result becomes the cached one; the tokens stay as they are. A
  // text is saved with its STRING record, an empty text in the result bytes.
  void SetNumberResult(double v);
  void SetTextResult(std::u16string s);
  void SetBoolResult(bool b);
  void SetErrorResult(uint8_t Code);

  TArrayRecord* ArrayRecord() const { return FExtras ? FExtras->Array.get() : nullptr; }
  TTableRecord* TableRecord() const { return FExtras ? FExtras->Table.get() : nullptr; }
  void SetArrayRecord(std::unique_ptr<TArrayRecord> r) { Extras().Array = std::move(r); }
  void SetTableRecord(std::unique_ptr<TTableRecord> r) { Extras().Table = std::move(r); }

  uint16_t TokenLength() const { return GetWord(Data.data(), 20); }
  // The length word, the tokens and any array data.
  std::span<const uint8_t> Rpn() const { return {Data.data(), DataSize()}; }
  // The formula's only token is ptgExp: Key = its row + 65536 x its column.
  bool IsExp(uint32_t& Key) const;
  // Takes the shared formula's token length, tokens and array data (PData is
  // the SHRFMLA body of aDataSize >= 10 bytes, used from its offset 8), made
  // into this cell's own tokens.
  void MixShared(const uint8_t* PData, size_t aDataSize);
  void ArrangeSharedTokens();
  void ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                      int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                      const TSheetInfo& SheetInfo);
  // A formula copied with its sheet: references to its sheet go to the copy.
  void ArrangeInsertSheet(const TSheetInfo& SheetInfo);
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) override;
  // Its tokens are all known to the reshaping walk, their sheet references are
  // ones SheetInfo.GetSheet knows, and it belongs to no array or table (no
  // ptgExp or ptgTbl, no ARRAY or TABLE record).
  bool WalksPlainly(const TSheetInfo& SheetInfo) const;
  // Raises what ArrangeInsertRowsAndCols would raise for the same move, and
  // for a move that cuts its array; changes nothing.
  void CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                    const TSheetInfo& SheetInfo);
  // The copy moved: its references point elsewhere, so its result goes too.
  void ArrangeCopyRowsAndCols(int32_t RowOffset, int32_t ColOffset) override;

  // The copy keeps the cached result (see ArrangeCopyRowsAndCols).
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
  // FORMULA, ARRAY, TABLE, then the STRING of a text result.
  void SaveToStream(TOle2File& Workbook) override;
  int64_t TotalSize() override;
  int64_t TotalSizeNoHeaders() override;
  // Clears the result first when the workbook is saved to be recalculated.
  int64_t FixTotalSize(bool NeedsRecalc) override;
  // Writes (when Workbook is given) the STRING record of a text result and its
  // CONTINUE records; returns their size.
  int64_t SaveStringRecord(TOle2File* Workbook, bool IncludeHeaders) const;

private:
  // Raises the cell's message for a token error of the walker.
  [[noreturn]] void RaiseBadToken(const ETokenException& e) const;
  // The token range, refused (as a token error) when it runs past the body.
  int32_t TokenEnd() const;

  // What few formulas have: a value that is not in the result bytes (a text),
  // and the records that follow an array or table formula. A sheet of plain
  // formulas keeps one pointer per cell for them.
  struct TExtras {
    TVariant Value;
    std::unique_ptr<TArrayRecord> Array;
    std::unique_ptr<TTableRecord> Table;
  };
  TExtras& Extras() {
    if (!FExtras) FExtras = std::make_unique<TExtras>();
    return *FExtras;
  }

  // Where the value is: none, the result bytes (number, boolean, error, empty
  // text), or FExtras->Value.
  enum TValueIn : uint8_t { vi_None, vi_Bytes, vi_Extras };
  TValueIn FValueIn = vi_None;  // in the base's tail padding
  std::unique_ptr<TExtras> FExtras;
};

// A shared formula: first row, last row (2 each), first column, last column,
// reserved, use count (1 each), token length (2) at 8, tokens from 10.
class TShrFmlaRecord : public TRecordOf<TShrFmlaRecord> {
public:
  // Refuses a body shorter than 10 bytes; tokens that run past it are refused
  // by the cells that take them.
  TShrFmlaRecord(uint16_t aId, TRecordData aData);
  uint16_t FirstRow() const { return GetWord(Data.data(), 0); }
  uint16_t LastRow() const { return GetWord(Data.data(), 2); }
  uint8_t FirstCol() const { return Data[4]; }
  uint8_t LastCol() const { return Data[5]; }
  // Row + 65536 x column of the formula cell read just before it.
  uint32_t Key = 0;
  std::unique_ptr<TBaseRecord> DoCopyTo() const override;
};

// A defined name. Body: option flags (2), shortcut (1), name length in
// characters (1), token length (2), reserved (2), sheet + 1 or 0 for a
// workbook-level name (2), four text lengths (4), the name's option byte (1),
// the characters, then the tokens.
class TNameRecord : public TRecordOf<TNameRecord> {
public:
  static constexpr size_t NameOffset = 14;  // the name's option byte

  // Refuses a body that does not hold its header and name characters.
  TNameRecord(uint16_t aId, TRecordData aData);
  // A new name from a named range: its formula is encoded in reference mode with
  // every reference made 3D, plain references to the name's sheet (sheet 0 for a
  // workbook-level name). An empty formula gives a name without tokens.
  static std::unique_ptr<TNameRecord> CreateFromRange(const TXlsNamedRange& Range, TWorkbookGlobals& Globals,
                                                      TFormulaContext& Context);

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
  void ArrangeTokensInsertRowsAndCols(int32_t InsRowPos, int32_t InsRowOffset, int32_t CopyRowOffset,
                                      int32_t InsColPos, int32_t InsColOffset, int32_t CopyColOffset,
                                      const TSheetInfo& SheetInfo);
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) {
    ArrangeTokensInsertRowsAndCols(aRowPos, aRowCount, 0, aColPos, aColCount, 0, SheetInfo);
  }
  // On a fresh copy of a name whose sheet is copied to SheetInfo.InsSheet: the
  // tokens follow the copy and the name becomes local to it. Returns this.
  TNameRecord* ArrangeCopySheet(const TSheetInfo& SheetInfo);

  // Where the tokens start; the token length word is at offset 4.
  size_t TokenPos() const { return NameOffset + static_cast<size_t>(NameSize()); }

private:
  [[noreturn]] void RaiseBadToken(const ETokenException& e) const;
  // The end of the tokens; a length past the body is a token error.
  int32_t TokenEnd() const;
  // The id of the first token when it is a whole 3D area (1) or 3D reference (0)
  // inside the body; -1 otherwise.
  int32_t FirstTokenKind() const;
  int32_t GetCorner(bool Row, bool Last) const;
  void SetCorner(bool Row, bool Last, int32_t Value);
};

}  // namespace rowvault
