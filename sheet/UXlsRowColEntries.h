// The cell store of a worksheet: ROW records and cell records held per row, the
// value operations of the access layer, and the writing of rows and cells
// (DIMENSIONS, rows in blocks of 32 with their cells).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/XlsFormulaMessages.h"
#include "records/UXlsBaseRecordLists.h"
#include "sheet/UXlsCellRecords.h"
#include "styles/UXlsStrings.h"
#include "util/UQurMessages.h"
#include "util/UQurVariant.h"

namespace rowvault {

class TSST;
class TSSTAttacher;
class TColInfoList;
class TWorkbookGlobals;
class TFormulaRecord;

// Per-row record lists, slot r for row r. A row without records has no list at
// all (an empty slot): a sparse sheet pays one pointer per unused row.
class TBaseRowColList : public TBaseList<TBaseRowColRecordList> {
public:
  // Creates the row's list (and the empty slots before it) when missing.
  void AddRecord(std::unique_ptr<TBaseRowColRecord> aRecord, int32_t aRow);
  // The list of a row, created with its slot when missing.
  TBaseRowColRecordList& EnsureRow(int32_t aRow);
  // The row's list, or null when the row has none.
  TBaseRowColRecordList* RowList(int32_t aRow) const {
    return aRow >= 0 && static_cast<size_t>(aRow) < FList.size() ? FList[static_cast<size_t>(aRow)].get() : nullptr;
  }
  bool RowHasRecords(int32_t aRow) const {
    TBaseRowColRecordList* l = RowList(aRow);
    return l != nullptr && l->Count() > 0;
  }

  // Rows and columns moving. Every record is arranged (a formula above an
  // insertion may refer below it); the slots then move in one step.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  // aCount copies of rows FirstRow..LastRow (only the formulas with
  // OnlyFormulas) inserted at DestRow, which lies outside FirstRow+1..LastRow.
  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                         int32_t aCount, int32_t DestRow);
  // aCount rows without records inserted at DestRow.
  void InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo);
  // The same for columns: DestCol lies outside FirstCol+1..LastCol.
  void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                         int32_t aCount, int32_t DestCol);
  void InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo);

  // The last row with a record, -1 for none.
  int32_t LastRecordRow() const;
  // The largest column of a record at column aCol or beyond, -1 for none.
  int32_t LastRecordCol(int32_t aCol) const;

protected:
  // The class of the per-row lists.
  virtual std::unique_ptr<TBaseRowColRecordList> ListClass() const = 0;
};

// The cell rows of a sheet, slot r for row r (empty: the row has no cells).
class TCellList : public TBaseList<TCellRecordList> {
public:
  TCellList(TRowRecordList* aRowRecordList, TColInfoList* aColInfoList)
      : FRowRecordList(aRowRecordList), FColInfoList(aColInfoList) {}

  // The row's list, created with the empty slots before it when missing.
  TCellRecordList& EnsureCells(int32_t aRow);
  void AddRecord(std::unique_ptr<TCellRecord> aRecord, int32_t aRow) { EnsureCells(aRow).Add(std::move(aRecord)); }
  TCellRecordList* Row(int32_t aRow) const {
    return aRow >= 0 && static_cast<size_t>(aRow) < FList.size() ? FList[static_cast<size_t>(aRow)].get() : nullptr;
  }
  bool RowHasRecords(int32_t aRow) const {
    const TCellRecordList* l = Row(aRow);
    return l != nullptr && l->Count() > 0;
  }

  // Rows and columns moving, as the record lists of other kinds do (see
  // TBaseRowColList).
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                         int32_t aCount, int32_t DestRow);
  void InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, bool OnlyFormulas, const TSheetInfo& SheetInfo,
                         int32_t aCount, int32_t DestCol);
  void InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo);
  int32_t LastRecordRow() const;
  int32_t LastRecordCol(int32_t aCol) const;

  TWorkbookGlobals* FGlobals = nullptr;  // not owned
  TSST* FSST = nullptr;                  // not owned; text cells are bound to it
  TRowRecordList* FRowRecordList;        // not owned: the row list of the same store
  TColInfoList* FColInfoList;            // not owned: the sheet's column info
  // Every formula here has only tokens the reshaping walk knows, and none is
  // part of an array or table: a reshape need not check them one by one before
  // it changes the first. Found by the loader, kept by the formulas the encoder
  // makes; false (check them) when unknown.
  bool FormulasPlain = false;

  TXlsCellValue GetValue(int32_t Row, int32_t Col) const;
  // The cell's value, format and formula flag; rich text also gives its runs.
  TXlsCellValue GetValueX2(int32_t Row, int32_t Col, TRTFRunList& RTFRuns) const;
  void SetValueX2(int32_t Row, int32_t Col, bool Options1904, const TRTFRunList& RTFRuns, const TXlsCellValue& Value);
  // The same with the value and its format given apart (XF -1: none given).
  void SetValueX2(int32_t Row, int32_t Col, bool Options1904, const TRTFRunList& RTFRuns, const TVariant& Value,
                  int32_t XF);
  void SetValue(int32_t Row, int32_t Col, const TXlsCellValue& Value) { SetValueX2(Row, Col, false, {}, Value); }
  // The cell becomes a text cell in the position's format holding entry aEntry
  // of the table, taking over a reference the caller has already added. The
  // table itself is touched only when a text cell is replaced, so another
  // thread may be adding strings meanwhile. On failure the reference stays
  // with the caller.
  void AdoptTextEntry(int32_t Row, int32_t Col, int32_t aEntry);
  // Sets the format of the cell, creating a BLANK when there is none and XF is
  // not the default of the position.
  void SetFormat(int32_t Row, int32_t Col, int32_t XF);
  // The format a new cell at (Row, Col) gets: the row's, the column's, or 15.
  int32_t DefaultXF(int32_t Row, int32_t Col) const;
  // The column's format, or 15.
  int32_t ColumnXF(int32_t Col) const;

  // The cell at (Row, Col), or null. Gives the row its record objects.
  TCellRecord* FindCell(int32_t Row, int32_t Col) const;
  // The row and the slot of the cell at (Row, Col); null when there is none.
  TCellRecordList* FindSlot(int32_t Row, int32_t Col, size_t& Index) const {
    TCellRecordList* cells = this->Row(Row);
    if (cells == nullptr) return nullptr;
    int32_t index;
    if (!cells->Find(Col, index) || !cells->HasCell(static_cast<size_t>(index))) return nullptr;
    Index = static_cast<size_t>(index);
    return cells;
  }
  // The FORMULA at (Row, Col), or null.
  TFormulaRecord* FindFormula(int32_t Row, int32_t Col) const;

  // Formulas of this sheet (the sheet SheetIndex of the workbook, counted from 0).
  // The text of the formula at the cell ("" when the cell holds none); tokens
  // that cannot be read raise the decoder's message.
  std::u16string GetFormula(int32_t Row, int32_t Col, int32_t SheetIndex);
  // The cell becomes a formula with Value as its cached result (empty: none),
  // keeping its format. A text that cannot be encoded raises and changes nothing.
  void AssignFormulaX(int32_t Row, int32_t Col, int32_t SheetIndex, bool Options1904, const TVariant& Value,
                      std::u16string_view Formula);
  void SetFormula(int32_t Row, int32_t Col, int32_t SheetIndex, std::u16string_view Formula) {
    AssignFormulaX(Row, Col, SheetIndex, false, TVariant(), Formula);
  }
  // What copying aCount times rows FirstRow..LastRow before DestRow (or the
  // columns, UseCols) would raise in a formula of the block: an array or table
  // that the block cuts, or one pushed off the sheet. Raises before anything
  // changes; the copy itself would raise after the shift.
  void CheckCopy(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                 const TSheetInfo& SheetInfo) const;
  // The body of the ARRAY or TABLE record of the formula at the cell.
  std::span<const uint8_t> ArrayFormula(int32_t Row, int32_t Col) const;
  std::span<const uint8_t> TableFormula(int32_t Row, int32_t Col) const;

private:
  // The assignment steps around making the new record: Make(xf, defaultXF)
  // gives the record (or null) once the format to use is known.
  template <class TMake>
  void AssignCell(int32_t Row, int32_t Col, int32_t XF, TMake&& Make);
  std::span<const uint8_t> AttachedRecord(int32_t Row, int32_t Col, bool Array) const;
};

// What a formula of sheet SheetIndex asks of its workbook: sheet and name texts,
// sheets and names by text, references to sheets, and the ARRAY / TABLE records
// of the sheet's cells (Cells may be null: a defined name has none).
class TSheetFormulaContext : public TFormulaContext {
public:
  TSheetFormulaContext(TWorkbookGlobals& Globals, int32_t SheetIndex, const TCellList* Cells)
      : FGlobals(Globals), FSheetIndex(SheetIndex), FCells(Cells) {}

  std::u16string GetSheetName(int32_t ExternSheet) override;
  std::u16string GetName(int32_t ExternSheet, int32_t NameIndex) override;
  std::span<const uint8_t> ArrayFormula(int32_t Row, int32_t Col) override;
  std::span<const uint8_t> TableFormula(int32_t Row, int32_t Col) override;
  // Letter case ignored.
  int32_t FindSheet(std::u16string_view SheetName) override;
  int32_t AddExternSheet(int32_t FirstSheet, int32_t LastSheet) override;
  // The sheet's own name of this text first, else the workbook-level one.
  int32_t FindName(std::u16string_view Name) override;
  int32_t FindSheetName(int32_t Sheet, std::u16string_view Name) override;

private:
  TWorkbookGlobals& FGlobals;
  int32_t FSheetIndex;
  const TCellList* FCells;
};

class TCells {
public:
  static constexpr int64_t DimensionsSize = 18;

  explicit TCells(TColInfoList* aColInfoList) : FCellList(&FRowList, aColInfoList) {}
  TCells(const TCells&) = delete;
  TCells& operator=(const TCells&) = delete;

  TRowRecordList& RowList() { return FRowList; }
  const TRowRecordList& RowList() const { return FRowList; }
  TCellList& CellList() { return FCellList; }
  const TCellList& CellList() const { return FCellList; }

  // Loading.
  void AddCell(std::unique_ptr<TCellRecord> aRecord, int32_t aRow);
  // A cell record as read, text cells bound through the attacher; anything
  // that turns a row into objects flushes it first.
  void AddLoadedCell(std::unique_ptr<TCellRecord> aRecord, int32_t aRow, TSSTAttacher& Attacher);
  // When the record at RecordHeader is a plain cell of its exact layout (the
  // most common record of a large sheet), reads it, and the next header, into
  // the store without a record object: true. False, with nothing read, for any
  // other record.
  bool LoadPlainCell(TOle2File& DataStream, TRecordHeader& RecordHeader, TSSTAttacher& Attacher);
  // Raises "Duplicated ROW record" for a second record of a row.
  void AddRow(std::unique_ptr<TRowRecord> aRecord);
  // Splits a MULRK or MULBLANK into single cells; the record is freed. The
  // attacher (when given) is flushed before a row turns into objects.
  void AddMultipleCells(std::unique_ptr<TMultipleValueRecord> aRecord, TSSTAttacher* Attacher = nullptr);

  // After loading: puts the cells of every row in column order, one per column,
  // and gives every row that has cells a ROW record when the row list is
  // shorter than the cell list.
  void FixRows();
  // First and last column of every ROW record from its cells.
  void ArrangeCols();
  // Rows from the first row with a ROW record or cells to the last, columns 0 to
  // the widest row or cell.
  void CalcUsedRange(TXlsCellRange& aCellRange) const;
  static void WriteDimensions(TOle2File& DataStream, const TXlsCellRange& aCellRange);

  void SaveToStream(TOle2File& DataStream);
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aCellRange);
  int64_t TotalSize() { return FixTotalSize(false); }
  int64_t FixTotalSize(bool NeedsRecalc);
  int64_t TotalRangeSize(const TXlsCellRange& aCellRange, bool NeedsRecalc = false);

  void Clear();
  // Replaces the contents with copies of aList's rows and cells.
  void CopyFrom(const TCells& aList);

  // Rows and columns inserted, copied and deleted on this store's sheet: ROW
  // records, then cells. The column info moves with inserted columns and stays
  // where it is when columns are deleted.
  void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount, bool OnlyFormulas,
                         const TSheetInfo& SheetInfo);
  void InsertRows(int32_t DestRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount, bool OnlyFormulas,
                         const TSheetInfo& SheetInfo);
  void InsertCols(int32_t DestCol, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteRows(int32_t aRow, int32_t aCount, const TSheetInfo& SheetInfo);
  void DeleteCols(int32_t aCol, int32_t aCount, const TSheetInfo& SheetInfo);
  // Another sheet changed: formulas here follow (records never move).
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);
  // Raises "Too many entries..." when inserting aRowCount rows at aRowPos or
  // aColCount columns at aColPos would push a row or a cell off the sheet.
  void CheckInsert(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const;

private:
  // The last row that has a ROW record or a cell list slot.
  int32_t LastSlot() const { return static_cast<int32_t>(std::max(FRowList.Count(), FCellList.Count())) - 1; }

  TRowRecordList FRowList;
  TCellList FCellList;
};

class TRangeEntry;
enum TRangeKind : uint8_t;

// The range blocks of a worksheet (merged cells and conditional formats), in
// file order. Each kind is written at its own place in the sheet.
class TRangeList {
public:
  TRangeList();
  ~TRangeList();
  TRangeList(const TRangeList&) = delete;
  TRangeList& operator=(const TRangeList&) = delete;

  size_t Count() const { return FList.size(); }
  TRangeEntry* operator[](size_t i) const { return FList.at(i).get(); }
  void Add(std::unique_ptr<TRangeEntry> aEntry);
  void Clear();
  // Replaces the contents with copies.
  void CopyFrom(const TRangeList& aList);

  // The blocks of one kind, in list order.
  void SaveToStream(TOle2File& DataStream, TRangeKind aKind);
  void SaveRangeToStream(TOle2File& DataStream, const TXlsCellRange& aRange, TRangeKind aKind);
  int64_t TotalSize() const;
  int64_t TotalRangeSize(const TXlsCellRange& aRange) const;

  void InsertAndCopyRowsOrCols(int32_t First, int32_t Last, bool UseCols, const TSheetInfo& SheetInfo,
                               int32_t aCount, int32_t Dest);
  void DeleteRowsOrCols(int32_t aRow, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo);

private:
  std::vector<std::unique_ptr<TRangeEntry>> FList;
};

}  // namespace rowvault
