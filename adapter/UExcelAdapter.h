// The abstract workbook contract: an adapter makes file objects, and a file object
// is worked on through operations that count sheets, rows and columns from 1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drawing/UXlsEscher.h"
#include "records/UXlsBaseRecordLists.h"
#include "styles/UXlsStrings.h"
#include "styles/UXlsXF.h"
#include "util/UQurStreams.h"
#include "util/UQurVariant.h"

namespace rowvault {

class TExcelFile;

// Save formats, numbered 0 to 3 in this order.
enum TExcelSaveFormatNative : uint8_t { snXLS = 0, snCSVComma = 1, snCSVSemiColon = 2, snTabDelimited = 3 };

// A set of save formats, one bit per format.
class TExcelSaveFormatSet {
public:
  TExcelSaveFormatSet() = default;
  TExcelSaveFormatSet(std::initializer_list<TExcelSaveFormatNative> f) {
    for (auto x : f) Include(x);
  }
  bool Contains(TExcelSaveFormatNative f) const { return (FBits >> f) & 1u; }
  void Include(TExcelSaveFormatNative f) { FBits = static_cast<uint8_t>(FBits | (1u << f)); }
  void Exclude(TExcelSaveFormatNative f) { FBits = static_cast<uint8_t>(FBits & ~(1u << f)); }
  bool operator==(const TExcelSaveFormatSet&) const = default;

private:
  uint8_t FBits = 0;
};

// Asked for the output name of one save format; may change it.
using TOnGetFileName = std::function<void(TExcelFile& Sender, int32_t FileFormat, std::u16string& Filename)>;
// Asked for the output stream of one save format.
using TOnGetOutStream = std::function<void(TExcelFile& Sender, int32_t FileFormat, TStream*& OutStream)>;

class TExcelAdapter {
public:
  virtual ~TExcelAdapter() = default;
  std::u16string BasePathToOpen;
  // A new file object bound to this adapter, not yet connected.
  virtual std::unique_ptr<TExcelFile> GetWorkbook() = 0;
};

// The file contract. It grows family by family as the engine's parts exist.
class TExcelFile {
public:
  virtual ~TExcelFile() = default;

  // Cell values of the active sheet, rows and columns from 1.
  virtual TVariant GetCellValue(int32_t aRow, int32_t aCol) = 0;
  virtual void SetCellValue(int32_t aRow, int32_t aCol, const TVariant& Value) = 0;
  virtual TXlsCellValue GetCellValueX(int32_t aRow, int32_t aCol) = 0;
  virtual void SetCellValueX(int32_t aRow, int32_t aCol, const TXlsCellValue& Value) = 0;
  // As GetCellValueX, except for a text cell the workbook can convert later:
  // Value holds an empty text, the result is true, and Text points at the
  // workbook's own form of the text, to be given to AppendTextUtf8 and TextOf
  // by any thread, as long as the workbook does not change. A reader may
  // prefetch the memory at Text. A reader writing UTF-8 then converts each
  // text on the threads that write it, instead of building a text per cell.
  virtual bool GetCellTextRef(int32_t aRow, int32_t aCol, TXlsCellValue& Value, const void*& Text) {
    Text = nullptr;
    Value = GetCellValueX(aRow, aCol);
    return false;
  }
  // The text at Text appended to Utf8 exactly as EncodeText writes it, and
  // true; false, with nothing appended, for a text that needs TextOf.
  virtual bool AppendTextUtf8(const void* Text, std::string& Utf8) const {
    (void)Text;
    (void)Utf8;
    return false;
  }
  virtual std::u16string TextOf(const void* Text) const {
    (void)Text;
    return std::u16string();
  }
  // A hint: the caller reads the texts of row aRow of the active sheet soon,
  // (Near: next). Changes nothing.
  virtual void PrefetchRowTexts(int32_t aRow, bool Near) {
    (void)aRow;
    (void)Near;
  }

  // Active sheet.
  virtual int32_t GetActiveSheet() = 0;
  virtual void SetActiveSheet(int32_t Value) = 0;
  virtual std::u16string GetActiveSheetName() = 0;
  virtual void SetActiveSheetName(const std::u16string& Value) = 0;
  virtual TXlsSheetVisible GetActiveSheetVisible() = 0;
  virtual void SetActiveSheetVisible(TXlsSheetVisible Value) = 0;

  // Formats, palette, fonts. Format and font indexes count from 0; palette
  // entries from 1; colours are 0x00BBGGRR.
  virtual int32_t GetColumnFormat(int32_t aColumn) = 0;
  virtual int32_t GetRowFormat(int32_t aRow) = 0;
  virtual void SetColumnFormat(int32_t aColumn, int32_t Value) = 0;
  virtual void SetRowFormat(int32_t aRow, int32_t Value) = 0;
  virtual int32_t GetCellFormat(int32_t aRow, int32_t aCol) = 0;
  virtual void SetCellFormat(int32_t aRow, int32_t aCol, int32_t Value) = 0;
  virtual uint32_t GetColorPalette(int32_t Index) = 0;
  virtual void SetColorPalette(int32_t Index, uint32_t Value) = 0;
  virtual TQurFont GetFontList(int32_t index) = 0;
  virtual void SetFontList(int32_t index, const TQurFont& Value) = 0;
  virtual TQurFormat GetFormatList(int32_t index) = 0;
  virtual void SetFormatList(int32_t index, const TQurFormat& Value) = 0;

  // Workbook flags.
  virtual bool GetInvalidateFormulas() = 0;
  virtual void SetInvalidateFormulas(bool Value) = 0;
  virtual bool GetIsXltTemplate() = 0;
  virtual void SetIsXltTemplate(bool Value) = 0;

  // Workbook and outline options.
  virtual bool GetOptions1904Dates() = 0;
  virtual bool GetOptionsR1C1() = 0;
  virtual bool GetOptionsSaveExternalLinkValues() = 0;
  virtual void SetOptions1904Dates(bool Value) = 0;
  virtual void SetOptionsR1C1(bool Value) = 0;
  virtual void SetOptionsSaveExternalLinkValues(bool Value) = 0;
  virtual bool GetOptionsPrecisionAsDisplayed() = 0;
  virtual void SetOptionsPrecisionAsDisplayed(bool Value) = 0;
  virtual bool GetOutlineSummaryColsRightOfDetail() = 0;
  virtual bool GetOutlineSummaryRowsBelowDetail() = 0;
  virtual bool GetOutlineAutomaticStyles() = 0;
  virtual void SetOutlineSummaryColsRightOfDetail(bool Value) = 0;
  virtual void SetOutlineSummaryRowsBelowDetail(bool Value) = 0;
  virtual void SetOutlineAutomaticStyles(bool Value) = 0;

  // File life cycle.
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void OpenFile(const std::u16string& FileName) = 0;
  virtual void OpenFileAndSearch(const std::u16string& FileName) = 0;
  virtual void NewFile(int32_t SheetCount) = 0;
  virtual void LoadFromStream(TStream& aStream) = 0;
  virtual void CloseFile() = 0;

  // Sheets.
  virtual void InsertAndCopySheets(int32_t CopyFrom, int32_t InsertBefore, int32_t SheetCount) = 0;
  // aSheetCount sheets from the active one; at least one sheet stays.
  virtual void DeleteSheet(int32_t aSheetCount) = 0;
  virtual int32_t SheetCount() = 0;
  virtual void SelectSheet(int32_t SheetNo) = 0;

  // Rows and columns of the active sheet, from 1: aCount copies of a block
  // inserted before DestRow (DestCol), only its formulas with OnlyFormulas;
  // aCount empty rows (columns) inserted; aCount deleted. Formulas and names of
  // every sheet follow.
  virtual void InsertAndCopyRows(int32_t FirstRow, int32_t LastRow, int32_t DestRow, int32_t aCount,
                                 bool OnlyFormulas) = 0;
  virtual void InsertAndCopyCols(int32_t FirstCol, int32_t LastCol, int32_t DestCol, int32_t aCount,
                                 bool OnlyFormulas) = 0;
  virtual void InsertRows(int32_t aRow, int32_t aCount) = 0;
  virtual void InsertCols(int32_t aCol, int32_t aCount) = 0;
  virtual void DeleteRows(int32_t aRow, int32_t aCount) = 0;
  virtual void DeleteCols(int32_t aCol, int32_t aCount) = 0;

  // Report passes.
  virtual void RefreshPivotTables() = 0;
  virtual void RefreshChartRanges(const std::u16string& VarStr) = 0;

  // Saving.
  virtual void Save(bool AutoClose, const std::u16string& FileName, const TOnGetFileName& OnGetFileName,
                    const TOnGetOutStream& OnGetOutStream, TStream* DataStream) = 0;

  // Sheet passes.
  virtual void BeginSheet() = 0;
  virtual void EndSheet(int32_t RowOffset) = 0;
  virtual bool CanOptimizeRead() = 0;

  // Cell data by column offset (counted from 0 within the report range), and
  // rich text. The X2 forms with a column (not an offset) count run positions
  // from 1.
  virtual int32_t CellCount(int32_t aRow) = 0;
  virtual TVariant GetCellData(int32_t aRow, int32_t aColOffset) = 0;
  virtual TXlsCellValue GetCellDataX(int32_t aRow, int32_t aColOffset) = 0;
  virtual void GetCellDataX2(int32_t aRow, int32_t aColOffset, TXlsCellValue& v, TRTFRunList& RTFRuns) = 0;
  virtual void AssignCellData(int32_t aRow, int32_t aColOffset, const TVariant& Value) = 0;
  virtual void AssignCellDataX(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value) = 0;
  virtual void AssignCellDataX2(int32_t aRow, int32_t aColOffset, const TXlsCellValue& Value,
                                const TRTFRunList& RTFRuns) = 0;
  virtual void GetCellValueX2(int32_t aRow, int32_t aCol, TXlsCellValue& v, TRTFRunList& RTFRuns) = 0;
  virtual void AssignCellValueX2(int32_t aRow, int32_t aCol, const TXlsCellValue& Value,
                                 const TRTFRunList& RTFRuns) = 0;

  // Text entry and extent. SetCellString recognises numbers, percentages,
  // currency amounts, booleans, dates and times; empty DateFormat and TimeFormat
  // mean the locale's short patterns.
  virtual void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const std::u16string& DateFormat,
                             const std::u16string& TimeFormat) = 0;
  virtual void SetCellString(int32_t aRow, int32_t aCol, const std::u16string& Text, const TQurFormat& Fm,
                             const std::u16string& DateFormat, const std::u16string& TimeFormat) = 0;
  virtual int32_t MaxRow() = 0;
  virtual int32_t MaxCol() = 0;
  virtual bool IsEmptyRow(int32_t aRow) = 0;

  // Report block, sheet kind.
  virtual int32_t GetFirstColumn() = 0;
  virtual void PrepareBlockData(int32_t R1, int32_t C1, int32_t R2, int32_t C2) = 0;
  virtual void AssignBlockData(int32_t Row, int32_t Col, const TVariant& v) = 0;
  virtual void PasteBlockData() = 0;
  virtual bool IsWorksheet(int32_t index) = 0;

  // Formulas of the active sheet: the text starts with "=" ("" for a cell that
  // holds no formula). SetCellFormulaX gives the cached result too.
  virtual std::u16string GetCellFormula(int32_t aRow, int32_t aCol) = 0;
  virtual void SetCellFormula(int32_t aRow, int32_t aCol, const std::u16string& Value) = 0;
  virtual void SetCellFormulaX(int32_t aRow, int32_t aCol, const std::u16string& Formula, const TVariant& Value) = 0;
  // The report range: the columns of defined name aRangePos (from 1).
  virtual void SetBounds(int32_t aRangePos) = 0;

  // Defined names, counted from 1; corners and sheets from 1 (0: none).
  virtual int32_t GetExcelNameCount() = 0;
  virtual std::u16string GetRangeName(int32_t index) = 0;
  virtual int32_t GetRangeR1(int32_t index) = 0;
  virtual int32_t GetRangeR2(int32_t index) = 0;
  virtual int32_t GetRangeC1(int32_t index) = 0;
  virtual int32_t GetRangeC2(int32_t index) = 0;
  virtual void SetRangeR1(int32_t index, int32_t Value) = 0;
  virtual void SetRangeR2(int32_t index, int32_t Value) = 0;
  virtual void SetRangeC1(int32_t index, int32_t Value) = 0;
  virtual void SetRangeC2(int32_t index, int32_t Value) = 0;
  // The sheet the name refers to.
  virtual int32_t GetRangeSheet(int32_t index) = 0;
  // The name's formula, starting with "="; just "=" for a name without one (a
  // macro or function name).
  virtual std::u16string GetRangeFormula(int32_t index) = 0;
  // 0 for a workbook-level name, else the sheet it belongs to.
  virtual int32_t GetRangeLocalSheet(int32_t index) = 0;
  // NamedRange.NameSheetIndex counts from 1 (0: a workbook-level name).
  virtual void AddRange(TXlsNamedRange& NamedRange) = 0;

  // Font and format registry.
  virtual int32_t FontListCount() = 0;
  virtual int32_t FormatListCount() = 0;
  virtual int32_t AddFormat(const TQurFormat& Fmt) = 0;
  virtual int32_t AddFont(const TQurFont& Fmt) = 0;

  // --- Cell comments of the active sheet ---
  // Rows and columns from 1; aPos counts a row's notes from 0 in column order.
  // A chart sheet has none.
  virtual int32_t GetCommentsCount(int32_t Row) = 0;
  virtual std::u16string GetCommentText(int32_t Row, int32_t aPos) = 0;
  // 1 when the row has no note at aPos.
  virtual int32_t GetCommentColumn(int32_t Row, int32_t aPos) = 0;
  // A non-empty Comment replaces the note's text, an empty one deletes the note.
  virtual void AssignComment(int32_t Row, int32_t aPos, const std::u16string& Comment) = 0;
  virtual std::u16string GetCellComment(int32_t Row, int32_t Col) = 0;
  // On a cell with a note: a non-empty Value replaces its text, an empty one
  // deletes it. Without one: a non-empty Value adds a note whose box Properties
  // places (cells from 1).
  virtual void SetCellComment(int32_t Row, int32_t Col, const std::u16string& Value,
                              const TImageProperties& Properties) = 0;
  virtual void ParseComments() = 0;

  // --- Pictures of the active sheet ---
  // A picture is named by (Row, aPos): position aPos (from 0) among the pictures
  // whose top row is Row (from 1, as BeginSheet grouped them); with Row < 1,
  // aPos is the picture's index. Anchors count cells from 1. On a chart sheet
  // counts are 0 and nothing changes.
  virtual int32_t GetPicturesCount(int32_t Row) = 0;
  virtual std::u16string GetPictureName(int32_t Row, int32_t aPos) = 0;
  // Pic, when given, receives the picture as a file of its kind.
  virtual void GetPicture(int32_t Row, int32_t aPos, TStream* Pic, TXlsImgTypes& PicType, TClientAnchor& Anchor) = 0;
  virtual void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType) = 0;
  virtual void AssignPicture(int32_t Row, int32_t aPos, const std::vector<uint8_t>& Pic, TXlsImgTypes PicType,
                             const TImageProperties& Props, TQurAnchorType Anchor) = 0;
  virtual void AssignPictureProperties(int32_t Row, int32_t aPos, const TImageProperties& Props,
                                       TQurAnchorType Anchor) = 0;
  // Properties count cells from 1.
  virtual void AddImage(const std::vector<uint8_t>& Data, TXlsImgTypes DataType, const TImageProperties& Properties,
                        TQurAnchorType Anchor) = 0;
  // Index counts pictures from 0; outside them "The index ... of the property
  // "ImageIndex" ..." is raised.
  virtual void ClearImage(int32_t Index) = 0;
  virtual void DeleteImage(int32_t Index) = 0;
  // --- Sheet, row and column operations of the active sheet ---
  // Rows and columns from 1; on a chart sheet the getters give the default
  // value and the setters change nothing.

  // Report marks: from the last row up, every row whose column 1 holds exactly
  // Mark is deleted, or emptied (keeping its format) with a page break above it.
  // A failure on one row is ignored.
  virtual void DeleteMarkedRows(const std::u16string& Mark) = 0;
  virtual void MakePageBreaks(const std::u16string& Mark) = 0;

  // Sheets.
  virtual void ClearSheet() = 0;
  virtual std::u16string GetActiveSheetCodeName() = 0;
  // Refused with "Sheet name already exists: %s" when a sheet has that code name.
  virtual void SetActiveSheetCodeName(const std::u16string& Value) = 0;

  // Sizes and visibility: widths in 1/256 of a character, heights in twips.
  virtual int32_t GetColumnWidth(int32_t aCol) = 0;
  virtual int32_t GetColumnWidthHiddenIsZero(int32_t aCol) = 0;
  virtual int32_t GetRowHeight(int32_t aRow) = 0;
  virtual int32_t GetRowHeightHiddenIsZero(int32_t aRow) = 0;
  virtual void SetColumnWidth(int32_t aCol, int32_t Value) = 0;
  virtual void SetRowHeight(int32_t aRow, int32_t Value) = 0;
  virtual bool GetRowHidden(int32_t aRow) = 0;
  virtual bool GetColumnHidden(int32_t aCol) = 0;
  virtual void SetRowHidden(int32_t aRow, bool Value) = 0;
  virtual void SetColumnHidden(int32_t aCol, bool Value) = 0;
  virtual int32_t GetDefaultColWidth() = 0;
  virtual int32_t GetDefaultRowHeight() = 0;
  virtual bool GetAutoRowHeight(int32_t Row) = 0;
  virtual void SetAutoRowHeight(int32_t Row, bool Value) = 0;

  // Palette entries (from 1) that cell formats and fonts use; entry 0 unused.
  virtual std::vector<bool> GetUsedPaletteColors() = 0;

  // Page, print and window settings.
  virtual std::u16string GetPageHeader() = 0;
  virtual void SetPageHeader(const std::u16string& Value) = 0;
  virtual std::u16string GetPageFooter() = 0;
  virtual void SetPageFooter(const std::u16string& Value) = 0;
  virtual bool GetShowGridLines() = 0;
  virtual void SetShowGridLines(bool Value) = 0;
  virtual bool GetShowGridHeaders() = 0;
  virtual void SetShowGridHeaders(bool Value) = 0;
  virtual bool GetPrintGridLines() = 0;
  virtual void SetPrintGridLines(bool Value) = 0;
  virtual int32_t GetSheetZoom() = 0;
  virtual void SetSheetZoom(int32_t Value) = 0;
  virtual TXlsMargins GetMargins() = 0;
  virtual void SetMargins(const TXlsMargins& Value) = 0;
  virtual int32_t GetPrintNumberOfHorizontalPages() = 0;
  virtual int32_t GetPrintNumberOfVerticalPages() = 0;
  virtual int32_t GetPrintScale() = 0;
  virtual int32_t GetPrintOptions() = 0;
  virtual bool GetPrintToFit() = 0;
  virtual void SetPrintNumberOfHorizontalPages(int32_t Value) = 0;
  virtual void SetPrintNumberOfVerticalPages(int32_t Value) = 0;
  virtual void SetPrintScale(int32_t Value) = 0;
  virtual void SetPrintOptions(int32_t Value) = 0;
  virtual void SetPrintToFit(bool Value) = 0;
  virtual bool GetPrintHCentered() = 0;
  virtual bool GetPrintVCentered() = 0;
  virtual void SetPrintHCentered(bool Value) = 0;
  virtual void SetPrintVCentered(bool Value) = 0;
  virtual int32_t GetPrintCopies() = 0;
  virtual TPrinterDriverSettings GetPrinterDriverSettings() = 0;
  virtual int32_t GetPrintPaperSize() = 0;
  virtual int32_t GetPrintXResolution() = 0;
  virtual int32_t GetPrintYResolution() = 0;
  virtual void SetPrintCopies(int32_t Value) = 0;
  virtual void SetPrinterDriverSettings(const TPrinterDriverSettings& Value) = 0;
  virtual void SetPrintPaperSize(int32_t Value) = 0;
  virtual void SetPrintXResolution(int32_t Value) = 0;
  virtual void SetPrintYResolution(int32_t Value) = 0;

  // Manual page breaks: a horizontal break at Row lies below row Row.
  virtual void InsertHPageBreak(int32_t Row) = 0;
  virtual void InsertVPageBreak(int32_t Col) = 0;
  virtual void DeleteHPageBreak(int32_t Row) = 0;
  virtual void DeleteVPageBreak(int32_t Col) = 0;
  virtual bool HasHPageBreak(int32_t Row) = 0;
  virtual bool HasVPageBreak(int32_t Col) = 0;

  // Merged cells; ranges from 1, the list index from 0.
  virtual TXlsCellRange GetCellMergedBounds(int32_t aRow, int32_t aCol) = 0;
  virtual TXlsCellRange GetCellMergedList(int32_t index) = 0;
  virtual void MergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) = 0;
  virtual void UnMergeCells(int32_t FirstRow, int32_t FirstCol, int32_t LastRow, int32_t LastCol) = 0;
  virtual int32_t CellMergedListCount() = 0;

  // Outline and panes. FreezePanes(Row, Col): Row and Col are the first row
  // and column that scroll; (1, 1) removes the panes.
  virtual int32_t GetRowOutlineLevel(int32_t aRow) = 0;
  virtual void SetRowOutlineLevel(int32_t FirstRow, int32_t LastRow, int32_t Level) = 0;
  virtual int32_t GetColOutlineLevel(int32_t aCol) = 0;
  virtual void SetColOutlineLevel(int32_t FirstCol, int32_t LastCol, int32_t Level) = 0;
  virtual void FreezePanes(int32_t Row, int32_t Col) = 0;
  virtual void GetFrozenPanes(int32_t& Row, int32_t& Col) = 0;
  virtual void SplitWindow(int32_t xOffset, int32_t yOffset) = 0;
  virtual void GetSplitWindow(int32_t& xOffset, int32_t& yOffset) = 0;

  // Autofilter over columns col1..col2 of row; the range is -1 on every side
  // without one.
  virtual void SetAutoFilter(int32_t row, int32_t col1, int32_t col2) = 0;
  virtual void RemoveAutoFilter() = 0;
  virtual bool HasAutoFilter() = 0;
  virtual bool HasAutoFilter(int32_t row, int32_t col) = 0;
  virtual TXlsCellRange GetAutoFilterRange() = 0;

  // Cells of a row by position: how many; the column of the ColIndex-th (0 out
  // of range); the position of column Col, or where it would be inserted.
  virtual int32_t ColIndexCount(int32_t Row) = 0;
  virtual int32_t ColByIndex(int32_t Row, int32_t ColIndex) = 0;
  virtual int32_t ColIndex(int32_t Row, int32_t Col) = 0;

  // Autofit by the platform's font measurer, on the active worksheet (nothing
  // on another kind of sheet); rows and columns from 1. Adjustment multiplies
  // the sizes found unless it is negative or 1.
  // Columns Col1..Col2 as wide as their widest text; IgnoreStrings leaves
  // text cells out.
  virtual void AutofitCol(int32_t Col1, int32_t Col2, bool IgnoreStrings, double Adjustment) = 0;
  // Rows row1..row2 with an automatic height (every row with
  // AutofitNotAutofittingRows) as high as their highest cell; the height stays
  // automatic with keepHeightAutomatic, else it becomes manual.
  virtual void AutofitRow(int32_t row1, int32_t row2, bool AutofitNotAutofittingRows, bool keepHeightAutomatic,
                          double adjustment) = 0;
  // AutofitRow for all rows of every worksheet.
  virtual void AutofitRowsOnWorkbook(bool AutofitNotAutofittingRows, bool KeepSizesAutomatic, double Adjustment) = 0;

  // Clipboard. Range (rows and columns from 1) of the active worksheet goes on
  // the clipboard as tab-separated text and as a "Biff8" workbook of the globals
  // and that range; an invalid range leaves the clipboard empty. The second form
  // copies rows 1 to MaxRow, columns 1 to MaxCol. Pasting puts the clipboard's
  // "Biff8" cells (or else its text) at Row, Col.
  virtual void CopyToClipboard(const TXlsCellRange& Range) = 0;
  virtual void CopyToClipboard() = 0;
  virtual void PasteFromClipboard(int32_t Row, int32_t Col) = 0;

  // Hyperlinks of the active sheet, counted from 1; cell ranges from 1. An index
  // outside 1 to the count is refused. Saving puts them in order of row, then
  // column, which renumbers them.
  virtual int32_t HyperLinkCount() = 0;
  virtual THyperLink GetHyperLink(int32_t HyperLinkIndex) = 0;
  virtual void SetHyperLink(int32_t HyperLinkIndex, const THyperLink& Value) = 0;
  virtual TXlsCellRange GetHyperLinkCellRange(int32_t HyperLinkIndex) = 0;
  virtual void SetHyperLinkCellRange(int32_t HyperLinkIndex, const TXlsCellRange& CellRange) = 0;
  // Appended after the sheet's links.
  virtual void AddHyperLink(const TXlsCellRange& CellRange, const THyperLink& Value) = 0;
  virtual void DeleteHyperLink(int32_t HyperLinkIndex) = 0;
};

}  // namespace rowvault
