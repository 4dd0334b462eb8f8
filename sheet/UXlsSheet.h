// The sheet sections of a workbook: the worksheet, which sorts its records into
// the structures the engine works on and writes them back in a fixed order, the
// chart sheet and any other sheet kind, both kept as their records in file order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/UXlsChart.h"
#include "drawing/UXlsEscher.h"
#include "records/UXlsBaseRecordLists.h"
#include "records/UXlsBaseRecords.h"
#include "records/UXlsOtherRecords.h"
#include "records/UXlsSections.h"
#include "sheet/UXlsColInfo.h"
#include "sheet/UXlsHyperLink.h"
#include "sheet/UXlsNotes.h"
#include "sheet/UXlsPageBreaks.h"
#include "sheet/UXlsRowColEntries.h"

namespace rowvault {

class TSST;
class TWorkbookGlobals;

// --- Records whose structures the worksheet does not hold yet -----------------
//
// Until those structures exist, such records are kept as loaded, at a place that
// keeps the order of the file:
// - dp_Drawing: in FDeferredRecords, written right after the drawing: OBJ and
//   TXO records outside a drawing, and notes too short to read (the drawing
//   itself, with its objects, text boxes and embedded charts, is FDrawing; the
//   notes are FNotes, written after these).

enum TDeferredPlace : uint8_t { dp_None, dp_Drawing };
TDeferredPlace DeferredSheetRecordPlace(uint16_t aId);

// --- Sheets ---------------------------------------------------------------------

// Bytes of a sheet as read, in one block grown with realloc (a large block
// moves by remapping its pages instead of copying them).
class TSheetBytes {
public:
  TSheetBytes() = default;
  TSheetBytes(TSheetBytes&& o) noexcept { *this = std::move(o); }
  TSheetBytes& operator=(TSheetBytes&& o) noexcept {
    FData = std::move(o.FData);
    FSize = o.FSize;
    FCapacity = o.FCapacity;
    o.FSize = o.FCapacity = 0;
    return *this;
  }
  const uint8_t* Data() const { return FData.get(); }
  uint8_t* Data() { return FData.get(); }
  size_t Size() const { return FSize; }
  // Room for n more bytes at the end, which the caller fills.
  uint8_t* Extend(size_t n);
  void Append(const void* aData, size_t n);
  // Drops the last n bytes.
  void Shrink(size_t n) { FSize -= n; }
  void Clear() noexcept;

private:
  struct TFree {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<uint8_t[], TFree> FData;
  size_t FSize = 0, FCapacity = 0;
};

class TSheet : public TBaseSection {
public:
  explicit TSheet(TWorkbookGlobals* aWorkbookGlobals) : FWorkbookGlobals(aWorkbookGlobals) {}
  ~TSheet() override;

  TWorkbookGlobals* FWorkbookGlobals;  // not owned

  // Cached records; each lives in one of the sheet's lists.
  TWindow2Record* FWindow2 = nullptr;
  TPageHeaderRecord* FPageHeader = nullptr;
  TPageFooterRecord* FPageFooter = nullptr;
  TPrintGridLinesRecord* FPrintGridLines = nullptr;
  TMarginRecord* FLeftMargin = nullptr;
  TMarginRecord* FRightMargin = nullptr;
  TMarginRecord* FTopMargin = nullptr;
  TMarginRecord* FBottomMargin = nullptr;
  TSetupRecord* FSetup = nullptr;
  TPlsRecord* FPrinterDriverSettings = nullptr;
  TWsBoolRecord* FWSBool = nullptr;
  TPrintCenteredRecord* FHCenter = nullptr;
  TPrintCenteredRecord* FVCenter = nullptr;
  TSCLRecord* FZoom = nullptr;
  TGutsRecord* FGuts = nullptr;
  TPaneRecord* FPane = nullptr;
  TAutoFilterInfoRecord* FAutoFilterInfo = nullptr;
  TRefModeRecord* FRefMode = nullptr;

  // The list that holds the print setup records; not owned.
  TBaseRecordList* FPrintRecords = nullptr;
  std::unique_ptr<TCodeNameRecord> FCodeName;
  // As loaded; never written.
  TDimensionsRec OriginalDimensions;

  void Clear() override;
  // BOF, EOF and CODENAME.
  uint64_t TotalSize() override;
  uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) override;

  // Sets every cached pointer again from the sheet's lists.
  virtual void FixCachePointers() {}
  // This sheet as a worksheet, or null: cheaper than a cast on every cell access.
  virtual class TWorkSheet* AsWorkSheet() { return nullptr; }
  virtual void AddZoomRecord() {}
  virtual void AddOrRemovePane(bool /*Add*/) {}
  // A sheet of the same class on the same globals.
  virtual std::unique_ptr<TSheet> Create(TWorkbookGlobals* aWorkbookGlobals) const = 0;
  virtual uint64_t FixTotalSize(bool /*NeedsRecalc*/) { return TotalSize(); }
  virtual void FixRows() {}
  // Rows and columns (only a worksheet has them; other sheets change nothing).
  // Raises "Too many entries..." when inserting would push content off the
  // sheet; called before anything changes.
  virtual void CheckInsertRowsAndCols(int32_t /*aRowPos*/, int32_t /*aRowCount*/, int32_t /*aColPos*/,
                                      int32_t /*aColCount*/) const {}
  // The drawing's part of the same: what copying (or deleting) the block would
  // raise there.
  virtual void CheckDrawingReshape(int32_t /*FirstRow*/, int32_t /*LastRow*/, int32_t /*RowCount*/,
                                   int32_t /*FirstCol*/, int32_t /*LastCol*/, int32_t /*ColCount*/,
                                   bool /*Deleting*/) const {}
  // The cells' part of the same for a copy of rows (or columns).
  virtual void CheckCopyCells(int32_t /*First*/, int32_t /*Last*/, int32_t /*Dest*/, int32_t /*Count*/,
                              bool /*UseCols*/, const TSheetInfo& /*SheetInfo*/) const {}
  // aRowCount copies of rows FirstRow..LastRow before DestRow, then aColCount
  // copies of columns FirstCol..LastCol before DestCol, on this sheet.
  virtual void InsertAndCopyRowsAndCols(int32_t /*FirstRow*/, int32_t /*LastRow*/, int32_t /*DestRow*/,
                                        int32_t /*aRowCount*/, int32_t /*FirstCol*/, int32_t /*LastCol*/,
                                        int32_t /*DestCol*/, int32_t /*aColCount*/, const TSheetInfo& /*SheetInfo*/,
                                        bool /*OnlyFormulas*/) {}
  // aRowCount empty rows before aRow, aColCount empty columns before aCol.
  virtual void InsertRowsAndCols(int32_t /*aRow*/, int32_t /*aRowCount*/, int32_t /*aCol*/, int32_t /*aColCount*/,
                                 const TSheetInfo& /*SheetInfo*/) {}
  virtual void DeleteRowsAndCols(int32_t /*aRow*/, int32_t /*aRowCount*/, int32_t /*aCol*/, int32_t /*aColCount*/,
                                 const TSheetInfo& /*SheetInfo*/) {}
  // Raises what ArrangeInsertRowsAndCols (or, on the sheet that changes, the
  // reshape itself) would raise in a formula, chart or conditional format, and
  // changes nothing: a reshape asks every sheet before it changes the first.
  virtual void CheckArrange(int32_t /*aRowPos*/, int32_t /*aRowCount*/, int32_t /*aColPos*/,
                            int32_t /*aColCount*/, const TSheetInfo& /*SheetInfo*/) {}
  // Rows or columns of another sheet moved (negative counts: deleted): the
  // formulas here follow.
  virtual void ArrangeInsertRowsAndCols(int32_t /*aRowPos*/, int32_t /*aRowCount*/, int32_t /*aColPos*/,
                                        int32_t /*aColCount*/, const TSheetInfo& /*SheetInfo*/) {}

  // A sheet just copied to SheetInfo.InsSheet from SheetInfo.FormulaSheet: its
  // formulas' references to the source sheet go to the copy.
  virtual void ArrangeCopySheet(const TSheetInfo& /*SheetInfo*/) {}

  // Manual page breaks; only a worksheet has them.
  virtual void InsertHPageBreak(int32_t /*aRow*/) {}
  virtual void DeleteHPageBreak(int32_t /*aRow*/) {}
  virtual void InsertVPageBreak(int32_t /*aCol*/) {}
  virtual void DeleteVPageBreak(int32_t /*aCol*/) {}

  // A deep copy: same class, same globals, no CODENAME; its cached pointers
  // designate its own records.
  std::unique_ptr<TSheet> CopyTo() const { return DoCopyTo(); }

  // Window.
  bool GetSelected() const { return FWindow2 != nullptr && FWindow2->GetSelected(); }
  void SetSelected(bool Value);
  bool GetShowGridLines() const { return FWindow2 == nullptr || FWindow2->GetShowGridLines(); }
  void SetShowGridLines(bool Value);
  bool GetShowGridHeaders() const { return FWindow2 == nullptr || FWindow2->GetShowGridHeaders(); }
  void SetShowGridHeaders(bool Value);
  bool GetWindow2Frozen() const { return FWindow2 == nullptr || FWindow2->GetIsFrozen(); }
  void SetWindow2Frozen(bool Value);
  int32_t GetSheetZoom() const { return FZoom != nullptr ? FZoom->GetZoom() : 100; }
  void SetSheetZoom(int32_t Value);
  void FreezePanes(int32_t Row, int32_t Col);
  void SplitWindow(int32_t xOffset, int32_t yOffset);
  void GetFrozenPanes(int32_t& Row, int32_t& Col) const;
  void GetSplitWindow(int32_t& xOffset, int32_t& yOffset) const;
  bool GetIsR1C1() const { return FRefMode != nullptr && FRefMode->GetIsR1C1(); }
  void SetIsR1C1(bool Value);

  // Printing.
  bool GetPrintGridLines() const { return FPrintGridLines == nullptr || FPrintGridLines->GetValue(); }
  void SetPrintGridLines(bool Value);
  bool GetPrintToFit() const { return FWSBool != nullptr && FWSBool->GetFitToPage(); }
  void SetPrintToFit(bool Value);
  bool GetOutlineSummaryRowsBelowDetail() const {
    return FWSBool == nullptr || FWSBool->GetOutlineSummaryRowsBelowDetail();
  }
  void SetOutlineSummaryRowsBelowDetail(bool Value);
  bool GetOutlineSummaryColsRightOfDetail() const {
    return FWSBool == nullptr || FWSBool->GetOutlineSummaryColsRightOfDetail();
  }
  void SetOutlineSummaryColsRightOfDetail(bool Value);
  bool GetOutlineAutomaticStyles() const { return FWSBool != nullptr && FWSBool->GetOutlineAutomaticStyles(); }
  void SetOutlineAutomaticStyles(bool Value);
  bool GetPrintHCentered() const { return FHCenter != nullptr && FHCenter->GetCentered(); }
  void SetPrintHCentered(bool Value);
  bool GetPrintVCentered() const { return FVCenter != nullptr && FVCenter->GetCentered(); }
  void SetPrintVCentered(bool Value);
  int32_t GetPrintScale() const { return FSetup != nullptr ? FSetup->GetScale() : 100; }
  void SetPrintScale(int32_t Value);
  int32_t GetPrintNumberOfHorizontalPages() const { return FSetup != nullptr ? FSetup->GetFitWidth() : 1; }
  void SetPrintNumberOfHorizontalPages(int32_t Value);
  int32_t GetPrintNumberOfVerticalPages() const { return FSetup != nullptr ? FSetup->GetFitHeight() : 1; }
  void SetPrintNumberOfVerticalPages(int32_t Value);
  int32_t GetPrintOptions() const { return FSetup != nullptr ? FSetup->GetPrintOptions() : 0; }
  void SetPrintOptions(int32_t Value);
  int32_t GetPrintPaperSize() const { return FSetup != nullptr ? FSetup->GetPrintPaperSize() : 1; }
  void SetPrintPaperSize(int32_t Value);
  int32_t GetPrintCopies() const { return FSetup != nullptr ? FSetup->GetPrintCopies() : 1; }
  void SetPrintCopies(int32_t Value);
  int32_t GetPrintXResolution() const { return FSetup != nullptr ? FSetup->GetPrintXResolution() : 600; }
  void SetPrintXResolution(int32_t Value);
  int32_t GetPrintYResolution() const { return FSetup != nullptr ? FSetup->GetPrintYResolution() : 600; }
  void SetPrintYResolution(int32_t Value);
  TXlsMargins GetMargins() const;
  void SetMargins(const TXlsMargins& Value);
  std::u16string GetPageHeader() const { return FPageHeader != nullptr ? FPageHeader->GetText() : std::u16string(); }
  void SetPageHeader(std::u16string_view Value) { SetPageHeaderFooter(FPageHeader, Value); }
  std::u16string GetPageFooter() const { return FPageFooter != nullptr ? FPageFooter->GetText() : std::u16string(); }
  void SetPageFooter(std::u16string_view Value) { SetPageHeaderFooter(FPageFooter, Value); }

  std::u16string GetCodeName() const { return FCodeName ? FCodeName->GetSheetName() : std::u16string(); }
  void SetCodeName(std::u16string_view Value);

  // A worksheet that saving unchanged would write exactly as it was read is
  // kept as those bytes, BOF to EOF (see TWorkSheet::LoadKept): its cells are
  // not built, the rest of its records are. The sheet list builds the cells
  // (LoadCells) before it hands the sheet out, so that nothing reads or changes
  // a kept sheet; the save writes a kept sheet's bytes.
  const TSheetBytes& LoadedImage() const { return FLoadedImage; }
  bool HasLoadedImage() const { return FLoadedImage.Size() != 0; }
  // Builds the cells of a kept sheet, which then is an ordinary one. When it
  // fails the sheet stays kept.
  virtual void LoadCells() {}

protected:
  TSheetBytes FLoadedImage;

  virtual std::unique_ptr<TSheet> DoCopyTo() const;
  // Replaces the text of an existing HEADER or FOOTER; its list's size follows.
  virtual void SetPageHeaderFooter(TBaseRecord* P, std::u16string_view Text);
  // The list that holds a record of the sheet (the print list by default).
  virtual TBaseRecordList* ListOf(const TBaseRecord* /*aRecord*/) { return FPrintRecords; }

  void LoadCachePointers(TBaseRecord* R);
  void ClearCachePointers();
  // A margin record inserted after the last margin, VCENTER or DEFAULTROWHEIGHT.
  TMarginRecord* AddMargin(uint16_t aId);
  int64_t CodeNameSize() const { return FCodeName ? FCodeName->TotalSize() : 0; }
  void SaveCodeName(TOle2File& DataStream) {
    if (FCodeName) FCodeName->SaveToStream(DataStream);
  }
  void CheckLoaded() const;
};

class TWorkSheet : public TSheet {
public:
  TWorkSheet* AsWorkSheet() override { return this; }
  explicit TWorkSheet(TWorkbookGlobals* aWorkbookGlobals);
  ~TWorkSheet() override;
  // A new sheet: the worksheet of the embedded empty workbook, loaded.
  static std::unique_ptr<TWorkSheet> CreateFromData(TWorkbookGlobals* aWorkbookGlobals, TSST* SST);

  TBaseRecordList FMiscRecords1;   // before WINDOW2
  TBaseRecordList FMiscRecords2;   // WINDOW2 and after
  TBaseRecordList FDeferredRecords;  // see DeferredSheetRecordPlace
  TDrawing FDrawing;
  // Records of kinds the loader does not know that stood among the cells:
  // written right after the cells, so that they stay in that block.
  TBaseRecordList FCellBlockRecords;
  TColInfoList FColumns;
  TCells FCells;
  THPageBreakList FHPageBreaks;
  TVPageBreakList FVPageBreaks;
  TRangeList FRanges;  // merged cells and conditional formats
  THLinkList FHLinks;
  TNoteList FNotes;
  int32_t FDefRowHeight = 255;
  int32_t FDefColWidth = DefColWidthAdapt * 10;

  void Clear() override;
  // Clears the sheet and loads the empty template sheet into it.
  void ClearValues(TSST* SST);
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                      TSST* SST) override;
  // As LoadFromStream, keeping the sheet as the bytes read (see LoadedImage)
  // when saving it unchanged would write exactly them. Its text cells hold
  // their strings meanwhile, found by their numbers in aFileStrings (SST's
  // entries in file order). A sheet larger than aBudget bytes loads as any
  // other; a kept one takes its size off aBudget.
  void LoadKept(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First, TSST* SST,
                const std::vector<int32_t>& aFileStrings, size_t& aBudget);
  void LoadCells() override;
  void SaveToStream(TOle2File& DataStream) override;
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& aRange) override;
  uint64_t TotalSize() override { return FixTotalSize(false); }
  uint64_t FixTotalSize(bool NeedsRecalc) override;
  uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) override;

  void FixCachePointers() override;
  void AddZoomRecord() override;
  void AddOrRemovePane(bool Add) override;
  std::unique_ptr<TSheet> Create(TWorkbookGlobals* aWorkbookGlobals) const override {
    return std::make_unique<TWorkSheet>(aWorkbookGlobals);
  }
  void FixRows() override { FCells.FixRows(); }

  // Cells.
  TCellList& Cells() { return FCells.CellList(); }

  // Printer settings of the PLS record; empty data removes every PLS record.
  TPrinterDriverSettings GetPrinterDriverSettings() const;
  void SetPrinterDriverSettings(const TPrinterDriverSettings& Value);

  // Outline.
  int32_t GetRowOutlineLevel(int32_t aRow) const;
  void SetRowOutlineLevel(int32_t aRow, int32_t Level);
  int32_t GetColOutlineLevel(int32_t aCol);
  void SetColOutlineLevel(int32_t aCol, int32_t Level);
  // A GUTS record before the first DEFAULTROWHEIGHT when there is none.
  void EnsureGuts();

  // Autofilter. The filtered range itself is the sheet's built-in filter
  // database name, which the workbook globals keep.
  bool HasAutoFilter() const { return FAutoFilterInfo != nullptr; }
  // The AUTOFILTERINFO record, created before the first DEFCOLWIDTH when
  // missing, with one drop-down per filtered column Col1..Col2 of row Row (from
  // 0); the drawing's drop-down buttons are replaced by new ones. The buttons
  // come first: when they fail, the sheet stays as it was.
  void SetAutoFilter(int32_t Row, int32_t Col1, int32_t Col2);
  // Removes every AUTOFILTER, AUTOFILTERINFO and FILTERMODE record and the
  // drop-down buttons.
  void RemoveAutoFilter();

  // Rows and columns.
  int32_t GetColWidth(int32_t aCol);
  int32_t GetColWidth(int32_t aCol, bool HiddenIsZero);
  void SetColWidth(int32_t aCol, int32_t Width);
  int32_t GetRowHeight(int32_t aRow) const;
  int32_t GetRowHeight(int32_t aRow, bool HiddenIsZero) const;
  void SetRowHeight(int32_t aRow, int32_t Height);
  bool GetColHidden(int32_t aCol);
  void SetColHidden(int32_t aCol, bool Value);
  bool GetRowHidden(int32_t aRow) const;
  void SetRowHidden(int32_t aRow, bool Value);
  int32_t GetColFormat(int32_t aCol);
  void SetColFormat(int32_t aCol, int32_t XF);
  int32_t GetRowFormat(int32_t aRow) const;
  void SetRowFormat(int32_t aRow, int32_t XF);

  // Merged cells. A rectangle that overlaps merged ranges merges with them into
  // one; an invalid or single-cell rectangle changes nothing.
  void MergeCells(int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2);
  // Removes the merged ranges equal to the rectangle.
  void UnMergeCells(int32_t Row1, int32_t Col1, int32_t Row2, int32_t Col2);
  // The first merged range holding the cell, else the cell itself.
  TXlsCellRange CellMergedBounds(int32_t Row, int32_t Col) const;
  // The Index-th merged range over all blocks; (0, 0, 0, 0) outside them.
  TXlsCellRange CellMergedList(int32_t Index) const;
  int32_t CellMergedListCount() const;

  // Cell comments, rows and columns from 0; a row's notes count from 0 in
  // column order.
  int32_t GetCommentsCount(int32_t aRow) const { return FNotes.CountInRow(aRow); }
  std::u16string GetCommentText(int32_t aRow, int32_t aPos) const;
  // -1 when the row has no note at aPos.
  int32_t GetCommentColumn(int32_t aRow, int32_t aPos) const;
  // A non-empty text replaces the note's, an empty one deletes the note.
  void AssignComment(int32_t aRow, int32_t aPos, std::u16string_view Comment);
  std::u16string GetCellComment(int32_t aRow, int32_t aCol) const;
  // On a cell with a note: a non-empty text replaces it, an empty one deletes the
  // note. Without one: a non-empty text adds a note whose box Properties places.
  void SetCellComment(int32_t aRow, int32_t aCol, std::u16string_view Value, const TImageProperties& Properties);
  // A new note at the cell (replacing one there), its box placed by Properties.
  TNoteRecord& AddNewComment(int32_t aRow, int32_t aCol, std::u16string_view Text, const TImageProperties& Properties) {
    return FNotes.AddNewComment(aRow, aCol, Properties, FDrawing, Text);
  }

  // Page breaks before a row or a column.
  void InsertHPageBreak(int32_t aRow) override { FHPageBreaks.AddBreak(aRow); }
  void DeleteHPageBreak(int32_t aRow) override { FHPageBreaks.DeleteBreak(aRow); }
  void InsertVPageBreak(int32_t aCol) override { FVPageBreaks.AddBreak(aCol); }
  void DeleteVPageBreak(int32_t aCol) override { FVPageBreaks.DeleteBreak(aCol); }
  bool HasHPageBreak(int32_t aRow) const { return FHPageBreaks.HasPageBreak(aRow); }
  bool HasVPageBreak(int32_t aCol) const { return FVPageBreaks.HasPageBreak(aCol); }

  // --- The drawing's shapes on the grid ---
  // Column widths and row heights as the drawing measures anchors (hidden as 0).
  TSheetMetrics Metrics();
  // Puts the shapes that do not size with their cells back on their places,
  // after column widths or row heights changed.
  void RestoreObjectCoords();

  void CheckInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount) const override;
  void CheckDrawingReshape(int32_t FirstRow, int32_t LastRow, int32_t RowCount, int32_t FirstCol, int32_t LastCol,
                           int32_t ColCount, bool Deleting) const override {
    FDrawing.CheckReshape(FirstRow, LastRow, RowCount, FirstCol, LastCol, ColCount, Deleting);
  }
  void CheckCopyCells(int32_t First, int32_t Last, int32_t Dest, int32_t Count, bool UseCols,
                      const TSheetInfo& SheetInfo) const override {
    FCells.CellList().CheckCopy(First, Last, Dest, Count, UseCols, SheetInfo);
  }
  void InsertAndCopyRowsAndCols(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aRowCount,
                                int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aColCount,
                                const TSheetInfo& SheetInfo, bool OnlyFormulas) override;
  void InsertRowsAndCols(int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount,
                         const TSheetInfo& SheetInfo) override;
  void DeleteRowsAndCols(int32_t aRow, int32_t aRowCount, int32_t aCol, int32_t aColCount,
                         const TSheetInfo& SheetInfo) override;
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) override;
  void ArrangeCopySheet(const TSheetInfo& SheetInfo) override;
  void CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                    const TSheetInfo& SheetInfo) override;

  // What inserting aCount copies of rows (columns with UseCols) First..Last
  // before Dest does to the merged cells, conditional formats, page breaks and
  // hyperlinks; a page break or hyperlink pushed off the sheet raises "Too many
  // entries..." before any of them moves.
  void InsertAndCopyRangesRowsOrCols(int32_t First, int32_t Last, int32_t Dest, int32_t aCount, bool UseCols,
                                     const TSheetInfo& SheetInfo);
  // aCount empty rows (columns) inserted before Dest: the same without copies.
  void InsertRangesRowsOrCols(int32_t Dest, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);
  // The same for aCount rows (columns) deleted at aPos.
  void DeleteRangesRowsOrCols(int32_t aPos, int32_t aCount, bool UseCols, const TSheetInfo& SheetInfo);
  // Do on every data-validation rule of the sheet, which may change its size;
  // a rule left without cells goes, and the DVAL record counts those that stay.
  template <class TDo>
  void ArrangeValidations(TDo&& Do);

  // --- Embedded charts ---
  struct TEmbeddedChart {
    const TChartRecordList* Records;
    TClientAnchor Anchor;  // all zero when the shape has none
  };
  // The charts of the sheet's drawing, in drawing order (read only).
  std::vector<TEmbeddedChart> EmbeddedCharts() const;

protected:
  std::unique_ptr<TSheet> DoCopyTo() const override;
  TBaseRecordList* ListOf(const TBaseRecord* aRecord) override;

private:
  // Loads the sheet from records in memory, BOF first; with aThen, the
  // sheet goes on in aThen after them, and aNext gets the header read after it.
  void LoadFromBytes(const uint8_t* aData, size_t aSize, TSST* SST, TOle2File* aThen = nullptr,
                     TRecordHeader* aNext = nullptr);
  // Loads the sheet's bytes b without the cell block (between FKeptCells and
  // FKeptCellsEnd).
  void LoadAroundCells(const TSheetBytes& b, TSST* SST);
  // Whether the records loaded around the cells save as b has them, with
  // DIMENSIONS for the used range aUsed of the cells.
  bool AroundCellsAsSaved(const TSheetBytes& b, const TXlsCellRange& aUsed);
  // The string entries the text cells of the kept bytes hold, in file order.
  std::vector<int32_t> FKeptStrings;
  TSST* FKeptSST = nullptr;
  size_t FKeptCells = 0, FKeptCellsEnd = 0;
  // The records before the column info with the page breaks at their place,
  // and the records after the drawing with the range blocks and hyperlinks at
  // theirs; aRange limits the structures to a cell range.
  void SaveHead(TOle2File& DataStream, const TXlsCellRange* aRange);
  void SaveTail(TOle2File& DataStream, const TXlsCellRange* aRange);
  TColInfo& EnsureColInfo(int32_t aCol, uint16_t aOptions);
  // Sets the GUTS levels from the rows and columns when marked.
  void RecalcGuts();
  // The series of the embedded charts follow moved rows and columns (negative
  // counts: deleted), and a copy of the sheet.
  void ArrangeChartsInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                      const TSheetInfo& SheetInfo);
  void ArrangeChartsCopySheet(const TSheetInfo& SheetInfo);
};

class TQurChart : public TSheet {
public:
  explicit TQurChart(TWorkbookGlobals* aWorkbookGlobals) : TSheet(aWorkbookGlobals) { FPrintRecords = &FChartRecords; }

  TChartRecordList FChartRecords;
  // A CONTINUE chain found after the chart's EOF.
  std::unique_ptr<TBaseRecord> RemainingData;

  void Clear() override;
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                      TSST* SST) override;
  void SaveToStream(TOle2File& DataStream) override;
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& aRange) override;
  uint64_t TotalSize() override;
  uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) override;

  void FixCachePointers() override;
  // Appends an SCL record to the chart's records.
  void AddZoomRecord() override;
  std::unique_ptr<TSheet> Create(TWorkbookGlobals* aWorkbookGlobals) const override {
    return std::make_unique<TQurChart>(aWorkbookGlobals);
  }

  // The chart's series follow the sheets they show.
  void ArrangeInsertRowsAndCols(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                                const TSheetInfo& SheetInfo) override {
    FChartRecords.ArrangeInsertRowsAndCols(aRowPos, aRowCount, aColPos, aColCount, SheetInfo);
  }
  void CheckArrange(int32_t aRowPos, int32_t aRowCount, int32_t aColPos, int32_t aColCount,
                    const TSheetInfo& SheetInfo) override;
  void ArrangeCopySheet(const TSheetInfo& SheetInfo) override { FChartRecords.ArrangeCopySheet(SheetInfo); }

protected:
  std::unique_ptr<TSheet> DoCopyTo() const override;
};

// Macro sheets and any other kind: the records as loaded.
class TQurUnsupportedSheet : public TSheet {
public:
  using TSheet::TSheet;

  TBaseRecordList FSheetRecords;

  void Clear() override;
  void LoadFromStream(TOle2File& DataStream, TRecordHeader& RecordHeader, std::unique_ptr<TBOFRecord> First,
                      TSST* SST) override;
  void SaveToStream(TOle2File& DataStream) override;
  void SaveRangeToStream(TOle2File& DataStream, int32_t SheetIndex, const TXlsCellRange& aRange) override;
  uint64_t TotalSize() override;
  uint64_t TotalRangeSize(int32_t SheetIndex, const TXlsCellRange& aRange) override;
  std::unique_ptr<TSheet> Create(TWorkbookGlobals* aWorkbookGlobals) const override {
    return std::make_unique<TQurUnsupportedSheet>(aWorkbookGlobals);
  }

protected:
  std::unique_ptr<TSheet> DoCopyTo() const override;
};

}  // namespace rowvault
